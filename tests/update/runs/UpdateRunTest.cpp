// The six update runs end to end: a sandbox drive C, the real FTP server, the real Firebird
// server with the update database, real PE executables as the installed ERP and the helper
// program as the updater that is downloaded and started.

#include "update/UpdateRun.h"
#include "config/Deployment.h"
#include "core/Error.h"
#include "core/Log.h"
#include "db/untDm_UPDATE.h"
#include "platform/DriveC.h"
#include "platform/LogFile.h"
#include "support/EnvVar.h"
#include "support/FirebirdTestServer.h"
#include "support/FtpTestServer.h"
#include "support/HttpTestServer.h"
#include "support/MinisignKey.h"
#include "support/PatchBomb.h"
#include "support/Peaks.h"
#include "support/QtPrinters.h"
#include "support/RowName.h"
#include "support/Sandbox.h"
#include "support/ScriptedDialogs.h"
#include "support/SilentServer.h"
#include "support/SmallDisk.h"
#include "support/UnwritableFolder.h"
#include "support/helper_program/HelperProgram.h"
#include "update/FailureAdvice.h"
#include "update/Patch.h"
#include "update/ProcessLauncher.h"
#include "update/RunLock.h"
#include "update/TransferProgress.h"
#include "update/sources/FtpClient.h"
#include "update/sources/HttpSource.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

using namespace atualizar;
using namespace atualizar::test;
using namespace atualizar::update;

namespace {

// An updater a site has: a program that can be started (a script here; on Windows, which
// starts no script, a real PE image with the note after it).
QByteArray siteUpdater(const char* note) {
#ifdef Q_OS_WIN
    QFile image(fixturesDir() + QStringLiteral("/v64_15_2_3_4.exe"));
    return (image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray()) + "\n# " + note + "\n";
#else
    return QByteArray("#!/bin/sh\n# ") + note + "\nexit 0\n";
#endif
}

const QByteArray kOldPlain = siteUpdater("updater the site had: plain");
const QByteArray kOldErp = siteUpdater("updater the site had: ERP");
// A diagnostics log installed for as long as it lives: a run that throws out of a test
// leaves no log installed that the next test's run would write to once it is gone.
class InstalledLog final {
public:
    explicit InstalledLog(const QString& path) : m_log(path) { diagnostics::install(&m_log); }
    ~InstalledLog() { diagnostics::install(nullptr); }
    InstalledLog(const InstalledLog&) = delete;
    InstalledLog& operator=(const InstalledLog&) = delete;

private:
    diagnostics::LogFile m_log;
};

const QString kPlainLocal = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador.exe");
const QString kErpLocal = QStringLiteral("c:\\qvtutils\\Tessavin_Atualizador_ERP.exe");
const QString kErpExe = QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP\\Tessavin.exe");
const QString kPafExe = QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_PAF\\Tessavin_PAF.exe");
constexpr const char* kErpVersion = "/contratos/tessavin_erp/versaoonlineerp.ini";
constexpr const char* kErpRemote = "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe";
const QString kKeptErp = QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador_erp.exe");

QByteArray readLocal(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray fixture(const QString& name) {
    return readLocal(fixturesDir() + QLatin1Char('/') + name);
}

QByteArray versionFile(const QString& versao, const QString& sha = {}) {
    QByteArray text = "[sistema]\r\nversao=" + versao.toUtf8() + "\r\n";
    if (!sha.isEmpty())
        text += "sha256=" + sha.toUtf8() + "\r\n";
    return text;
}

class RecordingEnd final : public IProgramEnd {
public:
    void immediate() override { endings.append(QStringLiteral("immediate")); }
    void ordinaryExit() override { endings.append(QStringLiteral("ordinary")); }
    void terminateApplication() override { endings.append(QStringLiteral("terminate")); }
    QStringList endings;
};

class CountingPump final : public IMessagePump {
public:
    void processMessages() override { ++count; }
    int count = 0;
};

// The real record, with something done to the site just before it: between the checks of the
// download and the start of the updater.
class RecordAfter final : public IVersionRecorder {
public:
    RecordAfter(IVersionRecorder& real, std::function<void()> before) : m_real(real), m_before(std::move(before)) {}
    void RecordVersion(const QString& key, bool withCode) override {
        m_before();
        m_real.RecordVersion(key, withCode);
    }
    std::vector<VersionRow> ReadRecord() override { return m_real.ReadRecord(); }
    void RestoreRecord(const std::vector<VersionRow>& rows) override { m_real.RestoreRecord(rows); }
    void setWaitPump(IMessagePump* pump) override { m_real.setWaitPump(pump); }
    void Abort() override { m_real.Abort(); }

private:
    IVersionRecorder& m_real;
    std::function<void()> m_before;
};

class UpdateRunTest : public FirebirdTest {
public:
    void SetUpWithServer() override {
        m_folder = FirebirdTestServer::uniqueFolder();
        m_alias = QStringLiteral("C:\\%1\\qvtUpdate.FDB").arg(m_folder);
        server().createDatabase(m_alias);
        setSystemName(QStringLiteral("Tessavin_Commerce_Erp"));
        sb.write(kPlainLocal, kOldPlain);
        sb.write(kErpLocal, kOldErp);
        installErp(QStringLiteral("v64_15_2_3_4.exe"));
        m_updater = readLocal(helperProgram());
        ASSERT_FALSE(m_updater.isEmpty());
        m_recordFile = QDir(sb.root()).filePath(QStringLiteral("updater-ran.json"));
        m_actions = std::make_unique<HelperActions>(QStringList{QStringLiteral("--record"), m_recordFile});
        ftp.answerNlstLikeVsftpd(true);
    }

    void setSystemName(const QString& name) {
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtTessavin.Ini"), "[sistema]\r\nnome=" + name.toUtf8() + "\r\n");
        sb.write(QStringLiteral("c:\\qvtSistemas\\qvtCfg") + name + QStringLiteral(".Ini"),
                 "[acesso]\r\ndrive=C\r\npasta=" + m_folder.toUtf8() + "\r\n");
    }
    void installErp(const QString& fixtureName) { sb.write(kErpExe, fixture(fixtureName)); }
    void installPaf(const QString& fixtureName) { sb.write(kPafExe, fixture(fixtureName)); }

    void publish(const QString& remoteVersion, const QString& versao, const QString& remoteUpdater,
                 const QString& sha = {}) {
        ftp.put(QString(remoteVersion).replace(QLatin1Char('\\'), QLatin1Char('/')), versionFile(versao, sha));
        ftp.put(QString(remoteUpdater).replace(QLatin1Char('\\'), QLatin1Char('/')), m_updater);
    }

    FtpClient& client(const QString& component) {
        for (auto& c : m_clients) {
            if (c->componentName() == component)
                return *c;
        }
        config::FtpSettings settings = ftp.settings(10000);
        if (const auto port = m_ports.find(component); port != m_ports.end())
            settings.port = port->second;
        if (const auto timeout = m_replyTimeoutsMs.find(component); timeout != m_replyTimeoutsMs.end())
            settings.replyTimeoutMs = timeout->second;
        if (m_dataTimeoutS > 0)
            settings.dataTimeoutS = m_dataTimeoutS;
        m_clients.push_back(std::make_unique<FtpClient>(component, settings));
        if (component != QLatin1String("IdFTP_Contabo1"))
            m_clients.back()->setEvents(&m_progress);
        return *m_clients.back();
    }

    RunOutcome run(RunId id, int major) {
        if (!m_db) {
            m_db = std::make_unique<db::Tdm_UPDATE>(dialogs);
            if (!m_db->DataModuleCreate())
                throw std::runtime_error("update database did not connect: " +
                                         dialogs.texts().join('\n').toStdString());
        }
        const RunProfile& profile = runProfile(id);
        FtpClient* second = profile.secondClient ? &client(QString::fromLatin1(profile.secondClient)) : nullptr;
        std::vector<Source*> mirrors;
        for (const auto& mirror : m_mirrors)
            mirrors.push_back(mirror.get());
        SourceSet sources(mirrors, client(QString::fromLatin1(profile.client)),
                          QString::fromUtf8(profile.downloadLabel));
        std::optional<RecordAfter> recordAfter;
        if (m_beforeRecord)
            recordAfter.emplace(*m_db, m_beforeRecord);
        IVersionRecorder* recorder = recordAfter ? &*recordAfter : static_cast<IVersionRecorder*>(m_db.get());
        RunEnvironment env{.status = status,
                           .gauge = gauge,
                           .pump = pump,
                           .dialogs = dialogs,
                           .listBox = listBox,
                           .sources = sources,
                           .secondClient = second,
                           .recorder = recorder,
                           .launcher = launcher,
                           .programEnd = end,
                           .tamanhoTotal = total,
                           .systemNames = names,
                           .installedMajor = major,
                           .signatureKeys = m_keys};
        if (m_largestDownload > 0)
            env.largestDownload = m_largestDownload;
        return runUpdate(profile, env);
    }

    // A production run with the diagnostics log on: its error, if any, and the log's text.
    struct Logged {
        std::optional<QString> error;
        QString log;
    };
    Logged runLogged() {
        sb.mkdir(QStringLiteral("c:\\qvtSistemas"));
        Logged logged;
        {
            const InstalledLog log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
            try {
                run(RunId::Production, 15);
            } catch (const Error& e) {
                logged.error = e.text();
            }
        }
        logged.log = QString::fromUtf8(sb.read(QString::fromLatin1(diagnostics::kLogFile)));
        return logged;
    }

    // The rows of ATUALIZAR as "codigo|versao".
    QStringList records() const {
        QStringList rows;
        for (const auto& row : server().select(m_alias, QStringLiteral("select codigo, versao from ATUALIZAR")))
            rows.append((row[0].isNull() ? QStringLiteral("null") : row[0].toString()) + QLatin1Char('|') +
                        row[1].toString().trimmed());
        return rows;
    }

    // The record the started updater wrote, waiting a while for it (it runs detached).
    std::optional<HelperRecord> launched() const {
        for (int i = 0; i < 200; ++i) {
            if (QFileInfo(m_recordFile).size() > 0) {
                QThread::msleep(20);
                return readHelperRecord(m_recordFile);
            }
            QThread::msleep(25);
        }
        return std::nullopt;
    }
    bool launchedNothing() const {
        QThread::msleep(300);
        return !QFileInfo::exists(m_recordFile);
    }

    QStringList transfers() const {
        QStringList out;
        for (const QString& c : ftp.commands()) {
            if (c.startsWith(QLatin1String("RETR ")) || c.startsWith(QLatin1String("NLST ")))
                out.append(c);
        }
        return out;
    }

    // Parts of downloads left in the utilities folder.
    QStringList partsLeft() const {
        return QDir(platform::localPath(QStringLiteral("c:\\qvtutils")))
            .entryList({QStringLiteral("Tessavin_Atualizador_ERP.exe.baixando-*")}, QDir::Files | QDir::System);
    }

    // The kept copy is a file of its own: one name, the previous updater's bytes.
    void expectKeptCopyOfItsOwn(const QString& kept, const QByteArray& previous) {
        std::error_code error;
        EXPECT_EQ(std::filesystem::hard_link_count(QFile::encodeName(platform::localPath(kept)).toStdString(), error),
                  1u)
            << kept.toStdString() << " " << error.message();
        EXPECT_EQ(sb.read(kept), previous);
    }

    // Nothing the site had is lost: both updaters as they were, no record, nothing started.
    // After the closing steps the status shows "..." and the gauge is at 0 of 0.
    void expectNothingLost(bool closingStepsRan = true) {
        EXPECT_EQ(sb.read(kPlainLocal), kOldPlain);
        EXPECT_EQ(sb.read(kErpLocal), kOldErp);
        EXPECT_TRUE(records().isEmpty());
        EXPECT_TRUE(end.endings.isEmpty());
        EXPECT_TRUE(launchedNothing());
        EXPECT_EQ(status.text(), QStringLiteral("..."));
        EXPECT_EQ(gauge.maximum(), closingStepsRan ? 0 : 100);
        EXPECT_EQ(gauge.position(), 0);
    }

    Sandbox sb;
    FtpTestServer ftp;
    ScriptedDialogs dialogs;
    RecordingStatus status;
    Gauge gauge;
    CountingPump pump;
    TamanhoTotal total;
    TransferProgress m_progress{gauge, pump, total};
    QStringList listBox;
    ProcessLauncher launcher;
    RecordingEnd end;
    config::SystemNames names;
    std::map<QString, int> m_ports;           // clients sent to another port than the server's
    std::map<QString, int> m_replyTimeoutsMs; // clients with another reply time-out than the tests' 10 s
    int m_dataTimeoutS = 0;                   // a shorter timeout_dados for the clients, when above 0
    qint64 m_largestDownload = 0;             // another [atualizacao] tamanho_maximo (bytes), when above 0
    std::vector<minisign::PublicKey> m_keys;  // [assinatura] chave_publica

    QString m_folder;
    QString m_alias;
    QByteArray m_updater;
    QString m_recordFile;
    std::unique_ptr<HelperActions> m_actions;
    std::unique_ptr<db::Tdm_UPDATE> m_db;
    std::vector<std::unique_ptr<FtpClient>> m_clients;
    std::vector<std::unique_ptr<HttpSource>> m_mirrors; // [espelhos] of the run, in order
    std::unique_ptr<UnwritableFolder> m_locked;         // released before the sandbox goes
    std::function<void()> m_beforeRecord;               // done to the site just before the record
    std::unique_ptr<SmallDisk> m_disk;                  // unmounted before the sandbox goes
};

// ---------------------------------------------------------------------------------------
// Every run's files, by variant and product line.

struct PathCase {
    const char* label;
    RunId id;
    const char* systemName;
    int major;
    bool paf; // the PAF executable is installed (14.9.0.0) beside an ERP one (15.2.3.4)
    const char* published;
    const char* remoteVersion;
    const char* localVersion;
    const char* remoteUpdater;
    const char* localUpdater;
    const char* rollbackCopy;
    const char* record; // "" none, else the expected row
    const char* ending;
    bool launchInUtils; // bare file name started in c:\qvtutils
};

const PathCase kPathCases[] = {
    {"production_erp", RunId::Production, "Tessavin_Commerce_Erp", 15, false, "15.2.3.5",
     "/contratos/tessavin_erp/versaoonlineerp.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini",
     "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", "c:\\qvtutils\\Tessavin_Atualizador_ERP.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador_erp.exe", "1|15020305", "immediate", false},
    {"production_plain", RunId::Production, "Tessavin_Commerce_Erp", 14, false, "15.2.3.5",
     "/contratos/commerce_erp/versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
     "/contratos/commerce_erp/Tessavin_Atualizador.exe", "c:\\qvtutils\\Tessavin_Atualizador.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe", "1|15020305", "immediate", false},
    {"testserver_erp", RunId::TestServer, "Tessavin_Commerce_Erp", 15, false, "15.2.3.5",
     "/www/contratos/tessavin_erp/versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
     "/www/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", "c:\\qvtutils\\Tessavin_Atualizador_ERP.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_3\\tessavin_atualizador_erp.exe", "", "terminate", true},
    {"testserver_plain", RunId::TestServer, "Tessavin_Commerce_Erp", 14, false, "15.2.3.5",
     "/www/contratos/commerce_erp/versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
     "/www/contratos/commerce_erp/Tessavin_Atualizador.exe", "c:\\qvtutils\\Tessavin_Atualizador.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_3\\tessavin_atualizador.exe", "", "terminate", true},
    {"lw_erp", RunId::LW, "Tessavin_Commerce_Erp", 15, false, "15.2.3.5", "/contratos/tessavin_erp/versaoonline.ini",
     "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
     "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", "c:\\qvtutils\\Tessavin_Atualizador_ERP.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador_erp.exe", "null|15020305", "immediate", false},
    {"lw_plain", RunId::LW, "Tessavin_Commerce_Erp", 14, false, "15.2.3.5", "/contratos/commerce_erp/versaoonline.ini",
     "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini", "/contratos/commerce_erp/Tessavin_Atualizador.exe",
     "c:\\qvtutils\\Tessavin_Atualizador.exe", "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe",
     "null|15020305", "immediate", false},
    {"cb_commerce", RunId::CB, "Tessavin_Commerce_Erp", 15, false, "15.2.3.5", "versaoonline.ini",
     "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini", "Tessavin_Atualizador.exe",
     "c:\\qvtutils\\Tessavin_Atualizador.exe", "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe",
     "null|15020305", "immediate", false},
    {"cb_tessavin_backslash", RunId::CB, "Tessavin_Tessavin_ERP", 15, false, "15.2.3.5",
     "tessavin_erp\\versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
     "tessavin_erp\\Tessavin_Atualizador.exe", "c:\\qvtutils\\Tessavin_Atualizador.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe", "null|15020305", "immediate", false},
    {"servidor2_erp", RunId::Servidor2, "Tessavin_Commerce_Erp", 15, false, "15.2.3.5",
     "/www/contratos/commerce_erp/versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
     "/www/contratos/commerce_erp/Tessavin_Atualizador.exe", "c:\\qvtutils\\Tessavin_Atualizador.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe", "null|15020305", "ordinary", false},
    {"servidor2_paf", RunId::Servidor2, "Tessavin_Commerce_Paf", 15, true, "15.2.3.4",
     "/www/contratos/commerce_paf/versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_paf\\versaoonline.ini",
     "/www/contratos/commerce_paf/Tessavin_Atualizador.exe", "c:\\qvtutils\\Tessavin_Atualizador.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe", "null|15020304", "ordinary", false},
    {"servidor1_erp", RunId::Servidor1, "Tessavin_Commerce_Erp", 15, false, "15.2.3.5",
     "/www/contratos/commerce_erp/versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonline.ini",
     "/www/contratos/commerce_erp/Tessavin_Atualizador.exe", "c:\\qvtutils\\Tessavin_Atualizador.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe", "null|15020305", "immediate", false},
    {"servidor1_paf", RunId::Servidor1, "Tessavin_Commerce_Paf", 15, true, "15.2.3.4",
     "/www/contratos/commerce_paf/versaoonline.ini", "c:\\qvtSistemas\\qvtTessavin_Commerce_paf\\versaoonline.ini",
     "/www/contratos/commerce_paf/Tessavin_Atualizador.exe", "c:\\qvtutils\\Tessavin_Atualizador.exe",
     "C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador.exe", "null|15020304", "immediate", false},
};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.label;
}

class RunPaths : public UpdateRunTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RunPaths, FetchesRecordsAndStartsTheRunsOwnFiles) {
    const PathCase& c = GetParam();
    setSystemName(QString::fromLatin1(c.systemName));
    if (c.paf)
        installPaf(QStringLiteral("v32_14_9_0_0.exe")); // older than published; the ERP one is not
    publish(QString::fromLatin1(c.remoteVersion), QString::fromLatin1(c.published),
            QString::fromLatin1(c.remoteUpdater));
    if (runProfile(c.id).openingConfirm)
        dialogs.answerConfirm(true);

