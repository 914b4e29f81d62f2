/*
 * Deletes the files of old projects and images and afterwards updates their database rows. Both
 * passes work row by row: they resolve the storage folder, refuse names that could lead out of it,
 * read the image counts from the project's ini and remove the numbered files. The view's methods
 * copy the settings into a context and run a pass as a background job with its own connection,
 * while the pass on exit runs directly on the view's connection. Database changes come last, so a
 * pass that stops early leaves the rows as they were.
 */
#include "Retention.h"
#include "CONFIG_INFO.h"
#include "CViriVedozaView.h"
#include "UiClock.h"
#include "SysUtil.h"
#include "CDBConnection.h"
#include "ImageData.h"
#include "IniFile.h"
#include "Paths.h"

#include <QFile>

namespace {

// Only the form is checked, not whether the digits make a real calendar date.
bool IsEightDigits(const QString& s)
{
    if (s.size() != 8)
        return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// A name taken from a row must stay inside its folder.
bool IsSafeName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           name != QLatin1String(".") && name != QLatin1String("..");
}

bool IsSafeRelativeFolder(const QString& rel)
{
    // Backslashes are converted first, so that ".." is also found in "a\..\b". Whole parts are
    // compared, so a folder named "a..b" passes, and so does an empty path.
    QString r = rel;
    r.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (r.startsWith(QLatin1Char('/')) || (r.size() > 1 && r[1] == QLatin1Char(':')))
        return false;
    for (const QString& part : r.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part == QLatin1String(".."))
            return false;
    return true;
}

QString FileFolder(const QString& storage, const QString& filePath)
{
    QString rel = filePath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return tz::JoinPath(storage, rel);
}

void RemoveFile(const QString& path, bool clearAttributes)
{
    // Owner read and write are added to the permissions the file already has. The result of the
    // removal is ignored, so a missing file does not stop a pass.
    if (clearAttributes && QFile::exists(path))
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    QFile::remove(path);
}

struct ProjectIni {
    int ctCount = 0;
    int twoDCount = 0;
};

ProjectIni ReadProjectIni(const QString& iniPath)
{
    ProjectIni r;
    // The NewRecon value decides which spelling of the section names is read. A count that is not
    // there is 0, which the callers take as no numbered files of that kind.
    const bool newRecon = GetPrivateProfileString(QStringLiteral("Recon"), QStringLiteral("NewRecon"), QStringLiteral("0"),
                                                  iniPath) == QLatin1String("1");
    const QString ct = newRecon ? QStringLiteral("CTsettings") : QStringLiteral("CT settings");
    const QString td = newRecon ? QStringLiteral("2Dsetting") : QStringLiteral("2D setting");
    r.ctCount = GetPrivateProfileInt(ct, QStringLiteral("ImageCount"), 0, iniPath);
    r.twoDCount = GetPrivateProfileInt(td, QStringLiteral("ImageCount"), 0, iniPath);
    return r;
}

QString Numbered(const QString& stem, int i, const char* ext)
{
    // The index is padded to four digits and grows beyond them when needed: stem "P" with index 7
    // and "raw" gives "P_0007.raw", index 12345 gives "P_12345.raw".
    return QStringLiteral("%1_%2.%3").arg(stem).arg(i, 4, 10, QLatin1Char('0')).arg(QLatin1String(ext));
}

void WaitWhileCapturing(RetentionContext& ctx, int firstPauseMs, int nextPauseMs)
{
    // Without the flag or the probe there is no waiting at all. Otherwise this polls until the
    // capture ends or the job is cancelled; in both cases the caller carries on with its current
    // file.
    if (!ctx.waitForCapture || !ctx.captureRunning)
        return;
    bool first = true;
    while (ctx.Running() && ctx.captureRunning()) {
        if (ctx.pause)
            ctx.pause(first ? firstPauseMs : nextPauseMs);
        first = false;
    }
}

}  // namespace

RetentionContext RetentionContext::FromConfig(const CONFIG_INFO& cfg)
{
    RetentionContext c;
    // The storage lists run in parallel: index i means the same storage in each. The token, the
    // pause and the capture probe are not set here; the background jobs add what they need.
    c.nfsPath = cfg.m_strNfsPath;
    c.storageNo = cfg.m_arrStorageNo;
    c.storagePath = cfg.m_arrStoragePath;
    c.storageID = cfg.m_arrStorageID;
    c.storagePwd = cfg.m_arrStoragePwd;
    c.storageConnected = cfg.m_arrStorageConnected;
    c.today = UiNow().date();
    return c;
}

