// "Save and Exit": the reviewed images become a capture folder of the 2D import (raw or engine JPEG files and a
// CaptureInfo.ini), announced on the channel; the dialog closes once the import has marked the folder "success".
#include "AppConfig.h"
#include "BitmapFilters.h"
#include "CTwainImageManagement.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "Planaris2D.h"
#include "ToothChart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPointer>
#include <QThread>

namespace {

// The index is padded to at least four digits, so record 3 becomes Intra_oral_0003.raw. The
// capture and the unprocessed folder use the same name for the same record.
QString RawName(const QString& folder, int n)
{
    return QStringLiteral("%1/Intra_oral_%2.raw").arg(folder).arg(n, 4, 10, QLatin1Char('0'));
}

QString JpegName(const QString& folder, int n)
{
    return QStringLiteral("%1/Intra_oral_%2.jpg").arg(folder).arg(n, 4, 10, QLatin1Char('0'));
}

// Width x height samples, little-endian, rows top-down, no header.
bool WriteRaw(const QString& path, const QImage& gray)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    for (int y = 0; y < gray.height(); ++y) {
        // The cast reads the scan line as 16-bit samples, so the image must be in a 16-bit gray
        // format.
        const auto* row = reinterpret_cast<const uint16_t*>(gray.constScanLine(y));
        // Just width x 2 bytes of a row are written: QImage aligns its scan lines to 4 bytes, so a
        // row of 3 samples takes 8 bytes in memory but 6 in the file.
        QByteArray bytes(gray.width() * 2, Qt::Uninitialized);
        for (int x = 0; x < gray.width(); ++x) {
            // Low byte first, whatever the host's byte order: 0x1234 is stored as 34 12.
            bytes[2 * x] = char(row[x] & 0xFF);
            bytes[2 * x + 1] = char(row[x] >> 8);
        }
        if (f.write(bytes) != bytes.size())
            return false;
    }
    // QFile buffers what is written, so an error may show only at the flush; its result is part of
    // the answer.
    return f.flush();
}

// A chart number names the capture folder: it must stay one folder name.
bool UsableInFolderName(const QString& chart)
{
    return !chart.isEmpty() && chart != QLatin1String(".") && chart != QLatin1String("..") &&
           !chart.contains(QLatin1Char('/')) && !chart.contains(QLatin1Char('\\'));
}

} // namespace