    ASSERT_EQ(run(c.id, c.major), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();

    const QString remoteUpdater = QString::fromLatin1(c.remoteUpdater);
    EXPECT_EQ(transfers(),
              (QStringList{QStringLiteral("RETR ") + QString::fromLatin1(c.remoteVersion),
                           QStringLiteral("NLST ") + remoteUpdater, QStringLiteral("RETR ") + remoteUpdater}));
    // The size is asked of the first line of the name list, as the server spelled it.
    EXPECT_TRUE(ftp.commands().contains(QStringLiteral("SIZE ") + remoteUpdater));
    EXPECT_EQ(sb.read(QString::fromLatin1(c.localVersion)), versionFile(QString::fromLatin1(c.published)));
    const QString localUpdater = QString::fromLatin1(c.localUpdater);
    EXPECT_EQ(sb.read(localUpdater), m_updater);
    // The other variant is left as it was, and so is the rollback copy of the replaced one.
    EXPECT_EQ(sb.read(localUpdater == kErpLocal ? kPlainLocal : kErpLocal),
              localUpdater == kErpLocal ? kOldPlain : kOldErp);
    expectKeptCopyOfItsOwn(QString::fromLatin1(c.rollbackCopy), localUpdater == kErpLocal ? kOldErp : kOldPlain);

    const QString record = QString::fromLatin1(c.record);
    EXPECT_EQ(records(), record.isEmpty() ? QStringList{} : QStringList{record});
    EXPECT_EQ(end.endings, QStringList{QString::fromLatin1(c.ending)});

    const std::optional<HelperRecord> started = launched();
    ASSERT_TRUE(started) << "the updater did not start";
    EXPECT_EQ(QFileInfo(started->program).canonicalFilePath(),
              QFileInfo(platform::localPath(localUpdater)).canonicalFilePath());
    EXPECT_TRUE(started->args.isEmpty());
    const QString expectedCwd =
        c.launchInUtils ? platform::localPath(QStringLiteral("c:\\qvtutils")) : QDir::currentPath();
    EXPECT_EQ(QFileInfo(started->cwd).canonicalFilePath(), QFileInfo(expectedCwd).canonicalFilePath());
}

INSTANTIATE_TEST_SUITE_P(EveryRun, RunPaths, ::testing::ValuesIn(kPathCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------

TEST_F(UpdateRunTest, StatusLabelAndGaugeFollowAProductionDownload) {
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QStringLiteral("15.2.3.5"),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    int highest = 0;
    gauge.setOnChanged([&] { highest = std::max(highest, gauge.percent()); });
    ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched);
    EXPECT_EQ(
        status.history(),
        (QStringList{QStringLiteral("Conectando ao Servidor( MW )..."), QStringLiteral("Conectado ao Servidor( MW )"),
                     QStringLiteral("Baixando...COMMERCE_ERP - Host: MW "), QStringLiteral("...")}));
    EXPECT_EQ(total.value, m_updater.size());
    EXPECT_EQ(highest, 100);
    EXPECT_GT(pump.count, 1); // once before the run, then in the work events
    EXPECT_EQ(gauge.maximum(), 0);
    EXPECT_TRUE(dialogs.shown().empty());
    EXPECT_FALSE(client(QStringLiteral("IdFTP_MasterWEB")).Connected());
    EXPECT_TRUE(client(QStringLiteral("IdFTP_Contabo1")).Connected()); // left open by design
}

// The example deployment file the packages ship, with only the four values of
// [IdFTP_MasterWEB] filled in, runs the production update against the servers: every
// optional key stays commented out, and nothing it sets on (proxy, mirrors, a ca= file,
// another port) stands in the way.
TEST_F(UpdateRunTest, TheShippedExampleWithItsFourServerValuesRunsTheProductionUpdate) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    for (const char* flavour : {"linux", "windows"}) {
        SCOPED_TRACE(flavour);
        const QString shipped = QStringLiteral(ATUALIZAR_EXAMPLES_DIR "/exemplo-%1.ini").arg(QLatin1String(flavour));
        QFile example(shipped);
        ASSERT_TRUE(example.open(QIODevice::ReadOnly | QIODevice::Text)) << shipped.toStdString();
        QStringList lines = QString::fromUtf8(example.readAll()).split(QLatin1Char('\n'));
        QString section;
        const std::map<QString, QString> four{{QStringLiteral("host"), ftp.host()},
                                              {QStringLiteral("porta"), QString::number(ftp.port())},
                                              {QStringLiteral("usuario"), ftp.user()},
                                              {QStringLiteral("senha"), ftp.password()}};
        int filled = 0;
        for (QString& line : lines) {
            // Every line is blank, a comment, a section or a key whose value holds no ";".
            const bool shape = line.isEmpty() || line.startsWith(QLatin1Char(';')) ||
                               QRegularExpression(QStringLiteral("^\\[[A-Za-z0-9_]+\\]$")).match(line).hasMatch() ||
                               QRegularExpression(QStringLiteral("^[a-z_]+=[^;]*$")).match(line).hasMatch();
            EXPECT_TRUE(shape) << line.toStdString();
            if (line.startsWith(QLatin1Char('[')))
                section = line;
            const QString key = line.section(QLatin1Char('='), 0, 0);
            if (section == QLatin1String("[IdFTP_MasterWEB]") && four.count(key)) {
                line = key + QLatin1Char('=') + four.at(key);
                ++filled;
            }
        }
        ASSERT_EQ(filled, 4);
        sb.write(QString::fromLatin1(config::kDeploymentIni), lines.join(QStringLiteral("\r\n")).toUtf8());
        EXPECT_EQ(config::deploymentProblems(QStringLiteral("producao"),
                                             {QStringLiteral("IdFTP_MasterWEB"), QStringLiteral("IdFTP_Contabo1")}),
                  QStringList());

        // The clients and mirrors as the window makes them from the file.
        const config::DeploymentSettings deployment = config::DeploymentSettings::load();
        EXPECT_TRUE(makeMirrorSources(deployment.mirrors(QStringLiteral("producao")), nullptr).empty());
        m_clients.clear();
        for (const char* component : {"IdFTP_MasterWEB", "IdFTP_Contabo1"})
            m_clients.push_back(makeFtpClient(QString::fromLatin1(component), deployment, &m_progress));
        sb.write(kErpLocal, kOldErp);
        ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched);
        EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
        EXPECT_EQ(sb.read(kErpLocal), m_updater);
        ASSERT_TRUE(launched().has_value());
        QFile::remove(m_recordFile);
        end.endings.clear();
    }
}

TEST_F(UpdateRunTest, OneRunsLogHoldsTheCommandsTheStepsAndNoPassword) {
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QStringLiteral("15.2.3.5"),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    sb.mkdir(QStringLiteral("c:\\qvtSistemas"));
    RunOutcome outcome{};
    {
        const InstalledLog log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
        outcome = run(RunId::Production, 15);
    }
    ASSERT_EQ(outcome, RunOutcome::Launched);

    const QString text = QString::fromUtf8(sb.read(QString::fromLatin1(diagnostics::kLogFile)));
    for (const char* expected :
         {"[execução] início da atualização \"producao\" (cliente IdFTP_MasterWEB)",
          "[caminhos] sistema \"Tessavin_Commerce_Erp\"", "IdFTP_MasterWEB conectando a 127.0.0.1:",
          "IdFTP_MasterWEB > USER tessavin", "IdFTP_MasterWEB > PASS ****", "IdFTP_MasterWEB < 230",
          "> RETR /contratos/tessavin_erp/versaoonlineerp.ini", "[comparar] instalada \"15.2.3.4\" (chave 15020304",
          "publicada \"15.2.3.5\" (chave 15020305", "> NLST /contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe",
          "> RETR /contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe", "< 226", "[baixar] arquivo com ",
          "[verificar] inteiro pelo tamanho do caminho baixado: ok", "[substituir] atualizador",
          "[registrar] versão 15020305 registrada", "[iniciar] \"c:\\qvtutils\\Tessavin_Atualizador_ERP.exe\"",
          "IdFTP_Contabo1 > USER tessavin", "IdFTP_MasterWEB desconectado (QUIT)"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains(ftp.password())) << text.toStdString();
}

TEST_F(UpdateRunTest, ANameListOfBaseNamesLeavesTheSizeUnknownAndTheGaugeBusy) {
    ftp.answerNlstLikeVsftpd(false);
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QStringLiteral("15.2.3.5"),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    bool wasBusy = false;
    gauge.setOnChanged([&] { wasBusy = wasBusy || gauge.busy(); });
    ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched);
    EXPECT_TRUE(ftp.commands().contains(QStringLiteral("SIZE Tessavin_Atualizador_ERP.exe")));
    EXPECT_EQ(total.value, -1);
    EXPECT_TRUE(wasBusy);
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
}

// The question when there is nothing newer, by installed version.
struct QuestionCase {
    const char* label;
    const char* installedFixture; // nullptr: no executable
    const char* published;
    bool asked;
    const char* question;
    bool answerYes;
    bool downloads;
};

const QuestionCase kQuestionCases[] = {
    {"equal_no", "v64_15_2_3_4.exe", "15.2.3.4", true,
     "Deseja baixar a atualização ? Você já está com a última versão( 15.02.03.04 )", false, false},
    {"equal_yes", "v64_15_2_3_4.exe", "15.2.3.4", true,
     "Deseja baixar a atualização ? Você já está com a última versão( 15.02.03.04 )", true, true},
    {"installed_newer_yes", "v64_15_2_3_4.exe", "15.2.3.3", true,
     "Deseja baixar a atualização ? Você já está com a última versão( 15.02.03.04 )", true, true},
    {"published_missing", "v64_15_2_3_4.exe", "", true,
     "Deseja baixar a atualização ? Você já está com a última versão( 15.02.03.04 )", false, false},
    {"older", "v64_15_2_3_4.exe", "15.2.3.5", false, "", false, true},
    {"unreadable_installed", nullptr, "0.0.0.1", false, "", false, true},
    {"corrupt_installed", "corrupt/v64_15_2_3_4/bad_signature.exe", "1.0.0.0", false, "", false, true},
};

void PrintTo(const QuestionCase& c, std::ostream* os) {
    *os << c.label;
}

class RunQuestion : public UpdateRunTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(RunQuestion, AsksOnlyWhenNothingIsNewer) {
    const QuestionCase& c = GetParam();
    if (c.installedFixture)
        installErp(QString::fromLatin1(c.installedFixture));
    else
        QFile::remove(platform::localPath(kErpExe));
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QString::fromLatin1(c.published),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    dialogs.answerConfirm(c.answerYes);

    const RunOutcome outcome = run(RunId::Production, 15);

