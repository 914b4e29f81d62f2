#pragma once
// What a browser job needs of the configuration, copied on the GUI thread before the job starts, so that the job
// never reads a configuration the view may reload meanwhile.
#include <QString>
#include <QStringList>

struct CONFIG_INFO;

struct STORE_CONTEXT {
    QString mainRoot;  // storage "0": the configuration's main image root (the share on a client)
    QString imagePath; // the setting row's IMAGE_PATH
    QString tempDown;  // the TempDown work folder
    QString iniPath;   // ViriVedoza.ini
    QString logPath;   // the view's day log; empty: no log lines
    int fileType = 0;  // [LOCAL] FILE_TYPE
    int authority = 0;
    QStringList storageNo, storageNickname, storagePath, storageID, storagePwd, storageLocalPath, storageConnected;

    // The log lines go to the day log the view writes (DayLogPath()), or to logPath.
    static STORE_CONTEXT FromConfig(const CONFIG_INFO& cfg);
    static STORE_CONTEXT FromConfig(const CONFIG_INFO& cfg, const QString& logPath);

    enum class Root { Ok, Unknown, ShareFailed };
    // The native root of a STORAGE_NUM: "0" the main root; a listed storage its share, connected first when this
    // copy has not connected it yet (its flag then "Y"). *index: the storage-table entry (-1 for "0" or unknown).
    Root RootOf(const QString& storageNum, QString* root, int* index = nullptr);
    // The "[NFS]" message of storage-table entry i.
    QString ShareFailureText(int index) const;
    // Sets "Y" in cfg for every share this copy connected.
    void CopyConnectedFlagsTo(CONFIG_INFO& cfg) const;
    // STORAGE_LOCALPATH of the last entry numbered "0" (native); empty when there is none.
    QString Storage0LocalPath() const;
    // An information line (level 2) in the view's day log; safe on any thread.
    void Log(const QString& text) const;
};