QString RetentionCutoff(const QDate& today, int days, bool withTime)
{
    // Calendar days, so a change to or from summer time never shifts the date.
    const QString d = today.addDays(-qint64(days)).toString(QStringLiteral("yyyyMMdd"));
    // With 30 days, the 31st of a month gives the 1st of that month as yyyyMMdd; withTime appends
    // midnight as six zeros, for a comparison with 14-digit values.
    return withTime ? d + QStringLiteral("000000") : d;
}

QString ResolveRetentionStorage(RetentionContext& ctx, const QString& storageNum, bool* failed)
{
    *failed = false;
    // Number 0 stands for the main storage path and needs no lookup or connection. For the others
    // there are three outcomes: a path, an empty text with failed false, on which callers skip the
    // row, or an empty text with failed true, on which they end the pass.
    const int n = ParseLeadingInt(storageNum);
    if (n == 0)
        return tz::ToNativePath(ctx.nfsPath);
    for (int i = 0; i < ctx.storageNo.size(); ++i) {
        if (ParseLeadingInt(ctx.storageNo[i]) != n)
            continue;
        // value(i) gives an empty text when one of the parallel lists is shorter, where plain
        // indexing would run out of range.
        const QString path = ctx.storagePath.value(i);
        if (ctx.storageConnected.value(i) == QLatin1String("Y"))
            return tz::ToNativePath(path);
        int error = 0;
        if (ConnectNetworkShare(path, ctx.storageID.value(i), ctx.storagePwd.value(i), &error))
            return tz::ToNativePath(path);
        *failed = true;
        return QString();
    }
    return QString();  // no such storage: the row is skipped
}

bool RunProjectCleanup(CDBConnection& db, RetentionContext& ctx, int preserveDays, bool exitPass)
{
    const QString cutoff = RetentionCutoff(ctx.today, preserveDays, true);
    if (!exitPass && ctx.pause)
        ctx.pause(2000);
    std::vector<PROJECT_ROW> rows;
    // False does not only mean an error: it is also returned when there is nothing to clean up.
    if (!ReadProjectRowsBefore(db, cutoff, &rows))
        return false;
    if (rows.empty())
        return false;
    // Only the background pass gives way to a running capture; the pass on exit deletes without
    // waiting.
    ctx.waitForCapture = !exitPass;
    for (const PROJECT_ROW& row : rows) {
        // Cancelling is checked between rows, so a row once begun is finished. The pass on exit
        // does not look at it.
        if (!exitPass && !ctx.Running())
            return false;
        const QString filePath = row.FILE_PATH;
        const QString project = row.PROJECTINI;
        bool failed = false;
        const QString storage = ResolveRetentionStorage(ctx, row.STORAGE_NUM, &failed);
        // An unreachable storage ends the whole pass before the database is touched, so these rows
        // can be taken up again later.
        if (failed)
            return false;
        if (storage.isEmpty() || !IsSafeRelativeFolder(filePath) || !IsSafeName(project)) {
            ++ctx.rowsSkipped;
            continue;
        }
        const QString folder = FileFolder(storage, filePath);
        const QString ini = tz::JoinPath(folder, project + QStringLiteral(".ini"));
        const ProjectIni info = ReadProjectIni(ini);
        if (info.ctCount != 0) {
            for (int i = 0; i < info.ctCount; ++i) {
                WaitWhileCapturing(ctx, 60000, 1000);
                RemoveFile(tz::JoinPath(folder, Numbered(project, i, "raw")), false);
            }
            // The ini goes after the raw files because it holds their count; if the loop were cut
            // short, the remaining files could still be found through it.
            RemoveFile(ini, false);
        } else if (info.twoDCount != 0) {
            // The raw files are named without the ini's suffix: project "A_CaptureInfo" has
            // "A_0000.raw", "A_0001.raw" and so on.
            QString stem = project;
            stem.remove(QStringLiteral("_CaptureInfo"));
            for (int i = 0; i < info.twoDCount; ++i) {
                WaitWhileCapturing(ctx, 1000, 1000);
                RemoveFile(tz::JoinPath(folder, Numbered(stem, i, "raw")), false);
            }
        }
        ++ctx.rowsHandled;
    }
    // This runs once for the whole cutoff rather than per row, and every early return above leaves
    // it undone.
    ClearProjectIniBefore(db, cutoff, !exitPass);
    return true;
}

