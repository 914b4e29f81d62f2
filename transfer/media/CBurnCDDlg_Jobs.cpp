// The media dialog's burn and copy: the presses, the two jobs, and the messages the burn sends back.
#include "CBurnCDDlg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CONFIG_INFO.h"
#include "ImageFiles.h"
#include "MessageBox.h"
#include "PatientMedia.h"
#include "Paths.h"
#include "RemovableDrives.h"
#include "ViewerKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>

namespace {

int g_lastTotal = 0;  // the sector count the write-progress bar was last set to, for the program run

// "needed / free MB", one decimal each.
QString SizeAgainstFree(std::uint64_t needed, std::uint64_t free)
{
    // Megabytes here are decimal, so 734,003,200 bytes needed against 700,000,000 free reads
    // "734.0 / 700.0 MB".
    return QString::asprintf("%.1f / %.1f MB", double(needed) / 1000000.0, double(free) / 1000000.0);
}

} // namespace

// ---- the link a job keeps to its dialog ----

LRESULT MEDIA_DIALOG_LINK::Send(UINT message, WPARAM wParam, LPARAM lParam) const
{
    // A link with no dialog, no flag or a cleared flag drops the message and answers 0, so a job
    // that outlives its dialog does not send to a window that has gone.
    if (!dialog || !alive || !*alive)
        return 0;
    // Callers put the address of a string on their own stack in lParam, so a handler may read it
    // only during the call and must not keep the pointer.
    return tz::SendMessage(dialog, message, wParam, lParam);
}

void MEDIA_DIALOG_LINK::Box(const QString& text) const
{
    if (dialog && alive && *alive)
        ::MessageBox(dialog, text);
}

// ---- requests ----

MEDIA_PACKAGE_REQUEST CBurnCDDlg::MakePackageRequest()
{
    // Everything a job needs is copied into the request by value on the GUI thread, so the worker
    // never has to read the list, the controls or the configuration. Without a configuration the
    // hospital name, file type and temporary folder keep their defaults.
    MEDIA_PACKAGE_REQUEST rq;
    const QString program = tz::ProgramFolder();
    rq.kitFolder = ViewerKitFolder(program);
    rq.implantFolder = tz::JoinPath(program, QStringLiteral("Implant"));
    if (m_pConfig) {
        rq.hospitalName = m_pConfig->m_strHospitalName;
        rq.fileType = m_pConfig->m_nFileType;
        rq.tempDown = m_pConfig->m_strTempDownPath;
    }
    for (int row = 0; row < RowCount(false); ++row) {
        MEDIA_ROW r;
        r.fileName = Text(false, row, kColFileName);
        r.filePath = Text(false, row, kColFilePath);
        r.storageNum = Text(false, row, kColStorage);
        r.patientId = Text(false, row, kColPatient);
        bool shareFailed = false;
        // The storage of each row is reached here, on the GUI thread, with its message when it cannot be.
        r.sourcePath = ResolveSource(r.storageNum, r.filePath, r.fileName, &shareFailed);
        // A row whose source came back empty is still added: WriteMediaPackage then reports it as
        // not written, instead of the image silently missing from the package.
        rq.rows.push_back(r);
    }
    return rq;
}

BURN_REQUEST CBurnCDDlg::MakeBurnRequest()
{
    // The controls are read once, at the press; what the user changes later does not reach a burn
    // that is already running.
    m_strVolumeLabel = m_editVolumeLabel->text();
    m_bEject = m_checkEject->isChecked();
    BURN_REQUEST rq;
    rq.package = MakePackageRequest();
    if (m_pConfig)
        rq.stagingFolder = tz::JoinPath(tz::ToNativePath(m_pConfig->m_strImagePath), QStringLiteral("TempDown/QMZTESK"));
    // Having no device chosen and having a device without a recorder behind it are kept apart,
    // because BurnThreadProc ends with a different message for each.
    rq.hasDevice = m_comboDevice->currentIndex() >= 0;
    if (CDiscRecorder* recorder = SelectedRecorder())
        rq.recorderId = recorder->GetUniqueId();
    rq.volumeLabel = m_strVolumeLabel;
    rq.closeMedia = m_bCloseMedia;
    return rq;
}

USB_COPY_REQUEST CBurnCDDlg::MakeCopyRequest()
{
    USB_COPY_REQUEST rq;
    rq.package = MakePackageRequest();
    rq.driveRoot = SelectedDriveRoot();
    return rq;
}

