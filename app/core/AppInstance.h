#pragma once
// Process-wide state of the application object that lower subsystems read: the interface language identifier and
// the single-instance lock "Tesk-Zirure Duplicate Cheak".
#include <QString>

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