    if (c.asked) {
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].kind, ScriptedDialogs::Kind::Confirm);
        EXPECT_EQ(dialogs.shown()[0].text, QString::fromUtf8(c.question));
    } else {
        EXPECT_TRUE(dialogs.shown().empty());
    }
    if (c.downloads) {
        EXPECT_EQ(outcome, RunOutcome::Launched);
        EXPECT_EQ(sb.read(kErpLocal), m_updater);
    } else {
        EXPECT_EQ(outcome, RunOutcome::NotDownloaded);
        expectNothingLost();
        for (const QString& t : transfers())
            EXPECT_FALSE(t.contains(QLatin1String("Tessavin_Atualizador"))) << t.toStdString();
        // The rollback copy was refreshed all the same.
        EXPECT_EQ(sb.read(QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_2\\tessavin_atualizador_erp.exe")), kOldErp);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, RunQuestion, ::testing::ValuesIn(kQuestionCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(UpdateRunTest, TestServerDeclinedTouchesNothing) {
    dialogs.answerConfirm(false);
    EXPECT_EQ(run(RunId::TestServer, 15), RunOutcome::Declined);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].text,
              QStringLiteral("O SERVIDOR 3 é para versões que estão em TESTES, ou seja, só deve ser usado quando "
                             "LIBERADO pela BRASTOVANE( em caso de pane nos outros servidores ). Prossegue com a "
                             "atualização ?"));
    EXPECT_FALSE(sb.exists(QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_3")));
    EXPECT_TRUE(ftp.commands().isEmpty());
    EXPECT_TRUE(status.history().isEmpty());
    expectNothingLost(false);
    EXPECT_EQ(pump.count, 0);
}

TEST_F(UpdateRunTest, SecondConnectionStaysOpenAndIsReopenedByTheNextRun) {
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QStringLiteral("15.2.3.4"),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    EXPECT_EQ(run(RunId::Production, 15), RunOutcome::NotDownloaded);
    EXPECT_TRUE(client(QStringLiteral("IdFTP_Contabo1")).Connected());
    ftp.clearCommands();
    EXPECT_EQ(run(RunId::Production, 15), RunOutcome::NotDownloaded);
    // Two fresh logins: the production client and the second connection again.
    EXPECT_EQ(ftp.commands().count(QStringLiteral("CONNECT")), 2);
    EXPECT_TRUE(client(QStringLiteral("IdFTP_Contabo1")).Connected());
}

// ---------------------------------------------------------------------------------------
// A server that refuses NLST of a file's path (Pure-FTPd): the folder's list stands in.

struct FolderListingCase {
    const char* label;
    RunId id;
    const char* systemName;
    const char* remoteVersion;
    const char* remoteUpdater;
    QStringList listings; // the NLST commands, in order
    const char* listed;   // the line kept in ListBox1, whose size is asked
};

void PrintTo(const FolderListingCase& c, std::ostream* os) {
    *os << c.label;
}

const FolderListingCase kFolderListingCases[] = {
    {"production_lists_the_updaters_folder", RunId::Production, "Tessavin_Commerce_Erp",
     "/contratos/tessavin_erp/versaoonlineerp.ini", "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe",
     QStringList{QStringLiteral("NLST /contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"),
                 QStringLiteral("NLST /contratos/tessavin_erp")},
     "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"},
    {"cb_lists_the_login_folder", RunId::CB, "Tessavin_Commerce_Erp", "versaoonline.ini", "Tessavin_Atualizador.exe",
     QStringList{QStringLiteral("NLST Tessavin_Atualizador.exe"), QStringLiteral("NLST")}, "Tessavin_Atualizador.exe"},
};

class FolderListing : public UpdateRunTest, public ::testing::WithParamInterface<FolderListingCase> {};

TEST_P(FolderListing, FindsTheUpdaterInItsFolderAndDownloadsIt) {
    const FolderListingCase& c = GetParam();
    setSystemName(QString::fromLatin1(c.systemName));
    publish(QString::fromLatin1(c.remoteVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(c.remoteUpdater));
    ftp.put(QStringLiteral("/contratos/tessavin_erp/outro.exe"), "x");
    ftp.answerNlstLikePureFtpd();

    ASSERT_EQ(run(c.id, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();

    QStringList listings;
    for (const QString& command : ftp.commands()) {
        if (command.startsWith(QLatin1String("NLST")))
            listings.append(command);
    }
    EXPECT_EQ(listings, c.listings);
    EXPECT_EQ(listBox, QStringList{QString::fromLatin1(c.listed)});
    EXPECT_TRUE(ftp.commands().contains(QStringLiteral("SIZE ") + QString::fromLatin1(c.listed)));
    EXPECT_EQ(total.value, m_updater.size());
    EXPECT_EQ(sb.read(c.id == RunId::CB ? kPlainLocal : kErpLocal), m_updater);
    EXPECT_TRUE(launched());
}

INSTANTIATE_TEST_SUITE_P(PureFtpd, FolderListing, ::testing::ValuesIn(kFolderListingCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(UpdateRunTest, AProductionRunAgainstPureFtpdDownloadsAndStartsTheUpdater) {
    FtpTestServer pure(FtpTestServer::Software::PureFtpd);
    pure.put(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), versionFile(QStringLiteral("15.2.3.5")));
    pure.put(QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"), m_updater);
    m_ports[QStringLiteral("IdFTP_MasterWEB")] = pure.port();
    m_ports[QStringLiteral("IdFTP_Contabo1")] = pure.port();

    ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
    EXPECT_EQ(listBox, QStringList{QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe")});
    EXPECT_EQ(total.value, m_updater.size());
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
    EXPECT_TRUE(launched());
}

// ---------------------------------------------------------------------------------------
// Links that break: the transfer is continued where it stopped, within one run and across
// runs, and never from a file that is not the same remote file or not a plain file of ours.

struct ResumeCase {
    const char* label;
    std::function<void(UpdateRunTest&)> arrange;
    bool downloads;                // else the run fails and the site keeps what it had
    int restarts;                  // REST commands the server sees
    QStringList statusesShown;     // among the status texts, in order
    double fetchedAtMost;          // bytes over the network, as a multiple of the file's size
    bool partKept;                 // a part stays for the next run
    const char* refusal = nullptr; // a piece of the error's text, for a run that fails
};

void PrintTo(const ResumeCase& c, std::ostream* os) {
    *os << c.label;
}

class Resume : public UpdateRunTest, public ::testing::WithParamInterface<ResumeCase> {
public:
    QString temp() const { return platform::localPath(kErpLocal) + QStringLiteral(".baixando-parte0000"); }
    // A part as an earlier run leaves it, with its note: remote path, size, modification
    // time, the release's version key and published digest, the part's name.
    void leavePart(const QByteArray& bytes, qint64 size, qint64 modified,
                   const QString& versionKey = QStringLiteral("15020305")) const {
        sb.write(kErpLocal + QStringLiteral(".baixando-parte0000"), bytes);
        sb.write(kErpLocal + QStringLiteral(".baixando.origem"),
                 QStringLiteral("%1\n%2\n%3\n%4\n%5\nTessavin_Atualizador_ERP.exe.baixando-parte0000\n")
                     .arg(QString::fromLatin1(kErpRemote))
                     .arg(size)
                     .arg(modified)
                     .arg(versionKey, m_publishedDigest)
                     .toUtf8());
    }
    qint64 remoteTime() const {
        return QFileInfo(ftp.root() + QString::fromLatin1(kErpRemote)).lastModified().toSecsSinceEpoch();
    }
    // The version file publishes the SHA-256 of the updater.
    void publishDigest() {
        m_publishedDigest =
            QString::fromLatin1(QCryptographicHash::hash(m_updater, QCryptographicHash::Sha256).toHex());
        ftp.put(QString::fromLatin1(kErpVersion), versionFile(QStringLiteral("15.2.3.5"), m_publishedDigest));
    }
    QString m_publishedDigest;
};

TEST_P(Resume, ContinuesWhereTheTransferStopped) {
    const ResumeCase& c = GetParam();
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    c.arrange(*this);
    const auto [error, text] = runLogged();

    EXPECT_EQ(ftp.commands().filter(QRegularExpression(QStringLiteral("^REST [1-9]"))).size(), c.restarts)
        << ftp.commands().join('|').toStdString();
    qsizetype at = 0;
    for (const QString& shown : c.statusesShown) {
        at = status.history().indexOf(shown, at);
        EXPECT_GE(at, 0) << shown.toStdString() << " in " << status.history().join('|').toStdString();
    }
    // Over the network in all: every transfer of the run (a part fetched again counts twice).
    qint64 fetched = -1;
    for (auto m = QRegularExpression(QStringLiteral("\\[baixar\\] arquivo com \\d+ bytes; (\\d+) bytes recebidos"))
                      .globalMatch(text);
         m.hasNext();)
        fetched = std::max<qint64>(fetched, 0) + m.next().captured(1).toLongLong();
    if (c.downloads) {
        ASSERT_FALSE(error) << error->toStdString();
        EXPECT_EQ(sb.read(kErpLocal), m_updater);
        EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
        EXPECT_TRUE(launched());
        ASSERT_GE(fetched, 0) << text.toStdString();
        EXPECT_LE(fetched, c.fetchedAtMost * m_updater.size());
    } else {
        ASSERT_TRUE(error) << "the run did not fail";
        EXPECT_FALSE(error->contains(ftp.password()));
        if (c.refusal) {
            EXPECT_TRUE(error->contains(QString::fromUtf8(c.refusal))) << error->toStdString();
        }
        expectNothingLost();
    }
    EXPECT_EQ(!partsLeft().isEmpty(), c.partKept) << partsLeft().join(' ').toStdString();
    EXPECT_FALSE(text.contains(ftp.password()));
}

const ResumeCase kResumeCases[] = {
    {"cut_at_half_then_continued",
     [](UpdateRunTest& t) {
         t.ftp.cutRetrieval(t.m_updater.size() / 2, "426 Connection closed; transfer aborted.", 1);
     },
     true,
     1,
     {QStringLiteral("Reconectando... (tentativa 2 de 4)"), QStringLiteral("Baixando...COMMERCE_ERP - Host: MW ")},
     1.05,
     false},
    {"cut_three_times_then_whole",
     [](UpdateRunTest& t) {
         t.ftp.cutRetrieval(t.m_updater.size() / 5, "426 Connection closed; transfer aborted.", 3);
     },
     true,
     3,
     {QStringLiteral("Reconectando... (tentativa 2 de 4)"), QStringLiteral("Baixando...COMMERCE_ERP - Host: MW "),
      QStringLiteral("Reconectando... (tentativa 3 de 4)"), QStringLiteral("Baixando...COMMERCE_ERP - Host: MW "),
      QStringLiteral("Reconectando... (tentativa 4 de 4)"), QStringLiteral("Baixando...COMMERCE_ERP - Host: MW ")},
     1.05,
     false},
    {"cut_four_times_gives_up_and_keeps_the_part",
     [](UpdateRunTest& t) {
         t.ftp.cutRetrieval(t.m_updater.size() / 6, "426 Connection closed; transfer aborted.", 4);
     },
     false,
     3,
     {QStringLiteral("Reconectando... (tentativa 4 de 4)"), QStringLiteral("...")},
     0,
     true},
    {"short_file_reported_complete_is_continued",
     [](UpdateRunTest& t) { t.ftp.cutRetrieval(t.m_updater.size() / 2, "226 Transfer complete.", 1); },
     true,
     1,
     {QStringLiteral("Reconectando... (tentativa 2 de 4)")},
     1.05,
     false},
    // SIZE refused, the size named only by the 150 of the first attempt: a resumed attempt
    // closed with 226 after a few bytes more is not the whole file either.
    {"size_from_the_first_reply_holds_for_every_attempt",
     [](UpdateRunTest& t) {
         t.ftp.setReply("SIZE", "550 Could not get file size.");
         t.ftp.announceSizes();
         t.ftp.cutRetrieval(4000, "226 Transfer complete.", 2);
     },
     true,
     2,
     {QStringLiteral("Reconectando... (tentativa 2 de 4)"), QStringLiteral("Reconectando... (tentativa 3 de 4)")},
     1.05,
     false},
    {"part_left_by_an_earlier_run_is_continued",
     [](UpdateRunTest& t) {
         auto& r = static_cast<Resume&>(t);
         r.leavePart(t.m_updater.left(t.m_updater.size() / 2), t.m_updater.size(), r.remoteTime());
     },
     true,
     1,
     {},
     0.55,
     false},
    // The published digest covers the whole file: the bytes already in the part count too.
    {"cut_at_half_with_published_digest_then_continued",
     [](UpdateRunTest& t) {
         static_cast<Resume&>(t).publishDigest();
         t.ftp.cutRetrieval(t.m_updater.size() / 2, "426 Connection closed; transfer aborted.", 1);
     },
     true,
     1,
     {QStringLiteral("Reconectando... (tentativa 2 de 4)")},
     1.05,
     false},
    {"part_left_by_an_earlier_run_with_published_digest_is_continued",
     [](UpdateRunTest& t) {
         auto& r = static_cast<Resume&>(t);
         r.publishDigest();
         r.leavePart(t.m_updater.left(t.m_updater.size() / 2), t.m_updater.size(), r.remoteTime());
     },
     true,
     1,
     {},
     0.55,
     false},
    // A part whose bytes are not the file's (damaged on the disk since): the continued file
    // has the right size but not the published digest, and is refused; the same run fetches
    // the whole file once more from byte zero.
    {"damaged_part_refused_then_fetched_again_from_zero",
     [](UpdateRunTest& t) {
         auto& r = static_cast<Resume&>(t);
         r.publishDigest();
         QByteArray part = t.m_updater.left(t.m_updater.size() / 2);
         part[part.size() - 100] = static_cast<char>(part[part.size() - 100] ^ 0x5a);
         r.leavePart(part, t.m_updater.size(), r.remoteTime());
     },
     true,
     1,
     {},
     1.55,
     false},
    // Two releases of the same size and time: the part of the other one is not continued.
    {"part_of_another_release_is_dropped",
     [](UpdateRunTest& t) {
         auto& r = static_cast<Resume&>(t);
         r.leavePart(t.m_updater.left(t.m_updater.size() / 2), t.m_updater.size(), r.remoteTime(),
                     QStringLiteral("15020304"));
     },
     true,
     0,
     {},
     1.0,
     false},
    {"part_of_another_size_is_dropped",
     [](UpdateRunTest& t) {
         auto& r = static_cast<Resume&>(t);
         r.leavePart(QByteArray(1000, 'x'), t.m_updater.size() + 7, r.remoteTime());
     },
     true,
     0,
     {},
     1.0,
     false},
    {"part_of_another_time_is_dropped",
     [](UpdateRunTest& t) {
         auto& r = static_cast<Resume&>(t);
         r.leavePart(t.m_updater.left(1000), t.m_updater.size(), r.remoteTime() - 3600);
     },
     true,
     0,
     {},
     1.0,
     false},
    // Two seconds: the first bytes of an attempt may take longer than one on a busy machine
    // under a sanitizer, and an attempt that got none continues without REST.
    {"quiet_data_connection_counts_as_a_break",
     [](UpdateRunTest& t) {
         t.m_dataTimeoutS = 2;
         t.ftp.stallRetrieval(t.m_updater.size() / 8);
     },
     false,
     3,
     {QStringLiteral("Reconectando... (tentativa 4 de 4)")},
     0,
     true},
    {"bad_login_is_not_tried_again",
     [](UpdateRunTest& t) { t.ftp.setReply("PASS", "530 Login incorrect."); },
     false,
     0,
     {},
     0,
     false},
};

INSTANTIATE_TEST_SUITE_P(Cases, Resume, ::testing::ValuesIn(kResumeCases),
                         [](const auto& info) { return std::string(info.param.label); });

// From the break until data flows again (the wait, the new login, the REST), the gauge stays
// where the transfer stopped; the reconnection's events would set it to 0.
TEST_F(Resume, TheGaugeKeepsItsPlaceWhileTheTransferIsTriedAgain) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    ftp.cutRetrieval(m_updater.size() / 2, "426 Connection closed; transfer aborted.", 1);
    std::optional<int> lowestWhileRetrying;
    int atTheBreak = -1;
    gauge.setOnChanged([&] {
        if (status.text().startsWith(QLatin1String("Reconectando"))) {
            if (atTheBreak < 0)
                atTheBreak = gauge.position();
            lowestWhileRetrying = std::min(lowestWhileRetrying.value_or(gauge.position()), gauge.position());
        }
    });
    ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched);
    gauge.setOnChanged({});
    ASSERT_TRUE(lowestWhileRetrying) << "the gauge was never touched while the transfer was tried again";
    EXPECT_GE(atTheBreak, m_updater.size() / 2 - 64 * 1024) << "at most one work event behind the break";
    EXPECT_GE(*lowestWhileRetrying, atTheBreak);
}

// The production run's two logins go at once: the first to fail stops the other, and the run
// says why within the failing client's reply time-out, not the other's (a minute here).
TEST_F(UpdateRunTest, TheFirstLoginToFailStopsTheOther) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    struct Row {
        const char* name;
        const char* silent;  // the client sent to a host that accepts and never greets
        const char* refused; // the client sent to a closed port, or nullptr
        int silentTimeoutMs;
        const char* reported; // the client the error names
    };
    const std::vector<Row> rows{
        {"the first never greeted, the second waiting a minute", "IdFTP_MasterWEB", nullptr, 2000, "IdFTP_MasterWEB"},
        {"the second refused, the first waiting a minute", "IdFTP_MasterWEB", "IdFTP_Contabo1", 60000,
         "IdFTP_Contabo1"},
        {"the second never greeted, the first waiting a minute", "IdFTP_Contabo1", nullptr, 2000, "IdFTP_Contabo1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SilentServer silent;
        m_clients.clear();
        m_ports.clear();
        m_replyTimeoutsMs = {{QStringLiteral("IdFTP_MasterWEB"), 60000}, {QStringLiteral("IdFTP_Contabo1"), 60000}};
        m_ports[QString::fromLatin1(row.silent)] = silent.port();
        m_replyTimeoutsMs[QString::fromLatin1(row.silent)] = row.silentTimeoutMs;
        if (row.refused) {
            m_ports[QString::fromLatin1(row.refused)] = FtpTestServer::closedPort();
        } else {
            // The other one also meets a silent host, for a minute.
            const QString other = QString::fromLatin1(row.silent) == QLatin1String("IdFTP_MasterWEB")
                                      ? QStringLiteral("IdFTP_Contabo1")
                                      : QStringLiteral("IdFTP_MasterWEB");
            m_ports[other] = silent.port();
        }
        QElapsedTimer clock;
        clock.start();
        try {
            run(RunId::Production, 15);
            ADD_FAILURE() << "the run connected";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(QString::fromLatin1(row.reported))) << e.text().toStdString();
        }
        const qint64 ms = clock.elapsed();
        silent.hangUp(); // nothing may still wait on it
        EXPECT_LT(ms, (row.refused ? 0 : row.silentTimeoutMs) + 5000) << "the other login held the run up";
        expectNothingLost();
    }
}

// The server's file replaced between two attempts: the bytes already held are of the other
// file, so the run does not join them to the new one; it stops, and no part is kept.
TEST_F(Resume, AFileReplacedOnTheServerBetweenAttemptsIsNotJoined) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    ftp.cutRetrieval(m_updater.size() / 2, "426 Connection closed; transfer aborted.", 1);
    bool replaced = false;
    gauge.setOnChanged([&] {
        if (!replaced && status.text().startsWith(QLatin1String("Reconectando"))) {
            replaced = true;
            ftp.put(QString::fromLatin1(kErpRemote), m_updater + "outra versão");
        }
    });
    try {
        run(RunId::Production, 15);
        ADD_FAILURE() << "the run joined two files";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("foi trocado no servidor"))) << e.text().toStdString();
    }
    gauge.setOnChanged({});
    EXPECT_TRUE(replaced);
    expectNothingLost();
    EXPECT_EQ(partsLeft(), QStringList{});
}

// Two windows (or two sessions) of the same machine: while one copy of the program runs an
// update, another is refused at once with a message and changes nothing; the lock is held
// here by another process, as the other copy would hold it. (flock(1) holds it: a Linux
// program, whose lock a Windows program under Wine does not meet; built on POSIX only.)
#ifndef Q_OS_WIN
TEST_F(UpdateRunTest, ASecondCopyOfTheProgramWaitsForTheFirstsRun) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    const QString lock = platform::localPath(QString::fromLatin1(RunLock::kFile));
    const QString held = sb.root() + QStringLiteral("/trava-tomada");
    // One process that takes the lock on its own descriptor and then sleeps holding it.
    QProcess other;
    other.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exec 9>>'%1'; flock -n 9 || exit 3; "
                                                                            "echo > '%2'; exec sleep 60")
                                                                 .arg(lock, held)});
    ASSERT_TRUE(other.waitForStarted()) << other.errorString().toStdString();
    const auto stopOther = [&] {
        if (other.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(other.processId()), SIGTERM);
        other.waitForFinished();
    };
    const auto stopOnTheWayOut = qScopeGuard(stopOther);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(held) && waited.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(held)) << "flock did not take the lock";

    QElapsedTimer clock;
    clock.start();
    try {
        run(RunId::Production, 15);
        ADD_FAILURE() << "two runs at once";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("Outra atualização já está em andamento neste computador, em outra janela do "
                                 "Atualizar TESSAVIN (ela tem aberto o arquivo de trava \"%1\"). Espere que ela "
                                 "termine e tente de novo.")
                      .arg(platform::localPath(QString::fromLatin1(RunLock::kFile))));
    }
    EXPECT_LT(clock.elapsed(), 5000) << "refused at once, not after a wait";
    EXPECT_TRUE(ftp.commands().isEmpty()) << ftp.commands().join('|').toStdString();
    expectNothingLost(false);

    // The other copy done, the next run goes through.
    stopOther();
    EXPECT_EQ(run(RunId::Production, 15), RunOutcome::Launched);
}
#endif

// A link planted where the part of an earlier run would be, with a note that matches: the
// run starts from zero in a new file, and the link's target is left alone.
TEST_F(Resume, APlantedLinkIsNeverFollowed) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    sb.write(QStringLiteral("c:\\outro\\arquivo"), "de outra pessoa");
    leavePart({}, m_updater.size(), remoteTime());
    QFile::remove(temp());
    ASSERT_TRUE(QFile::link(sb.at(QStringLiteral("c:\\outro\\arquivo")), temp()));
    ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched);
    EXPECT_EQ(sb.read(QStringLiteral("c:\\outro\\arquivo")), QByteArray("de outra pessoa"));
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_FALSE(QFileInfo(platform::localPath(kErpLocal)).isSymLink());
    EXPECT_TRUE(
        ftp.commands().filter(QStringLiteral("REST ")).filter(QRegularExpression(QStringLiteral("[1-9]"))).isEmpty());
}

// ---------------------------------------------------------------------------------------
// Failures: the error reaches the caller after the closing steps, and nothing is lost.

