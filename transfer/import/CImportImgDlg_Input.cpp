// The import dialog's load and input buttons: files chosen into the list, a CT series copied into the store, and
// the run that registers the new rows. The file work runs as a job; boxes and the audit stay on the GUI thread.
#include "CImportImgDlg.h"

#include "AppConfig.h"
#include "AuditLog.h"
#include "CDBConnection.h"
#include "CLoadingDlg.h"
#include "CONFIG_INFO.h"
#include "CtSeriesCopy.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImportRun.h"
#include "ImportUids.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "Paths.h"
#include "SysUtil.h"
#include "WaitCursor.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace {

// The function-local static is built on first use. It starts as an empty function, which
// ChooseImportFiles takes as the sign to open the real dialog.
ImportFileChooser& Chooser()
{
    static ImportFileChooser chooser;
    return chooser;
}

// Qt's filter form of "Text (patterns)" entries.
QString QtFilter(const QString& filter)
{
    // Labels and patterns alternate between the bars; skipping empty parts drops the closing bars.
    // "Dicom File (dcm)|*.dcm|" gives two parts and becomes "Dicom File (dcm) (*.dcm)".
    QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList out;
    // Goes pair by pair; a last label without patterns is left out.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        // Qt separates the patterns of one entry by spaces, not semicolons.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return out.join(QStringLiteral(";;"));
}

} // namespace

void SetImportFileChooser(ImportFileChooser chooser) { Chooser() = std::move(chooser); }

QStringList ChooseImportFiles(QWidget* parent, const QString& filter)
{
    // A replacement chooser gets the filter in its bar-separated form; only Qt's dialog needs the
    // converted one.
    if (Chooser())
        return Chooser()(parent, filter);
    return QFileDialog::getOpenFileNames(parent, QString(), QString(), QtFilter(filter));
}

QString ImportFileFilter(bool ct3d)
{
    if (ct3d)
        return QStringLiteral("Dicom File (dcm)|*.dcm|");
    return QStringLiteral("Image File (bmp,jpg,tif,gif)|*.bmp;*.jpg;*.tif;*.gif|Dicom File (dcm)|*.dcm|"
                          "3D-Face File (trd)|*.trd|STL File (stl)|*.stl|All File (*.*)|*.*||");
}

void CImportImgDlg::SetControlsEnabled(bool enabled)
{
    // The combos and the patient field are not in this list, so a caller that wants them off
    // during a run must do it itself. Controls not built yet are skipped.
    for (QWidget* w : {static_cast<QWidget*>(m_listImport), static_cast<QWidget*>(m_btnLoad),
                       static_cast<QWidget*>(m_btnInput), static_cast<QWidget*>(m_btnDelete),
                       static_cast<QWidget*>(m_btnClose), static_cast<QWidget*>(m_radio2D),
                       static_cast<QWidget*>(m_radio3D)})
        if (w)
            w->setEnabled(enabled);
}

// Starts the job and then spins a local event loop until the finish callback quits it, so the
// caller reads like plain sequential code while the window keeps painting. m_bBusy is set for the
// whole wait, which is what makes OnDeleteImages refuse a second run.
QVariant CImportImgDlg::RunWorkWaiting(const QString& name, std::function<QVariant(tz::JobContext&)> work,
                                       std::function<void(int)> onProgress)
{
    QEventLoop loop;
    QVariant result;
    bool finished = false;
    m_bBusy = true;
    const bool inputWasEnabled = m_btnInput->isEnabled();
    // Disabling the focused control takes its focus away, so it is remembered for afterwards. The
    // guarded pointer turns null if the widget is destroyed while the loop runs.
    QPointer<QWidget> focus = QApplication::focusWidget();
    SetControlsEnabled(false);
    // The finish callback captures this function's locals by reference, which holds only because
    // the function does not return before the callback has run or when no job was started.
    tz::JobHandle job = tz::JobRunner::Instance().Start(
        name, std::move(work), this,
        [&](const QVariant& r) {
            result = r;
            finished = true;
            loop.quit();
        },
        [onProgress](int value, const QString&) {
            if (onProgress)
                onProgress(value);
        });
    // Quitting a loop that is not running has no effect, so a job already finished must not enter
    // exec, or the wait would not end. With an invalid handle there is nothing to wait for and the
    // result stays an invalid QVariant.
    if (job.IsValid() && !finished)
        loop.exec();
    SetControlsEnabled(true);
    // SetControlsEnabled has just switched everything on; the input button gets back the state it
    // had before the run.
    m_btnInput->setEnabled(inputWasEnabled);
    if (focus)
        focus->setFocus();
    m_bBusy = false;
    return result;
}

