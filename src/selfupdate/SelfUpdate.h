#pragma once

// The program's update of itself on the site: the checked installer of a newer version kept
// in a folder of its own beside the program's data, started when the program ends by itself,
// and the way back to the previous version when the new one does not start.
//
// Nothing here ever stops the program or an update of the ERP: every failure is written to
// the log and the program goes on as the version it is.

#include "selfupdate/ProgramRelease.h"
#include "selfupdate/StartRecord.h"

#include <QString>

#include <optional>

namespace atualizar::selfupdate {

// The folder of the program's update of itself, beside the log and the deployment file:
//   <installer>.exe, .minisig  the checked installer of the next version, and its signature
//   pronto.ini                 which release that installer is (written once it passed every check)
//   estado.ini                 the last update of itself (StartRecord)
//   instalado\, anterior\      the installer of the installed version and of the one before,
//                              which the installer itself keeps there
inline constexpr char kFolder[] = "c:\\qvtSistemas\\Atualizar_TESSAVIN.programa";

// The Windows path of `name` in kFolder.
QString pathInFolder(const QString& name);

// This program's version, four numbers ("1.0.0.0").
QString installedVersion();

// The checked installer waiting for the program's end, as pronto.ini names it.
struct Ready {
    ProgramRelease release;
    QString localFile; // the installer on this machine
};
// std::nullopt when none is ready (no pronto.ini, one that does not parse, or its file gone).
std::optional<Ready> readyInstaller();
// Notes that the installer of `release` in kFolder passed every check. Throws IoError.
void noteReady(const ProgramRelease& release);

// The record the last update of itself left; std::nullopt when there is none.
std::optional<StartRecord> readRecord();
// Throws IoError when it cannot be written.
void writeRecord(const StartRecord& record);

// The line `atualizar-cli verificar` prints about the program itself: the installed version,
// the published one ("nenhum" when no source publishes one), and why the program will not
// update itself here (the package manager's system, no [assinatura] key).
QString reportLine(const std::optional<ProgramRelease>& published, bool keysConfigured);

// The program ends by itself (a run started the ERP's updater, or the window was closed):
// when a checked installer of a newer version is ready, and is still the file that passed the
// checks (its SHA-256 once more), it is started silently ("/S /ATUALIZACAO", and "/REINICIAR"
// when `startAgain`: the installer starts the new version when it is done) after the record
// of this update is written. Returns whether it was started. Never throws; said in the log.
bool startReadyInstaller(bool startAgain);

// The first step of the program: counts a start of a version the program installed itself,
// and, when that version has failed to start kFailedStartsBeforeReinstall times, starts the
// kept installer of the previous version and returns false (the program ends at once, and the
// installer starts the previous version when it is done). True otherwise. Never throws.
bool atProgramStart();

// The program has shown its window (or answered --version): a version it installed itself
// starts, and its update is complete. Never throws.
void markGoodStart();

// For atualizar-cli (the schedule's task): when the installed version is one the program
// installed itself and it failed to start kFailedStartsBeforeReinstall times, the kept
// installer of the previous version is started silently; the caller must end then, since the
// installer waits for it to be gone. Returns whether it was started. Never throws.
bool putPreviousBackWhenDue();

} // namespace atualizar::selfupdate