// ---- burn ----

bool CBurnCDDlg::IsCancelRequested()
{
    // The flag is set by a press on the GUI thread and polled by the worker between its steps, so
    // every access to it takes this lock.
    QMutexLocker lock(&m_cs);
    return m_bCancel;
}

void CBurnCDDlg::OnBnClickedBurn()
{
    // The burn button doubles as the cancel button. A second press only raises the flag and
    // returns; the job ends itself when it next polls the flag, and EndBurn then restores the
    // controls.
    if (m_bBurning) {
        QMutexLocker lock(&m_cs);
        m_bCancel = true;
        return;
    }
    if (m_bCopying)
        return;
    // The chart number names a folder of the package.
    if (!IsSafeComponent(m_patient.PATIENT_ID)) {
        ::MessageBox(this, GetMultiString(20, 113) + QLatin1Char('\n') + m_patient.PATIENT_ID,
                     QStringLiteral("CD Recording"));
        return;
    }
    // The request is built before the job starts because it reads widgets and may show a message
    // about a storage that cannot be reached.
    const BURN_REQUEST request = MakeBurnRequest();
    {
        // The flag keeps its value after a cancelled burn. It must be cleared before the job
        // starts, or the new burn would see the old cancel at its first check.
        QMutexLocker lock(&m_cs);
        m_bCancel = false;
    }
    m_bBurning = true;
    EnableForJob(false);
    // The link carries the dialog's alive flag along with its pointer, which lets the worker's
    // messages be dropped once that flag is cleared.
    const MEDIA_DIALOG_LINK link{this, m_alive};
    // The hook is copied to a local so that the worker calls its own copy and does not read the
    // member from another thread.
    const auto started = m_fnOnJobStarted;
    m_job = tz::JobRunner::Instance().Start(
        QStringLiteral("media-burn"),
        [link, request, started](tz::JobContext& job) {
            if (started)
                started();
            BurnThreadProc(link, request, job);
            return QVariant();
        },
        this, [this](const QVariant&) { EndBurn(); });
    // An invalid handle means that no job was started, so the busy flag and the disabled controls
    // are taken back here.
    if (!m_job.IsValid())
        EndBurn();
}

void CBurnCDDlg::EndBurn()
{
    m_job = tz::JobHandle();
    m_bBurning = false;
    EnableForJob(true);
}