QString CImportImgDlg::CheckedStoreRoot()
{
    // Checks run in a fixed order, each with its own box: configured store root, then a patient
    // id, then an id that is usable. Callers only need to test the returned root for being empty.
    const QString root = m_pConfig ? tz::ToNativePath(m_pConfig->MainImageRoot()) : QString();
    if (!m_pConfig || m_pConfig->MainImageRoot().trimmed().isEmpty() || root.isEmpty()) {
        ::MessageBox(this, GetMultiString(19, 17), GetMultiString(19, 18));
        return QString();
    }
    if (m_patient.PATIENT_ID.isEmpty()) {
        ::MessageBox(this, GetMultiString(19, 19), GetMultiString(19, 20));
        return QString();
    }
    // The id becomes a folder name below the store root in LoadCtSeries, so an unusable one is
    // refused before a path is built from it.
    if (!IsUsablePatientId(m_patient.PATIENT_ID)) {
        ::MessageBox(this, GetMultiString(19, 39) + m_patient.PATIENT_ID, GetMultiString(19, 20));
        return QString();
    }
    return root;
}

int CImportImgDlg::NextRowNumber() const
{
    const int rows = RowCount();
    if (rows == 0)
        return 1;
    // With a last row "7" the next number is 8. With four rows and a last row "F" the conversion
    // fails and the row count gives 5.
    bool ok = false;
    const int last = Text(rows - 1, kColNumber).toInt(&ok);
    // A row marked "F" carries no number any more.
    return ok ? last + 1 : rows + 1;
}

int CImportImgDlg::AddLoadedFileRow(const QString& path)
{
    const QFileInfo fi(path);
    QStringList texts;
    // One empty text for each column first, so that the assignments by column index below are
    // within the list.
    for (int c = 0; c < kColumns; ++c)
        texts << QString();
    texts[kColNumber] = QString::number(NextRowNumber());
    texts[kColFolder] = fi.absolutePath();
    texts[kColFileName] = fi.fileName();
    // Code "00" with the name "Unknown" stands until the user picks a type; InputImages asks
    // before it goes on with a selected row of that name.
    texts[kColTypeCode] = QStringLiteral("00");
    texts[kColTypeName] = QStringLiteral("Unknown");
    texts[kColTypeCodeSub] = QStringLiteral("00");
    texts[kColTypeIndex] = QStringLiteral("0");
    texts[kColState] = QStringLiteral("NEW");
    texts[kColOrigin] = QStringLiteral("NEW");
    const int row = AppendRow(texts);
    QTreeWidgetItem* item = m_listImport->topLevelItem(row);
    item->setSelected(true);
    // The Select flag adds to the selection instead of replacing it, so after several files are
    // loaded all of their rows are selected and can be given a type together.
    m_listImport->setCurrentItem(item, 0, QItemSelectionModel::Select);
    return row;
}

// Refills both combos for rows that are still to be typed: main types other than 01 and 02, then
// the sub-types of "00", with the first entry of each chosen.
void CImportImgDlg::PrepareTypeCombosForNewRows()
{
    m_comboType->setEnabled(true);
    m_comboSubType->setEnabled(true);
    ClearComboBox(m_comboType);
    ClearComboBox(m_comboSubType);
    for (size_t i = 0; i < m_arrImageTypes.size(); ++i) {
        // Only records with sub-code "00" are main types. The record's index in m_arrImageTypes
        // goes along with the entry, because the combo's positions differ from it once types are
        // left out.
        const IMAGE_TYPE& t = m_arrImageTypes[i];
        if (t.TYPE_CODE != QLatin1String("01") && t.TYPE_CODE != QLatin1String("02") &&
            t.TYPE_CODE_SUB == QLatin1String("00"))
            AddType(m_comboType, int(i), t.TYPE_NAME);
    }
    // Takes out the first entry with this prefix and stops there, as removing an item shifts those
    // after it.
    for (int i = 0; i < m_comboType->count(); ++i) {
        if (m_comboType->itemText(i).startsWith(QLatin1String("CT_PROJECT"), Qt::CaseInsensitive)) {
            m_comboType->removeItem(i);
            break;
        }
    }
    m_comboType->setCurrentIndex(m_comboType->count() ? 0 : -1);
    FillSubTypes(QStringLiteral("00"));
    m_comboSubType->setCurrentIndex(m_comboSubType->count() ? 0 : -1);
    // A single sub-type leaves nothing to choose, so the combo is then off.
    m_comboSubType->setEnabled(m_comboSubType->count() > 1);
}

