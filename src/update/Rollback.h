#pragma once

// Rollback copies of the updater and the restore command that starts a kept copy.

#include "core/Ports.h"
#include "update/Minisign.h"

#include <QString>

#include <optional>

namespace atualizar::update {

// The rollback folders; the restore answer "1", "2" or "3" picks one of them.
inline constexpr const char* kRollbackFolder1 = "C:\\qvtUtils\\Atualizaca_Ant_1"; // filled by hand only
inline constexpr const char* kRollbackFolder2 = "C:\\qvtUtils\\Atualizaca_Ant_2"; // production and hidden runs
inline constexpr const char* kRollbackFolder3 = "C:\\qvtUtils\\Atualizaca_Ant_3"; // test-server run

// The updater file a run keeps: the ERP variant when the run picks the variant by the
// installed major version and that version is above 14, the plain one otherwise.
QString RollbackFileName(bool variantByMajor, int installedMajor);

// Keeps a copy of the current updater of "c:\qvtutils" in `folder` (a Windows path on
// drive C) under its own name, before a run replaces it.
// - The folder is created when missing, its last level only; when that fails (parent
//   missing, no rights, a file in the way) an IoError is thrown and nothing is changed.
// - When the updater is missing nothing is copied and the folder keeps what it holds.
// - The copy is made under a new name in the folder and renamed over the kept copy only
//   once complete and startable (see looksStartable), so a failed copy (unreadable source,
//   full disk, folder not writable) leaves the earlier copy whole, and a damaged updater
//   never replaces a kept one.
// - Where the file system allows, nothing is copied: the kept copy is a second name of the
//   updater (a hard link). A run replaces the updater by a rename, after which the old data
//   belong to the kept copy alone; a run that ends without replacing it calls
//   separateKeptCopy, so that a kept copy never stays tied to a file someone may overwrite.
//   Elsewhere (another drive, no links there) the bytes are copied. The data of a kept copy
//   replaced this way are freed in the background (waitForKeptCopyCleanup waits for that).
// - The updater's signature (".minisig" beside it) is kept with the copy; a copy of an
//   updater without one leaves no older signature beside it.
// - After a copy attempt the window handles its pending messages once, through `pump`.
// Returns the reason when an updater was there but could not be copied (the run then asks
// whether to go on without a way back); std::nullopt otherwise.
std::optional<QString> GuardaAtualizadorAnterior(const QString& folder, bool variantByMajor, int installedMajor,
                                                 IMessagePump& pump);

// Waits until the data of a kept copy that GuardaAtualizadorAnterior replaced are freed (its
// spare name removed); returns at once when nothing is under way. Throws nothing.
void waitForKeptCopyCleanup() noexcept;

// Gives the kept copy that GuardaAtualizadorAnterior made in `folder` data of its own when it
// is still a second name of the updater in "c:\qvtutils" (a byte copy put in its place in one
// step); does nothing otherwise. Waits for waitForKeptCopyCleanup first. When the copy cannot
// be made the kept copy stays as it is, whole, and the diagnostics log says why. Throws
// nothing.
void separateKeptCopy(const QString& folder, bool variantByMajor, int installedMajor) noexcept;

// The restore command (RzButton3): asks for confirmation, then which server was used last
// ("1", "2" or "3", compared exactly), and starts the plain updater kept in that rollback
// folder, without arguments and without waiting. A missing kept copy is reported; when the
// copy exists but cannot be started, the reason is shown too. Any other answer, Cancel or
// No does nothing. Throws nothing of its own.
//
// With signature keys configured, the kept copy is checked against the signature kept beside
// it before it starts: one that fails (another key, an altered file, another file) is not
// started and the failed check is shown; a copy without a signature, kept before signatures
// were configured, starts only when a question that says so is answered Yes.
void Restore(IDialogs& dialogs, ILauncher& launcher, std::span<const minisign::PublicKey> signatureKeys);

} // namespace atualizar::update