// Runs on the job's thread in a fixed order: stage the package, open the recorder, take exclusive
// access, build the image, check its size, write. It reaches the dialog through the link's
// messages, through posted calls and by polling the cancel flag. Once exclusive access is held,
// each way out must release it, or the drive stays locked to this program.
void BurnThreadProc(const MEDIA_DIALOG_LINK& link, const BURN_REQUEST& request, tz::JobContext& job)
{
    const auto status = [&](const QString& text) { link.Send(WM_BURN_STATUS, 0, LPARAM(&text)); };
    const auto finished = [&](HRESULT hr, const QString& text) {
        link.Send(WM_BURN_FINISHED, WPARAM(std::uint32_t(hr)), LPARAM(&text));
    };
    CBurnCDDlg* dialog = link.dialog;

    // The package, all of it, before anything goes to the disc.
    status(QStringLiteral("Please wait"));
    QStringList notWritten;
    // The whole staging folder goes onto the disc, so a file left from an earlier package would be
    // burnt with this patient's images. If anything cannot be removed, the job stops and names the
    // folder.
    bool staged = RemoveStagingFolder(request.stagingFolder);
    if (!staged)
        notWritten << request.stagingFolder;
    if (staged) {
        MEDIA_PACKAGE_CALLBACKS calls;
        calls.imageWritten = [&job, dialog](const MEDIA_ROW& row) {
            // The call is posted because the worker must not touch the dialog's data itself. The
            // name is copied into it, since the row is only a reference and the call may run after
            // this function has moved on.
            job.Post([dialog, name = row.fileName] { dialog->AddXmlEntry(name); });
        };
        calls.cancelled = [dialog] { return dialog->IsCancelRequested(); };
        staged = WriteMediaPackage(request.package, request.stagingFolder, true, calls, &notWritten);
    }
    if (!staged) {
        // WriteMediaPackage returns false for a cancel as well as for a failure, so the flag
        // decides which one to report. A cancel shows no box.
        if (dialog->IsCancelRequested()) {
            finished(S_OK, QStringLiteral("User Canceled!"));
            return;
        }
        const QString text = GetMultiString(20, 111) + QLatin1Char('\n') + notWritten.join(QLatin1Char('\n'));
        link.Box(text);
        // S_OK does not mean that a disc was written: OnBurnFinished shows the text only for a
        // success code, so this is what brings the reason to the status line.
        finished(S_OK, text);
        return;
    }

    if (!request.hasDevice) {
        finished(S_OK, QStringLiteral("Error: No Device Selected"));
        return;
    }
    if (request.recorderId.isEmpty()) {
        finished(S_OK, QStringLiteral("Error: No Data for selected device"));
        return;
    }
    // Last look at the cancel flag before the recorder is opened and claimed.
    if (dialog->IsCancelRequested()) {
        finished(S_OK, QStringLiteral("User Canceled!"));
        return;
    }
    status(QStringLiteral("Initializing Disc Recorder..."));
    CDiscRecorder recorder;
    if (!recorder.Initialize(request.recorderId)) {
        const QString text = QStringLiteral("Failed to initialize recorder - Unique ID:%1").arg(request.recorderId);
        link.Box(text);
        // The recorder's own code is passed on only if it is a failure code. Otherwise E_FAIL
        // stands in, so a failed start is never reported with a success code.
        finished(FAILED(recorder.GetHresult()) ? recorder.GetHresult() : E_FAIL, text);
        return;
    }
    if (!recorder.AcquireExclusiveAccess(QStringLiteral("BurnCD"))) {
        const QString text = QStringLiteral("Failed: %1 is exclusive owner").arg(recorder.GetExclusiveAccessOwner());
        link.Box(text);
        finished(FAILED(recorder.GetHresult()) ? recorder.GetHresult() : E_DISC_EXCLUSIVE, text);
        return;
    }
    CDiscFormatData format;
    if (!format.Initialize(&recorder, QStringLiteral("BurnCD"))) {
        // Its text goes to the status line and a box: the user learns why nothing was written.
        const QString text = format.GetErrorMessage();
        link.Box(text);
        finished(S_OK, text);
        recorder.ReleaseExclusiveAccess();
        return;
    }
    int mediaType = IMAPI_MEDIA_TYPE_UNKNOWN;
    IDiscFormat2Data* data = format.GetInterface();
    // An unreadable medium type does not end the job. After the box, the image is built with the
    // defaults for an unknown type.
    if (!data || FAILED(data->get_CurrentPhysicalMediaType(&mediaType))) {
        link.Box(QStringLiteral("get_CurrentPhysicalMediaType fail"));
        mediaType = IMAPI_MEDIA_TYPE_UNKNOWN;
    }
    std::shared_ptr<DiscImageStream> stream;
    std::uint64_t imageBytes = 0;
    // CreateMediaFileSystem has already sent the finished message with its reason, so only the box
    // and the release of the recorder are left to do here.
    if (!CreateMediaFileSystem(link, request, mediaType, &stream, &imageBytes)) {
        link.Box(QStringLiteral("CreateMediaFileSystem fail"));
        recorder.ReleaseExclusiveAccess();
        return;
    }
    // A package the medium cannot hold is refused before the write starts.
    std::int64_t freeSectors = 0;
    // When the free sector count cannot be read, the size check is skipped and the write is tried.
    const bool freeKnown = data && SUCCEEDED(data->get_FreeSectorsOnMedia(&freeSectors));
    // A data sector holds 2048 bytes, and a negative count is taken as 0 before the unsigned
    // conversion. For example, 300,000 free sectors are 614,400,000 bytes, so an image of
    // 700,000,000 bytes is refused with "700.0 / 614.4 MB".
    const std::uint64_t freeBytes = std::uint64_t(std::max<std::int64_t>(0, freeSectors)) * 2048ULL;
    if (freeKnown && imageBytes > freeBytes) {
        const QString text = GetMultiString(20, 112) + QLatin1Char('\n') + SizeAgainstFree(imageBytes, freeBytes);
        // The image is let go before the box opens, so this function does not hold it while the
        // box waits for the user.
        stream.reset();
        link.Box(text);
        finished(S_OK, text);
        recorder.ReleaseExclusiveAccess();
        return;
    }
    format.SetForceMediaToBeClosed(request.closeMedia);
    const bool burnt = format.Burn(dialog, stream);
    if (!burnt)
        link.Box(QStringLiteral("Burning failed"));
    // The stream and the recorder are given up before the success box, so the drive is not held
    // until the user closes it.
    stream.reset();
    recorder.ReleaseExclusiveAccess();
    if (burnt)
        link.Box(QStringLiteral("Burn completed successfully!"));
}