struct FailureCase {
    const char* label;
    std::function<void(UpdateRunTest&)> arrange;
    const char* messagePart; // a piece of the error's text
    bool partKept = false;   // the transfer broke every time: what arrived is kept to be continued
    // The plain line the window opens the message with (update/FailureAdvice.h); "" for none.
    const char* opening = "";
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class RunFailure : public UpdateRunTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunFailure, ShowsTheErrorAndKeepsWhatTheSiteHad) {
    const FailureCase& c = GetParam();
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QStringLiteral("15.2.3.5"),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    c.arrange(*this);
    try {
        run(RunId::Production, 15);
        FAIL() << "the run did not fail";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.messagePart), Qt::CaseInsensitive)) << e.text().toStdString();
        EXPECT_FALSE(e.text().contains(ftp.password())) << "the password shows in the message";
        // {MB}: the updater's size in whole megabytes, rounded up (the test build's helper program).
        const QString opening = QString::fromUtf8(c.opening).replace(
            QStringLiteral("{MB}"), QString::number((m_updater.size() + (1 << 20) - 1) / (1 << 20)));
        EXPECT_EQ(failureOpening(failureKind(e), total.value), opening) << e.text().toStdString();
        const QString shown = adviseFailure(e, QStringLiteral("suporte@exemplo.com.br"), total.value);
        EXPECT_EQ(shown, opening.isEmpty()
                             ? e.text()
                             : opening +
                                   QStringLiteral("\r\nSe continuar, avise o suporte: suporte@exemplo.com.br\r\n") +
                                   e.text());
    }
    expectNothingLost();
    // The rollback copy was refreshed before anything else, and is a file of its own.
    expectKeptCopyOfItsOwn(kKeptErp, kOldErp);
    EXPECT_FALSE(client(QStringLiteral("IdFTP_MasterWEB")).Connected());
    // Besides the two updaters, only the part of a transfer that broke, with its note (kept
    // to be continued).
    QStringList expected{QStringLiteral("Tessavin_Atualizador.exe"), QStringLiteral("Tessavin_Atualizador_ERP.exe")};
    if (c.partKept)
        expected += QStringList{partsLeft().value(0), QStringLiteral("Tessavin_Atualizador_ERP.exe.baixando.origem")};
    EXPECT_EQ(QDir(platform::localPath(QStringLiteral("c:\\qvtutils"))).entryList(QDir::Files, QDir::Name), expected);
    // The rollback copy has data of its own: the updater overwritten where it lies leaves it.
    sb.write(kErpLocal, "sobrescrito no lugar");
    EXPECT_EQ(sb.read(kKeptErp), kOldErp);
}

