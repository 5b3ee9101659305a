/*
 * Turns a run, the installed major version and the system folder name into concrete file paths.
 * Each constant table pairs rules with path templates, and kProfiles ties one table to each run. A
 * caller picks a profile by id or by name, then resolvePaths walks its sets in order and fills in
 * the first whose rule holds; requirePaths does the same but turns "no match" into an Error. The
 * tables are constant, so the results depend on the arguments alone.
 */
#include "update/RunProfile.h"

#include "core/Error.h"
#include "update/Rollback.h"
#include "update/VersionText.h"
#include "util/qvt_Funcs.h"

#include <QFileInfo>

#include <array>

namespace atualizar::update {

namespace {

// Besides serving as installedExe in the sets, this is the file readInstalledMajor reads, so
// changing it also changes which major-version rule applies.
constexpr const char* kErpExe = "c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe";
constexpr const char* kPafExe = "c:\\qvtSistemas\\qvtTessavin_COMMERCE_PAF\\Tessavin_PAF.exe";
// The folder is spelled here in another case than in kErpExe; Windows file names ignore case by
// default, so both spellings reach the same folder.
constexpr const char* kErpLocal = "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini";
constexpr const char* kErpLocalErp = "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini";
constexpr const char* kPafLocal = "c:\\qvtSistemas\\qvtTessavin_Commerce_paf\\versaoonline.ini";
constexpr const char* kPlainUpdater = "c:\\qvtutils\\Tessavin_Atualizador.exe";
constexpr const char* kErpUpdater = "c:\\qvtutils\\Tessavin_Atualizador_ERP.exe";

// The entries are positional and must follow the field order of PathSet. The two rules cover every
// major version. With major 15 the folder name plays no part, as the first set has no "{name}";
// with major 14 and "commerce_erp" the version file is "/contratos/commerce_erp/versaoonline.ini".
// Only this table uses versaoonlineerp.ini, on the server and locally.
constexpr std::array kProductionPaths{
    PathSet{PathRule::MajorAbove14, kErpExe, "/contratos/tessavin_erp/versaoonlineerp.ini", kErpLocalErp,
            "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErpUpdater},
    PathSet{PathRule::MajorUpTo14, kErpExe, "/contratos/{name}/versaoonline.ini", kErpLocal,
            "/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};
// Same rules as production, but the server paths start at "/www" and both sets share one local
// version file.
constexpr std::array kTestServerPaths{
    PathSet{PathRule::MajorAbove14, kErpExe, "/www/contratos/tessavin_erp/versaoonline.ini", kErpLocal,
            "/www/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErpUpdater},
    PathSet{PathRule::MajorUpTo14, kErpExe, "/www/contratos/{name}/versaoonline.ini", kErpLocal,
            "/www/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};
constexpr std::array kLwPaths{
    PathSet{PathRule::MajorAbove14, kErpExe, "/contratos/tessavin_erp/versaoonline.ini", kErpLocal,
            "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", kErpUpdater},
    PathSet{PathRule::MajorUpTo14, kErpExe, "/contratos/{name}/versaoonline.ini", kErpLocal,
            "/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};
// These server paths are relative and use backslashes: "commerce_erp" has its files at the top,
// "tessavin_erp" in a folder of its own name. Any other folder name matches neither set, which
// makes this the one table that can leave resolvePaths without a result.
constexpr std::array kCbPaths{
    PathSet{PathRule::NameIsCommerce, kErpExe, "versaoonline.ini", kErpLocal, "Tessavin_Atualizador.exe",
            kPlainUpdater},
    PathSet{PathRule::NameIsTessavin, kErpExe, "{name}\\versaoonline.ini", kErpLocal,
            "{name}\\Tessavin_Atualizador.exe", kPlainUpdater},
};
// Used by two profiles, so a change here affects both. The server paths are the same in both sets;
// the rule decides only which installed executable and which local version file go with them.
constexpr std::array kServidorPaths{
    PathSet{PathRule::NameContainsErp, kErpExe, "/www/contratos/{name}/versaoonline.ini", kErpLocal,
            "/www/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
    PathSet{PathRule::NameWithoutErp, kPafExe, "/www/contratos/{name}/versaoonline.ini", kPafLocal,
            "/www/contratos/{name}/Tessavin_Atualizador.exe", kPlainUpdater},
};

constexpr const char* kTestServerWarning =
    "O SERVIDOR 3 é para versões que estão em TESTES, ou seja, só deve ser usado quando LIBERADO pela "
    "BRASTOVANE( em caso de pane nos outros servidores ). Prossegue com a atualização ?";

// Lookups go by id or name, so the order of the entries does not matter, but both must stay unique
// because the first match is returned. Fields left out take the defaults in RunProfile, for
// instance a full-path launch and the production channel. The `paths` spans view the static tables
// above and stay valid as long as the program runs.
const std::array<RunProfile, 6> kProfiles{{
    {.id = RunId::Production,
     .name = "producao",
     .client = "IdFTP_MasterWEB",
     .secondClient = "IdFTP_Contabo1",
     .serverTag = "( MW )",
     .downloadLabel = " - Host: MW ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = true,
     .record = RecordForm::WithCode,
     .paths = kProductionPaths},
    {.id = RunId::TestServer,
     .name = "testes",
     .client = "IdFTP_KingHost",
     .downloadLabel = " - Host: KingH ",
     .openingConfirm = kTestServerWarning,
     .rollbackFolder = kRollbackFolder3,
     .rollbackByMajor = true,
     .record = RecordForm::None,
     .launch = LaunchForm::FileNameInUtils,
     .ending = Ending::TerminateApplication,
     .channel = minisign::Channel::Test,
     .paths = kTestServerPaths},
    {.id = RunId::LW,
     .name = "lw",
     .client = "IdFTP_LocaWeb",
     .serverTag = "( LW )",
     .downloadLabel = " - Host: LW ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = true,
     .record = RecordForm::WithoutCode,
     .paths = kLwPaths},
    {.id = RunId::CB,
     .name = "cb",
     .client = "IdFTP_contabo",
     .downloadLabel = " - Host: CB ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .paths = kCbPaths},
    {.id = RunId::Servidor2,
     .name = "servidor2",
     .client = "IdFTP1_hostnet",
     .downloadLabel = " - Host: HostN ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .ending = Ending::OrdinaryExit,
     .paths = kServidorPaths},
    {.id = RunId::Servidor1,
     .name = "servidor1",
     .client = "IdFTP_LocaWeb",
     .downloadLabel = " - Host: HostN ",
     .rollbackFolder = kRollbackFolder2,
     .rollbackByMajor = false,
     .record = RecordForm::WithoutCode,
     .paths = kServidorPaths},
}};

// Version rules ignore the name and name rules ignore the version. A major of 0, from an
// executable without a version, counts as up to 14. Name tests are case-sensitive: "commerce_erp"
// contains "erp", "COMMERCE_ERP" does not.
bool ruleHolds(PathRule rule, int major, const QString& name) {
    switch (rule) {
    case PathRule::MajorAbove14:
        return major > 14;
    case PathRule::MajorUpTo14:
        return major <= 14;
    case PathRule::NameContainsErp:
        return name.contains(QLatin1String("erp"));
    case PathRule::NameWithoutErp:
        return !name.contains(QLatin1String("erp"));
    case PathRule::NameIsCommerce:
        return name == QLatin1String("commerce_erp");
    case PathRule::NameIsTessavin:
        return name == QLatin1String("tessavin_erp");
    }
    // Reached only with a value outside the enumerators; false makes resolvePaths pass over that
    // set.
    return false;
}

// Replaces every "{name}" and returns a template without one unchanged, so fixed local paths can
// go through it too.
QString fill(const char* templ, const QString& name) {
    QString s = QString::fromUtf8(templ);
    s.replace(QLatin1String("{name}"), name);
    return s;
}

} // namespace

// The reference points into the static table, so callers may keep it.
const RunProfile& runProfile(RunId id) {
    for (const RunProfile& p : kProfiles) {
        if (p.id == id)
            return p;
    }
    throw Error(QStringLiteral("Atualização desconhecida"));
}

// The comparison is exact, case included: "cb" finds its run, "CB" gives nullptr.
const RunProfile* runProfileNamed(const QString& name) {
    for (const RunProfile& p : kProfiles) {
        if (name == QLatin1String(p.name))
            return &p;
    }
    return nullptr;
}

std::optional<RunPaths> resolvePaths(const RunProfile& profile, int installedMajor, const QString& folderName) {
    for (const PathSet& set : profile.paths) {
        if (!ruleHolds(set.rule, installedMajor, folderName))
            continue;
        // Returning here is what makes the first matching set win; later sets are not tested.
        return RunPaths{fill(set.installedExe, folderName), fill(set.remoteVersion, folderName),
                        fill(set.localVersion, folderName), fill(set.remoteUpdater, folderName),
                        fill(set.localUpdater, folderName)};
    }
    return std::nullopt;
}

RunPaths requirePaths(const RunProfile& profile, int installedMajor, const QString& folderName) {
    std::optional<RunPaths> paths = resolvePaths(profile, installedMajor, folderName);
    // The text can name the two folder names outright because only the table with the exact-name
    // rules can end up here.
    if (!paths)
        throw Error(QStringLiteral("Este servidor não tem atualização para o sistema \"%1\": ele atende somente "
                                   "\"commerce_erp\" e \"tessavin_erp\".")
                        .arg(folderName));
    return *paths;
}

// Backslashes become slashes first because QFileInfo splits on them only on Windows. The
// replacement works on a copy, leaving `paths` as it was.
QString updaterFileName(const RunPaths& paths) {
    return QFileInfo(QString(paths.localUpdater).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
}

// Takes no profile: the ERP executable decides the major version even for a run whose matching set
// names the PAF one.
int readInstalledMajor() {
    return MajorVersion(SplitVersion(util::FileVersionText(QString::fromLatin1(kErpExe))));
}

} // namespace atualizar::update