// Builds the disc image from the staging folder and hands it back through *stream. Each return of
// false has already sent WM_BURN_FINISHED with its reason, so the caller must not send another.
// The caller also keeps ownership of the recorder and has to release it.
bool CreateMediaFileSystem(const MEDIA_DIALOG_LINK& link, const BURN_REQUEST& request, int mediaType,
                           std::shared_ptr<DiscImageStream>* stream, std::uint64_t* imageBytes)
{
    const auto finished = [&](HRESULT hr, const QString& text) {
        link.Send(WM_BURN_FINISHED, WPARAM(std::uint32_t(hr)), LPARAM(&text));
    };
    CFileSystemImage image;
    const QString creating = QStringLiteral("Creating File System...");
    link.Send(WM_BURN_STATUS, 0, LPARAM(&creating));
    // A failure in one of these three settings only shows a box and the build goes on; a failure
    // to add the tree or to create the result ends it.
    if (FAILED(image.put_FileSystemsToCreate(FsiFileSystemISO9660 | FsiFileSystemJoliet)))
        link.Box(QStringLiteral("file system create fail"));
    if (FAILED(image.put_VolumeName(request.volumeLabel)))
        link.Box(QStringLiteral("put VolumeName fail"));
    if (FAILED(image.ChooseImageDefaultsForMediaType(mediaType)))
        link.Box(QStringLiteral("ChooseImageDefaultsForMediaType fail"));
    {
        const CDirObject folder(request.stagingFolder);
        const HRESULT hr = image.AddTree(folder.GetPath(), true);
        if (FAILED(hr)) {
            finished(hr, QStringLiteral("Failed IFsiDirectoryItem->AddTree(%1)!").arg(folder.GetName()));
            return false;
        }
    }
    // Creating the result image is the last long step here, so a cancel pressed while the tree was
    // being added is honoured before it starts.
    if (link.dialog->IsCancelRequested()) {
        finished(S_OK, QStringLiteral("User Canceled!"));
        return false;
    }
    const HRESULT hr = image.CreateResultImage(stream);
    // A success code without a stream also counts as a failure and is reported as E_FAIL, because
    // the caller passes the stream straight to the write.
    if (FAILED(hr) || !*stream) {
        finished(FAILED(hr) ? hr : E_FAIL, QStringLiteral("Failed IFileSystemImage->CreateResultImage!"));
        return false;
    }
    // The size is known only once the result image exists; a caller that does not need it may pass
    // null.
    if (imageBytes)
        *imageBytes = image.ResultSize();
    return true;
}