// Checks that the records are positioned, writes the folders, the ini and the images, looks for
// the expected files and then starts the wait for the import. Each early return clears m_nSaving
// so that the button works again; after a complete save it stays 1 until the job of
// StartCheckSaveImage clears it.
void CTwainImageManagement::OnBnClickedButtonSave()
{
    if (m_nSaving)
        return;
    WriteLog(QStringLiteral("Twain : OnBnClickedButtonSave"));
    m_nSaving = 1;
    for (const auto& record : m_Records) {
        // With m_nFdiUi set a record needs at least one tooth, otherwise a group index of 0 or
        // more. WriteCaptureInfo relies on this when it derives the position.
        const bool unpositioned = m_nFdiUi ? record->m_Teeth.isEmpty() : record->m_nGroup < 0;
        if (!unpositioned)
            continue;
        MessageBox(this,
                   GetLanguageIndex(GetMainIniPath()) == 6 ? QStringLiteral("請選擇牙位")
                                                          : QStringLiteral("Unpositioned image has been found!"),
                   QString(), MB_OK);
        // The selection moves to the last list item, whichever record lacks its position. For an
        // empty list item(-1) is null and nothing is selected.
        if (QListWidgetItem* last = m_pList->item(m_pList->count() - 1))
            m_pList->setCurrentItem(last, QItemSelectionModel::ClearAndSelect);
        WriteLog(QStringLiteral("Twain : SAVE - Unpositioned image has been found!"));
        m_nSaving = 0;
        return;
    }
    // Without records nothing is written, but the clean-up and the wait below still run;
    // m_strSlicePath then keeps its value from an earlier save.
    if (!m_Records.empty()) {
        if (!UsableInFolderName(m_strChartNo)) {
            WriteLog(QStringLiteral("Twain : SAVE - the chart number cannot name a capture folder"));
            MessageBox(this, QStringLiteral("[RAW File] creation failed"), QString(), MB_OK);
            m_nSaving = 0;
            return;
        }
        // The time is taken once so that both folder names and Capture_Time agree: 14:07:09 ends
        // the stamp as _140709 and the ini value as 140709].
        m_CaptureTime = QDateTime::currentDateTime();
        const QString stamp = m_CaptureTime.toString(QStringLiteral("yyyyMMdd_HHmmss"));
        const QString folder = tz::ToNativePath(m_strSaveFolder);
        // The three texts are put in by one arg call, so a chart number that holds "%3" is not
        // expanded again.
        const QString unprocessed = QStringLiteral("%1/proj/%2[%3]").arg(folder, m_strChartNo, stamp);
        const QString capture = QStringLiteral("%1/slice/%2[%3]").arg(folder, m_strChartNo, stamp);
        // StartCheckSaveImage builds the path of the "success" file from this member, so it has to
        // be set before the wait starts.
        m_strSlicePath = capture;
        QDir().mkpath(unprocessed);
        QDir().mkpath(capture);
        WriteCaptureInfo(capture);
        WriteLog(QStringLiteral("Twain : SAVE ORI_PATH: "));
        WriteLog(unprocessed);
        WriteLog(QStringLiteral("Twain : SAVE REC_PATH: "));
        WriteLog(capture);
        WriteLog(QStringLiteral("image count : %1").arg(m_Records.size()));
        SaveCapturedImages(capture, unprocessed);
        // Blocks the calling thread for ten watch steps before the files are looked for; a step of
        // 20 ms gives 200 ms.
        QThread::msleep(unsigned(s_nCheckStepMs) * 10);
        bool complete = true;
        // SaveCapturedImages returns nothing, so a failed image is noticed here by its missing
        // file; the contents are not checked. Raw mode needs the file in both folders, which means
        // that a record without m_pSecond ends the save here. The loop stops at the first gap.
        for (int n = 0; n < int(m_Records.size()) && complete; ++n) {
            if (IsEngineMode())
                complete = QFileInfo(JpegName(capture, n)).isFile();
            else
                complete = QFileInfo(RawName(capture, n)).isFile() && QFileInfo(RawName(unprocessed, n)).isFile();
        }
        if (!complete) {
            MessageBox(this, QStringLiteral("[RAW File] creation failed"), QString(), MB_OK);
            m_nSaving = 0;
            return;
        }
        WriteLog(QStringLiteral("Twain : SAVE - 9"));
    }
    // What an earlier sensor acquisition left behind.
    const QString leftover = tz::ToNativePath(QStringLiteral("C:\\ZOR\\IORawImage\\VOR500IR"));
    if (QFileInfo(leftover).isDir())
        DeleteFolderByPattern(leftover);
    WriteLog(QStringLiteral("Twain : SAVE - End"));
    StartCheckSaveImage();
}