bool RunImageRetention(CDBConnection& db, RetentionContext& ctx, int limit, bool byYears)
{
    // A year counts as 365 days, without leap days: a limit of 4 gives 1460 days, so the cutoff
    // lies a day or so later than the same calendar date four years back.
    const QString cutoff = RetentionCutoff(ctx.today, byYears ? limit * 365 : limit, false);
    std::vector<RETENTION_ROW> rows;
    if (!ReadRetentionRows(db, cutoff, byYears, &rows))
        return false;
    if (rows.empty())
        return false;
    // Collects the rows to close at the end. An early return drops the list, so rows whose files
    // are already gone stay open; handling them again does no harm, as removing a missing file is
    // ignored.
    QStringList handled;
    for (const RETENTION_ROW& row : rows) {
        if (!ctx.Running())
            return false;
        const QString fileName = row.FILE_NAME;
        const QString filePath = row.FILE_PATH;
        const QString project = row.PROJECTINI;
        const QString typeCode = row.TYPE_CODE;
        const QString uid = row.SOPINSTANCE_UID;
        if (!IsEightDigits(row.date)) {
            ++ctx.rowsSkipped;  // a damaged date says nothing about the image's age
            continue;
        }
        bool failed = false;
        const QString storage = ResolveRetentionStorage(ctx, row.STORAGE_NUM, &failed);
        if (failed)
            return false;
        // Unlike in the project clean-up, an empty project name is accepted here; such an image
        // simply has no ini.
        if (storage.isEmpty() || !IsSafeRelativeFolder(filePath) || !IsSafeName(fileName) ||
            (!project.isEmpty() && !IsSafeName(project))) {
            ++ctx.rowsSkipped;
            continue;
        }
        if (!byYears) {
            // The file may be in use again: a live image row that names it keeps it.
            const int live = CountImagesNamingFile(db, fileName, filePath);
            // A negative count says nothing about the file's use, so both the files and the row
            // stay.
            if (live < 0) {
                ++ctx.rowsSkipped;
                continue;
            }
            if (live > 0) {
                handled << uid;  // its copy is done with; the files stay
                ++ctx.rowsSkipped;
                continue;
            }
        }
        const QString folder = FileFolder(storage, filePath);
        const QString ini = project.isEmpty() ? QString() : tz::JoinPath(folder, project + QStringLiteral(".ini"));
        // Without an ini both counts are 0, which leads to the branch that removes the single
        // image file.
        const ProjectIni info = ini.isEmpty() ? ProjectIni() : ReadProjectIni(ini);
        if (info.ctCount != 0) {
            // In a CT series the raw files carry the project name and the slices the file name,
            // which has no extension here: "A" with index 2 gives "A_0002.dcm", and the preview is
            // "A.jpg".
            for (int i = 0; i < info.ctCount; ++i) {
                RemoveFile(tz::JoinPath(folder, Numbered(project, i, "raw")), true);
                RemoveFile(tz::JoinPath(folder, Numbered(fileName, i, "dcm")), true);
            }
            RemoveFile(tz::JoinPath(folder, fileName + QStringLiteral(".jpg")), true);
            RemoveFile(ini, false);
        } else {
            if (info.twoDCount != 0) {
                QString stem = project;
                stem.remove(QStringLiteral("_CaptureInfo"));
                for (int i = 0; i < info.twoDCount; ++i)
                    RemoveFile(tz::JoinPath(folder, Numbered(stem, i, "raw")), true);
            }
            if (!ini.isEmpty())
                RemoveFile(ini, false);
            RemoveFile(tz::JoinPath(folder, fileName), true);
            // Here the file name includes its extension: "x.dcm" leads to "x.jpg" and "x_ori.jpg".
            QString jpg = fileName;
            jpg.replace(QStringLiteral("dcm"), QStringLiteral("jpg"));
            QString ori = jpg;
            ori.replace(QStringLiteral(".jpg"), QStringLiteral("_ori.jpg"));
            // A name without "dcm" comes through unchanged, and that file was already removed
            // above.
            if (jpg != fileName)
                RemoveFile(tz::JoinPath(folder, jpg), false);
            RemoveFile(tz::JoinPath(folder, ori), false);
            if (typeCode == QLatin1String("10")) {
                // Both names are built on the _ori name and keep its extension: "x_ori.jpg.trd"
                // and "x_ori.jpg.bmp".
                const QString trd = ori + QStringLiteral(".trd");
                QString bmp = trd;
                bmp.replace(QStringLiteral(".trd"), QStringLiteral(".bmp"));
                RemoveFile(tz::JoinPath(folder, trd), false);
                RemoveFile(tz::JoinPath(folder, bmp), false);
            }
        }
        handled << uid;
        ++ctx.rowsHandled;
    }
    // Only the rows handled here are closed; skipped rows keep their rows for a later look.
    for (const QString& uid : handled) {
        if (byYears)
            DeleteImageRowBefore(db, uid, cutoff);
        else
            ClearDeleteDateBefore(db, uid, cutoff);
    }
    return true;
}

// ---- the view's workers ----

