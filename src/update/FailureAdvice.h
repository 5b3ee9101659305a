#pragma once

// The plain line that opens the message of a failed command, by the kind of failure: what the
// shop owner reads first, before the technical line the support needs.

#include <QString>

#include <exception>

namespace atualizar::update {

enum class FailureKind {
    Other,             // no plain line: the message is shown as it is
    Settings,          // the deployment file does not serve the run
    Connection,        // the server (or the proxy) could not be reached, or did not answer
    LoginRefused,      // the server refused the account
    TransferBroken,    // the connection broke during a download
    MissingOnServer,   // the version file is not on the server
    IncompleteRelease, // the version file is there, the updater or its signature not yet
    DiskFull,          // the download did not fit on drive C
    Signature,         // the download failed its SHA-256 or signature check
};

// The kind of an error raised by an update run, a restore or a check, from its type and its
// own text (the texts of the FTP, HTTP, file and check layers). Errors of the database and
// loyalty modules, whose messages are fixed, are Other. Never fails.
FailureKind failureKind(const std::exception& error);

// The opening line for the kind; `neededBytes` is the size of the updater being downloaded
// (0 or less: unknown), named for a full disk. Empty for Other.
QString failureOpening(FailureKind kind, qint64 neededBytes);

// The message the window shows for `error`: the opening line, "Se continuar, avise o suporte:
// <supportEmail>", then the error's own text; the error's text alone for Other.
QString adviseFailure(const std::exception& error, const QString& supportEmail, qint64 neededBytes);

} // namespace atualizar::update
