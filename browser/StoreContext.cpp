/*
 * Gives a browser job its own copy of the configuration, turns storage numbers into native folders
 * through that copy, and puts a job's messages and progress into words. RootOf can mark a share as
 * connected in the copy alone, so CopyConnectedFlagsTo has to run afterwards for the configuration
 * to learn of it; DialogStorageRoot shows that order. A job reports through STORE_JOB_TALLY, which
 * keeps a message as a kind with a detail, and ShowStoreJobMessage looks up the wording when the
 * message is shown.
 */
#include "StoreContext.h"

#include "AppConfig.h"
#include "CONFIG_INFO.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "SysUtil.h"

#include <QDir>

#include <algorithm>

STORE_CONTEXT STORE_CONTEXT::FromConfig(const CONFIG_INFO& cfg)
{
    return FromConfig(cfg, DayLogPath());
}

STORE_CONTEXT STORE_CONTEXT::FromConfig(const CONFIG_INFO& cfg, const QString& logPath)
{
    STORE_CONTEXT c;
    c.mainRoot = cfg.MainImageRoot();
    c.imagePath = cfg.m_strImagePath;
    c.tempDown = cfg.m_strTempDownPath;
    c.iniPath = cfg.m_strIniPath;
    c.logPath = logPath;
    c.fileType = cfg.m_nFileType;
    c.authority = cfg.m_nAuthority;
    // The seven storage lists are parallel: one index describes one storage in all of them, so
    // they are copied together.
    c.storageNo = cfg.m_arrStorageNo;
    c.storageNickname = cfg.m_arrStorageNickname;
    c.storagePath = cfg.m_arrStoragePath;
    c.storageID = cfg.m_arrStorageID;
    c.storagePwd = cfg.m_arrStoragePwd;
    c.storageLocalPath = cfg.m_arrStorageLocalPath;
    c.storageConnected = cfg.m_arrStorageConnected;
    return c;
}

// Not const, because connecting a share changes this copy's flags. root must not be null; index
// may be.
STORE_CONTEXT::Root STORE_CONTEXT::RootOf(const QString& storageNum, QString* root, int* index)
{
    if (index)
        *index = -1;
    root->clear();
    // "0" is answered before the table is searched, so a table entry numbered "0" plays no part
    // here. Blanks around the number are ignored in this comparison alone; the lookup below needs
    // the text exactly as listed.
    if (storageNum.trimmed() == QLatin1String("0")) {
        *root = tz::ToNativePath(mainRoot);
        return root->isEmpty() ? Root::Unknown : Root::Ok;
    }
    const qsizetype i = storageNo.indexOf(storageNum);
    // The lists may differ in length; a number listed without a path counts as unknown and leaves
    // *index at -1.
    if (i < 0 || i >= storagePath.size())
        return Root::Unknown;
    // Set before the share is connected, so that a caller who gets ShareFailed can still name the
    // entry in its message.
    if (index)
        *index = int(i);
    // Connects the share once; the flag is this copy's.
    const QString share = GetStoragePath(StorageTable{mainRoot, storageNo, storageNickname, storagePath, storageID,
                                                      storagePwd, storageLocalPath, storageConnected},
                                         storageNum, false);
    if (share.isEmpty())
        return Root::ShareFailed;
    *root = QDir::cleanPath(tz::ToNativePath(share));
    return Root::Ok;
}

QString STORE_CONTEXT::ShareFailureText(int i) const
{
    return StorageFailureText(storagePath.value(i), storageLocalPath.value(i), storageNickname.value(i));
}

void STORE_CONTEXT::CopyConnectedFlagsTo(CONFIG_INFO& cfg) const
{
    for (qsizetype i = 0; i < storageConnected.size(); ++i) {
        // Only "Y" is carried over; a flag already set in cfg is never taken back.
        if (storageConnected[i] != QLatin1String("Y"))
            continue;
        // Only while the view's table still lists the same share at that place.
        if (i < cfg.m_arrStorageNo.size() && cfg.m_arrStorageNo[i] == storageNo.value(i) &&
            i < cfg.m_arrStoragePath.size() && cfg.m_arrStoragePath[i] == storagePath.value(i)) {
            // The flag list may be shorter than the storage table. With one flag and i = 3 it
            // grows to four entries, the new ones "N", before entry 3 becomes "Y".
            while (cfg.m_arrStorageConnected.size() <= i)
                cfg.m_arrStorageConnected.append(QStringLiteral("N"));
            cfg.m_arrStorageConnected[i] = QStringLiteral("Y");
        }
    }
}