const FailureCase kFailures[] = {
    {"server_refuses_connection",
     [](UpdateRunTest& t) { t.m_ports[QStringLiteral("IdFTP_MasterWEB")] = FtpTestServer::closedPort(); }, "MasterWEB",
     false, "Sem conexão com o servidor de atualização. Verifique a internet e tente de novo."},
    {"login_refused", [](UpdateRunTest& t) { t.ftp.setReply("PASS", "530 Login incorrect."); }, "530", false,
     "O servidor de atualização recusou o acesso desta loja (usuário ou senha); chame o técnico."},
    {"second_connection_fails",
     [](UpdateRunTest& t) { t.m_ports[QStringLiteral("IdFTP_Contabo1")] = FtpTestServer::closedPort(); }, "Contabo1",
     false, "Sem conexão com o servidor de atualização. Verifique a internet e tente de novo."},
    // It logs in on a thread of its own: window events from there would touch the window.
    {"second_connection_with_window_events",
     [](UpdateRunTest& t) { t.client(QStringLiteral("IdFTP_Contabo1")).setEvents(&t.m_progress); }, "IdFTP_Contabo1"},
    {"version_file_missing",
     [](UpdateRunTest& t) { QFile::remove(t.ftp.root() + "/contratos/tessavin_erp/versaoonlineerp.ini"); }, "550",
     false, "O servidor de atualização não tem os arquivos desta instalação."},
    {"version_folder_missing_locally",
     [](UpdateRunTest&) {
         QFile::remove(platform::localPath(kErpExe));
         QDir(platform::localPath(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_COMMERCE_ERP"))).removeRecursively();
     },
     "versaoonlineerp.ini"},
    {"updater_missing_on_server",
     [](UpdateRunTest& t) { QFile::remove(t.ftp.root() + "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"); },
     "Tessavin_Atualizador_ERP.exe", false, "A nova versão ainda não está completa no servidor; tente mais tarde."},
    {"name_list_refused", [](UpdateRunTest& t) { t.ftp.setReply("NLST", "550 No files found."); }, "550", false,
     "A nova versão ainda não está completa no servidor; tente mais tarde."},
    {"pure_ftpd_folder_without_the_updater",
     [](UpdateRunTest& t) {
         t.ftp.answerNlstLikePureFtpd();
         QFile::remove(t.ftp.root() + "/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
     },
     "listar \"/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe\"", false,
     "A nova versão ainda não está completa no servidor; tente mais tarde."},
    {"transfer_breaks", [](UpdateRunTest& t) { t.ftp.cutRetrieval(1000, "426 Connection closed; transfer aborted."); },
     "Tessavin_Atualizador_ERP.exe", true, "A conexão caiu durante o download. Verifique a internet e tente de novo."},
    {"short_file_reported_complete", [](UpdateRunTest& t) { t.ftp.cutRetrieval(1000, "226 Transfer complete."); },
     "incomplet", true, "A conexão caiu durante o download. Verifique a internet e tente de novo."},
    {"digest_differs",
     [](UpdateRunTest& t) {
         t.ftp.put("/contratos/tessavin_erp/versaoonlineerp.ini",
                   versionFile(QStringLiteral("15.2.3.5"), QString(64, QLatin1Char('a'))));
     },
     "SHA-256", false,
     "A nova versão recebida não passou na verificação de segurança e não foi instalada; o programa continua como "
     "estava."},
    // The utilities folder on a disk too small for the new updater: the old ones and their
    // kept copies fit, the download does not.
    {"disk_full",
     [](UpdateRunTest& t) {
         // The disk mounted on the folder itself (no link to it: on Windows QFile::link makes
         // a shortcut, which no program follows), with the folder's files written onto it.
         const QString utils = t.sb.at(QStringLiteral("c:\\qvtutils"));
         std::vector<std::pair<QString, QByteArray>> files;
         for (const QString& name : QDir(utils).entryList(QDir::Files)) {
             QFile f(QDir(utils).filePath(name));
             ASSERT_TRUE(f.open(QIODevice::ReadOnly));
             files.emplace_back(name, f.readAll());
         }
         t.m_disk = std::make_unique<SmallDisk>(128, utils);
         for (const auto& [name, bytes] : files) {
             QFile f(QDir(utils).filePath(name));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_EQ(f.write(bytes), bytes.size());
         }
     },
     "não há espaço livre no disco", false, "Falta espaço no disco C: (são precisos {MB} MB)."},
};

INSTANTIATE_TEST_SUITE_P(Cases, RunFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------------------
// Signed releases: with [assinatura] chave_publica set, only an updater the publisher signed,
// as this release of this file, replaces the old one. Signatures by the real minisign.

const QString kVersionPath = QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini");
const QString kUpdaterPath = QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
const QString kSignatureSuffix = QStringLiteral(".minisig");
const QString kSigned = QStringLiteral("versao=15.2.3.5 arquivo=Tessavin_Atualizador_ERP.exe");

class SignedRun;

struct SignatureCase {
    const char* label;
    std::function<void(SignedRun&)> publish; // signs (or spoils) the release on the server
    const char* refusal;                     // nullptr: downloaded and started; else a part of the error
};

void PrintTo(const SignatureCase& c, std::ostream* os) {
    *os << c.label;
}

class SignedRun : public UpdateRunTest, public ::testing::WithParamInterface<SignatureCase> {
public:
    void SetUpWithServer() override {
        UpdateRunTest::SetUpWithServer();
        m_keys = {*minisign::parsePublicKey(publisher.publicKeyLine())};
        // The site's updater came with its own signature, which the rollback copy keeps.
        oldSignature = publisher.sign(kOldErp, QStringLiteral("versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe"));
        sb.write(kErpLocal + kSignatureSuffix, oldSignature);
        publish(kVersionPath, QStringLiteral("15.2.3.5"), kUpdaterPath);
    }
    void putSignature(const QByteArray& text) { ftp.put(kUpdaterPath + kSignatureSuffix, text); }
    QByteArray signedBy(const MinisignKey& key, const QString& comment = kSigned) const {
        return key.sign(m_updater, comment);
    }

    MinisignKey publisher;
    MinisignKey other;
    QByteArray oldSignature;
};

TEST_P(SignedRun, StartsOnlyWhatThePublisherSignedForThisRelease) {
    const SignatureCase& c = GetParam();
    c.publish(*this);
    const QByteArray published = readLocal(ftp.root() + kUpdaterPath + kSignatureSuffix);

    // The rollback copy keeps the old updater with its signature, whatever follows.
    const auto expectRollbackKept = [&] {
        EXPECT_EQ(sb.read(kKeptErp), kOldErp);
        EXPECT_EQ(sb.read(kKeptErp + kSignatureSuffix), oldSignature);
    };
    if (!c.refusal) {
        ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
        EXPECT_TRUE(ftp.commands().contains(QStringLiteral("RETR ") + kUpdaterPath + kSignatureSuffix));
        EXPECT_EQ(sb.read(kErpLocal), m_updater);
        EXPECT_EQ(sb.read(kErpLocal + kSignatureSuffix), published) << "the signature is kept beside its updater";
        EXPECT_FALSE(QFileInfo(platform::localPath(kErpLocal + kSignatureSuffix)).permissions() & QFile::ExeOwner);
        EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
        EXPECT_TRUE(launched());
        expectRollbackKept();
        return;
    }
    try {
        run(RunId::Production, 15);
        FAIL() << "the run accepted it";
    } catch (const Error& e) {
        EXPECT_TRUE(
            e.text().startsWith(QStringLiteral("O atualizador baixado foi recusado na verificação da assinatura")))
            << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.refusal))) << e.text().toStdString();
    }
    expectNothingLost();
    EXPECT_EQ(sb.read(kErpLocal + kSignatureSuffix), oldSignature);
    expectRollbackKept();
    // No temporary file is left behind: the two updaters and the old one's signature.
    QDir utils(platform::localPath(QStringLiteral("c:\\qvtutils")));
    EXPECT_EQ(utils.entryList(QDir::Files).size(), 3) << utils.entryList(QDir::Files).join(' ').toStdString();
}

const SignatureCase kSignatureCases[] = {
    {"signed", [](SignedRun& t) { t.putSignature(t.signedBy(t.publisher)); }, nullptr},
    {"one_flipped_byte_in_the_updater",
     [](SignedRun& t) {
         t.putSignature(t.signedBy(t.publisher));
         QByteArray spoiled = t.m_updater;
         spoiled[spoiled.size() / 2] = static_cast<char>(spoiled[spoiled.size() / 2] ^ 0x20);
         t.ftp.put(kUpdaterPath, spoiled);
     },
     "a assinatura não confere com o arquivo"},
    {"signed_by_another_key", [](SignedRun& t) { t.putSignature(t.signedBy(t.other)); },
     "que não está em [assinatura]"},
    {"trusted_comment_edited",
     [](SignedRun& t) {
         QByteArray text =
             t.signedBy(t.publisher, QStringLiteral("versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe"));
         t.putSignature(text.replace("versao=15.2.3.4", "versao=15.2.3.5"));
     },
     "o comentário confiável da assinatura foi alterado"},
    {"versao_of_another_release",
     [](SignedRun& t) {
         t.putSignature(
             t.signedBy(t.publisher, QStringLiteral("versao=15.2.3.4 arquivo=Tessavin_Atualizador_ERP.exe")));
     },
     "a assinatura é da versão 15.2.3.4"},
    {"arquivo_of_another_product",
     [](SignedRun& t) {
         t.putSignature(t.signedBy(t.publisher, QStringLiteral("versao=15.2.3.5 arquivo=Tessavin_Atualizador.exe")));
     },
     "a assinatura é do arquivo \"Tessavin_Atualizador.exe\""},
    {"minisig_missing", [](SignedRun&) {}, "a assinatura (arquivo .minisig) não foi obtida"},
    {"garbage_minisig", [](SignedRun& t) { t.putSignature("isto não é uma assinatura\n"); },
     "não está no formato do minisign"},
    {"canal_producao",
     [](SignedRun& t) { t.putSignature(t.signedBy(t.publisher, kSigned + QStringLiteral(" canal=producao"))); },
     nullptr},
    // A test build signed with the same key, served on the production path.
    {"canal_testes_on_production",
     [](SignedRun& t) { t.putSignature(t.signedBy(t.publisher, kSigned + QStringLiteral(" canal=testes"))); },
     "a assinatura é do canal \"testes\", e esta atualização só aceita o canal \"producao\""},
    {"legacy_signature", [](SignedRun& t) { t.putSignature(t.publisher.sign(t.m_updater, kSigned, true)); }, nullptr},
    {"two_keys_the_second_signs",
     [](SignedRun& t) {
         t.m_keys = {*minisign::parsePublicKey(t.other.publicKeyLine()),
                     *minisign::parsePublicKey(t.publisher.publicKeyLine())};
         t.putSignature(t.signedBy(t.publisher));
     },
     nullptr},
};

INSTANTIATE_TEST_SUITE_P(Releases, SignedRun, ::testing::ValuesIn(kSignatureCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The test-server run takes only releases signed for the test channel; the same key's
// production releases, and those signed before channels were named, are refused there.
TEST_F(UpdateRunTest, TheTestServerRunTakesOnlyTestChannelReleases) {
    MinisignKey publisher;
    m_keys = {*minisign::parsePublicKey(publisher.publicKeyLine())};
    const QString version = QStringLiteral("/www/contratos/tessavin_erp/versaoonline.ini");
    const QString updater = QStringLiteral("/www/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe");
    publish(version, QStringLiteral("15.2.3.5"), updater);
    struct Row {
        const char* name;
        const char* channel; // appended to the trusted comment
        const char* refusal; // nullptr: started
    };
    const std::vector<Row> rows{
        {"canal=producao", " canal=producao", "do canal \"producao\""},
        {"no canal", "", "não informa o canal (canal=)"},
        {"canal=testes", " canal=testes", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ftp.put(updater + kSignatureSuffix, publisher.sign(m_updater, kSigned + QString::fromLatin1(row.channel)));
        dialogs.answerConfirm(true); // the opening warning of the test server
        if (!row.refusal) {
            EXPECT_EQ(run(RunId::TestServer, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
            EXPECT_EQ(end.endings, QStringList{QStringLiteral("terminate")});
            EXPECT_EQ(sb.read(kErpLocal), m_updater);
            continue;
        }
        try {
            run(RunId::TestServer, 15);
            ADD_FAILURE() << "the test server's run accepted it";
        } catch (const Error& e) {
            EXPECT_TRUE(e.text().contains(QString::fromUtf8(row.refusal))) << e.text().toStdString();
        }
        EXPECT_EQ(sb.read(kErpLocal), kOldErp);
        EXPECT_TRUE(end.endings.isEmpty());
    }
}

TEST_F(UpdateRunTest, ARecordThatFailsKeepsTheNewUpdaterButStartsNothing) {
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QStringLiteral("15.2.3.5"),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    run(RunId::Production, 15); // connects the database module, then the table goes away
    ASSERT_TRUE(launched());    // the updater started by that run has done its work
    server().exec(m_alias, {QStringLiteral("drop table ATUALIZAR")});
    QFile::remove(m_recordFile);
    end.endings.clear();
    QFile::remove(platform::localPath(kErpLocal)); // a new file: the old one may still be running
    sb.write(kErpLocal, kOldErp);
    EXPECT_THROW(run(RunId::Production, 15), std::exception);
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_TRUE(end.endings.isEmpty());
    EXPECT_TRUE(launchedNothing());
}

TEST_F(UpdateRunTest, AnUpdaterThatCannotStartIsRefusedBeforeTheRecord) {
    m_updater = "this is not a program\n";
    publish(QStringLiteral("/contratos/tessavin_erp/versaoonlineerp.ini"), QStringLiteral("15.2.3.5"),
            QStringLiteral("/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe"));
    EXPECT_THROW(run(RunId::Production, 15), Error);
    expectNothingLost();
}

TEST_F(UpdateRunTest, CbRunWithAnotherNameStopsBeforeConnecting) {
    setSystemName(QStringLiteral("Tessavin_Outro_Produto"));
    try {
        run(RunId::CB, 15);
        FAIL() << "the run did not stop";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("outro_produto"))) << e.text().toStdString();
    }
    EXPECT_TRUE(ftp.commands().isEmpty());
    EXPECT_TRUE(status.history().isEmpty());
    expectNothingLost(false);
}

TEST_F(UpdateRunTest, RollbackParentMissingStopsTheRunBeforeConnecting) {
    QDir(platform::localPath(QStringLiteral("c:\\qvtutils"))).removeRecursively();
    EXPECT_THROW(run(RunId::Production, 15), Error);
    EXPECT_TRUE(ftp.commands().isEmpty());
    EXPECT_TRUE(status.history().isEmpty());
    EXPECT_TRUE(records().isEmpty());
}

// ---------------------------------------------------------------------------------------
// Whole or nothing: a download that is not a whole, startable updater, a version text that
// is not one, or a rollback copy that cannot be made and is not wanted, leave the site as it
// was: both updaters and the kept copy byte for byte, no record, nothing started, and a
// message that says why.

const QByteArray kKeptEarlier = siteUpdater("kept by an earlier run");

class WholeOrNothing;

struct WholeCase {
    const char* name;
    // Before the run: what the server publishes (m_updater, the version text) and faults.
    std::function<void(WholeOrNothing&)> arrange;
    const char* message;         // a piece of what the user reads (error or question)
    bool closingStepsRun = true; // false: the run stopped before it connected
    bool partKept = false;       // the transfer broke every time: what arrived stays, with its note
};

void PrintTo(const WholeCase& c, std::ostream* os) {
    *os << c.name;
}

class WholeOrNothing : public UpdateRunTest, public ::testing::WithParamInterface<WholeCase> {
public:
    QString m_versao = QStringLiteral("15.2.3.5");
    QString m_sha;
    QByteArray m_keptAfter = kOldErp; // the kept copy once the run is over
};

TEST_P(WholeOrNothing, KeepsWhatTheSiteHadAndSaysWhy) {
    const WholeCase& c = GetParam();
    c.arrange(*this);
    publish(QString::fromLatin1(kErpVersion), m_versao, QString::fromLatin1(kErpRemote), m_sha);

    QString read;
    try {
        EXPECT_NE(run(RunId::Production, 15), RunOutcome::Launched);
    } catch (const Error& e) {
        read = e.text();
    }
    for (const ScriptedDialogs::Shown& shown : dialogs.shown())
        read += QLatin1Char('\n') + shown.text;
    EXPECT_TRUE(read.contains(QString::fromUtf8(c.message))) << read.toStdString();
    EXPECT_LT(read.size(), 1000) << "the message stays readable";

    expectNothingLost(c.closingStepsRun);
    m_locked.reset();
    EXPECT_EQ(sb.read(kKeptErp), m_keptAfter);
    QDir utils(platform::localPath(QStringLiteral("c:\\qvtutils")));
    EXPECT_EQ(utils.entryList(QDir::Files).size(), c.partKept ? 4 : 2)
        << utils.entryList(QDir::Files).join(' ').toStdString();
    EXPECT_EQ(partsLeft().size(), c.partKept ? 1 : 0);
}

QByteArray peFixtureCutInHalf() {
    const QByteArray whole = fixture(QStringLiteral("v64_15_2_3_4.exe"));
    return whole.left(whole.size() / 2);
}

const WholeCase kWholeCases[] = {
    {"zero_byte_file", [](WholeOrNothing& t) { t.m_updater.clear(); }, "vazio (0 bytes)"},
    {"html_page", [](WholeOrNothing& t) { t.m_updater = "<html><body><h1>404 Not Found</h1></body></html>\n"; },
     "não é um programa"},
    // The server answers SIZE with the size of what it holds so far: the sizes agree.
    {"half_written_upload_with_matching_size", [](WholeOrNothing& t) { t.m_updater = peFixtureCutInHalf(); },
     "incompleto ou danificado"},
    // No size anywhere, and the data connection closes early with a 226.
    {"cut_transfer_without_size",
     [](WholeOrNothing& t) {
         t.ftp.setReply("SIZE", "550 Could not get file size.");
         t.ftp.cutRetrieval(t.m_updater.size() / 2, "226 Transfer complete.");
     },
     "incompleto ou danificado"},
    {"sha256_mismatch", [](WholeOrNothing& t) { t.m_sha = QString(64, QLatin1Char('a')); }, "SHA-256"},
    // The data connection goes quiet on every attempt (after two seconds, as above).
    {"data_stall",
     [](WholeOrNothing& t) {
         t.m_dataTimeoutS = 2;
         t.ftp.stallRetrieval(t.m_updater.size() / 8);
     },
     "nenhum dado chegou pela conexão de dados em 2 s", true, true},
    {"missing_interpreter", [](WholeOrNothing& t) { t.m_updater = "#!/opt/ausente/bin/interpretador\necho ola\n"; },
     "o interpretador \"/opt/ausente/bin/interpretador\" não existe"},
    {"windows_program_without_wine",
     [](WholeOrNothing& t) {
         t.m_updater = fixture(QStringLiteral("v64_15_2_3_4.exe"));
         t.launcher = ProcessLauncher(QStringLiteral("/opt/ausente/wine"));
     },
     "o Wine não foi encontrado"},
    // A version file past the 64 KiB that one is read into memory with is not read at all.
    {"published_version_of_65536_characters", [](WholeOrNothing& t) { t.m_versao = QString(65536, QLatin1Char('9')); },
     "mais que o limite de"},
    {"published_version_of_60000_characters", [](WholeOrNothing& t) { t.m_versao = QString(60000, QLatin1Char('9')); },
     "não é válida"},
    {"published_version_not_digits_and_dots", [](WholeOrNothing& t) { t.m_versao = QStringLiteral("15.2.3.5-beta"); },
     "não é válida"},
    {"rollback_folder_unwritable_answered_no",
     [](WholeOrNothing& t) {
         t.sb.write(kKeptErp, kKeptEarlier);
         t.m_keptAfter = kKeptEarlier;
         t.m_locked = std::make_unique<UnwritableFolder>(t.sb.at(QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_2")));
         t.dialogs.answerConfirm(false);
     },
     "Não foi possível guardar uma cópia do atualizador atual", false},
};

INSTANTIATE_TEST_SUITE_P(Faults, WholeOrNothing, ::testing::ValuesIn(kWholeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Answered Yes, the run goes on without a fresh way back; the earlier kept copy stays.
TEST_F(UpdateRunTest, RollbackFolderUnwritableAnsweredYesGoesOnAndLeavesTheKeptCopy) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    sb.write(kKeptErp, kKeptEarlier);
    m_locked = std::make_unique<UnwritableFolder>(sb.at(QStringLiteral("C:\\qvtUtils\\Atualizaca_Ant_2")));
    dialogs.answerConfirm(true);
    ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
    m_locked.reset();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_TRUE(dialogs.shown()[0].text.startsWith(QStringLiteral(
        "Não foi possível guardar uma cópia do atualizador atual em \"C:\\qvtUtils\\Atualizaca_Ant_2\" (")))
        << dialogs.shown()[0].text.toStdString();
    EXPECT_TRUE(dialogs.shown()[0].text.endsWith(QStringLiteral("Prossegue com a atualização ?")));
    EXPECT_EQ(sb.read(kKeptErp), kKeptEarlier);
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
    EXPECT_TRUE(launched());
}

// Links planted where a download once wrote its fixed temporary name are never followed:
// the download goes to a new file of its own, and what the links point at stays as it was.
TEST_F(UpdateRunTest, LinksAtTheTemporaryPathAreNotFollowed) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    const QString outside = QDir(sb.root()).filePath(QStringLiteral("fora_do_drive_c"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const QString victim = outside + QStringLiteral("/precioso.exe");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    const QString utils = platform::localPath(QStringLiteral("c:\\qvtutils"));
    ASSERT_TRUE(QFile::link(victim, utils + QStringLiteral("/Tessavin_Atualizador_ERP.exe.baixando")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/novo.exe"),
                            utils + QStringLiteral("/Tessavin_Atualizador_ERP.exe.baixando-")));

    ASSERT_EQ(run(RunId::Production, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_FALSE(QFileInfo(platform::localPath(kErpLocal)).isSymLink());
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));
    EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{QStringLiteral("precioso.exe")});
    EXPECT_TRUE(launched());
}

// The new updater takes the old one's permissions, never write for group and others,
// whatever the umask.
TEST_F(UpdateRunTest, TheNewUpdaterHasTheOldOnesPermissionsAtMostRwxRxRx) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    ASSERT_TRUE(QFile::setPermissions(platform::localPath(kErpLocal), QFileDevice::Permissions(0x7755)));
    const mode_t previous = ::umask(0);
    const RunOutcome outcome = run(RunId::Production, 15);
    ::umask(previous);
    ASSERT_EQ(outcome, RunOutcome::Launched);
    EXPECT_EQ(QFile::permissions(platform::localPath(kErpLocal)), QFileDevice::Permissions(0x7755));
}

// A server that lists base names answers SIZE of the first line for a file of that name in
// the login folder (here: 17 bytes); the download is judged by the size of the path
// retrieved, and only the gauge takes the listed name's size.
struct DecoyCase {
    const char* name;
    RunId id;
    const char* systemName;
    bool baseNames; // the server lists base names (pyftpdlib), else full paths (vsftpd)
    const char* decoy;
};

const DecoyCase kDecoyCases[] = {
    {"production_base_names", RunId::Production, "Tessavin_Commerce_Erp", true, "/Tessavin_Atualizador_ERP.exe"},
    {"production_full_paths", RunId::Production, "Tessavin_Commerce_Erp", false, "/Tessavin_Atualizador_ERP.exe"},
    {"cb_tessavin_base_names", RunId::CB, "Tessavin_Tessavin_ERP", true, "/Tessavin_Atualizador.exe"},
    {"cb_tessavin_full_paths", RunId::CB, "Tessavin_Tessavin_ERP", false, "/Tessavin_Atualizador.exe"},
};

void PrintTo(const DecoyCase& c, std::ostream* os) {
    *os << c.name;
}

class DecoyInTheLoginFolder : public UpdateRunTest, public ::testing::WithParamInterface<DecoyCase> {};

TEST_P(DecoyInTheLoginFolder, DoesNotDecideWhetherTheDownloadIsWhole) {
    const DecoyCase& c = GetParam();
    setSystemName(QString::fromLatin1(c.systemName));
    ftp.answerNlstLikeVsftpd(!c.baseNames);
    const update::RunPaths paths =
        *resolvePaths(runProfile(c.id), 15, config::systemFolderName(QString::fromLatin1(c.systemName)));
    publish(paths.remoteVersion, QStringLiteral("15.2.3.5"), paths.remoteUpdater);
    const QByteArray decoy = "commerce_erp upd\n"; // 17 bytes: another product's updater, say
    ftp.put(QString::fromLatin1(c.decoy), decoy);

    ASSERT_EQ(run(c.id, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
    EXPECT_EQ(sb.read(paths.localUpdater), m_updater);
    EXPECT_EQ(total.value, c.baseNames ? decoy.size() : m_updater.size());
    const QString code = c.id == RunId::Production ? QStringLiteral("1") : QStringLiteral("null");
    EXPECT_EQ(records(), QStringList{code + QStringLiteral("|15020305")});
    EXPECT_TRUE(launched());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecoyInTheLoginFolder, ::testing::ValuesIn(kDecoyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A start that fails although the checks passed (the interpreter named is there but is no
// program) puts back what the record held before the run, and says so.
struct RestoreRecordCase {
    const char* name;
    QStringList before; // statements that fill ATUALIZAR first
    QStringList rows;   // "codigo|versao", sorted
};

void PrintTo(const RestoreRecordCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedStart : public UpdateRunTest, public ::testing::WithParamInterface<RestoreRecordCase> {};

TEST_P(FailedStart, PutsThePreviousRecordBack) {
    const RestoreRecordCase& c = GetParam();
    if (!c.before.isEmpty())
        server().exec(m_alias, c.before);
    const QString interpreter = QDir(sb.root()).filePath(QStringLiteral("interpretador"));
    {
        QFile f(interpreter);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a program either\n");
    }
    ASSERT_TRUE(QFile::setPermissions(interpreter, QFileDevice::Permissions(0x7755)));
    m_updater = "#!" + QFile::encodeName(interpreter) + "\n";
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));

    try {
        run(RunId::Production, 15);
        FAIL() << "the run did not fail";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().startsWith(QStringLiteral("O atualizador não foi iniciado. A versão registrada antes foi "
                                                       "restabelecida.")))
            << e.text().toStdString();
        EXPECT_TRUE(e.text().contains(QStringLiteral("o sistema não reconhece o formato do programa")))
            << e.text().toStdString();
    }
    QStringList rows = records();
    rows.sort();
    EXPECT_EQ(rows, c.rows);
    EXPECT_TRUE(end.endings.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Records, FailedStart,
    ::testing::Values(
        RestoreRecordCase{"empty_table", {}, {}},
        RestoreRecordCase{"one_row",
                          {QStringLiteral("insert into ATUALIZAR (codigo, versao) values (1, '15020304')")},
                          {QStringLiteral("1|15020304")}},
        RestoreRecordCase{"rows_without_code",
                          {QStringLiteral("insert into ATUALIZAR (versao) values ('15020303')"),
                           QStringLiteral("insert into ATUALIZAR (codigo, versao) values (7, '15020302')")},
                          {QStringLiteral("7|15020302"), QStringLiteral("null|15020303")}}),
    [](const auto& info) { return std::string(info.param.name); });

// The updater in place is checked once more just before it starts: changed since the checks
// (in place or by another file put at its name), it is not started and the record is put back,
// whether or not the version file published a digest.
struct ChangedAfterChecksCase {
    const char* name;
    bool digestPublished;
    std::function<void(UpdateRunTest&)> change;
};

void PrintTo(const ChangedAfterChecksCase& c, std::ostream* os) {
    *os << c.name;
}

class ChangedAfterTheChecks : public UpdateRunTest, public ::testing::WithParamInterface<ChangedAfterChecksCase> {};

TEST_P(ChangedAfterTheChecks, IsNotStarted) {
    const ChangedAfterChecksCase& c = GetParam();
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(m_updater, QCryptographicHash::Sha256).toHex());
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote),
            c.digestPublished ? sha : QString());
    m_beforeRecord = [this, &c] { c.change(*this); };
    try {
        run(RunId::Production, 15);
        FAIL() << "the run did not fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("O atualizador não foi iniciado. A versão registrada antes foi "
                                 "restabelecida.\r\nO atualizador \"c:\\qvtutils\\Tessavin_Atualizador_"
                                 "ERP.exe\" foi alterado depois de verificado (o SHA-256 dele não é mais o do "
                                 "arquivo baixado): por segurança ele não foi iniciado."));
    }
    EXPECT_TRUE(launchedNothing());
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(end.endings.isEmpty());
    expectKeptCopyOfItsOwn(kKeptErp, kOldErp);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChangedAfterTheChecks,
                         ::testing::Values(ChangedAfterChecksCase{"written_in_place_digest_published", true,
                                                                  [](UpdateRunTest&) {
                                                                      QFile f(platform::localPath(kErpLocal));
                                                                      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                                                                      f.seek(f.size() - 1);
                                                                      f.write("!");
                                                                  }},
                                           ChangedAfterChecksCase{"another_file_at_its_name_no_digest_published", false,
                                                                  [](UpdateRunTest& t) {
                                                                      const QString other =
                                                                          platform::localPath(kErpLocal) +
                                                                          QStringLiteral(".outro");
                                                                      QByteArray bytes = t.m_updater;
                                                                      bytes.append("# outro\n");
                                                                      QFile f(other);
                                                                      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                                                                      f.write(bytes);
                                                                      f.close();
                                                                      // std::filesystem's rename replaces a file on
                                                                      // Windows too (std::rename does not there).
                                                                      std::error_code error;
                                                                      std::filesystem::rename(
                                                                          other.toStdWString(),
                                                                          platform::localPath(kErpLocal).toStdWString(),
                                                                          error);
                                                                      ASSERT_FALSE(error) << error.message();
                                                                  }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A log that cannot be written (a folder at its name) is tried once per run: the run costs no
// more than a run with a working log, give or take a second, and stderr gets one line for it.
TEST_F(UpdateRunTest, AnUnwritableLogCostsTheRunNoTime) {
    publish(QString::fromLatin1(kErpVersion), QStringLiteral("15.2.3.5"), QString::fromLatin1(kErpRemote));
    sb.mkdir(QStringLiteral("c:\\qvtSistemas"));
    const QString logPath = platform::localPath(QString::fromLatin1(diagnostics::kLogFile));
    const auto timedRun = [&] {
        RunOutcome outcome{};
        qint64 elapsed = 0;
        {
            const InstalledLog log(logPath);
            QElapsedTimer clock;
            clock.start();
            outcome = run(RunId::Production, 15);
            elapsed = clock.elapsed();
        }
        EXPECT_EQ(outcome, RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
        return elapsed;
    };
    ASSERT_TRUE(QDir().mkpath(logPath));
    testing::internal::CaptureStderr();
    const qint64 withFolder = timedRun();
    const QString note = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_EQ(note.count(QStringLiteral("Atualizar_TESSAVIN: o log de diagnóstico")), 1) << note.toStdString();
    EXPECT_TRUE(QFileInfo(logPath).isDir());

    // The same run once more, with a log that works.
    ASSERT_TRUE(QDir(logPath).removeRecursively());
    // The updater that run started has done its work and ended: on Windows a running
    // program's file can be neither removed nor written.
    const std::optional<HelperRecord> started = launched();
    ASSERT_TRUE(started);
    for (int i = 0; i < 200 && processRuns(started->pid); ++i)
        QThread::msleep(25);
    QFile::remove(platform::localPath(kErpLocal)); // a new file, as a site's new updater is
    sb.write(kErpLocal, kOldErp);
    QFile::remove(m_recordFile);
    server().exec(m_alias, {QStringLiteral("delete from ATUALIZAR")});
    const qint64 withLog = timedRun();
    EXPECT_TRUE(QFileInfo(logPath).isFile());
    EXPECT_LT(withFolder, withLog + 1000)
        << "with a folder at the log's name: " << withFolder << " ms; with a log: " << withLog << " ms";
}

// Every run reports its own stages through its own client: each client of the window has a
// server of its own, and only the run's own (and the production run's second connection)
// hears from it.
struct StatusCase {
    const char* name;
    RunId id;
    QStringList history;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusHistory : public UpdateRunTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusHistory, FollowsTheRunsStagesOnItsOwnServer) {
    const StatusCase& c = GetParam();
    const RunProfile& profile = runProfile(c.id);
    std::map<QString, std::unique_ptr<FtpTestServer>> servers;
    for (const config::FtpClientProfile& p : config::kFtpClients) {
        auto server = std::make_unique<FtpTestServer>();
        server->answerNlstLikeVsftpd(true);
        m_ports[QString::fromLatin1(p.component)] = server->port();
        servers[QString::fromLatin1(p.component)] = std::move(server);
    }
    FtpTestServer& own = *servers.at(QString::fromLatin1(profile.client));
    const update::RunPaths paths = *resolvePaths(profile, 15, QStringLiteral("commerce_erp"));
    own.put(QString(paths.remoteVersion).replace(QLatin1Char('\\'), QLatin1Char('/')),
            versionFile(QStringLiteral("15.2.3.5")));
    own.put(QString(paths.remoteUpdater).replace(QLatin1Char('\\'), QLatin1Char('/')), m_updater);
    if (profile.openingConfirm)
        dialogs.answerConfirm(true);

    ASSERT_EQ(run(c.id, 15), RunOutcome::Launched) << dialogs.texts().join('\n').toStdString();
    EXPECT_EQ(status.history(), c.history);
    for (const auto& [component, server] : servers) {
        const QStringList heard = server->commands();
        if (component == QLatin1String(profile.client))
            EXPECT_TRUE(heard.contains(QStringLiteral("RETR ") + paths.remoteUpdater)) << component.toStdString();
        else if (profile.secondClient && component == QLatin1String(profile.secondClient))
            EXPECT_EQ(heard.count(QStringLiteral("CONNECT")), 1) << component.toStdString();
        else
            EXPECT_TRUE(heard.isEmpty()) << component.toStdString() << ": " << heard.join(' ').toStdString();
    }
    EXPECT_TRUE(launched());
}

INSTANTIATE_TEST_SUITE_P(
    EveryRun, StatusHistory,
    ::testing::Values(
        StatusCase{"production",
                   RunId::Production,
                   {QStringLiteral("Conectando ao Servidor( MW )..."), QStringLiteral("Conectado ao Servidor( MW )"),
                    QStringLiteral("Baixando...COMMERCE_ERP - Host: MW "), QStringLiteral("...")}},
        StatusCase{"testserver",
                   RunId::TestServer,
                   {QStringLiteral("Conectando ao Servidor..."), QStringLiteral("Conectado ao Servidor"),
                    QStringLiteral("Baixando...COMMERCE_ERP - Host: KingH "), QStringLiteral("...")}},
        StatusCase{"lw",
                   RunId::LW,
                   {QStringLiteral("Conectando ao Servidor( LW )..."), QStringLiteral("Conectado ao Servidor( LW )"),
                    QStringLiteral("Baixando...COMMERCE_ERP - Host: LW "), QStringLiteral("...")}},
        StatusCase{"cb",
                   RunId::CB,
                   {QStringLiteral("Conectando ao Servidor..."), QStringLiteral("Conectado ao Servidor"),
                    QStringLiteral("Baixando...COMMERCE_ERP - Host: CB "), QStringLiteral("...")}},
        StatusCase{"servidor2",
                   RunId::Servidor2,
                   {QStringLiteral("Conectando ao Servidor..."), QStringLiteral("Conectado ao Servidor"),
                    QStringLiteral("Baixando...COMMERCE_ERP - Host: HostN "), QStringLiteral("...")}},
        StatusCase{"servidor1",
                   RunId::Servidor1,
                   {QStringLiteral("Conectando ao Servidor..."), QStringLiteral("Conectado ao Servidor"),
                    QStringLiteral("Baixando...COMMERCE_ERP - Host: HostN "), QStringLiteral("...")}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Mirrors: the production run with two HTTPS mirrors before its FTP server. Mirror A is the
// test tree's server (faults, request log) at 127.0.0.1, mirror B is nginx at localhost.

struct MirrorCase {
    const char* name;
    std::function<void(HttpTestServer& a, QString& baseA)> mirrorA; // its faults, or another base URL
    const char* versionA;                                           // published by A ("" none)
    const char* versionB;                                           // published by B ("" none)
    const char* versionFtp;                                         // published by the FTP server
    bool damagedOnA; // A's updater is not the bytes its version file names
    bool ftpDown;
    const char* servedBy;                  // "A", "B", "FTP" or "" (nothing installed)
    std::vector<const char*> messageParts; // of the error, when nothing is installed
    bool fellThrough = false;              // a source that published the version failed to deliver it
    const char* requestOnA = "";           // a request A must have seen
};

class MirrorRuns : public UpdateRunTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorRuns, TheHighestVersionComesWholeFromOneSourceOrNothingChanges) {
    const MirrorCase& c = GetParam();
    HttpTestServer a(HttpTestServer::Software::TestServer);
    HttpTestServer b(HttpTestServer::Software::Nginx);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(m_updater, QCryptographicHash::Sha256).toHex());
    const QString updaterPath = QString::fromLatin1(kErpRemote);
    const auto publishOn = [&](HttpTestServer& mirror, const char* versao, const QByteArray& updater) {
        mirror.put(QString::fromLatin1(kErpVersion), versionFile(QString::fromLatin1(versao), sha));
        mirror.put(updaterPath, updater);
    };
    if (*c.versionA)
        publishOn(a, c.versionA, c.damagedOnA ? QByteArray(m_updater).replace(100, 3, "XYZ") : m_updater);
    if (*c.versionB)
        publishOn(b, c.versionB, m_updater);
    ftp.put(QString::fromLatin1(kErpVersion), versionFile(QString::fromLatin1(c.versionFtp), sha));
    ftp.put(updaterPath, m_updater);
    if (c.ftpDown)
        m_ports[QStringLiteral("IdFTP_MasterWEB")] = FtpTestServer::closedPort();

    QString baseA = QStringLiteral("https://127.0.0.1:%1").arg(a.port());
    if (c.mirrorA)
        c.mirrorA(a, baseA);
    config::MirrorSettings settings = a.settings(2);
    settings.dataTimeoutS = 2;
    // One file trusted for both: the two test certificates.
    QTemporaryDir certs;
    const QString bundle = certs.filePath(QStringLiteral("ca.pem"));
    {
        QFile f(bundle);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(readLocal(a.certificateFile()) + readLocal(b.certificateFile()));
    }
    settings.ca = bundle;
    for (const QString& base : {baseA, b.baseUrl()}) {
        m_mirrors.push_back(std::make_unique<HttpSource>(base, settings));
        m_mirrors.back()->setEvents(&m_progress);
    }

    const QString servedBy = QString::fromLatin1(c.servedBy);
    std::optional<QString> failure;
    try {
        run(RunId::Production, 15);
    } catch (const Error& e) {
        failure = e.text();
    }
    const auto fetchedFromA = [&] {
        for (const QString& r : a.requests()) {
            if (r.startsWith(QStringLiteral("GET ") + updaterPath))
                return true;
        }
        return false;
    };
    const bool ftpRetrieved = transfers().contains(QStringLiteral("RETR ") + updaterPath);
    if (servedBy.isEmpty()) {
        ASSERT_TRUE(failure) << "the run did not fail";
        for (const char* part : c.messageParts)
            EXPECT_TRUE(failure->contains(QString::fromUtf8(part))) << failure->toStdString();
        expectNothingLost();
        EXPECT_EQ(sb.read(kKeptErp), kOldErp);
        return;
    }
    ASSERT_FALSE(failure) << failure->toStdString();
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_EQ(sb.read(kKeptErp), kOldErp);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
    EXPECT_TRUE(launched());
    EXPECT_EQ(ftpRetrieved, servedBy == QLatin1String("FTP"));
    if (servedBy == QLatin1String("A")) {
        EXPECT_TRUE(fetchedFromA());
    }
    EXPECT_EQ(status.history().contains(QStringLiteral("Tentando outra fonte: localhost")), c.fellThrough)
        << status.history().join(QLatin1Char('\n')).toStdString();
    if (*c.requestOnA) {
        EXPECT_TRUE(a.requests().join(QLatin1Char('\n')).contains(QString::fromLatin1(c.requestOnA)))
            << a.requests().join(QLatin1Char('\n')).toStdString();
    }
    const QString host = servedBy == QLatin1String("A")   ? QStringLiteral("127.0.0.1")
                         : servedBy == QLatin1String("B") ? QStringLiteral("localhost")
                                                          : QStringLiteral("MW");
    EXPECT_TRUE(status.history().contains(QStringLiteral("Baixando...COMMERCE_ERP - Host: %1 ").arg(host)))
        << status.history().join(QLatin1Char('\n')).toStdString();
    // The local copy of the version file is the one of the highest version.
    EXPECT_TRUE(sb.read(QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini"))
                    .contains("versao=15.2.3.5"));
}

const MirrorCase kMirrorCases[] = {
    {"first_mirror_serves", nullptr, "15.2.3.5", "15.2.3.5", "15.2.3.5", false, false, "A", {}},
    {"first_refused_second_serves",
     [](HttpTestServer&, QString& base) {
         base = QStringLiteral("https://127.0.0.1:%1").arg(FtpTestServer::closedPort());
     },
     "15.2.3.5",
     "15.2.3.5",
     "15.2.3.5",
     false,
     false,
     "B",
     {}},
    {"first_unavailable",
     [](HttpTestServer& a, QString&) { a.answerStatus(QStringLiteral("*"), 503); },
     "15.2.3.5",
     "15.2.3.5",
     "15.2.3.5",
     false,
     false,
     "B",
     {}},
    {"first_without_version_file",
     [](HttpTestServer& a, QString&) { a.answerStatus(QStringLiteral(".ini"), 404); },
     "15.2.3.5",
     "15.2.3.5",
     "15.2.3.5",
     false,
     false,
     "B",
     {}},
    {"first_silent",
     [](HttpTestServer& a, QString&) { a.stall(); },
     "15.2.3.5",
     "15.2.3.5",
     "15.2.3.5",
     false,
     false,
     "B",
     {}},
    {"first_stale", nullptr, "15.2.3.4", "15.2.3.5", "15.2.3.5", false, false, "B", {}},
    {"only_ftp_has_it", nullptr, "15.2.3.4", "15.2.3.4", "15.2.3.5", false, false, "FTP", {}},
    {"ftp_down_mirror_serves", nullptr, "15.2.3.5", "15.2.3.5", "15.2.3.5", false, true, "A", {}},
    {"first_damaged", nullptr, "15.2.3.5", "15.2.3.5", "15.2.3.5", true, false, "B", {}, true},
    {"first_cut_then_range",
     [](HttpTestServer& a, QString&) { a.cutTransfers(100000, 1); },
     "15.2.3.5",
     "15.2.3.5",
     "15.2.3.5",
     false,
     false,
     "A",
     {},
     false,
     "range=bytes=100000-"},
    {"first_cut_range_ignored",
     [](HttpTestServer& a, QString&) {
         a.cutTransfers(100000, 1);
         a.ignoreRanges();
     },
     "15.2.3.5",
     "15.2.3.5",
     "15.2.3.5",
     false,
     false,
     "A",
     {},
     false,
     "range=bytes=100000-"},
    {"plain_http_without_keys",
     [](HttpTestServer& a, QString& base) { base = QStringLiteral("http://127.0.0.1:%1").arg(a.port()); },
     "15.2.3.5",
     "15.2.3.5",
     "15.2.3.5",
     false,
     false,
     "B",
     {}},
    {"every_source_fails",
     [](HttpTestServer& a, QString&) { a.answerStatus(QStringLiteral("*"), 503); },
     "15.2.3.5",
     "",
     "15.2.3.5",
     false,
     true,
     "",
     {"Nenhuma fonte de atualização respondeu:", "- 127.0.0.1: espelho 127.0.0.1", "HTTP 503",
      "- localhost: espelho localhost", "HTTP 404", "- IdFTP_MasterWEB: IdFTP_MasterWEB", "conexão recusada"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, MirrorRuns, ::testing::ValuesIn(kMirrorCases), test::RowName());

// A mirror tells what it holds of the updater (its size, time and validator) in one HEAD before
// the one GET that brings it: no request per question an FTP server would be asked.
TEST_F(UpdateRunTest, AMirrorsUpdaterTakesOneHeadAndOneGet) {
    HttpTestServer mirror(HttpTestServer::Software::TestServer);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(m_updater, QCryptographicHash::Sha256).toHex());
    const QString updaterPath = QString::fromLatin1(kErpRemote);
    mirror.put(QString::fromLatin1(kErpVersion), versionFile(QStringLiteral("15.2.3.5"), sha));
    mirror.put(updaterPath, m_updater);
    ftp.put(QString::fromLatin1(kErpVersion), versionFile(QStringLiteral("15.2.3.5"), sha));
    m_mirrors.push_back(std::make_unique<HttpSource>(mirror.baseUrl(), mirror.settings(5)));
    m_mirrors.back()->setEvents(&m_progress);

    EXPECT_EQ(run(RunId::Production, 15), RunOutcome::Launched);
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    const QStringList requests = mirror.requests();
    const auto count = [&](const QString& method) {
        return requests
            .filter(QRegularExpression(QStringLiteral("^%1 %2 ").arg(method, QRegularExpression::escape(updaterPath))))
            .size();
    };
    EXPECT_EQ(count(QStringLiteral("HEAD")), 1) << requests.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(count(QStringLiteral("GET")), 1) << requests.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(transfers().contains(QStringLiteral("RETR ") + updaterPath));
}

// ---------------------------------------------------------------------------------------
// A hostile mirror (the test tree's server) before a good FTP server, which publishes 15.2.3.5
// with its updater: the mirror cannot hold the site back, fill the disk or take the memory.
// Each row bounds its time, the largest file the run makes (beside the updater itself) and,
// where memory is the point, how far the process's peak memory rises.

struct HostileCase {
    const char* name;
    std::function<void(HttpTestServer& a)> fault;
    const char* versionA = "15.2.3.5"; // published by the mirror
    bool updaterOnA = true;            // the bytes of the published updater, or none
    bool damagedOnA = false;           // other bytes than the version file names
    bool patchBombOnA = false;         // a patch for the site's updater that expands to 8 GiB
    bool longVersionFileOnA = false;   // some 60 KB of notes in its version file
    int replyTimeoutS = 2;
    int dataTimeoutS = 2;
    qint64 capAboveUpdater = 0;   // tamanho_maximo this much above the updater's size; 0: the default
    const char* servedBy = "FTP"; // "A", "FTP" or "" (nothing installed)
    bool ftpDown = false;
    qint64 aboveUpdater = 0; // the largest file of the run may pass the updater's size by this much
    qint64 memoryRise = -1;  // bytes; −1: not the point of the row
    qint64 withinMs = 15000; // the run, start to end
    const char* logged = ""; // in the run's log: why the mirror failed
};

void PrintTo(const HostileCase& row, std::ostream* os) {
    *os << row.name;
}

class HostileMirrorRuns : public UpdateRunTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileMirrorRuns, NeitherHoldTheSiteBackNorFillTheDiskNorTakeTheMemory) {
    const HostileCase& c = GetParam();
    HttpTestServer a(HttpTestServer::Software::TestServer);
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(m_updater, QCryptographicHash::Sha256).toHex());
    const QString updaterPath = QString::fromLatin1(kErpRemote);
    QByteArray versionOnA = versionFile(QString::fromLatin1(c.versionA), sha);
    if (c.patchBombOnA) {
        const QByteArray bomb = test::patchBomb(qint64{8} << 30);
        const QString key =
            patchBaseKey(QString::fromLatin1(QCryptographicHash::hash(kOldErp, QCryptographicHash::Sha256).toHex()));
        a.put(patchPath(updaterPath, key), bomb);
        versionOnA += "delta." + key.toLatin1() + "=" + QByteArray::number(bomb.size()) + " " +
                      QCryptographicHash::hash(bomb, QCryptographicHash::Sha256).toHex() + "\r\n";
    }
    if (c.longVersionFileOnA)
        versionOnA += "[notas]\r\ntexto=" + QByteArray(60000, 'x') + "\r\n";
    a.put(QString::fromLatin1(kErpVersion), versionOnA);
    if (c.updaterOnA)
        a.put(updaterPath, c.damagedOnA ? QByteArray(m_updater).replace(100, 3, "XYZ") : m_updater);
    ftp.put(QString::fromLatin1(kErpVersion), versionFile(QStringLiteral("15.2.3.5"), sha));
    ftp.put(updaterPath, m_updater);
    if (c.ftpDown)
        m_ports[QStringLiteral("IdFTP_MasterWEB")] = FtpTestServer::closedPort();
    c.fault(a);
    config::MirrorSettings settings = a.settings(c.replyTimeoutS);
    settings.connectTimeoutS = 2;
    settings.dataTimeoutS = c.dataTimeoutS;
    m_mirrors.push_back(std::make_unique<HttpSource>(a.baseUrl(), settings));
    m_mirrors.back()->setEvents(&m_progress);
    if (c.capAboveUpdater > 0)
        m_largestDownload = m_updater.size() + c.capAboveUpdater;
    const QString localCopy = QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini");
    const QByteArray copyBefore = versionFile(QStringLiteral("15.2.3.4"));
    sb.write(localCopy, copyBefore);
    // The run's temporary files in the sandbox too, where the watch sees them.
    sb.mkdir(QStringLiteral("c:\\tmp"));
    test::EnvVar tmp("TMPDIR", sb.at(QStringLiteral("c:\\tmp")).toLocal8Bit());

    sb.mkdir(QStringLiteral("c:\\qvtSistemas"));
    diagnostics::LogFile log(platform::localPath(QString::fromLatin1(diagnostics::kLogFile)));
    diagnostics::install(&log);
    PeakWatch peaks(sb.root(), m_updater.size() + c.aboveUpdater);
    QElapsedTimer clock;
    clock.start();
    std::optional<QString> failure;
    try {
        run(RunId::Production, 15);
    } catch (const Error& e) {
        failure = e.text();
    }
    const qint64 elapsed = clock.elapsed();
    peaks.stop();
    diagnostics::install(nullptr);
    const QString logText = QString::fromUtf8(sb.read(QString::fromLatin1(diagnostics::kLogFile)));
    EXPECT_TRUE(logText.contains(QString::fromUtf8(c.logged))) << logText.right(3000).toStdString();
    EXPECT_LT(elapsed, c.withinMs);
    EXPECT_LE(peaks.largestFile(), m_updater.size() + c.aboveUpdater);
    EXPECT_EQ(peaks.writesPastTheBound(), 0) << "a file of the run reached the bound";
    if (c.memoryRise >= 0) {
        EXPECT_GE(peaks.memoryRise(), 0) << "the peak memory of the process is not known";
        EXPECT_LE(peaks.memoryRise(), c.memoryRise);
    }
    const QString servedBy = QString::fromLatin1(c.servedBy);
    if (servedBy.isEmpty()) {
        ASSERT_TRUE(failure) << "the run did not fail";
        EXPECT_TRUE(failure->contains(QStringLiteral("Nenhuma fonte entregou o atualizador:")))
            << failure->toStdString();
        expectNothingLost();
        // No release was taken: the local copy of the version file is as it was.
        EXPECT_EQ(sb.read(localCopy), copyBefore);
        return;
    }
    ASSERT_FALSE(failure) << failure->toStdString();
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
    EXPECT_TRUE(launched());
    EXPECT_EQ(transfers().contains(QStringLiteral("RETR ") + updaterPath), servedBy == QLatin1String("FTP"));
    // The local copy is the version file of the release installed.
    EXPECT_EQ(sb.read(localCopy),
              servedBy == QLatin1String("FTP") ? versionFile(QStringLiteral("15.2.3.5"), sha) : versionOnA);
    EXPECT_TRUE(partsLeft().isEmpty()) << partsLeft().join(QLatin1Char(' ')).toStdString();
    if (c.patchBombOnA) {
        EXPECT_TRUE(a.requests().join(QLatin1Char('\n')).contains(QStringLiteral(".zst range=-")))
            << "the patch was not fetched";
    }
}

constexpr qint64 kMiB = 1024 * 1024;

const HostileCase kHostileCases[] = {
    {.name = "higher_version_undeliverable",
     .fault = [](HttpTestServer&) {},
     .versionA = "99.0.0.0",
     .updaterOnA = false,
     .logged = "nenhuma fonte entregou a versão \"99.0.0.0\"; tentando a versão \"15.2.3.5\""},
    {.name = "higher_version_damaged",
     .fault = [](HttpTestServer&) {},
     .versionA = "99.0.0.0",
     .damagedOnA = true,
     .logged = "nenhuma fonte entregou a versão \"99.0.0.0\""},
    {.name = "higher_version_undeliverable_and_ftp_down",
     .fault = [](HttpTestServer&) {},
     .versionA = "99.0.0.0",
     .updaterOnA = false,
     .servedBy = "",
     .ftpDown = true},
    {.name = "endless_version_file",
     .fault = [](HttpTestServer& a) { a.sendEndlessly(QStringLiteral(".ini")); },
     .memoryRise = 256 * kMiB,
     .logged = "o servidor enviou mais que o limite de 64 KiB"},
    {.name = "endless_updater_without_length",
     .fault =
         [](HttpTestServer& a) {
             a.sendEndlessly(QStringLiteral(".exe"));
             a.leaveOutLengths();
         },
     .capAboveUpdater = 2 * kMiB,
     .aboveUpdater = 2 * kMiB,
     .memoryRise = 256 * kMiB,
     .logged = "o servidor enviou mais que o limite de"},
    {.name = "patch_bomb_without_lengths",
     .fault = [](HttpTestServer& a) { a.leaveOutLengths(); },
     .patchBombOnA = true,
     .capAboveUpdater = 2 * kMiB,
     .servedBy = "A",
     .aboveUpdater = 2 * kMiB,
     .logged = "a atualização parcial dá mais que o limite de"},
    {.name = "trickled_updater",
     .fault = [](HttpTestServer& a) { a.drip(QStringLiteral(".exe"), 1, 0.5); },
     .logged = "o servidor enviou menos de 1 KiB/s por 2 s"},
    // Above the slowest speed taken: only the wait once the FTP server answered ends it, long
    // before the mirror's own bound of its version file (2 + 2 + 20 s).
    {.name = "version_file_spread_out_after_the_ftp_server_answered",
     .fault = [](HttpTestServer& a) { a.drip(QStringLiteral(".ini"), 2048, 0.4); },
     .longVersionFileOnA = true,
     .dataTimeoutS = 20,
     .withinMs = 12000,
     .logged = "o arquivo de versão não chegou em 2 s depois da resposta do servidor FTP"},
};

INSTANTIATE_TEST_SUITE_P(Rows, HostileMirrorRuns, ::testing::ValuesIn(kHostileCases), test::RowName());

// ---------------------------------------------------------------------------------------
// Partial updates: the site's updater is an earlier build of the one published, a few KiB
// apart; the version file may offer patches to the new one, and the compressed whole updater.
// Whatever goes wrong on the patch's way, the compressed whole is tried, then the updater as
// it is, in the same run, and the site ends with the new updater or, when that fails too,
// with what it had.

class PatchRuns;

struct PatchCase {
    const char* name;
    std::function<void(PatchRuns&)> arrange; // publishes the release and its patches
    bool patchFetched;                       // a patch came over the network
    bool patchUsed;                          // the updater was made from it (the whole one never fetched)
    const char* why;                         // a piece of the log's line on why it was not used; nullptr: none
    bool installed = true;                   // else nothing of the site changed
    bool resumed = false;                    // the patch's transfer went on from where it broke
    bool compressedFetched = false;          // the compressed whole came over the network
};

class PatchRuns : public UpdateRunTest, public ::testing::WithParamInterface<PatchCase> {
public:
    void SetUpWithServer() override {
        UpdateRunTest::SetUpWithServer();
        m_base = rewritten(m_updater, 7);
        sb.write(kErpLocal, m_base);
        ftp.put(QString::fromLatin1(kErpRemote), m_updater);
    }
    // `bytes` with three runs of 2 KiB rewritten (a quarter, half and three quarters in, and
    // `shift` bytes further).
    static QByteArray rewritten(QByteArray bytes, unsigned seed, qsizetype shift = 0) {
        std::mt19937 random(seed);
        for (const qsizetype at : {bytes.size() / 4 + shift, bytes.size() / 2 + shift, bytes.size() * 3 / 4 + shift}) {
            for (qsizetype i = 0; i < 2048; ++i)
                bytes[at + i] = static_cast<char>(random());
        }
        return bytes;
    }
    static QByteArray sha(const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }
    static QString keyOf(const QByteArray& bytes) { return patchBaseKey(QString::fromLatin1(sha(bytes))); }
    // The patch from `base` to `target`, as the publisher makes it.
    static QByteArray patchFrom(const QByteArray& base, const QByteArray& target, PatchForm form = PatchForm::Smaller) {
        QTemporaryDir dir;
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile f(dir.filePath(name));
            EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
            return f.fileName();
        };
        makePatch(write(QStringLiteral("base"), base), write(QStringLiteral("target"), target),
                  dir.filePath(QStringLiteral("patch")), kPatchLevel, form);
        return readLocal(dir.filePath(QStringLiteral("patch")));
    }
    // Other bytes than `bytes` for sure: a byte put in place of the last one may be the one
    // that was there (the updater is built anew each time, and so is its patch).
    static QByteArray lastByteFlipped(QByteArray bytes) {
        bytes.back() = static_cast<char>(bytes.back() ^ 0x01);
        return bytes;
    }
    // Puts `patch` on the server as the one for the base `key`; the version file announces
    // the size and SHA-256 of `announced` (the patch's own when not given).
    void offer(const QString& key, const QByteArray& patch, const std::optional<QByteArray>& announced = {}) {
        ftp.put(patchPath(QString::fromLatin1(kErpRemote), key), patch);
        const QByteArray& a = announced ? *announced : patch;
        m_offered = a.size();
        m_lines += "delta." + key.toLatin1() + "=" + QByteArray::number(a.size()) + " " + sha(a) + "\r\n";
    }
    void offerFromBase() { offer(keyOf(m_base), patchFrom(m_base, m_updater)); }
    // The compressed whole `target`, as publicar --comprimir makes it (a patch from nothing).
    static QByteArray compressedOf(const QByteArray& target) {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("target")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly) && f.write(target) == target.size());
        f.close();
        makePatch(QString(), f.fileName(), dir.filePath(QStringLiteral("zst")));
        return readLocal(dir.filePath(QStringLiteral("zst")));
    }
    // Puts `frame` on the server as the compressed whole; the version file announces the size
    // and SHA-256 of `announced` (the frame's own when not given). Nothing is put with `absent`.
    void offerCompressed(const QByteArray& frame, const std::optional<QByteArray>& announced = {},
                         bool absent = false) {
        if (!absent)
            ftp.put(compressedPath(QString::fromLatin1(kErpRemote)), frame);
        const QByteArray& a = announced ? *announced : frame;
        m_offered = a.size();
        m_lines += "comprimido=" + QByteArray::number(a.size()) + " " + sha(a) + "\r\n";
    }
    void publishVersion(bool withDigest = true) {
        ftp.put(QString::fromLatin1(kErpVersion),
                "[sistema]\r\nversao=15.2.3.5\r\n" + (withDigest ? "sha256=" + sha(m_updater) + "\r\n" : QByteArray()) +
                    m_lines);
    }
    void signRelease() {
        m_keys = {*minisign::parsePublicKey(publisher.publicKeyLine())};
        ftp.put(kUpdaterPath + kSignatureSuffix, publisher.sign(m_updater, kSigned));
    }

    QByteArray m_base;
    QByteArray m_lines;
    qint64 m_offered = -1; // the size the version file gives the last patch offered
    MinisignKey publisher;
};

void PrintTo(const PatchCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(PatchRuns, EndWithTheNewUpdaterOrWithWhatTheSiteHad) {
    const PatchCase& c = GetParam();
    c.arrange(*this);
    const auto [error, text] = runLogged();
    const QStringList commands = ftp.commands();

    EXPECT_EQ(!commands.filter(QRegularExpression(QStringLiteral("^RETR .*\\.de-[0-9a-f]{16}\\.zst$"))).isEmpty(),
              c.patchFetched)
        << commands.join('|').toStdString();
    EXPECT_EQ(commands.contains(QStringLiteral("RETR ") + compressedPath(QString::fromLatin1(kErpRemote))),
              c.compressedFetched)
        << commands.join('|').toStdString();
    EXPECT_EQ(commands.contains(QStringLiteral("RETR ") + QString::fromLatin1(kErpRemote)), !c.patchUsed)
        << commands.join('|').toStdString();
    if (c.why) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.why))) << text.toStdString();
    } else {
        EXPECT_FALSE(text.contains(QStringLiteral("atualização parcial não usada"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("atualizador comprimido não usado"))) << text.toStdString();
    }
    EXPECT_EQ(status.history().contains(QStringLiteral("Baixando o atualizador comprimido...")), c.compressedFetched)
        << status.history().join('|').toStdString();
    EXPECT_EQ(status.history().contains(QStringLiteral("Baixando atualização parcial...")), c.patchFetched)
        << status.history().join('|').toStdString();
    if (c.patchUsed) {
        EXPECT_EQ(total.value, m_offered) << "the patch's (or compressed whole's) size is the gauge's 100 %";
    }
    EXPECT_EQ(!commands.filter(QRegularExpression(QStringLiteral("^REST [1-9]"))).isEmpty(), c.resumed);
    if (c.installed) {
        ASSERT_FALSE(error) << error->toStdString() << "\n" << text.toStdString();
        EXPECT_TRUE(sb.read(kErpLocal) == m_updater);
        EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
        EXPECT_TRUE(launched());
    } else {
        ASSERT_TRUE(error) << "the run did not fail";
        EXPECT_TRUE(sb.read(kErpLocal) == m_base);
        EXPECT_TRUE(records().isEmpty());
        EXPECT_TRUE(launchedNothing());
    }
    EXPECT_TRUE(sb.read(kKeptErp) == m_base) << "the kept copy is the updater the site had";
    // Nothing of the patch or the download is left beside the updater.
    const QStringList left = QDir(platform::localPath(QStringLiteral("c:\\qvtutils")))
                                 .entryList({QStringLiteral("*.zst*"), QStringLiteral("*.baixando*")}, QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

const PatchCase kPatchCases[] = {
    {"applied",
     [](PatchRuns& t) {
         t.offerFromBase();
         t.publishVersion();
     },
     true, true, nullptr},
    {"applied_and_signed",
     [](PatchRuns& t) {
         t.signRelease();
         t.offerFromBase();
         t.publishVersion();
     },
     true, true, nullptr},
    {"no_patch_offered", [](PatchRuns& t) { t.publishVersion(); }, false, false, nullptr},
    {"only_for_another_base",
     [](PatchRuns& t) {
         const QByteArray other = PatchRuns::rewritten(t.m_updater, 8);
         t.offer(PatchRuns::keyOf(other), PatchRuns::patchFrom(other, t.m_updater));
         t.publishVersion();
     },
     false, false, "atualização parcial não usada: nenhuma é do atualizador atual"},
    // Made from a build whose changes lie elsewhere: it takes bytes of the base that the
    // site's updater does not have.
    {"made_from_another_base",
     [](PatchRuns& t) {
         t.offer(PatchRuns::keyOf(t.m_base),
                 PatchRuns::patchFrom(PatchRuns::rewritten(t.m_updater, 8, 4096), t.m_updater, PatchForm::Plain));
         t.publishVersion();
     },
     true, false, "atualização parcial não usada: a atualização parcial está danificada"},
    {"difference_made_from_another_base",
     [](PatchRuns& t) {
         t.offer(PatchRuns::keyOf(t.m_base),
                 PatchRuns::patchFrom(PatchRuns::rewritten(t.m_updater, 8, 4096), t.m_updater, PatchForm::Difference));
         t.publishVersion();
     },
     true, false, "atualização parcial não usada: a atualização parcial foi feita de outro atualizador"},
    {"damaged_on_the_server",
     [](PatchRuns& t) {
         const QByteArray patch = PatchRuns::patchFrom(t.m_base, t.m_updater);
         QByteArray damaged = patch;
         damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
         t.offer(PatchRuns::keyOf(t.m_base), damaged, patch);
         t.publishVersion();
     },
     true, false, "não tem o tamanho e o SHA-256 publicados"},
    {"result_fails_the_signature",
     [](PatchRuns& t) {
         t.signRelease();
         QByteArray spoiled = t.m_updater;
         spoiled[spoiled.size() / 3] = static_cast<char>(spoiled[spoiled.size() / 3] ^ 0x20);
         t.offer(PatchRuns::keyOf(t.m_base), PatchRuns::patchFrom(t.m_base, spoiled));
         t.publishVersion(false); // no SHA-256: the signature is what tells
     },
     true, false, "o atualizador feito da atualização parcial não passou nas verificações"},
    {"cut_and_resumed",
     [](PatchRuns& t) {
         const QByteArray patch = PatchRuns::patchFrom(t.m_base, t.m_updater);
         ASSERT_GT(patch.size(), 1024);
         t.offer(PatchRuns::keyOf(t.m_base), patch);
         t.publishVersion();
         t.ftp.cutRetrieval(patch.size() / 2, "426 Connection closed; transfer aborted.", 1);
     },
     true, true, nullptr, true, true},
    {"window_above_the_memory_limit",
     [](PatchRuns& t) {
         // A frame that asks for a 1 GiB window, announced as it is.
         ZSTD_CCtx* cctx = ZSTD_createCCtx();
         ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 30);
         QByteArray frame(8192, Qt::Uninitialized);
         ZSTD_outBuffer out{frame.data(), static_cast<size_t>(frame.size()), 0};
         ZSTD_inBuffer in{t.m_updater.constData(), 1024, 0};
         ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
         while (ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end) != 0) {
         }
         ZSTD_freeCCtx(cctx);
         frame.truncate(static_cast<qsizetype>(out.pos));
         t.offer(PatchRuns::keyOf(t.m_base), frame);
         t.publishVersion();
     },
     true, false, "a atualização parcial pede mais memória que o limite de 512 MiB"},
    {"base_changed_on_the_site",
     [](PatchRuns& t) {
         t.offerFromBase();
         t.publishVersion();
         t.m_base += "\n# edited here\n";
         t.sb.write(kErpLocal, t.m_base);
     },
     false, false, "atualização parcial não usada: nenhuma é do atualizador atual"},
    {"damaged_and_the_whole_one_too",
     [](PatchRuns& t) {
         const QByteArray patch = PatchRuns::patchFrom(t.m_base, t.m_updater);
         t.offer(PatchRuns::keyOf(t.m_base), PatchRuns::lastByteFlipped(patch), patch);
         t.publishVersion();
         QByteArray spoiled = t.m_updater;
         spoiled[10] = static_cast<char>(spoiled[10] ^ 0x01);
         t.ftp.put(QString::fromLatin1(kErpRemote), spoiled);
     },
     true, false, "não tem o tamanho e o SHA-256 publicados", false},
    // The compressed whole (comprimido=), tried after a patch and before the updater as it is.
    {"compressed_whole_applied",
     [](PatchRuns& t) {
         t.offerCompressed(PatchRuns::compressedOf(t.m_updater));
         t.publishVersion();
     },
     false, true, nullptr, true, false, true},
    {"compressed_whole_applied_and_signed",
     [](PatchRuns& t) {
         t.signRelease();
         t.offerCompressed(PatchRuns::compressedOf(t.m_updater));
         t.publishVersion();
     },
     false, true, nullptr, true, false, true},
    {"patch_damaged_then_compressed_whole",
     [](PatchRuns& t) {
         const QByteArray patch = PatchRuns::patchFrom(t.m_base, t.m_updater);
         t.offer(PatchRuns::keyOf(t.m_base), PatchRuns::lastByteFlipped(patch), patch);
         t.offerCompressed(PatchRuns::compressedOf(t.m_updater));
         t.publishVersion();
     },
     true, true, "atualização parcial não usada", true, false, true},
    {"compressed_whole_damaged_then_the_raw_whole",
     [](PatchRuns& t) {
         const QByteArray frame = PatchRuns::compressedOf(t.m_updater);
         QByteArray damaged = frame;
         damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x10);
         t.offerCompressed(damaged, frame);
         t.publishVersion();
     },
     false, false,
     "atualizador comprimido não usado: \"/contratos/tessavin_erp/Tessavin_Atualizador_ERP.exe.zst\" não tem o tamanho",
     true, false, true},
    // Announced with its own digest: it decodes, and the decoder finds it damaged.
    {"compressed_whole_corrupt_frame",
     [](PatchRuns& t) {
         QByteArray frame = PatchRuns::compressedOf(t.m_updater);
         // A bit in the middle may fall where it changes nothing decoded; the checksum's never.
         frame[frame.size() / 2] = static_cast<char>(frame[frame.size() / 2] ^ 0x10);
         frame[frame.size() - 1] = static_cast<char>(frame[frame.size() - 1] ^ 0x10);
         t.offerCompressed(frame);
         t.publishVersion();
     },
     false, false, "atualizador comprimido não usado: a atualização parcial está danificada", true, false, true},
    {"compressed_whole_of_another_file",
     [](PatchRuns& t) {
         t.signRelease();
         QByteArray spoiled = t.m_updater;
         spoiled[spoiled.size() / 3] = static_cast<char>(spoiled[spoiled.size() / 3] ^ 0x20);
         t.offerCompressed(PatchRuns::compressedOf(spoiled));
         t.publishVersion(false); // no SHA-256: the signature is what tells
     },
     false, false, "o atualizador feito do atualizador comprimido não passou nas verificações", true, false, true},
    {"compressed_whole_refused_for_its_window",
     [](PatchRuns& t) {
         ZSTD_CCtx* cctx = ZSTD_createCCtx();
         ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 30);
         QByteArray frame(8192, Qt::Uninitialized);
         ZSTD_outBuffer out{frame.data(), static_cast<size_t>(frame.size()), 0};
         ZSTD_inBuffer in{t.m_updater.constData(), 1024, 0};
         ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_continue);
         while (ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end) != 0) {
         }
         ZSTD_freeCCtx(cctx);
         frame.truncate(static_cast<qsizetype>(out.pos));
         t.offerCompressed(frame);
         t.publishVersion();
     },
     false, false, "atualizador comprimido não usado: a atualização parcial pede mais memória", true, false, true},
    {"compressed_whole_missing_on_the_server",
     [](PatchRuns& t) {
         t.offerCompressed(PatchRuns::compressedOf(t.m_updater), std::nullopt, true);
         t.publishVersion();
     },
     false, false, "atualizador comprimido não usado", true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, PatchRuns, ::testing::ValuesIn(kPatchCases), test::RowName());

// A mirror that publishes the release with its patch serves the patch: the whole updater comes
// from nowhere, and the FTP server, which published the same release without one, gives
// nothing but its version file.
TEST_F(PatchRuns, ThePatchComesFromTheSourceOfTheVersionFile) {
    publishVersion();
    HttpTestServer mirror(HttpTestServer::Software::TestServer);
    const QByteArray patch = patchFrom(m_base, m_updater);
    offer(keyOf(m_base), patch);
    mirror.put(QString::fromLatin1(kErpVersion),
               "[sistema]\r\nversao=15.2.3.5\r\nsha256=" + sha(m_updater) + "\r\n" + m_lines);
    mirror.put(QString::fromLatin1(kErpRemote), m_updater);
    mirror.put(patchPath(QString::fromLatin1(kErpRemote), keyOf(m_base)), patch);
    m_mirrors.push_back(std::make_unique<HttpSource>(mirror.baseUrl(), mirror.settings(5)));
    m_mirrors.back()->setEvents(&m_progress);

    const auto [error, text] = runLogged();
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_TRUE(sb.read(kErpLocal) == m_updater);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
    const QString requests = mirror.requests().join(QLatin1Char('\n'));
    EXPECT_TRUE(requests.contains(QStringLiteral("GET ") + patchPath(QString::fromLatin1(kErpRemote), keyOf(m_base))))
        << requests.toStdString();
    EXPECT_FALSE(requests.contains(QStringLiteral("GET ") + QString::fromLatin1(kErpRemote) + QLatin1Char(' ')))
        << requests.toStdString();
    EXPECT_TRUE(transfers().filter(QRegularExpression(QStringLiteral("^RETR .*(\\.exe|\\.zst)$"))).isEmpty())
        << transfers().join('|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("atualização parcial \"") +
                              patchPath(QString::fromLatin1(kErpRemote), keyOf(m_base))))
        << text.toStdString();
}

// ---------------------------------------------------------------------------------------
// Downloads before the click: what a schedule's `baixar` leaves, and the button after it.

const QString kLocalVersionCopy = QStringLiteral("c:\\qvtSistemas\\qvtTessavin_Commerce_erp\\versaoonlineerp.ini");

class Ahead : public UpdateRunTest {
public:
    void SetUpWithServer() override {
        UpdateRunTest::SetUpWithServer();
        publishRelease(QStringLiteral("15.2.3.5"), m_updater);
    }
    // The release on the server: its version file (with its SHA-256 and `extra` lines) and updater.
    void publishRelease(const QString& versao, const QByteArray& updater, const QByteArray& extra = {}) {
        const QString digest =
            QString::fromLatin1(QCryptographicHash::hash(updater, QCryptographicHash::Sha256).toHex());
        ftp.put(QString::fromLatin1(kErpVersion), versionFile(versao, digest) + extra);
        ftp.put(QString::fromLatin1(kErpRemote), updater);
    }
    // A scheduled download of the production run, as atualizar-cli baixar makes it.
    AheadResult ahead(const QString& siteId = QStringLiteral("0123456789abcdef0123456789abcdef")) {
        const RunProfile& profile = runProfile(RunId::Production);
        SourceSet sources({}, client(QString::fromLatin1(profile.client)), QString::fromUtf8(profile.downloadLabel));
        RunEnvironment env{.status = status,
                           .gauge = gauge,
                           .pump = pump,
                           .dialogs = dialogs,
                           .listBox = listBox,
                           .sources = sources,
                           .launcher = launcher,
                           .programEnd = end,
                           .tamanhoTotal = total,
                           .systemNames = names,
                           .installedMajor = 15,
                           .signatureKeys = m_keys};
        return downloadAhead(profile, env, siteId);
    }
    // The updater's transfers the server saw from command `from` on.
    QStringList updaterFetches(qsizetype from = 0) const {
        return ftp.commands().mid(from).filter(QRegularExpression(QStringLiteral("^RETR .*\\.exe$")));
    }
    // A site identifier whose bucket for release `key` is inside (or outside) `percent`.
    static QString siteWhere(bool inside, int percent, const QString& key = QStringLiteral("15020305")) {
        for (int i = 0;; ++i) {
            const QString id =
                QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex());
            if (insideRollout(rolloutBucket(id, key), percent) == inside)
                return id;
        }
    }
    // A scheduled download changes nothing of the site: both updaters as they were, no kept
    // copy, no local copy of the version file, no record, nothing started or ended.
    void expectSiteUntouched() {
        EXPECT_EQ(sb.read(kPlainLocal), kOldPlain);
        EXPECT_EQ(sb.read(kErpLocal), kOldErp);
        EXPECT_FALSE(sb.exists(kKeptErp));
        EXPECT_FALSE(sb.exists(kLocalVersionCopy));
        EXPECT_TRUE(records().isEmpty());
        EXPECT_TRUE(end.endings.isEmpty());
        EXPECT_TRUE(launchedNothing());
    }
    QString partPath() const {
        const QStringList parts = partsLeft();
        return parts.size() == 1 ? QDir(platform::localPath(QStringLiteral("c:\\qvtutils"))).filePath(parts.first())
                                 : QString();
    }
};