void CImportImgDlg::LoadImportFiles()
{
    // One stamp serves the whole load; its first eight characters are the date used for the
    // folder, so both agree even if midnight passes while the file dialog is open.
    const QString stamp = NextImportStamp();
    const QString date = stamp.left(8);
    // The selected main type decides both the filter offered and the path taken: CT_3D goes to
    // LoadCtSeries, which copies and registers at once, while other files only become rows.
    const bool ct3d = m_comboType->currentText() == QLatin1String("CT_3D");
    const QStringList chosen = ChooseImportFiles(this, ImportFileFilter(ct3d));
    if (chosen.isEmpty())
        return;
    CWaitCursor wait;
    if (ct3d) {
        LoadCtSeries(chosen, stamp, date);
        return;
    }

    m_listImport->clearSelection();
    m_listImport->viewport()->update();
    // Every chosen DICOM file is checked: one of another patient is enough for the question.
    bool otherPatient = false;
    for (const QString& path : chosen) {
        if (!QFileInfo(path).suffix().contains(QLatin1String("dcm"), Qt::CaseInsensitive))
            continue;
        CT_SERIES_REFERENCE ref;
        QStringList failed;
        // Each file is read on its own, so the patient id compared is that file's. An unreadable
        // file is reported but does not stop the load; its row is added below like the others.
        if (!ReadCtReference({path}, &ref, &failed))
            ::MessageBox(this, GetMultiString(20, 71) + QStringLiteral(":\n") + QFileInfo(path).fileName());
        else if (ref.patientId != m_patient.PATIENT_ID)
            otherPatient = true;
    }
    if (otherPatient) {
        ImportCT3Dwarning warning(this);
        if (warning.DoModal() == ImportCT3Dwarning::IDC_CANCEL)
            return;
    }
    for (const QString& path : chosen)
        AddLoadedFileRow(path);
    PrepareTypeCombosForNewRows();
}

