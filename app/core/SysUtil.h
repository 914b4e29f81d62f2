#pragma once
// Running processes, program versions, this computer's address, storage shares.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <sys/types.h>
#include <vector>

namespace tz {
struct ProcessEntry;
}

// The processes this program may end: this user's running ones, other than itself, in pid order. False when the list cannot be
// read.
bool ListOwnProcesses(std::vector<tz::ProcessEntry>* out);
// Narrows what the process look-ups below and ListOwnProcesses see (tests keep to their own stand-ins, whose names
// other tests may run at the same time); an empty function sees every process.
void SetProcessScope(std::function<bool(const tz::ProcessEntry&)> inScope);
// Ends one process of the list, pinned so that neither the check nor a signal can reach a later process that reuses
// its id: only while it still has the entry's name and user. True when it is gone.
bool EndOwnProcess(const tz::ProcessEntry& entry);
// True when the process name, upper-cased, holds one of the names (a trailing ".exe" dropped on both sides: the
// programs here may run without the ".exe" of their Windows names).
bool ProcessNameHoldsAny(const QString& processName, const QStringList& names);
// True when a running process has exactly this executable name (case-sensitive, a trailing ".exe" dropped on both
// sides). False also when the process list cannot be read.
bool IsProcessRunning(const QString& exeName);
// Ends the first of this user's processes (in pid order) whose executable name equals the name without regard to
// case (".exe" dropped), never this process itself. False only when the process list cannot be read.
bool KillProcessByName(const QString& name);
// True when a running process's upper-cased name holds one of the capture programs' names and it talks on this
// process's capture channel.
bool IsCaptureProgramRunning();
const QStringList& CaptureProgramNames();
bool IsModuleLoadedInProcess(pid_t pid, const QString& moduleName);

// Version of a program file: the text "TZ-FILEVERSION=a.b.c.d" (or "TZ-PRODUCTVERSION=") embedded in the file.
// Returns the four numbers run together ("%d%d%d%d"), empty when the file has none (numbers untouched).
QString GetModuleVersionString(const QString& path, std::uint16_t* major, std::uint16_t* minor, std::uint16_t* build,
                               std::uint16_t* revision);
void GetModuleVersionString2(const QString& path, std::uint16_t* major, std::uint16_t* minor, std::uint16_t* build,
                             std::uint16_t* revision);
// The running program's own version (built in).
QString ProgramVersionText();

// IPv4 address of this computer as text; empty when none.
QString GetLocalIPAddress();

// Connects the storage share (see platform/NetworkShare.h). *error gets 0 or the failure code. A share is
// remembered, and later calls for it return TRUE at once, only after it connected.
bool ConnectNetworkShare(const QString& share, const QString& user, const QString& password, int* error);
// Forgets the remembered share (tests, and after a share was found gone).
void ForgetLastNetworkShare();

// Storage folder of a storage number: "0" is the main storage folder as given; a listed storage is its path
// followed by "\" once connected (the "[NFS]" message on failure); unknown numbers give "".
struct StorageTable {
    const QString& nfsPath;
    const QStringList& no;
    const QStringList& nickname;
    const QStringList& path;
    const QStringList& id;
    const QStringList& pwd;
    const QStringList& localPath;
    QStringList& connected;
};
QString GetStoragePath(StorageTable table, const QString& number, bool showMessage = true);
// The "[NFS]" text of a storage share that cannot be connected: (20,97), the share, (20,98) and its local path,
// (20,99) and its nickname, on four lines.
QString StorageFailureText(const QString& share, const QString& localPath, const QString& nickname);

// The folder of a record's storage number: "0" the configuration's main image folder (MainImageRoot: the share
// on client machines), any other number its listed storage, connected first (with showMessage the "[NFS]" message
// when it cannot be); "" for a number that names none.
template <typename Config>
QString StorageRootOf(Config& cfg, const QString& number, bool showMessage = false)
{
    if (number == QLatin1String("0"))
        return cfg.MainImageRoot();
    return GetStoragePath(StorageTable{cfg.MainImageRoot(), cfg.m_arrStorageNo, cfg.m_arrStorageNickname,
                                       cfg.m_arrStoragePath, cfg.m_arrStorageID, cfg.m_arrStoragePwd,
                                       cfg.m_arrStorageLocalPath, cfg.m_arrStorageConnected},
                          number, showMessage);
}

// For the configuration record (any type with the storage members).
template <typename Config>
QString GetStoragePath(Config& cfg, const QString& number)
{
    return GetStoragePath(StorageTable{cfg.m_strNfsPath, cfg.m_arrStorageNo, cfg.m_arrStorageNickname,
                                       cfg.m_arrStoragePath, cfg.m_arrStorageID, cfg.m_arrStoragePwd,
                                       cfg.m_arrStorageLocalPath, cfg.m_arrStorageConnected},
                          number);
}
