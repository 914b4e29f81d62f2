/*
 * Saves the annotated images of the grid's selected panes, either as new files with rows of their
 * own or in place of their sources. SaveAnnotatedImage fills one SaveRun from the viewer, collects
 * the panes and hands them to SavePane, which works out paths and time in a PaneSave and then goes
 * to SaveCopy or ReplaceSource. The run carries the image number, the count of saved images and
 * the patient from pane to pane, and Finish uses them after the last one. A false from any step
 * ends the command, and panes saved before it stay saved.
 */
#include "AnnotatedSave.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "DicomWait.h"
#include "DataAccess.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImageExport.h"
#include "ImageFiles.h"
#include "ImageKit.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "UiClock.h"
#include "ViewerBrowser.h"
#include "ViewerMessages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Where the ".dcm" extension of the path's file name begins; -1 when the name has none.
qsizetype DcmExtensionAt(const QString& path)
{
    // Either separator may end the folder part; with neither, lastIndexOf gives -1 and the name
    // begins at 0. For "C:\a\b.dcm" the name begins at 5, its five characters exceed four, and the
    // result is 6. A name that is only ".dcm" gives -1, because nothing would stand before the
    // extension.
    const qsizetype nameAt = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    if (path.size() - nameAt > 4 && path.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
        return path.size() - 4;
    return -1;
}

void Log(const QString& text)
{
    WriteProgramLog(QStringLiteral("[annotated save] ") + text);
}

// One run of the command.
struct SaveRun {
    // The pointers are borrowed from the viewer for one command and are not deleted here. db and
    // browser can be null: without a database the number read counts as a failure, and without a
    // browser the list updates are left out.
    CImageViewWnd* grid = nullptr;
    CONFIG_INFO* cfg = nullptr;
    CDBConnection* db = nullptr;
    IViewerBrowser* browser = nullptr;
    QString ini;
    bool replace = false;   // [SETTING] AnnoSave
    int nextNumber = 0;     // 0 until the study's highest number was read
    // Raised only once a file and its row are both in place; at zero, Finish skips the patient
    // update and the closing message.
    int saved = 0;
    QString patientId;      // the patient of the saved images

    void Fail(const QString& text, const QString& caption) const { ::MessageBox(grid, text, caption, MB_OK); }
    void FailImage() const { Fail(GetMultiString(19, 5), GetMultiString(20, 3)); }
};

// What one pane's save works with.
struct PaneSave {
    CMedImage* image = nullptr;
    IMAGE_TABLE source;     // the loaded row of the image
    QString folder;         // the row's FILE_PATH in its stored form ("\" separators)
    QString sourcePath;
    // In SaveCopy this is the new image file; in ReplaceSource it is where the source waits while
    // its place is taken.
    QString copyPath;
    QString date, time, suffix;
};

// The study's next image number, read once per command and before any file is touched.
bool TakeNextNumber(SaveRun& run, const PaneSave& p)
{
    // A number above zero was read for an earlier pane. Copies count on from it in memory, so the
    // database is not asked again.
    if (run.nextNumber > 0)
        return true;
    // The UID in the loaded header goes first; the row's UID stands in when the header has none.
    QString studyUid = p.image->m_Info.StudyInstanceUID.trimmed();
    if (studyUid.isEmpty())
        studyUid = p.source.STUDY_UID;
    int highest = 0;
    QString error;
    // A missing database is treated like a failed read, so the command stops here while every
    // image file is still as it was.
    const int found = run.db ? ReadHighestImageNumOfStudy(*run.db, studyUid, &highest, &error) : DB_READ_ERROR;
    if (found == DB_READ_ERROR) {
        Log(QStringLiteral("highest image number of study %1: %2").arg(studyUid, error));
        run.Fail(GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return false;
    }
    // A highest number of 12 gives 13; a study without a numbered image starts at 1.
    run.nextNumber = found == DB_FOUND ? highest + 1 : 1;
    return true;
}

// AnnoSave 0: the annotated copy beside the source, its row, and the new image in the lists and the grid.
bool SaveCopy(SaveRun& run, const PaneSave& p)
{
    // Stays empty unless the setting is on and the study is found with a date of eight characters;
    // an empty memo does not stop the save.
    QString memo;
    if (GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("AnnoSaveDateOri"), 0, run.ini) != 0 && run.db) {
        QString date, time;
        if (ReadStudyDateTimeByFileName(*run.db, tz::store::FileNameOf(p.sourcePath), &date, &time) == DB_FOUND)
            memo = SourceDateText(date, time);
    }
    // The pane's current window width and center go into the call. After a failure, whatever was
    // written at the copy path is removed, so no file without a row stays behind.
    if (!p.image->CreateAnnotatedImage(run.nextNumber, p.date, p.time, p.suffix, p.copyPath, p.image->m_nWindowWidth,
                                       p.image->m_nWindowCenter)) {
        Log(QStringLiteral("annotated copy not written: ") + p.copyPath);
        RemoveStoredFile(p.copyPath);
        run.FailImage();
        return false;
    }

    // The row takes the file's own values, read back from it.
    CMedImage written;
    // With file type 1 the new file is read through a local copy in the temporary folder. If that
    // copy cannot be made, loadPath still names the stored file and the load is tried there.
    QString loadPath = p.copyPath;
    QString downloaded;
    if (run.cfg->m_nFileType == 1) {
        const QString tempDown = run.cfg->m_strTempDownPath.isEmpty()
                                     ? QDir(run.cfg->m_strAppPath).filePath(QStringLiteral("TempDown"))
                                     : run.cfg->m_strTempDownPath;
        QDir().mkpath(tempDown);
        downloaded = QDir(tempDown).filePath(tz::store::FileNameOf(p.copyPath));
        // QFile::copy does not overwrite, so a leftover of the same name would make it fail.
        RemoveStoredFile(downloaded);
        if (QFile::copy(p.copyPath, downloaded))
            loadPath = downloaded;
    }
    // A file that loads without a SOP instance UID counts as unreadable, since the row could not
    // identify it.
    const bool loaded = written.LoadImageFile(loadPath, p.folder) && !written.m_Info.SOPInstanceUID.isEmpty();
    RemoveStoredFile(downloaded);
    if (!loaded) {
        Log(QStringLiteral("annotated copy unreadable: ") + p.copyPath);
        RemoveStoredFile(p.copyPath);
        run.FailImage();
        return false;
    }

    // Identity, numbers and modality come from the written file, but patient and type codes come
    // from the source's row, so the new image is filed under the same patient and type. The study
    // date and time are those of this save; the source's own can appear only in the memo.
    IMAGE_TABLE row;
    const IMAGE_INFO& info = written.m_Info;
    row.SOPINSTANCE_UID = info.SOPInstanceUID;
    row.STUDY_UID = info.StudyInstanceUID;
    row.SERIES_UID = info.SeriesInstanceUID;
    row.PATIENT_ID = p.source.PATIENT_ID;
    row.SERIES_NUM = info.SeriesNumber.trimmed();
    row.IMAGE_NUM = info.InstanceNumber.trimmed();
    row.FILE_NAME = tz::store::FileNameOf(p.copyPath);
    row.FILE_PATH = p.folder;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = p.source.TYPE_CODE;
    row.TYPE_CODE_SUB = p.source.TYPE_CODE_SUB;
    row.STUDY_DATE = p.date;
    row.STUDY_TIME = p.time;
    row.MODALITY = info.Modality;
    row.EXAMNAME = info.StudyDescription;
    row.MEMO = memo;
    RowPixelSpacing(info.PixelSpacing, &row.PIXELSPACING_X, &row.PIXELSPACING_Y);
    QString error;
    // The file is removed only on NotDone. With any other failed result a row may exist that
    // points to it, so the file is kept.
    if (const RowWrite w = run.db ? InsertImageChecked(*run.db, row, &error) : RowWrite::NotDone; w != RowWrite::Done) {
        Log(QStringLiteral("row of %1 not inserted: %2").arg(row.FILE_NAME, error));
        if (w == RowWrite::NotDone)
            RemoveStoredFile(p.copyPath);
        run.Fail(GetMultiString(19, 130) + error, GetMultiString(20, 3));
        return false;
    }

    // The browser and the grid take the record as the database lists it, not the row built above.
    // A failed read ends the command, but the file and its row remain.
    std::vector<IMAGE_TABLE> listed;
    if (!ReadListedImagesByUid(*run.db, row.SOPINSTANCE_UID, &listed, &error)) {
        Log(QStringLiteral("new row %1 not read back: %2").arg(row.SOPINSTANCE_UID, error));
        run.Fail(GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return false;
    }
    // Without exactly one listed row there is no single record to show, so the list and the grid
    // stay as they are.
    if (listed.size() != 1)
        return true;
    const IMAGE_TABLE& added = listed.front();
    if (run.browser)
        run.browser->AddImageToList(added);
    run.grid->AddLoadRecord(added);
    run.grid->LoadImageRecord(added, false);
    ++run.nextNumber;
    ++run.saved;
    run.patientId = added.PATIENT_ID;
    return true;
}

// AnnoSave 1: the annotated image takes the source's place; the source waits at the copy path until the file and
// its row agree, and comes back on any failure.
bool ReplaceSource(SaveRun& run, const PaneSave& p)
{
    // Equal paths must stop here: the removal below would delete the source itself before it was
    // copied.
    if (!QFileInfo::exists(p.sourcePath) || p.copyPath == p.sourcePath) {
        Log(QStringLiteral("source missing: ") + p.sourcePath);
        run.FailImage();
        return false;
    }
    // A leftover file at the copy path would make QFile::copy fail.
    RemoveStoredFile(p.copyPath);
    if (!QFile::copy(p.sourcePath, p.copyPath)) {
        Log(QStringLiteral("source not copied to ") + p.copyPath);
        run.FailImage();
        return false;
    }
    // The source is removed only after its copy exists. When it cannot be removed it is still
    // intact, so just the copy is taken away.
    if (!RemoveStoredFile(p.sourcePath)) {
        Log(QStringLiteral("source not replaceable: ") + p.sourcePath);
        RemoveStoredFile(p.copyPath);
        run.FailImage();
        return false;
    }
    // Usable only while the source still waits at the copy path. The failed file is removed first
    // because QFile::copy does not overwrite, and the waiting copy goes only after the copy back
    // succeeded; otherwise it is the last one and its path is logged.
    const auto restore = [&p] {
        RemoveStoredFile(p.sourcePath);
        if (QFile::copy(p.copyPath, p.sourcePath))
            RemoveStoredFile(p.copyPath);
        else
            Log(QStringLiteral("source not restored; it is kept at ") + p.copyPath);
    };

    if (!p.image->CreateAnnotatedImage(run.nextNumber, p.date, p.time, p.suffix, p.sourcePath,
                                       p.image->m_nWindowWidth, p.image->m_nWindowCenter)) {
        Log(QStringLiteral("annotated image not written: ") + p.sourcePath);
        restore();
        run.FailImage();
        return false;
    }
    CMedImage written;
    // The new file must prove readable and carry an identity while the source can still be brought
    // back.
    if (!written.LoadImageFile(p.sourcePath, p.folder) || written.m_Info.SOPInstanceUID.isEmpty()) {
        Log(QStringLiteral("annotated image unreadable: ") + p.sourcePath);
        restore();
        run.FailImage();
        return false;
    }

    // The row names the identity the file now carries.
    const QString oldUid = p.source.SOPINSTANCE_UID;
    const QString newUid = written.m_Info.SOPInstanceUID;
    QString error;
    const int renamed = run.db ? RenameImageUid(*run.db, oldUid, newUid, &error) : DB_READ_ERROR;
    if (renamed == DB_READ_ERROR) {
        Log(QStringLiteral("row %1 not renamed to %2: %3").arg(oldUid, newUid, error));
        restore();
        run.Fail(GetMultiString(19, 130) + error, GetMultiString(20, 3));
        return false;
    }
    // File and row agree from here on. Nothing below calls restore, so the waiting copy may be
    // deleted; later trouble with pictures does not undo the save.
    ++run.saved;
    run.patientId = p.source.PATIENT_ID;
    RemoveStoredFile(p.copyPath);

    // The companion picture is made again from the replaced file.
    RemoveStoredFile(CompanionJpegPath(p.sourcePath));
    CMedImage companion;
    companion.SaveJpegCopyAndThumbnail(p.sourcePath, p.folder, false, QString());

    // The pane's image, the load list and the browser's list must all change to the new UID.
    // SavePane looks up the row with the image's path and UID, so a list left on the old one would
    // no longer match the pane.
    p.image->m_Info.SOPInstanceUID = newUid;
    for (IMAGE_TABLE& r : run.grid->m_LoadList)
        if (r.SOPINSTANCE_UID == oldUid)
            r.SOPINSTANCE_UID = newUid;
    if (run.browser)
        run.browser->RenameListedImageUid(oldUid, newUid);

    // The image's own strip entry shows the replaced picture, in every layout.
    written.m_strTypeCode = p.source.TYPE_CODE;
    written.m_strTypeCodeSub = p.source.TYPE_CODE_SUB;
    written.m_Info.StudyDate = p.image->m_Info.StudyDate;
    written.m_Info.StudyTime = p.image->m_Info.StudyTime;
    written.m_Info.SOPInstanceUID = newUid;
    // The hook that applies a thumbnail may be unset. Then, or when no thumbnail can be made, the
    // strip keeps its old picture and the save still counts as done.
    if (ik::ImageIsValid(written.m_hImage) && written.CreateThumbnail() && CMedImage::s_pfnApplyThumb) {
        CMedImage::s_pfnApplyThumb(p.image, written.m_ThumbData);
        if (run.browser)
            run.browser->RepaintThumbs();
    }
    return true;
}

// One selected pane; false ends the command (its message shown).
bool SavePane(SaveRun& run, CImageWnd* pane)
{
    PaneSave p;
    p.image = pane->Image();
    // An image without marks is saved only after a Yes. Any other answer skips this pane and
    // returns true, so the remaining panes still get their turn.
    if (p.image->GetAnnotationMarkCount() == 0 &&
        ::MessageBox(run.grid, GetMultiString(19, 4), QString(), MB_YESNO | MB_ICONQUESTION) != IDYES)
        return true;

    // The loaded row supplies the folder, patient and type codes, so an image without one cannot
    // be saved.
    const int at = FindLoadedRow(run.grid->m_LoadList, p.image->m_strFilePath, p.image->m_Info.SOPInstanceUID);
    if (at < 0) {
        Log(QStringLiteral("no loaded row for ") + p.image->m_strFilePath);
        run.Fail(GetMultiString(19, 131), GetMultiString(20, 3));
        return false;
    }
    p.source = run.grid->m_LoadList[size_t(at)];
    // Brings FILE_PATH to a folder relative to the image root. With the root "D:\Images",
    // "D:/Images/CT/A" becomes "D:\Images\CT\A", then "\CT\A" and at last "CT\A". A path that is
    // already relative only has its separators changed and leading ones removed.
    p.folder = p.source.FILE_PATH;
    p.folder.replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString root = run.cfg->MainImageRoot();
    const QString rootText = tz::ToWindowsPath(root);
    if (!rootText.isEmpty() && p.folder.startsWith(rootText, Qt::CaseInsensitive))
        p.folder = p.folder.mid(rootText.size());
    while (p.folder.startsWith(QLatin1Char('\\')))
        p.folder.remove(0, 1);
    // The folder comes from the row but the file name from the path the image was loaded from. An
    // empty result means there is no path to work on and ends the command.
    p.sourcePath = tz::store::StoredPath(root, p.folder, tz::store::FileNameOf(p.image->m_strFilePath));
    if (p.sourcePath.isEmpty()) {
        Log(QStringLiteral("no stored path for %1%2").arg(p.folder, p.source.FILE_NAME));
        run.FailImage();
        return false;
    }
    CreateFolderPath(tz::ToNativePath(root), p.folder);

    // The clock is read once, so date, copy name and UID suffix agree. At 09:05:07 the time is
    // "090507", the file name gets "_090507" and the suffix is ".90507".
    const QDateTime now = UiNow();
    p.date = now.toString(QStringLiteral("yyyyMMdd"));
    p.time = now.toString(QStringLiteral("HHmmss"));
    p.copyPath = AnnotatedCopyPath(p.sourcePath, p.time);
    p.suffix = AnnotatedUidSuffix(p.time);

    if (!TakeNextNumber(run, p))
        return false;
    return run.replace ? ReplaceSource(run, p) : SaveCopy(run, p);
}

// The closing steps after every pane; false when the migration state could not be written.
bool Finish(SaveRun& run)
{
    CImageViewWnd* grid = run.grid;
    // Added records can change the number of pages, so they are counted before the page is shown
    // again. A current page below 1 is raised to 1.
    if (grid->m_nViewMode != kModeOverview) {
        grid->UpdatePageCount();
        grid->ShowPage(std::max(1, grid->m_nCurPage), 0);
    }
    if (run.saved > 0 && !run.patientId.isEmpty() && run.db) {
        PATIENT_TABLE patient;
        QString error;
        const int found = ReadPatient(*run.db, run.patientId, &patient, &error);
        bool ok = found != DB_READ_ERROR;
        // Only state "F" is changed, to "P"; other states and a patient without a row are left
        // alone and are no failure. The browser's list follows only after the database took the
        // change.
        if (found == DB_FOUND && patient.MIGRATE_STATE == QLatin1String("F")) {
            ok = SetPatientMigrateState(*run.db, run.patientId, QStringLiteral("P"), &error);
            if (ok && run.browser)
                run.browser->SetListedPatientMigrateState(run.patientId, QStringLiteral("P"));
        }
        // Leaves before the marks are cleared, so they stay on the panes although the images are
        // already saved.
        if (!ok) {
            Log(QStringLiteral("migration state of %1: %2").arg(run.patientId, error));
            run.Fail(GetMultiString(19, 130) + error, GetMultiString(20, 22));
            return false;
        }
    }
    // Only after every pane was saved, so that each copy carries its marks.
    if (GetPrivateProfileInt(QStringLiteral("SAVE"), QStringLiteral("RemoveAnnotation"), 0, run.ini) != 0) {
        for (int i = 0; i < grid->m_nCols * grid->m_nRows; ++i) {
            // The grid was drawn again above, so each pane and its image are tested anew instead
            // of relying on the list taken at the start.
            CImageWnd* pane = grid->Pane(i);
            if (pane && pane->m_bActive && pane->Image()) {
                pane->ClearAnnotations();
                pane->update();
            }
        }
    }
    if (run.saved > 0) {
        // Started before the message box, which holds this function until it is answered.
        grid->SetTimer(1, 1000);
        ::MessageBox(grid, GetMultiString(20, 62), GetMultiString(20, 61), MB_OK);
    }
    return true;
}

} // namespace

// With the time "090507", "a\x.DCM" gives "a\x_090507.DCM" and "a\x.img" gives "a\x_090507.dcm".
QString AnnotatedCopyPath(const QString& sourcePath, const QString& timeText)
{
    const QString tag = QLatin1Char('_') + timeText;
    const qsizetype at = DcmExtensionAt(sourcePath);
    if (at >= 0)
        return sourcePath.left(at) + tag + sourcePath.mid(at);
    const qsizetype nameAt =
        std::max(sourcePath.lastIndexOf(QLatin1Char('/')), sourcePath.lastIndexOf(QLatin1Char('\\'))) + 1;
    // A dot counts only behind the first character of the file name. In "a.b\x" the last dot is at
    // 1 and the name begins at 4, so the whole path is the stem and the result is
    // "a.b\x_090507.dcm".
    const qsizetype dot = sourcePath.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > nameAt ? sourcePath.left(dot) : sourcePath;
    return stem + tag + QStringLiteral(".dcm");
}

QString CompanionJpegPath(const QString& sourcePath)
{
    // The extension is cut at its position, so a ".dcm" elsewhere in the path stays untouched.
    const qsizetype at = DcmExtensionAt(sourcePath);
    return at >= 0 ? sourcePath.left(at) + QStringLiteral(".jpg") : QString();
}

QString AnnotatedUidSuffix(const QString& timeText)
{
    QString digits = timeText.trimmed();
    // A UID component of several digits must not begin with zero, so "000905" becomes ".905". When
    // no digit is left, a single "0" keeps the component from being empty.
    qsizetype lead = 0;
    while (lead < digits.size() && digits.at(lead) == QLatin1Char('0'))
        ++lead;
    digits = digits.mid(lead);
    return QLatin1Char('.') + (digits.isEmpty() ? QStringLiteral("0") : digits);
}

QString SourceDateText(const QString& studyDate, const QString& studyTime)
{
    const QString date = studyDate.trimmed();
    if (date.size() != 8)
        return QString();
    // Cut to six characters and filled with zeros, so the parts below always exist: "093" becomes
    // "093000" and reads 09:30:00, and "101530.123" loses its fraction.
    const QString time = studyTime.trimmed().left(6).leftJustified(6, QLatin1Char('0'));
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(date.left(4), date.mid(4, 2), date.mid(6, 2), time.left(2), time.mid(2, 2), time.mid(4, 2));
}

void RowPixelSpacing(const QString& spacingText, QString* x, QString* y)
{
    // "0.2\0.3" gives "0.20000" and "0.30000", and "0.2" alone gives "0.20000" twice. An
    // unreadable or negative first value becomes 0, while such a second value takes the first.
    const QStringList parts = spacingText.split(QLatin1Char('\\'));
    bool ok = false;
    double row = parts.value(0).trimmed().toDouble(&ok);
    if (!ok || row < 0.0)
        row = 0.0;
    double column = row;
    if (parts.size() > 1) {
        column = parts.value(1).trimmed().toDouble(&ok);
        if (!ok || column < 0.0)
            column = row;
    }
    // Either target may be null and is then left out. The output has a decimal point whatever the
    // system's locale.
    if (x)
        *x = QString::asprintf("%0.5f", row);
    if (y)
        *y = QString::asprintf("%0.5f", column);
}

bool SaveAnnotatedImage(CImageViewWnd* viewer)
{
    if (!viewer)
        return false;
    SaveRun run;
    run.grid = viewer;
    run.cfg = viewer->Config();
    // Rights are checked before the settings, the database or any file is used.
    if (RefuseWithoutOutputRights(viewer, run.cfg))
        return false;
    run.db = viewer->Database();
    run.browser = viewer->Browser();
    run.ini = GetMainIniPath();
    run.replace = GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("AnnoSave"), 0, run.ini) != 0;

    // The panes are taken first: a saved copy joins the grid's arrays while the command runs.
    std::vector<CImageWnd*> panes;
    for (int i = 0; i < viewer->m_nCols * viewer->m_nRows; ++i)
        if (CImageWnd* pane = viewer->Pane(i); pane && pane->m_bActive && pane->Image())
            panes.push_back(pane);
    // The image is tested again because saving an earlier pane can load records into the grid in
    // between.
    for (CImageWnd* pane : panes)
        if (pane->Image() && !SavePane(run, pane))
            return false;
    return Finish(run);
}

// The result is dropped because a stop has already shown its message to the user.
void OnImageSave(CImageViewWnd* viewer)
{
    SaveAnnotatedImage(viewer);
}