TEST_F(Ahead, NothingNewerDownloadsNothing) {
    publishRelease(QStringLiteral("15.2.3.4"), m_updater);
    const AheadResult got = ahead();
    EXPECT_EQ(got.kind, AheadResult::Kind::NothingNewer);
    EXPECT_EQ(got.publishedText, QStringLiteral("15.2.3.4"));
    EXPECT_TRUE(updaterFetches().isEmpty()) << ftp.commands().join('|').toStdString();
    EXPECT_TRUE(partsLeft().isEmpty());
    EXPECT_TRUE(dialogs.texts().isEmpty()) << "nobody is asked";
    expectSiteUntouched();
}

// The whole path: downloaded and checked, nothing of the site changed; then the button
// transfers nothing, checks the file once more and installs it.
TEST_F(Ahead, ANewerReleaseIsReadyAndTheClickTransfersNothing) {
    const AheadResult got = ahead();
    ASSERT_EQ(got.kind, AheadResult::Kind::Downloaded);
    EXPECT_EQ(readLocal(got.path), m_updater);
    EXPECT_EQ(got.size, m_updater.size());
    EXPECT_EQ(got.path, partPath());
    EXPECT_EQ(updaterFetches().size(), 1);
    expectSiteUntouched();

    const qsizetype before = ftp.commands().size();
    const auto [error, text] = runLogged();
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_TRUE(updaterFetches(before).isEmpty()) << ftp.commands().mid(before).join('|').toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("já está baixado inteiro"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("SHA-256 publicado: ok"))) << text.toStdString();
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
    EXPECT_TRUE(launched());
    EXPECT_TRUE(partsLeft().isEmpty());
}