namespace {
// Where a worker connects. Workers get copies of everything they read, so they never touch the view, which may
// reload its configuration meanwhile or be gone before a worker that did not stop in time ends.
struct WorkerDatabase {
    QString host;
    QString database;
    int port = 0;
};

// The context made on the GUI thread, handed to the job's token: its pauses end at once on cancel.
RetentionContext WithToken(RetentionContext ctx, const tz::CancelToken& token)
{
    ctx.token = token;
    ctx.pause = [token](int ms) { token.SleepFor(ms); };
    return ctx;
}

// Each worker has a connection of its own.
bool RunProjectWorker(RetentionContext& ctx, const WorkerDatabase& where, int preserveDays)
{
    CDBConnection db;
    db.Connect(where.host, where.database, where.port);
    const bool ok = RunProjectCleanup(db, ctx, preserveDays, false);
    db.Close();
    return ok;
}

// One image-retention worker; the limit is read again from the INI.
bool RunImageWorker(RetentionContext& ctx, const WorkerDatabase& where, const QString& iniPath, const char* key,
                    bool byYears)
{
    const int limit = GetPrivateProfileInt(QStringLiteral("SETTING"), QLatin1String(key), 0, iniPath);
    // A limit of 0 would put the cutoff at today and a negative one in the future, so the worker
    // stops before it even connects.
    if (limit <= 0)
        return false;
    CDBConnection db;
    db.Connect(where.host, where.database, where.port);
    const bool ok = RunImageRetention(db, ctx, limit, byYears);
    db.Close();
    return ok;
}
}  // namespace

tz::JobHandle CViriVedozaView::AutoDeleteOldProjects()
{
    RetentionContext base = RetentionContext::FromConfig(m_Cfg);
    // Only this job gets the capture probe, because only the project clean-up waits for captures.
    base.captureRunning = &IsCaptureProgramRunning;
    const WorkerDatabase where {m_Cfg.m_strServerIP, m_strMainDatabase, m_Cfg.m_nDBPort};
    const int preserveDays = m_Cfg.m_nProjectPreserveDays;
    return tz::JobRunner::Instance().Start(QStringLiteral("project clean-up"),
                                           [base, where, preserveDays](tz::JobContext& job) {
        // What the lambda captured is const, while a pass changes counters and flags in its
        // context, so each run works on its own copy.
        RetentionContext ctx = WithToken(base, job.Token());
        return QVariant(RunProjectWorker(ctx, where, preserveDays));
    }, this);
}

tz::JobHandle CViriVedozaView::StartImageRetention(bool byYears)
{
    const RetentionContext base = RetentionContext::FromConfig(m_Cfg);
    const WorkerDatabase where {m_Cfg.m_strServerIP, m_strMainDatabase, m_Cfg.m_nDBPort};
    const QString iniPath = m_Cfg.m_strIniPath;
    const QString name = byYears ? QStringLiteral("image retention by years") : QStringLiteral("image retention by days");
    return tz::JobRunner::Instance().Start(name, [base, where, iniPath, byYears](tz::JobContext& job) {
        RetentionContext ctx = WithToken(base, job.Token());
        return QVariant(RunImageWorker(ctx, where, iniPath, byYears ? "deleteyear" : "deleteday", byYears));
    }, this);
}

tz::JobHandle CViriVedozaView::AutoDeleteImagesByDays()
{
    return StartImageRetention(false);
}

tz::JobHandle CViriVedozaView::AutoDeleteImagesByYears()
{
    return StartImageRetention(true);
}

bool CViriVedozaView::DeleteOldProjectsOnExit()
{
    // This context has no pause and no capture probe, and the exit flag keeps the pass from
    // needing them. The call blocks until all rows are done.
    RetentionContext ctx = RetentionContext::FromConfig(m_Cfg);
    return RunProjectCleanup(m_db, ctx, m_Cfg.m_nProjectPreserveDays, true);
}

void CViriVedozaView::StartRetentionWorkers()
{
    // The three jobs are started independently of each other, so both image retentions can run
    // side by side, each on its own connection. The project clean-up also requires store kind 1.
    if (IniInt(QStringLiteral("Project"), QStringLiteral("Delete"), 0) != 0 && m_Cfg.m_nStoreKind == 1)
        m_projectCleanupJob = AutoDeleteOldProjects();
    if (IniInt(QStringLiteral("SETTING"), QStringLiteral("deleteday"), 0) > 0)
        m_deleteByDaysJob = AutoDeleteImagesByDays();
    if (IniInt(QStringLiteral("SETTING"), QStringLiteral("deleteyear"), 0) > 0)
        m_deleteByYearsJob = AutoDeleteImagesByYears();
}