// Turns each write action into a status text and answers 1 to go on, or 0 once a cancel has been
// requested. This answer is how a press on the button reaches a write in progress.
LRESULT CBurnCDDlg::OnBurnUpdate(int action, const BURN_PROGRESS* progress)
{
    // The hook is given every action, including those the switch below ignores.
    if (m_fnOnBurnUpdate)
        m_fnOnBurnUpdate(action);
    switch (action) {
    case IMAPI_FORMAT2_DATA_WRITE_ACTION_VALIDATING_MEDIA:
        m_staticStatus->setText(QStringLiteral("Validating current media..."));
        break;
    case IMAPI_FORMAT2_DATA_WRITE_ACTION_FORMATTING_MEDIA:
        m_staticStatus->setText(QStringLiteral("Formatting media..."));
        break;
    case IMAPI_FORMAT2_DATA_WRITE_ACTION_INITIALIZING_HARDWARE:
        m_staticStatus->setText(QStringLiteral("Initializing hardware..."));
        break;
    case IMAPI_FORMAT2_DATA_WRITE_ACTION_CALIBRATING_POWER:
        m_staticStatus->setText(QStringLiteral("Optimizing laser intensity..."));
        break;
    case IMAPI_FORMAT2_DATA_WRITE_ACTION_WRITING_DATA:
        if (progress) {
            m_staticEstimated->setText(BurnTimeText(progress->totalTime));
            m_staticTimeLeft->setText(BurnTimeText(progress->remainingTime));
            // Both sizes must be non-zero, as the total is the divisor. 1,572,864 of 2,097,152
            // bytes in use shows "Buffer: 75%".
            if (progress->usedSystemBuffer != 0 && progress->totalSystemBuffer != 0) {
                m_progressBuffer->setRange(0, progress->totalSystemBuffer);
                m_progressBuffer->setValue(progress->usedSystemBuffer);
                // The product is formed in 64 bits: times 100, a 32-bit int would overflow above
                // 21,474,836.
                m_staticBuffer->setText(QStringLiteral("Buffer: %1%").arg(
                    int(std::int64_t(progress->usedSystemBuffer) * 100 / progress->totalSystemBuffer)));
            } else {
                m_staticBuffer->setText(QStringLiteral("Buffer Empty"));
                m_progressBuffer->setValue(0);
            }
            const int total = progress->sectorCount;
            // Progress is counted from the first sector of this write, not of the disc. With a
            // start of 1,000, a last written sector of 151,000 and a count of 300,000, written is
            // 150,000 and the text is "Progress: 50%".
            const int written = progress->lastWrittenLba - progress->startLba;
            // A new dialog's bar starts at its own range even when the count is the one of the last burn.
            if (total != 0 && (total != g_lastTotal || m_progressBurn->maximum() != total)) {
                m_progressBurn->setRange(0, total);
                g_lastTotal = total;
            }
            m_progressBurn->setValue(written);
            // Without a total there is nothing to divide by, and before the first sector is
            // written the plain word is shown without a percentage.
            if (total != 0 && written != 0)
                m_staticStatus->setText(
                    QStringLiteral("Progress: %1%").arg(int(std::int64_t(written) * 100 / total)));
            else
                m_staticStatus->setText(QStringLiteral("Progress"));
        }
        break;
    case IMAPI_FORMAT2_DATA_WRITE_ACTION_FINALIZATION:
        m_staticStatus->setText(QStringLiteral("Finalizing writing..."));
        break;
    case IMAPI_FORMAT2_DATA_WRITE_ACTION_COMPLETED:
        m_staticStatus->setText(QStringLiteral("Completed!"));
        break;
    default:
        break;
    }
    return IsCancelRequested() ? 0 : 1;
}

LRESULT CBurnCDDlg::OnBurnStatus(const QString* text)
{
    if (text)
        m_staticStatus->setText(*text);
    return 0;
}

LRESULT CBurnCDDlg::OnBurnFinished(HRESULT hr, const QString* text)
{
    // A failure code leaves the status line as it was. With a success code the given text is
    // shown, which covers cancels and refusals too; only a null text falls back to the success
    // message.
    if (SUCCEEDED(hr))
        m_staticStatus->setText(text ? *text : QStringLiteral("Burn completed successfully!"));
    return 0;
}

// ---- USB copy ----

void CBurnCDDlg::OnBnClickedCopy()
{
    // Unlike the burn button, a press during a job does not cancel; it is ignored.
    if (IsBusy())
        return;
    const QString root = SelectedDriveRoot();
    // The drive is tested at the press, so a root that is not removable is never written to.
    if (root.isEmpty() || !IsRemovableDrive(root))
        return;
    if (!IsSafeComponent(m_patient.PATIENT_ID)) {
        ::MessageBox(this, GetMultiString(20, 113) + QLatin1Char('\n') + m_patient.PATIENT_ID,
                     QStringLiteral("CD Recording"));
        return;
    }
    const USB_COPY_REQUEST request = MakeCopyRequest();
    const int n = int(request.package.rows.size());
    m_bCopying = true;
    EnableForJob(false);
    // One step for each row and one for each of the three implant parts: 10 rows give a range of 0
    // to 13. A change to ImplantParts has to be matched here.
    m_progressBurn->setRange(0, n + 3);
    m_progressBurn->setValue(0);
    m_staticStatus->setText(QStringLiteral("Please wait"));
    const MEDIA_DIALOG_LINK link{this, m_alive};
    const auto started = m_fnOnJobStarted;
    m_job = tz::JobRunner::Instance().Start(
        QStringLiteral("media-usb-copy"),
        [link, request, started](tz::JobContext& job) {
            if (started)
                started();
            return QVariant::fromValue(std::make_shared<USB_COPY_RESULT>(UsbCopyThreadProc(link, request, job)));
        },
        this,
        [this](const QVariant& v) {
            // A missing result is reported as if the whole package folder had not been written; an
            // empty list would make EndCopy say "Complete".
            const auto out = v.value<std::shared_ptr<USB_COPY_RESULT>>();
            EndCopy(out ? out->notWritten : QStringList{QStringLiteral("QMZTESK")}, out ? out->refused : QString());
        },
        [this](int value, const QString& text) {
            m_progressBurn->setValue(value);
            // The implant steps send an empty text, which moves the bar and keeps the current
            // status.
            if (!text.isEmpty())
                m_staticStatus->setText(text);
        });
    if (!m_job.IsValid())
        EndCopy({QStringLiteral("QMZTESK")}, QString());
}