// Each write stands before "&& ok", so the remaining keys are still written after one has failed,
// and the result is true only if every write succeeded.
bool CTwainImageManagement::WriteCaptureInfo(const QString& captureFolder)
{
    const QString ini = captureFolder + QStringLiteral("/CaptureInfo.ini");
    const QString patient = QStringLiteral("Patient Info");
    bool ok = WritePrivateProfileString(patient, QStringLiteral("Capture_Time"),
                                        m_CaptureTime.toString(QStringLiteral("[yyyyMMddHHmmss]")), ini);
    ok = WritePrivateProfileString(patient, QStringLiteral("ChartNo"), IniValueText(m_strChartNo), ini) && ok;
    ok = WritePrivateProfileString(patient, QStringLiteral("Name"), IniValueText(m_strName), ini) && ok;
    ok = WritePrivateProfileString(patient, QStringLiteral("Sex"), IniValueText(m_strSex), ini) && ok;
    ok = WritePrivateProfileString(patient, QStringLiteral("Age"), IniValueText(m_strAge), ini) && ok;
    ok = WritePrivateProfileString(patient, QStringLiteral("ImageCount"), QString::number(m_Records.size()), ini) && ok;
    for (size_t n = 0; n < m_Records.size(); ++n) {
        const BitmapEx& record = *m_Records[n];
        // The section number is the record index in two digits, so the first image is "Image Info
        // = 00" and matches file number 0000.
        const QString section = QStringLiteral("Image Info = %1").arg(int(n), 2, 10, QLatin1Char('0'));
        // Both branches give a number from 1 up: teeth 5 and 3 have 3 as the lowest, which lies in
        // group 2 and is written as "02"; without m_nFdiUi, m_nGroup 0 is written as "01".
        const int position = m_nFdiUi ? ToothGroupOfTooth(LowestTooth(record.m_Teeth)) : record.m_nGroup + 1;
        // An odd rotation state swaps the sides, and the ini must describe the image as saved: a
        // record of 1200 x 1600 with state 1 is entered as Width 1600 and Height 1200.
        const bool turned = record.m_nRotation % 2 != 0;
        ok = WritePrivateProfileString(section, QStringLiteral("Position"),
                                       QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0')), ini) && ok;
        ok = WritePrivateProfileString(section, QStringLiteral("Width"),
                                       QString::number(turned ? record.height() : record.width()), ini) && ok;
        ok = WritePrivateProfileString(section, QStringLiteral("Height"),
                                       QString::number(turned ? record.width() : record.height()), ini) && ok;
        ok = WritePrivateProfileString(section, QStringLiteral("SpacingX"), IniValueText(m_strSpacing), ini) && ok;
        ok = WritePrivateProfileString(section, QStringLiteral("SpacingY"), IniValueText(m_strSpacing), ini) && ok;
        if (m_nFdiUi)
            ok = WritePrivateProfileString(section, QStringLiteral("StudyName"), TeethStudyName(record.m_Teeth), ini) &&
                 ok;
    }
    return ok;
}

// Writes one file set per record, numbered by its index. A failure is logged or shown and the loop
// goes on with the next record; the caller finds the gap afterwards.
void CTwainImageManagement::SaveCapturedImages(const QString& captureFolder, const QString& unprocessedFolder)
{
    for (int n = 0; n < int(m_Records.size()); ++n) {
        const BitmapEx& record = *m_Records[size_t(n)];
        if (!IsEngineMode()) {
            // The orientation and tone settings are applied to a clone, so the record keeps its
            // pixels and a repeated save does not apply them twice. Without a clone no file is
            // written.
            std::unique_ptr<QImage> processed = CloneBitmapPixels(record);
            if (processed) {
                RotateFlipByState(*processed, record.m_nHFlip, record.m_nVFlip, record.m_nRotation);
                AdjustBrightness8(*processed, record.m_nBrightness);
                AdjustContrast8(*processed, record.m_nContrast);
                AdjustGamma8(*processed, record.m_nGamma);
                if (!WriteRaw(RawName(captureFolder, n), *processed))
                    WriteLog(QStringLiteral("Twain : SAVE - cannot write ") + RawName(captureFolder, n));
            }
            // The second image goes out as it is, without orientation, brightness, contrast or
            // gamma.
            if (record.m_pSecond && !WriteRaw(RawName(unprocessedFolder, n), *record.m_pSecond))
                WriteLog(QStringLiteral("Twain : SAVE - cannot write ") + RawName(unprocessedFolder, n));
            continue;
        }
        // Engine mode starts again from the record's source file, found under the same index. The
        // load must come before the settings and the orientation, because one processor handle
        // serves all records in turn.
        if (n >= m_FilePaths.size() || !LoadFileIntoProcessor(m_FilePaths[n]))
            continue;
        ApplyProcessorSettings();
        ApplyEngineOrientation(m_pEngine.get(), m_hProcessor, record.m_nHFlip, record.m_nVFlip, record.m_nRotation);
        const QString target = JpegName(captureFolder, n);
        const bool loaded = m_pEngine && m_pEngine->IsLoaded() && m_hProcessor;
        bool saved = loaded && m_pEngine->m_dll.ImageProcessor2DSaveImage(m_hProcessor, target.toUtf8().constData()) != 0;
        // When the engine cannot write to the capture folder directly, it writes to Temp and Qt
        // moves the file over.
        if (!saved && loaded) {
            // The fall-back file lives in the program's own Temp folder, whatever the current folder is.
            const QString fallback = JpegName(tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Temp")), n);
            QDir().mkpath(QFileInfo(fallback).absolutePath());
            if (m_pEngine->m_dll.ImageProcessor2DSaveImage(m_hProcessor, fallback.toUtf8().constData()) != 0) {
                // QFile::rename and QFile::copy do not overwrite an existing file, so whatever the
                // failed attempt left at the target has to go first.
                QFile::remove(target);
                saved = QFile::rename(fallback, target) || (QFile::copy(fallback, target) && QFile::remove(fallback));
            }
        }
        if (!saved)
            MessageBox(this, QStringLiteral("Failed to get & save the processed image from the image processor!"));
    }
}

// Polls for the marker file and repeats the announcement; returns 1 once the marker is seen, 0 on
// cancel or time-out. The loop sleeps at most 302 times (i from 0 to 301), so a step of 100 ms
// gives up after about 30 seconds.
int CTwainImageManagement::CheckSaveImageLoop(const QString& successFile, const std::function<void()>& send,
                                              const tz::CancelToken& token, int stepMs)
{
    send();
    bool confirmed = false;
    for (int i = 0;; ++i) {
        if (!successFile.isEmpty() && QFileInfo::exists(successFile)) {
            confirmed = true;
            break;
        }
        if (!token.SleepFor(stepMs))
            return 0;
        // Sends again after the first sleep and then at i = 100, 200 and 300, five sends in all
        // with the one before the loop. Repeating helps with a receiver that drops the text while
        // busy, as DispatchIpcText does.
        if (i % 100 == 0)
            send();
        if (i > 300)
            break;
    }
    // The marker is removed after a time-out too, so that a later wait on the same folder cannot
    // take an old one for its own. With an empty path there is nothing to remove.
    if (!successFile.isEmpty())
        QFile::remove(successFile);
    return confirmed ? 1 : 0;
}

void CTwainImageManagement::StartCheckSaveImage()
{
    // Without any save yet there is no folder to watch: the wait then runs out (never "/success" at the root).
    const QString success = m_strSlicePath.isEmpty() ? QString() : m_strSlicePath + QStringLiteral("/success");
    // The values the job needs are copied here, before it starts, so the worker does not read the
    // dialog's members.
    const QString log = m_strLogPath;
    const int language = GetLanguageIndex(GetMainIniPath());
    const int step = s_nCheckStepMs;
    QPointer<CTwainImageManagement> self(this);
    // The wait touches nothing of the dialog: the sends, the close and the flag reach it as posted calls, which
    // are dropped once it is gone.
    m_checkJob = tz::JobRunner::Instance().Start(
        QStringLiteral("CheckSaveImage"),
        [success, log, language, step, self](tz::JobContext& job) -> QVariant {
            WriteLogFile(QStringLiteral("Twain : CheckSaveImage Start"), 2, log);
            const int result = CheckSaveImageLoop(
                success,
                [&job, self] {
                    job.Post([self] {
                        if (self)
                            self->SendMultiIntraMessage();
                    });
                },
                job.Token(), step);
            // A cancelled wait is not a failed save: nothing is logged or posted.
            if (job.IsCancelled())
                return 0;
            // After a time-out the dialog stays open and only the flag is cleared, so the user can
            // save again; that save makes a folder with a new time stamp.
            if (result == 0) {
                WriteLogFile(language == 0 ? QStringLiteral("영상 저장에 실패하였습니다. 다시 저장 버튼을 선택해 주십시오!")
                                           : QStringLiteral("Failed to save the image. Please select 'Save' button again."),
                             2, log);
                job.Post([self] {
                    if (self)
                        self->m_nSaving = 0;
                });
                return 0;
            }
            WriteLogFile(QStringLiteral("Twain : CheckSaveImage End-1"), 2, log);
            job.Post([self] {
                if (self)
                    self->close();
            });
            WriteLogFile(QStringLiteral("Twain : CheckSaveImage End-2"), 2, log);
            // A call of its own with its own test of self, since the dialog may be gone after the
            // close.
            job.Post([self] {
                if (self)
                    self->m_nSaving = 0;
            });
            return 1;
        },
        this);
}