struct AfterAheadCase {
    const char* name;
    std::function<void(Ahead&)> meanwhile; // done between the scheduled download and the click
    const char* installedVersion;          // the record the click writes
    bool newUpdater;                       // the click installs the updater published meanwhile
};

class AfterAhead : public Ahead, public ::testing::WithParamInterface<AfterAheadCase> {};

// What does not match what the schedule left is the ordinary download.
TEST_P(AfterAhead, TheClickDownloadsWhatDoesNotMatch) {
    const AfterAheadCase& c = GetParam();
    ASSERT_EQ(ahead().kind, AheadResult::Kind::Downloaded);
    const QByteArray newer = m_updater + QByteArray("\n# 15.2.3.6\n");
    c.meanwhile(*this);
    const qsizetype before = ftp.commands().size();
    const auto [error, text] = runLogged();
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_EQ(updaterFetches(before).size(), 1) << ftp.commands().mid(before).join('|').toStdString();
    EXPECT_TRUE(sb.read(kErpLocal) == (c.newUpdater ? newer : m_updater));
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|") + QString::fromUtf8(c.installedVersion)});
    EXPECT_TRUE(launched());
    EXPECT_TRUE(partsLeft().isEmpty());
}

const AfterAheadCase kAfterAhead[] = {
    {.name = "a_newer_release_published_since",
     .meanwhile =
         [](Ahead& t) { t.publishRelease(QStringLiteral("15.2.3.6"), t.m_updater + QByteArray("\n# 15.2.3.6\n")); },
     .installedVersion = "15020306",
     .newUpdater = true},
    {.name = "the_downloaded_file_changed_on_disk",
     .meanwhile =
         [](Ahead& t) {
             QFile part(t.partPath());
             ASSERT_TRUE(part.open(QIODevice::ReadWrite));
             part.seek(part.size() / 2);
             part.write("X");
         },
     .installedVersion = "15020305",
     .newUpdater = false},
    {.name = "the_download_cut_short_on_disk",
     .meanwhile = [](Ahead& t) { ASSERT_TRUE(QFile::resize(t.partPath(), t.m_updater.size() / 3)); },
     .installedVersion = "15020305",
     .newUpdater = false},
};
INSTANTIATE_TEST_SUITE_P(Rows, AfterAhead, ::testing::ValuesIn(kAfterAhead), test::RowName());