USB_COPY_RESULT UsbCopyThreadProc(const MEDIA_DIALOG_LINK& link, const USB_COPY_REQUEST& request, tz::JobContext& job)
{
    USB_COPY_RESULT result;
    // What is copied as it is must fit into the drive's free space before anything is written.
    std::uint64_t total = 0, free = 0;
    // The total leaves out the JPEGs, so it is a lower bound: passing the check does not promise
    // that everything fits. A file that fails later is listed in notWritten.
    const std::uint64_t needed = MediaPackageFileBytes(request.package);
    // If the drive's space cannot be read, the check is skipped and the copy is tried.
    if (GetDriveSpace(request.driveRoot, &total, &free) && needed > free) {
        result.refused = request.driveRoot + QLatin1Char('\n') + SizeAgainstFree(needed, free);
        return result;
    }
    CBurnCDDlg* dialog = link.dialog;
    MEDIA_PACKAGE_CALLBACKS calls;
    calls.imageWritten = [&job, dialog](const MEDIA_ROW& row) {
        job.Post([dialog, name = row.fileName] { dialog->AddXmlEntry(name); });
    };
    calls.progress = [&job](int step, const QString& text) { job.Progress(step, text); };
    // The copy polls the job's own cancel state, not the flag that the burn button sets.
    calls.cancelled = [&job] { return job.IsCancelled(); };
    // With stopAtFailure false, one bad file does not keep the others off the drive. The return
    // value is not needed, since notWritten already names what failed.
    WriteMediaPackage(request.package, tz::JoinPath(request.driveRoot, QStringLiteral("QMZTESK")), false, calls,
                      &result.notWritten);
    return result;
}

void CBurnCDDlg::EndCopy(const QStringList& notWritten, const QString& refused)
{
    m_job = tz::JobHandle();
    // The flag and the controls are restored before the box opens. A refusal takes precedence over
    // the list, as it means that nothing was copied.
    m_bCopying = false;
    EnableForJob(true);
    QString text;
    if (!refused.isEmpty())
        text = GetMultiString(20, 112) + QLatin1Char('\n') + refused;
    else if (!notWritten.isEmpty())
        text = GetMultiString(20, 114) + QLatin1Char('\n') + notWritten.join(QLatin1Char('\n'));
    else
        text = QStringLiteral("Complete");
    m_staticStatus->setText(text);
    ::MessageBox(this, text);
}

// ---- the program's service ----

namespace {

class MediaService final : public IPatientMedia {
public:
    void RunBurnDialog(QWidget*, CDBConnection* db, CONFIG_INFO* config, const QString& patientId,
                       const QString& patientName, const QString& volumeLabel,
                       const QString& preselectedPath) override
    {
        CBurnCDDlg dialog;
        dialog.SetPatientID(patientId);
        dialog.SetPatientName(patientName);
        // The given label is appended to what the new dialog already holds in this field, not put
        // in its place.
        dialog.m_strVolumeLabel += volumeLabel;
        dialog.m_strPreselectedPath = preselectedPath;
        dialog.m_pConfig = config;
        dialog.m_pDBConn = db;
        // The fields above must be set before this call, which runs the dialog; the local object
        // is destroyed when the call returns.
        dialog.DoModal();
    }
};

// SetPatientMedia is handed the address of this object, so it has static storage and lasts as long
// as the program.
MediaService g_service;

} // namespace

void InstallPatientMedia()
{
    SetPatientMedia(&g_service);
}
