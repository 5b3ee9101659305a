// The commands of atualizar-cli. Each one takes the arguments that follow its name and
// returns an exit status; main.cpp lists them with their usage and help.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace atualizar::cli {

// "C:\..." (any drive letter) is a Windows path, read under this system's drive C; anything
// else is a path on this machine.
inline bool isWindowsPath(const QString& path) {
    return path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter() && path[0].unicode() < 0x80;
}

// Exit statuses shared by every command; main.cpp describes each one in --help.
enum ExitStatus : int {
    kExitOk = 0,              // the command ran
    kExitFailed = 1,          // the command could not finish, e.g. its output could not be written
    kExitBadArguments = 2,    // wrong arguments: main prints the usage on standard error
    kExitNewerPublished = 10, // verificar: the server publishes a newer version; baixar: one was downloaded
};

// versao ARQUIVO...: one line per file, the path as given, a tab and its file version
// (empty when it has none). Returns kExitBadArguments without files.
int versao(int count, char** args);

// verificar [producao|testes|lw|cb|servidor1|servidor2] [--json]: the installed version and
// the one that run's server publishes, as "instalada <text>" and "publicada <text>" lines
// (or one JSON object). kExitOk when the installed one is current, kExitNewerPublished when
// a newer one is published, kExitFailed on any error (the message on standard error). Before
// it connects, what the run would lack (deployment file, ERP executable, the folders it writes
// into) fails it with one line each; after the version file, every other login of the run is
// tried. An unknown run is said with the run names, then kExitBadArguments. Reads the
// program's files, fetches only the version file; downloads, records, starts nothing.
int verificar(int count, char** args);

// verificar --completo [RUN] [--json]: verificar's lines, then on every source of the run
// (its mirrors, its FTP server) whether the whole release is there as a site fetches it: the
// version file, the updater's size against its tamanho (with keys configured or a SHA-256
// published, the updater itself, its SHA-256 and its signature checked as the run checks
// them), each announced patch's size. One line per source, "fonte X: completa: ..." or
// "fonte X: incompleta"; what is missing or wrong on standard error. kExitFailed when any
// source lacks anything (or cannot be read), else as verificar.
int verificarCompleto(int count, char** args);

// publicar VERSAO ARQUIVO [--delta-de ANTERIOR]... [--assinar CHAVE [--senha-fd N]]
// [--canal producao|testes] [--saida PASTA] [--nivel N] [--comprimir]: the version file of that release of that updater
// on standard output ([sistema] versao, tamanho, sha256), and for each earlier updater a patch
// beside ARQUIVO ("<ARQUIVO>.de-<16 hex of its SHA-256>.zst") with its line
// "delta.<16 hex>=<size> <sha256>"; a patch no smaller than ARQUIVO is left out, said on
// standard error. --assinar writes "<ARQUIVO>.minisig" with minisign's secret key CHAVE (its
// password from descriptor N, else ATUALIZAR_SENHA_CHAVE, else the terminal), the trusted
// comment "versao= arquivo= canal="; without it an existing "<ARQUIVO>.minisig" must promise
// the same. --saida writes every file there instead (the updater, its .minisig, the patches,
// the version file under the name the channel's run reads) and prints their paths in upload
// order. --nivel is the zstd level of what is made (kPatchLevel when not given); --comprimir
// also writes "<ARQUIVO>.zst", the compressed whole, with its line "comprimido=<size>
// <sha256>" when it is at least a tenth smaller. An ARQUIVO already compressed is warned of on
// standard error. kExitBadArguments for a version that is not four numbers joined by dots or an
// unknown option, kExitFailed when a file cannot be read, a patch cannot be made, the key
// cannot be used, ARQUIVO's version resource names another version, or the existing signature
// promises another release.
int publicar(int count, char** args);

// Signs `localFile` (shown as `file`) with the minisign secret key file `keyFile` (its password
// from the descriptor `passwordFd`, else ATUALIZAR_SENHA_CHAVE, else the terminal), with the
// trusted comment `comment`, writes the signature to `to` and checks it with the key's public
// half. Throws atualizar::Error with the reason.
void signFile(const QString& keyFile, std::optional<int> passwordFd, const QString& file, const QString& localFile,
              const QByteArray& comment, const QString& to);

// publicar-programa VERSAO INSTALADOR [--assinar CHAVE [--senha-fd N]] [--saida PASTA]: the
// program's own version file (versaoprograma.ini: [programa] versao, arquivo, sha256, tamanho)
// for this installer, and the installer's signature for the channel "programa"; with --saida,
// every file to upload into PASTA and their list in the order to upload them, the version file
// last. An installer whose version resource names another version is refused. kExitOk, or
// kExitFailed with the reason on standard error; kExitBadArguments for bad arguments.
int publicarPrograma(int count, char** args);

// baixar [RUN] [--json] [--espera-aleatoria MIN]: what a schedule starts. After a random wait of
// 0..MIN minutes, the run's own check of its sources and choice of release, then, for a newer
// release whose rollout ([sistema] liberacao) reaches this site, its download and every
// whole-file check, into the download's own files beside the updater, where the button finds
// it. Never replaces the updater, records or starts anything. "instalada" and "publicada" lines
// (with "baixada <file> <size> <sha256>" after a download), or one JSON object. kExitOk when
// nothing newer is to be downloaded (a release outside the rollout says why on standard error),
// kExitNewerPublished when one was downloaded and checked, kExitFailed on any error (the reason
// on standard error and in the log; the run lock held by a window run included).
int baixar(int count, char** args);

} // namespace atualizar::cli