// A transfer cut more often than the download tries again leaves its part; the next scheduled
// download goes on from it.
TEST_F(Ahead, ACutDownloadIsResumedByTheNextOne) {
    ftp.cutRetrieval(m_updater.size() / 6, "426 Connection closed; transfer aborted.", 4);
    EXPECT_THROW(ahead(), Error);
    ASSERT_EQ(partsLeft().size(), 1);
    const qint64 held = QFileInfo(partPath()).size();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, m_updater.size());

    const qsizetype before = ftp.commands().size();
    const AheadResult got = ahead();
    ASSERT_EQ(got.kind, AheadResult::Kind::Downloaded);
    EXPECT_EQ(readLocal(got.path), m_updater);
    EXPECT_TRUE(ftp.commands().mid(before).contains(QStringLiteral("REST %1").arg(held)))
        << ftp.commands().mid(before).join('|').toStdString();
    expectSiteUntouched();
}

// A signature check that refuses the download keeps nothing of it.
TEST_F(Ahead, ASignatureRefusalKeepsNothing) {
    const MinisignKey publisher;
    const MinisignKey other;
    m_keys = {*minisign::parsePublicKey(publisher.publicKeyLine())};
    ftp.put(kUpdaterPath + kSignatureSuffix, other.sign(m_updater, kSigned));
    try {
        ahead();
        FAIL() << "a download signed by another key was kept";
    } catch (const Error& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("assinatura"))) << e.text().toStdString();
    }
    EXPECT_TRUE(partsLeft().isEmpty());
    EXPECT_FALSE(sb.exists(kErpLocal + QStringLiteral(".baixando.origem")));
    expectSiteUntouched();
}

struct RolloutCase {
    const char* name;
    int liberacao;
    bool siteInside; // the site's bucket is below liberacao (ignored for 0: none is)
    AheadResult::Kind kind;
};

class Rollout : public Ahead, public ::testing::WithParamInterface<RolloutCase> {};

// The schedule honours the rollout; the button, a person asking, takes the release all the same.
TEST_P(Rollout, TheScheduleHonoursItAndTheButtonDoesNot) {
    const RolloutCase& c = GetParam();
    publishRelease(QStringLiteral("15.2.3.5"), m_updater, "liberacao=" + QByteArray::number(c.liberacao) + "\r\n");
    const QString site = siteWhere(c.siteInside, c.liberacao);
    const AheadResult got = ahead(site);
    EXPECT_EQ(got.kind, c.kind);
    EXPECT_EQ(got.rollout, c.liberacao);
    EXPECT_EQ(got.bucket, rolloutBucket(site, QStringLiteral("15020305")));
    EXPECT_EQ(partsLeft().size(), c.kind == AheadResult::Kind::Downloaded ? 1 : 0);
    EXPECT_EQ(updaterFetches().size(), c.kind == AheadResult::Kind::Downloaded ? 1 : 0);
    expectSiteUntouched();

    const auto [error, text] = runLogged();
    ASSERT_FALSE(error) << error->toStdString();
    EXPECT_EQ(sb.read(kErpLocal), m_updater);
    EXPECT_EQ(records(), QStringList{QStringLiteral("1|15020305")});
    EXPECT_EQ(updaterFetches().size(), 1) << "downloaded once, by whichever came first";
}

const RolloutCase kRollout[] = {
    {.name = "bucket_inside", .liberacao = 50, .siteInside = true, .kind = AheadResult::Kind::Downloaded},
    {.name = "bucket_outside", .liberacao = 50, .siteInside = false, .kind = AheadResult::Kind::HeldBack},
    {.name = "paused_at_zero", .liberacao = 0, .siteInside = false, .kind = AheadResult::Kind::HeldBack},
    {.name = "everyone_at_100", .liberacao = 100, .siteInside = true, .kind = AheadResult::Kind::Downloaded},
};
INSTANTIATE_TEST_SUITE_P(Rows, Rollout, ::testing::ValuesIn(kRollout), test::RowName());

// A site's bucket is 0..99, its own for each release, and the sites spread over the buckets.
TEST(RolloutBucket, IsDrawnPerSiteAndRelease) {
    int below50 = 0;
    int moved = 0;
    for (int i = 0; i < 400; ++i) {
        const QString site = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
        const int bucket = rolloutBucket(site, QStringLiteral("15020305"));
        ASSERT_GE(bucket, 0);
        ASSERT_LT(bucket, 100);
        EXPECT_EQ(bucket, rolloutBucket(site, QStringLiteral("15020305")));
        below50 += bucket < 50 ? 1 : 0;
        moved += bucket != rolloutBucket(site, QStringLiteral("15020306")) ? 1 : 0;
    }
    EXPECT_GT(below50, 150);
    EXPECT_LT(below50, 250);
    EXPECT_GT(moved, 350) << "a site is not always among the first";
}

} // namespace
