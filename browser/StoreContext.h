#pragma once
// What a browser job needs of the configuration, copied on the GUI thread before the job starts, so that the job
// never reads a configuration the view may reload meanwhile.
#include "SharedRecords.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct CONFIG_INFO;
class QWidget;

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

// A dialog's storage root of a STORAGE_NUM (GUI thread): connects a share that is not connected yet (the flag then
// "Y" in cfg too). Empty for an unknown number, and for a share that cannot be connected: its "[NFS]" message is
// shown over parent and *shareFailed set.
QString DialogStorageRoot(QWidget* parent, CONFIG_INFO& cfg, const QString& storageNum, const QString& logPath,
                          bool* shareFailed);

// A browser job's message for the user, put into words on the GUI thread (the language pack is read there).
struct STORE_JOB_MESSAGE {
    enum class Kind {
        ShareFailed,     // the "[NFS]" text of storage entry storageIndex, caption (20,3)
        ReadFailed,      // (19,26), caption (19,25)
        WriteFailed,     // (19,28), caption (19,25)
        ImageStays,      // (20,103), caption (20,3)
        RowFailed,       // (20,104) and the database error, caption (20,3)
        MatchFailed,     // (20,23) and the database error, caption (20,22)
        RowKept,         // (20,107), caption (20,3)
        StatementFailed, // the database's error text alone
    };
    Kind kind = Kind::ImageStays;
    QString detail;       // a file, an error text: on a line of its own below the text
    int storageIndex = -1;
};

// Shows the message in a box over parent (GUI thread).
void ShowStoreJobMessage(QWidget* parent, const STORE_CONTEXT& store, const STORE_JOB_MESSAGE& m);

// Progress units of an image in a browser job: IMAGE_NUM for a CT volume ("01"), 1 for any other image.
int StoreJobUnitsOf(const IMAGE_TABLE& record);
int StoreJobTotal(const std::vector<IMAGE_TABLE>& records);

using StoreJobProgress = std::function<void(int done, int total, const QString& caption)>;
using StoreJobMessageSink = std::function<void(const STORE_JOB_MESSAGE&)>;

// What a job run has told so far; the results of the jobs that report per file build on it.
struct STORE_JOB_TALLY {
    std::vector<STORE_JOB_MESSAGE> messages;
    int done = 0;
    int total = 0;

    // Keeps the message and hands it to sink (when set).
    void Tell(const StoreJobMessageSink& sink, STORE_JOB_MESSAGE::Kind kind, const QString& detail,
              int storageIndex = -1);
    // done units so far; progress (when set) gets "<label> ( done / total )".
    void Step(const StoreJobProgress& progress, const QString& label, int doneNow);
};
