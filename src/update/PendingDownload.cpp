#include "update/PendingDownload.h"

#include "core/Error.h"
#include "core/Log.h"
#include "platform/DriveC.h"
#include "platform/FileCopy.h"
#include "update/Minisign.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace atualizar::update {

namespace {

constexpr qsizetype kNoteLines = 6;
constexpr qint64 kNoteMaxBytes = 4096;

std::optional<qint64> number(const QString& text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

} // namespace

std::optional<ResumeNote> ResumeNote::parse(const QByteArray& text) {
    QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
    // Every line ends with a line end: the text after the last one is empty.
    if (lines.size() != kNoteLines + 1 || !lines.last().isEmpty())
        return std::nullopt;
    const std::optional<qint64> size = number(lines[1]);
    const std::optional<qint64> modified = number(lines[2]);
    if (!size || !modified)
        return std::nullopt;
    return ResumeNote{.remotePath = lines[0],
                      .size = *size,
                      .modified = *modified,
                      .versionKey = lines[3],
                      .sha256 = lines[4],
                      .part = lines[5]};
}

QByteArray ResumeNote::format() const {
    return QStringList{remotePath, QString::number(size), QString::number(modified), versionKey, sha256, part, {}}
        .join(QLatin1Char('\n'))
        .toUtf8();
}

bool ResumeNote::sameRemoteFile(const ResumeNote& other) const {
    return remotePath == other.remotePath && size == other.size && versionKey == other.versionKey &&
           sha256.compare(other.sha256, Qt::CaseInsensitive) == 0 &&
           (modified == other.modified || modified == -1 || other.modified == -1);
}

DownloadWriter::DownloadWriter(QFile& file, bool wantDigest) : m_file(file) {
    if (wantDigest)
        m_digest.emplace();
    m_buffer.reserve(kWriteBlock);
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void DownloadWriter::takeHeld(const QString& path) {
    m_buffer.clear();
    m_written = m_sent = m_file.size();
    m_path = path;
    m_behind.emplace(m_file.handle());
    if (!m_digest || m_written == 0)
        return;
    m_file.seek(0);
    for (qint64 done = 0; done < m_written;) {
        m_buffer.resize(static_cast<std::size_t>(std::min<qint64>(m_written - done, kWriteBlock)));
        const qint64 n = m_file.read(m_buffer.data(), static_cast<qint64>(m_buffer.size()));
        if (n <= 0)
            throw IoError(QStringLiteral("Não foi possível ler \"%1\": %2").arg(path, m_file.errorString()));
        m_buffer.resize(static_cast<std::size_t>(n));
        m_buffer = m_digest->add(std::move(m_buffer));
        done += n;
    }
    m_file.seek(m_written);
}

qint64 DownloadWriter::finish() {
    QString reason;
    if (!writeGathered(&reason))
        throw IoError(QStringLiteral("Não foi possível gravar \"%1\": %2").arg(m_path, reason));
    return m_written;
}

qint64 DownloadWriter::complete() {
    const qint64 bytes = finish();
    // What was hashed is what we wrote; a file that holds anything else was written by
    // someone else meanwhile and is not the file that was checked.
    if (m_file.size() != bytes)
        throw IoError(QStringLiteral("O arquivo \"%1\" foi alterado por outro programa durante o download: tem %2 "
                                     "bytes, %3 foram gravados.")
                          .arg(m_path)
                          .arg(m_file.size())
                          .arg(bytes));
    if (m_behind)
        m_behind->askAll();
    return bytes;
}

void DownloadWriter::makeDurable(const std::function<bool()>& whileWaiting) {
    finish();
    if (!m_behind)
        return;
    QString reason;
    if (m_behind->finish(&reason, whileWaiting)) {
        m_behind.reset(); // no handle of ours stays on the file that becomes the updater
        return;
    }
    if (reason.isEmpty())
        throw Error(QStringLiteral("A gravação do atualizador baixado foi cancelada: o programa está sendo fechado."));
    throw IoError(QStringLiteral("Não foi possível gravar \"%1\" no disco: %2").arg(m_path, reason));
}

qint64 DownloadWriter::writeData(const char* data, qint64 size) {
    if (m_onData && size > 0)
        std::exchange(m_onData, nullptr)();
    m_buffer.insert(m_buffer.end(), data, data + size);
    QString reason;
    if (static_cast<qint64>(m_buffer.size()) >= kWriteBlock && !writeGathered(&reason)) {
        setErrorString(reason);
        return -1;
    }
    return size;
}

bool DownloadWriter::writeGathered(QString* reason) {
    if (m_buffer.empty())
        return true;
    if (!platform::writeAll(m_file.handle(), m_buffer.data(), static_cast<qint64>(m_buffer.size()), reason))
        return false;
    m_written += static_cast<qint64>(m_buffer.size());
    if (m_digest)
        m_buffer = m_digest->add(std::move(m_buffer)); // hashed on its own thread
    else
        m_buffer.clear();
    if (m_behind)
        m_behind->written(m_written);
    if (m_written - m_sent >= kWritebackStep) {
        platform::startWriteback(m_file.handle(), m_sent, m_written - m_sent);
        m_sent = m_written;
    }
    return true;
}

PendingDownload::PendingDownload(const QString& localUpdater, bool wantDigest)
    : m_target(platform::localPath(localUpdater)), m_prefix(m_target + QStringLiteral(".baixando-")),
      m_note(m_target + QStringLiteral(".baixando.origem")), m_writer(m_file, wantDigest),
      m_signatureTarget(platform::localPath(localUpdater + QLatin1String(minisign::kFileSuffix))) {}

PendingDownload::~PendingDownload() {
    m_file.close();
    if (!m_committed && !m_keep)
        removeFiles();
    m_signatureFile.close();
    if (!m_signatureKept && !m_signaturePath.isEmpty())
        QFile::remove(m_signaturePath);
}

qint64 PendingDownload::open(const ResumeNote& wanted) {
    ResumeNote now = wanted;
    QString reason;
    const std::optional<ResumeNote> was = readNote();
    const QString part = was && was->sameRemoteFile(now) ? notedPart(*was) : QString();
    if (now.size > 0 && !part.isEmpty() && platform::openOwnFile(part, m_file, &reason)) {
        // Another copy of the program writing this part keeps it: neither continued nor removed.
        if (!platform::lockForWriting(m_file.handle(), &reason)) {
            m_file.close();
            m_keep = true;
            throw IoError(QStringLiteral("Não foi possível continuar o download em \"%1\": %2").arg(part, reason));
        }
        if (m_file.size() <= now.size) {
            m_path = part;
            m_writer.takeHeld(m_path);
            diagnostics::write(QStringLiteral("baixar"),
                               QStringLiteral("continuando \"%1\": %2 de %3 bytes já baixados")
                                   .arg(part)
                                   .arg(m_file.size())
                                   .arg(now.size));
            return m_file.size();
        }
        m_file.close();
    }
    removeFiles();
    m_path = platform::createNewFile(m_prefix, m_file, &reason);
    if (m_path.isEmpty())
        throw IoError(
            QStringLiteral("Não foi possível criar o arquivo do download ao lado de \"%1\": %2").arg(m_target, reason));
    platform::lockForWriting(m_file.handle(), nullptr); // a new file: no one else has it
    now.part = QFileInfo(m_path).fileName();
    writeNote(now);
    m_writer.takeHeld(m_path);
    return 0;
}

QFile& PendingDownload::signatureFile() {
    if (m_signaturePath.isEmpty()) {
        QString reason;
        m_signaturePath =
            platform::createNewFile(m_signatureTarget + QStringLiteral(".baixando-"), m_signatureFile, &reason);
        if (m_signaturePath.isEmpty())
            throw IoError(QStringLiteral("Não foi possível criar o arquivo da assinatura ao lado de \"%1\": %2")
                              .arg(m_target, reason));
    }
    return m_signatureFile;
}

void PendingDownload::commit(const std::function<bool()>& whileWaiting) {
    // On the disk before it replaces the old updater: a power cut after the replace finds the
    // new updater whole, never an empty or partial file under its name.
    m_writer.makeDurable(whileWaiting);
    QString reason;
    if (!platform::takePermissions(m_file.handle(), m_target, &reason))
        throw IoError(QStringLiteral("Não foi possível dar ao novo atualizador as permissões de \"%1\": %2")
                          .arg(m_target, reason));
    m_file.close();
    // The old updater is replaced in one step: there is never a moment without one.
    if (!platform::replaceFile(m_path, m_target, &reason))
        throw IoError(QStringLiteral("Não foi possível substituir o atualizador \"%1\": %2").arg(m_target, reason));
    m_committed = true;
    QFile::remove(m_note);
    // A signature beside the updater is the new one's or none: an older one would not match
    // it. Without one, a later restore of this updater asks before starting it.
    if (m_signatureFile.isOpen()) // a data file: readable, not a program
        m_signatureFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                       QFileDevice::ReadOther);
    m_signatureFile.close();
    m_signatureKept = !m_signaturePath.isEmpty() && platform::replaceFile(m_signaturePath, m_signatureTarget, nullptr);
    if (!m_signatureKept)
        QFile::remove(m_signatureTarget);
    // The new names on the disk before the version is recorded: a power cut after the record
    // finds the updater it names, never the old one back under its name.
    if (!platform::flushFolder(QFileInfo(m_target).absolutePath(), &reason))
        throw IoError(QStringLiteral("Não foi possível gravar no disco a pasta de \"%1\": %2").arg(m_target, reason));
}

std::optional<ResumeNote> PendingDownload::readNote() const {
    QFile f(m_note);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ResumeNote::parse(f.read(kNoteMaxBytes));
}

QString PendingDownload::notedPart(const ResumeNote& note) const {
    const QString& name = note.part;
    const QString prefix = QFileInfo(m_prefix).fileName();
    if (!name.startsWith(prefix) || name.size() == prefix.size() || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')))
        return {};
    return QFileInfo(m_target).dir().filePath(name);
}

// The note is written whole beside the updater and put in place in one step; a link at its
// name is replaced, never written through.
void PendingDownload::writeNote(const ResumeNote& note) const {
    const QByteArray bytes = note.format();
    QFile file;
    QString reason;
    const QString temp = platform::createNewFile(m_note + QLatin1Char('-'), file, &reason);
    const bool written = !temp.isEmpty() && file.write(bytes) == bytes.size();
    file.close();
    if (written && platform::replaceFile(temp, m_note, &reason)) {
        platform::flushFolder(QFileInfo(m_note).absolutePath(),
                              nullptr); // lost to a power cut, it only costs a restart
        return;
    }
    if (!temp.isEmpty())
        QFile::remove(temp);
    // Without a note the part is only never continued: the download goes on.
    diagnostics::write(QStringLiteral("baixar"), QStringLiteral("nota \"%1\" não gravada: %2").arg(m_note, reason));
}

void PendingDownload::removeFiles() {
    if (!m_path.isEmpty())
        QFile::remove(m_path);
    if (const std::optional<ResumeNote> note = readNote()) {
        if (const QString part = notedPart(*note); !part.isEmpty())
            QFile::remove(part);
    } else if (const QFileInfo there(m_note); there.exists() || there.isSymLink()) {
        removeUnnotedParts();
    }
    QFile::remove(m_note);
}

void PendingDownload::removeUnnotedParts() const {
    const QFileInfo prefix(m_prefix);
    const QDir folder = prefix.dir();
    const QStringList names =
        folder.entryList({prefix.fileName() + QLatin1Char('*')}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        if (path == m_path)
            continue;
        // Only a regular file of this user with no other name, that no copy of the program
        // is writing: anything else at such a name is left as it is.
        QFile part;
        if (!platform::openOwnFile(path, part, nullptr))
            continue;
        const bool unused = platform::lockForWriting(part.handle(), nullptr);
        part.close();
        if (unused) {
            QFile::remove(path);
            diagnostics::write(QStringLiteral("baixar"),
                               QStringLiteral("parte \"%1\" de uma nota que não pôde ser lida removida").arg(path));
        }
    }
}

} // namespace atualizar::update
