#pragma once

// Creating, copying and replacing files whole or not at all.

#include <QFile>
#include <QString>

namespace atualizar::platform {

// Copies the rest of the open file `from` (from its current offset) to the open file `to`
// (at its current offset), both native file handles. The system copies file to file where
// it can, without a trip through our memory; otherwise through a buffer. False on any
// read or write failure (a full disk included), with the files' offsets left anywhere and
// the reason, in words a user reads (describeSystemError), in `reason` when given.
bool copyFileData(int from, int to, QString* reason = nullptr);

// Writes all `size` bytes at `data` to the open file `to` (a native file handle) at its
// current offset. False on failure, with the reason as copyFileData gives it: a full disk
// says so even when the disk filled up halfway through.
bool writeAll(int to, const char* data, qint64 size, QString* reason);

// Puts the file `from` in the place of `to` in one step, replacing `to` when it exists:
// there is never a moment without a file at `to`, and a reader sees the old file or the
// new one, never a mix. Both paths are on this machine, in the same folder in practice.
// False on failure, with the reason in `error`; nothing has moved then. Where a file that
// another program holds open cannot be replaced (Windows), a file at `to` in use is tried
// again for about two seconds and then said to be open ("está aberto em outro programa ...;
// feche-o e tente de novo"); anything else at `to` (a folder) fails at once.
bool replaceFile(const QString& from, const QString& to, QString* error);

// Creates a new, empty file named `pathPrefix` followed by a unique suffix of letters and
// digits, opens `file` on it for reading and writing, unbuffered, and returns its path (a
// QFile opened on a handle has no name). It is always a file created here and now: never
// an existing file, and never one reached through a link planted at that name (on POSIX:
// O_CREAT | O_EXCL | O_NOFOLLOW, new names tried on a collision). Its permissions are
// rwxr-xr-x less the umask on POSIX; on Windows its own rights, none taken from the folder:
// full control for this user, SYSTEM and the Administrators, reading and starting it for the
// machine's other users, nothing more for anyone. An empty text when it cannot be created,
// with the system's reason in `error`.
QString createNewFile(const QString& pathPrefix, QFile& file, QString* error);

// Gives the open file `handle` the permission bits of the existing file `model`, without
// write for group and others and without set-id bits: at most rwxr-xr-x. Where `model` is
// missing the file keeps what it has. False with the reason in `error`. Does nothing where
// the system has no such bits (Windows: the file keeps the rights createNewFile gave it).
bool takePermissions(int handle, const QString& model, QString* error);

// Opens the existing file `path` for reading and for writing at its end, only when it is a
// regular file of this user with no other name that no one else may change (a link planted
// at that name, a hard link, another user's file, one writable by group or others, or on
// Windows one whose rights let any account but this user, SYSTEM and the Administrators
// change it, is refused, never followed). `file` is opened on it. False otherwise, with the
// reason in `error`.
bool openOwnFile(const QString& path, QFile& file, QString* error);

// True when the existing file `path` is a regular file (a link at the name is not followed)
// that belongs to this user or to the system's administrators (POSIX: root; Windows: SYSTEM or
// the Administrators) and that no one else may change (POSIX: no write for group or others;
// Windows: no entry of its rights lets another account write, rename or re-permit it). Other
// names of the file do not matter. False otherwise, with the reason in `reason`.
bool onlyOwnersMayChange(const QString& path, QString* reason);

// Gives the regular file `existing` a second name, `pathPrefix` followed by a unique suffix of
// letters and digits (a hard link: the same data under two names, nothing copied), and
// returns that name. The second name shares the file's owner and rights, so only a plain file
// of this user that no one else may change gets one (never a link at `existing`, never a file
// writable by group or others, never a file with another name already). An empty text when the
// file is not such a file or the system or file system cannot, with the reason in `error`:
// the caller then copies.
QString linkNewName(const QString& existing, const QString& pathPrefix, QString* error);

// Takes the open file `handle` for this process alone, without waiting: another process
// (another copy of this program) that asks for it too is refused until the handle is closed.
// False when another holds it, or the system cannot, with the reason in `error`.
bool lockForWriting(int handle, QString* error);

// Opens the lock file `path`, creating it when missing (never through a link; a regular file
// only; on Windows with the rights createNewFile gives), and takes it for this process alone
// without waiting. Another program that merely holds the file open (an antivirus, a backup)
// does not keep it from being taken. Taken: `*handle` holds it until closeHandle (or the
// process's end). HeldByAnother: another process holds the lock. Failed: the reason in
// `error`.
enum class LockFile { Taken, HeldByAnother, Failed };
LockFile takeLockFile(const QString& path, int* handle, QString* error);

// Makes the names in `folder` (renames, new files) durable: a power cut after this finds them
// as they are now. False with the reason in `error`. Does nothing where the system writes
// names through at once (Windows: the replaces ask for it).
bool flushFolder(const QString& folder, QString* error);

// Asks the system to start writing the given range of the open file `handle` to disk now
// (a length of 0: to the end of the file), without waiting for it (Linux: sync_file_range with SYNC_FILE_RANGE_WRITE).
// A large file written this way as it arrives is mostly on disk by the time a later flush (a database commit, the
// rename that replaces the updater) needs it there. Does nothing where the system has no such call; never fails.
void startWriteback(int handle, qint64 offset, qint64 length);

// A second handle of the open file `handle`, closed on exec, for a thread that must not
// depend on the first staying open; -1 when the system refuses. Released with closeHandle.
int duplicateHandle(int handle);
void closeHandle(int handle); // does nothing for -1

// Waits until everything written to the open file `handle` is on the disk (its data and
// what it takes to read it back: size, blocks), so that a power cut from now on finds it
// whole. False with the reason, in words a user reads, in `reason` when given (a disk that
// failed, a full disk that the file system only noticed now).
bool flushToDisk(int handle, QString* reason);

} // namespace atualizar::platform