// Copies the series into the patient's store folder as a job, adds one row standing for all its
// slices, and runs InputImages to register it. Before the copy it may ask about a differing
// patient id; a copy that writes nothing is cleaned up and adds no row.
void CImportImgDlg::LoadCtSeries(const QStringList& chosen, const QString& stamp, const QString& date,
                                 const QString& timeFolder)
{
    const QString root = CheckedStoreRoot();
    if (root.isEmpty())
        return;
    // The same place in two forms: rel, relative to the store and with backslashes, goes into the
    // row; folder, below the root, is where the files are written. Patient P1 on 20240131 with
    // time folder 101500 gives rel "P1\20240131\CT3D\101500\".
    QString rel = m_patient.PATIENT_ID + QLatin1Char('\\') + date + QStringLiteral("\\CT3D\\");
    QString folder = tz::JoinPath(root, m_patient.PATIENT_ID + QLatin1Char('/') + date + QStringLiteral("/CT3D"));
    if (!timeFolder.isEmpty()) {
        rel += timeFolder + QLatin1Char('\\');
        folder += QLatin1Char('/') + timeFolder;
    }
    // The copy works on the folder of the first chosen file, not on the chosen list, which only
    // supplies the reference values.
    const QString sourceFolder = QFileInfo(chosen.first()).absolutePath();

    CT_SERIES_REFERENCE ref;
    QStringList failed;
    const bool anyRead = ReadCtReference(chosen, &ref, &failed);
    for (const QString& name : failed)
        ::MessageBox(this, GetMultiString(19, 23) + QFileInfo(name).fileName(), QStringLiteral("File Error"));
    // With no file read there is no series to copy.
    if (!anyRead)
        return;
    const int total = CountDicomEntries(sourceFolder);
    m_strImportStamp = stamp;
    m_strCT3DFolder = folder + QLatin1Char('/');

    bool otherPatient = false;
    if (ref.patientId != m_patient.PATIENT_ID) {
        ImportCT3Dwarning warning(this);
        const int answer = warning.DoModal();
        if (answer == ImportCT3Dwarning::IDC_CANCEL) {
            // The stamp is the prefix of this load's files, so files in the folder from other
            // loads stay.
            DeleteFilesByPrefix(m_strCT3DFolder, stamp);
            return;
        }
        // Closing the question without a button is not consent either: nothing is copied.
        if (answer != ImportCT3Dwarning::IDC_OVERWRITE)
            return;
        otherPatient = true;
    }

    CT_COPY_REQUEST request;
    request.sourceFolder = sourceFolder;
    request.studyUid = ref.studyUid;
    request.destFolder = folder;
    request.stamp = stamp;
    request.patientId = m_patient.PATIENT_ID;
    request.patientName = m_patient.PATIENT_NAME;
    request.otherPatient = otherPatient;
    CDBConnection* db = m_pDB;
    // Without a connection no slice counts as already stored.
    request.alreadyStored = [db](const QString& sop) { return db && CountImagesWithUid(*db, sop) > 0; };
    request.newStudyUid = [stamp] { return NewImportStudyUid(stamp); };

    CLoadingDlg* loading = LoadingDlg();
    if (loading) {
        // The copy cannot be cancelled half-way.
        if (auto* cancel = loading->findChild<QPushButton*>(QStringLiteral("2")))
            cancel->hide();
        loading->m_bCancel = 0;
        loading->show();
        // The range is 16 bits wide. Without the limit 70000 entries would wrap round to 4464.
        loading->SetProgressRange(quint16(std::min(total, 65535)));
        loading->SetProgressPos(0);
        loading->repaint();
    }
    // The job returns a single QVariant, so count, unsaved names and error travel as a list and
    // are read back by position; the order in the lambda and below must match. The request is
    // captured by value, so the job has its own copy.
    const QVariant v = RunWorkWaiting(
        QStringLiteral("import CT copy"),
        [request](tz::JobContext& job) -> QVariant {
            const CT_COPY_RESULT r = CopyCtSeries(request, [&job](int examined) { job.Progress(examined); });
            return QVariant::fromValue(QVariantList{r.written, r.notSaved, r.error});
        },
        [loading](int examined) {
            if (loading)
                loading->SetProgressPos(examined);
        });
    if (loading)
        loading->hide();
    const QVariantList out = v.toList();
    // value() gives an empty variant for a missing position, so a run without a result counts as
    // nothing written and takes the clean-up path below.
    const int written = out.value(0).toInt();
    const QStringList notSaved = out.value(1).toStringList();
    const QString error = out.value(2).toString();
    if (!error.isEmpty())
        ::MessageBox(this, error, QStringLiteral("File Error"));
    if (!notSaved.isEmpty())
        ::MessageBox(this, GetMultiString(19, 38) + notSaved.join(QLatin1Char('\n')), QStringLiteral("File Error"));
    if (written <= 0) {
        DeleteFilesByPrefix(m_strCT3DFolder, stamp);
        return;
    }

    QStringList texts;
    for (int c = 0; c < kColumns; ++c)
        texts << QString();
    texts[kColNumber] = QString::number(NextRowNumber());
    texts[kColFolder] = rel;
    // For a CT row the file name column holds the stamp, not a real file name, and the image
    // number column holds the count of slices written.
    texts[kColFileName] = stamp;
    texts[kColTypeCode] = QStringLiteral("01");
    texts[kColTypeName] = QStringLiteral("CT_3D");
    texts[kColTypeCodeSub] = QStringLiteral("00");
    texts[kColTypeIndex] = QStringLiteral("0");
    texts[kColState] = QStringLiteral("NEW");
    texts[kColImageNum] = QString::number(written);
    texts[kColOrigin] = QStringLiteral("NEW");
    AppendRow(texts);
    // Registers straight away, and handles every row in the list, not just this one; files loaded
    // earlier and still waiting go through the same run.
    InputImages();
}

void CImportImgDlg::ImportCT3DFolder()
{
    // Nothing handed over by the view is the normal case of a dialog opened without files.
    if (!m_pPendingDicomFiles || m_pPendingDicomFiles->isEmpty())
        return;
    // A copy of its own, so the boxes and the job below do not depend on the view's list staying
    // unchanged.
    const QStringList chosen = *m_pPendingDicomFiles;
    const QString stamp = NextImportStamp();
    const QString date = stamp.left(8);
    CT_SERIES_REFERENCE first;
    // Only the first file decides which way is taken. If it cannot be read, the files are added as
    // plain rows like any other kind.
    const bool loaded = ReadCtReference({chosen.first()}, &first, nullptr);
    // The time gives this series a folder of its own, apart from other series of the same patient
    // and day.
    const QString timeFolder = QTime::currentTime().toString(QStringLiteral("hhmmss"));
    CWaitCursor wait;
    // Exactly "CT": a series is copied as a whole only for that modality.
    if (loaded && first.modality == QLatin1String("CT")) {
        LoadCtSeries(chosen, stamp, date, timeFolder);
        return;
    }
    m_listImport->clearSelection();
    m_listImport->viewport()->update();
    for (const QString& path : chosen)
        AddLoadedFileRow(path);
    PrepareTypeCombosForNewRows();
}

