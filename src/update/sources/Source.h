#pragma once

// One place a release comes from, as the runs speak of it: files and what they are, never the
// verbs of its protocol.

#include "update/sources/Transfer.h"

#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace atualizar::update {

// What a source shows of the updater before it is fetched: the names it lists for it (the
// lines of ListBox1, in the source's order and spelling; empty when it has none), the size of
// the first of them (the gauge's 100 %; −1 when untold), and the file itself.
struct FoundFile {
    QStringList names;
    qint64 listedSize = -1;
    RemoteFile file;
};

// A source of releases: a mirror over HTTPS, or the run's FTP server. Errors are
// atualizar::Error (TransferError for the kinds a run treats apart) whose text names the
// source, the operation, and the server's answer or the system's reason; never a password.
// Operations block; the events of the transfers go to the handlers the source was given.
class Source {
public:
    enum class Kind {
        Mirror, // tried before the server; waited for a little only once the server answered
        Server, // the run's own FTP server: always there, always last
    };

    virtual ~Source() = default;

    virtual Kind kind() const = 0;
    // How the lists of sources and the log name it: a mirror's host, the FTP client's name.
    virtual QString label() const = 0;
    // How a message of one of its operations names it ("espelho <host>", the FTP client's name).
    virtual QString name() const = 0;
    virtual bool connected() const = 0;
    // Opens what its requests need (the FTP login; a mirror checks its address only).
    virtual void open() = 0;
    // Closes its connection; nothing when none is open.
    virtual void close() = 0;
    // Size, time and validator of `path` in one request where the protocol allows it; a file
    // the source does not have is −1, −1, empty.
    virtual RemoteFile describe(const QString& path) = 0;
    // The updater at `path` before its download: its names, their size and the file as
    // describe() tells it.
    virtual FoundFile find(const QString& path) = 0;
    // Retrieves `path` into `sink` (an open device the caller made, holding `from` bytes,
    // written from where it stands): from byte 0 the whole file, from more the rest of the file
    // `validator` names (what describe() gave). A transfer that breaks after it began fails
    // with TransferError::Kind::TransferBroken, what arrived kept in the device; a source that
    // will not go on from `from` fails with Kind::ResumeRefused before writing anything.
    // `maxSize` ≥ 0 bounds the bytes the device may hold in all (Kind::Other past it).
    // Returns the bytes the device holds afterwards.
    virtual qint64 fetch(const QString& path, QIODevice& sink, qint64 from, const QString& validator,
                         qint64 maxSize = -1) = 0;
    // Retrieves `path` whole into the local file `localFile`, which is replaced only once the
    // first data arrives (a refused retrieval leaves it as it was). Returns the bytes received.
    virtual qint64 fetchFile(const QString& path, const QString& localFile, qint64 maxSize = -1) = 0;
    // The size of the whole file the last retrieval learnt; −1 when it learnt none.
    virtual qint64 announcedSize() const = 0;
    // What a part of `path` left on the disk is resumed under: a part goes on only from the
    // source it came from.
    virtual QString resumeKey(const QString& path) const = 0;
    // Seconds a mirror's version file is still waited for once the server answered; 0: none.
    virtual int lateAnswerS() const { return 0; }

    // Thread-safe and final: the operation under way stops within a second and fails, so does
    // every later one but close().
    virtual void abort() = 0;
    // Thread-safe: the operation under way, and any that starts until clearInterrupt(), stops
    // within a second and fails; undone by clearInterrupt().
    virtual void interrupt() = 0;
    virtual void clearInterrupt() = 0;
    virtual bool aborted() const = 0;
};

} // namespace atualizar::update
