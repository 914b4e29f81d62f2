#pragma once
// Process-wide state of the application object that lower subsystems read: the interface language identifier and
// the single-instance lock "Tesk-Zirure Duplicate Cheak".
#include <QString>
#include <QStringList>

inline const char* const kDuplicateMutexName = "Tesk-Zirure Duplicate Cheak";

// Windows language identifier of the interface language as the application object stores it (0x12 Korean,
// 0x11 Japanese, 0x7C04 Taiwan, ...); 0 when no language was recognised.
int GetAppLangId();
void SetAppLangId(int langId);

// Takes the single-instance lock. True when another running copy holds it (this process then holds nothing).
bool AcquireDuplicateMutex();
bool IsDuplicateMutexHeld();
// Releases the lock (the main view's destruction).
void CloseDuplicateMutex();
// Whether any process holds the lock (the chart bridge asks this).
bool IsTeskZirureRunning();

// Names the program runs under, ended when the user chooses to start over a running copy. They are compared with
// a trailing ".exe" dropped and without regard to case (the program file is "tesk-zirure").
const QStringList& ProgramProcessNames();
// How long the running copy gets to end after SIGTERM, and after SIGKILL.
inline constexpr int kStartOverGraceMs = 3000;
inline constexpr int kStartOverKillWaitMs = 2000;
// Start over a running copy: ends the process that holds the single-instance lock, and only that one, when it runs
// as this user under one of ProgramProcessNames; waits for it to go (SIGTERM, then SIGKILL to that same process
// after graceMs) and takes the lock. True when this process holds the lock afterwards; false with the reason in
// *error, leaving other users' processes and other programs untouched.
bool StartOverRunningCopy(QString* error, int graceMs = kStartOverGraceMs, int killWaitMs = kStartOverKillWaitMs);