// Collects the configuration and the whole list into a setup, lets the registration job work on
// that copy, and has the job's sink bring texts and records back to the dialog. LoadCtSeries ends
// here as well as the button.
void CImportImgDlg::InputImages()
{
    const QString root = CheckedStoreRoot();
    if (root.isEmpty())
        return;
    // Only selected rows are looked at, and the question comes once, at the first one still
    // "Unknown"; answering no ends the run before anything is stored.
    for (int row : SelectedRows()) {
        if (Text(row, kColTypeName) != QLatin1String("Unknown"))
            continue;
        if (::MessageBox(this, GetMultiString(19, 21), GetMultiString(19, 22), MB_YESNO) == IDNO)
            return;
        break;
    }
    if (!m_pDB)
        return;
    CWaitCursor wait;

    IMPORT_RUN_SETUP setup;
    setup.patient = m_patient;
    setup.storeRoot = root;
    setup.tempDown = tz::ToNativePath(m_pConfig->m_strTempDownPath);
    setup.programFolder = tz::ProgramFolder();
    setup.fileType = m_pConfig->m_nFileType;
    setup.hospitalName = m_pConfig->m_strHospitalName;
    setup.deviceMode = m_pConfig->m_strMode;
    setup.compress = m_pConfig->m_bCompress != 0;
    setup.iPro = m_pConfig->m_bIPro != 0;
    setup.drPad = m_pConfig->m_bDrPad != 0;
    setup.mainIniPath = GetMainIniPath();
    setup.logPath = m_strLogPath;
    setup.types = m_arrImageTypes;
    // All rows are sent, selected or not. Each carries its index, by which the sink later writes
    // back, so rows must not be added or removed during the run; the disabled list and the busy
    // flag see to that.
    for (int row = 0; row < RowCount(); ++row) {
        IMPORT_ROW r;
        r.row = row;
        r.number = Text(row, kColNumber);
        r.typeCode = Text(row, kColTypeCode);
        // A chosen file's folder may be written the Windows way; a CT row's is relative to the store.
        r.folder = r.typeCode == QLatin1String("01") ? Text(row, kColFolder) : tz::ToNativePath(Text(row, kColFolder));
        r.fileName = Text(row, kColFileName);
        r.typeName = Text(row, kColTypeName);
        r.typeCodeSub = Text(row, kColTypeCodeSub);
        r.typeIndex = Text(row, kColTypeIndex);
        r.sopUid = Text(row, kColSopInstanceUid);
        r.state = Text(row, kColState);
        r.imageNum = Text(row, kColImageNum);
        setup.rows.push_back(r);
    }

    // The dialog waits for the job, so it outlives every call the job makes to it.
    CImportImgDlg* self = this;
    CDBConnection* db = m_pDB;
    const QVariant v = RunWorkWaiting(QStringLiteral("import registration"), [self, db, setup](tz::JobContext& job) {
        IMPORT_RUN_SINK sink;
        sink.message = [self](const QString& text, const QString& caption) {
            ::MessageBox(self, text, caption);
        };
        // The list and m_arrImageRecords belong to the GUI thread, so their changes are posted
        // there. The posted lambdas hold copies, because they may run after the job's own
        // variables are gone.
        sink.setRow = [&job, self](int row, const std::vector<std::pair<int, QString>>& columns) {
            job.Post([self, row, columns] {
                for (const auto& [column, text] : columns)
                    self->SetText(row, column, text);
            });
        };
        sink.addRecord = [&job, self](const IMAGE_TABLE& record) {
            job.Post([self, record] { self->m_arrImageRecords.push_back(record); });
        };
        const IMPORT_RUN_RESULT r = RunImportRegistration(*db, setup, sink);
        // Completed comes first and changed second, as they are read back below; a run without a
        // result reads as false for both.
        return QVariant::fromValue(QVariantList{r.completed, r.changed});
    });
    const QVariantList out = v.toList();
    const bool completed = out.value(0).toBool();
    // Rows stored before a run ended early are there all the same: the panel is refreshed for them.
    if (out.value(1).toBool()) {
        // The patient counts as matched only after a run that both finished and changed something.
        if (completed)
            m_patient.PATIENT_MATCH = QStringLiteral("Y");
        m_bImagesChanged = true;
    }
    // A run that ended on a refused row recorded no import.
    if (completed)
        WriteAuditLog(*m_pDB, QStringLiteral("영상 가져오기"), 17, m_patient.PATIENT_ID, AuditIdleTextImport());
}