QString STORE_CONTEXT::Storage0LocalPath() const
{
    QString path;
    // No break, so the last match wins, even when its local path is missing and the result is
    // therefore empty.
    for (qsizetype i = 0; i < storageNo.size(); ++i)
        if (storageNo[i] == QLatin1String("0"))
            path = storageLocalPath.value(i);
    return path.isEmpty() ? path : tz::ToNativePath(path);
}

void STORE_CONTEXT::Log(const QString& text) const
{
    if (logPath.isEmpty())
        return;
    const QString line = FormatViewLogLine(text, 2);
    if (!line.isEmpty())
        AppendLogLine(logPath, line, true);
}

QString DialogStorageRoot(QWidget* parent, CONFIG_INFO& cfg, const QString& storageNum, const QString& logPath,
                          bool* shareFailed)
{
    STORE_CONTEXT store = STORE_CONTEXT::FromConfig(cfg, logPath);
    QString root;
    int index = -1;
    const STORE_CONTEXT::Root r = store.RootOf(storageNum, &root, &index);
    // Copied back before the result is looked at, so cfg gets the flags on the failing paths too.
    store.CopyConnectedFlagsTo(cfg);
    if (r == STORE_CONTEXT::Root::ShareFailed) {
        MessageBox(parent, store.ShareFailureText(index), GetMultiString(20, 3));
        // Only ever set to true; the caller has to start it at false.
        if (shareFailed)
            *shareFailed = true;
        return QString();
    }
    return r == STORE_CONTEXT::Root::Ok ? root : QString();
}

void ShowStoreJobMessage(QWidget* parent, const STORE_CONTEXT& store, const STORE_JOB_MESSAGE& m)
{
    using Kind = STORE_JOB_MESSAGE::Kind;
    // Puts the detail on its own line. MatchFailed appends its detail directly instead, and
    // StatementFailed shows nothing but the detail.
    auto withDetail = [&m](const QString& text) {
        return m.detail.isEmpty() ? text : text + QStringLiteral("\r\n") + m.detail;
    };
    switch (m.kind) {
    case Kind::ShareFailed:
        MessageBox(parent, store.ShareFailureText(m.storageIndex), GetMultiString(20, 3));
        break;
    case Kind::ReadFailed:
        MessageBox(parent, withDetail(GetMultiString(19, 26)), GetMultiString(19, 25));
        break;
    case Kind::WriteFailed:
        MessageBox(parent, withDetail(GetMultiString(19, 28)), GetMultiString(19, 25));
        break;
    case Kind::ImageStays:
        MessageBox(parent, withDetail(GetMultiString(20, 103)), GetMultiString(20, 3));
        break;
    case Kind::RowFailed:
        MessageBox(parent, withDetail(GetMultiString(20, 104)), GetMultiString(20, 3));
        break;
    case Kind::MatchFailed:
        MessageBox(parent, GetMultiString(20, 23) + m.detail, GetMultiString(20, 22));
        break;
    case Kind::RowKept:
        MessageBox(parent, withDetail(GetMultiString(20, 107)), GetMultiString(20, 3));
        break;
    case Kind::StatementFailed:
        AfxMessageBox(m.detail);
        break;
    }
}

int StoreJobUnitsOf(const IMAGE_TABLE& record)
{
    // Text that is no number converts to 0 and a negative count is raised to 0, so such a volume
    // adds nothing to the total: "512" gives 512, "" and "-3" give 0.
    if (record.TYPE_CODE.trimmed() == QLatin1String("01"))
        return std::max(0, record.IMAGE_NUM.trimmed().toInt());
    return 1;
}

int StoreJobTotal(const std::vector<IMAGE_TABLE>& records)
{
    // A volume of 200 slices and two other images make 202 units.
    int total = 0;
    for (const IMAGE_TABLE& r : records)
        total += StoreJobUnitsOf(r);
    return total;
}

void STORE_JOB_TALLY::Tell(const StoreJobMessageSink& sink, STORE_JOB_MESSAGE::Kind kind, const QString& detail,
                           int storageIndex)
{
    STORE_JOB_MESSAGE m;
    m.kind = kind;
    m.detail = detail;
    m.storageIndex = storageIndex;
    // Stored before the sink is called, so the message is kept whether or not anyone listens.
    messages.push_back(m);
    if (sink)
        sink(m);
}

void STORE_JOB_TALLY::Step(const StoreJobProgress& progress, const QString& label, int doneNow)
{
    // doneNow is the count reached so far, not an increment. With label "Copy", 3 done and a total
    // of 10 the caption is "Copy ( 3 / 10 )".
    done = doneNow;
    if (progress)
        progress(done, total, QStringLiteral("%1 ( %2 / %3 )").arg(label).arg(done).arg(total));
}
