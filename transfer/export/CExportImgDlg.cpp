// The export dialog's frame, look-up, preview and folder choice, and the start and end of an export run.
#include "CExportImgDlg.h"

#include "AppConfig.h"
#include "AuditLog.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CLoadingDlg.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CViriVedozaView.h"
#include "DataAccess.h"
#include "DialogLayout.h"
#include "ExportNaming.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "ListViewLook.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "Registry.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimerEvent>

namespace {

const QColor kBackground(219, 224, 209);

// Created on first use and shared by all dialogs. It starts as an empty function, which
// OnBrowseFolder takes as the signal to open Qt's own folder dialog.
ExportFolderChooser& FolderChooser()
{
    static ExportFolderChooser chooser;
    return chooser;
}

// A bare drive root (the old default "C:\") maps to a hidden folder below the program folder, which nobody chose:
// such a value, or none, starts in the user's documents (their home when there are none).
QString ProfileFolder()
{
    // Trimming serves the tests only; the stored text goes back as it was read. "C:", "C:\" and
    // "D:/" match the drive pattern and are passed over, while "C:\Export" does not match and is
    // returned.
    const QString stored = tz::GetProfileString(QStringLiteral("Folder"), QStringLiteral("Export"));
    static const QRegularExpression driveRoot(QStringLiteral("^[A-Za-z]:[\\\\/]?$"));
    if (!stored.trimmed().isEmpty() && !driveRoot.match(stored.trimmed()).hasMatch())
        return stored;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// "x.stl" -> "x.jpg": the picture kept beside an OTHER file; only the suffix changes.
QString PictureBeside(const QString& path, const QString& ext)
{
    // The comparison is case-sensitive. A path that does not end in the given extension, or an
    // empty extension, comes back unchanged.
    if (ext.isEmpty() || !path.endsWith(QLatin1Char('.') + ext))
        return path;
    // The dot is not counted in ext, so it survives: for "a/x.stl" and "stl", 7 - 3 leaves "a/x."
    // and "jpg" is appended.
    return path.left(path.size() - ext.size()) + QStringLiteral("jpg");
}

}  // namespace

// Holds for every export dialog from then on; an empty function brings back Qt's folder dialog.
void SetExportFolderChooser(ExportFolderChooser chooser)
{
    FolderChooser() = std::move(chooser);
}

// Only the controls are built here, with fixed texts. Whatever needs the connection, the
// configuration or the preset patient waits for OnInitDialog, because the caller sets those
// members after construction.
CExportImgDlg::CExportImgDlg() : QDialog(nullptr), m_image(std::make_unique<CMedImage>())
{
    setObjectName(QStringLiteral("188"));
    setWindowTitle(QStringLiteral("이미지 내보내기"));
    // A tool window without a close box: the close button ends the dialog.
    setWindowFlags(Qt::Dialog | Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    BuildControls();
}

CExportImgDlg::~CExportImgDlg()
{
    // A run still going (the program is ending) stops before its next row; its reports to the dialog are dropped.
    if (m_job.IsValid()) {
        // Cancelling comes first so that the wait, limited to 10000, has a run to wait for that
        // has already been asked to stop.
        m_job.Cancel();
        m_job.Wait(10000);
    }
    // As a child widget the preview would otherwise be deleted by the base class, after m_image
    // has been destroyed. Deleting it here means the image it may be showing outlives it. The
    // extension label is its child and goes with it.
    delete m_preview;
    m_preview = nullptr;
}

// Creates the controls and connects them, without reading any data. Positions are given in dialog
// units and converted by DlgUnits, and the dialog's size is fixed.
void CExportImgDlg::BuildControls()
{
    setFixedSize(DlgUnits(0, 0, 477, 303).size());
    m_listImages = MakeControl<CExportList>(this, IDC_LIST_IMAGES, DlgUnits(7, 7, 252, 293));
    m_listImages->SetUpReportView([this] { PreviewSelectedRow(); }, this);

    m_staticPreview = MakeControl<QFrame>(this, IDC_PREVIEW_FRAME, DlgUnits(266, 7, 204, 179));
    m_staticPreview->setFrameShape(QFrame::Box);
    auto* lower = MakeControl<QFrame>(this, 0, DlgUnits(266, 186, 204, 114));
    lower->setFrameShape(QFrame::Box);

    m_editPatientInfo = MakeControl<QLineEdit>(this, IDC_EDIT_PATIENT_INFO, DlgUnits(275, 197, 188, 12));
    m_editPatientInfo->setReadOnly(true);
    m_editPatientInfo->setAlignment(Qt::AlignCenter);
    m_staticCt = MakeControl<QLabel>(this, IDC_STATIC_CT, DlgUnits(433, 198, 37, 12));
    m_staticCt->setAlignment(Qt::AlignCenter);
    m_staticCt->hide();
    // The bar and the counter lie over the patient field, at the same 275, 197. So only one side
    // may be visible: ctBegin hides the field and shows these two, and EndRun always turns it
    // back.
    m_progressCt = MakeControl<QProgressBar>(this, IDC_PROGRESS_CT, DlgUnits(275, 197, 155, 13));
    m_progressCt->setTextVisible(false);
    m_progressCt->hide();

    m_staticId = MakeControl<QLabel>(this, IDC_STATIC_ID, DlgUnits(277, 220, 40, 8));
    m_staticId->setText(QStringLiteral("수진자 ID"));
    m_editPatientId = MakeControl<QLineEdit>(this, IDC_EDIT_PATIENT_ID, DlgUnits(318, 218, 59, 12));
    m_editPatientId->setAlignment(Qt::AlignCenter);
    m_btnSelectPatient = MakeControl<QPushButton>(this, IDC_BTN_SELECT_PATIENT, DlgUnits(380, 217, 83, 14));
    m_btnSelectPatient->setText(QStringLiteral("수진자 선택"));
    m_staticFolder = MakeControl<QLabel>(this, IDC_STATIC_FOLDER, DlgUnits(277, 236, 40, 8));
    m_staticFolder->setText(QStringLiteral("저장 위치"));
    m_editFolder = MakeControl<QLineEdit>(this, IDC_EDIT_FOLDER, DlgUnits(318, 235, 111, 12));
    m_btnBrowse = MakeControl<QPushButton>(this, IDC_BTN_BROWSE, DlgUnits(432, 234, 31, 14));
    m_btnBrowse->setText(QStringLiteral("검색"));
    m_staticFormat = MakeControl<QLabel>(this, IDC_STATIC_FORMAT, DlgUnits(277, 254, 40, 8));
    m_staticFormat->setText(QStringLiteral("저장 형식"));

    static const char* const kFormats[] = {"DICOM", "BMP", "JPG", "TIF"};
    static const int kX[] = {320, 361, 399, 433};
    static const int kW[] = {38, 32, 30, 30};
    auto* group = new QButtonGroup(this);
    // The loop index is also the format number that CheckedFormat returns, and the ids are
    // IDC_RADIO_DICOM + i. Adding or reordering a format means keeping the three tables, the ids
    // and the format values in step.
    for (int i = 0; i < 4; ++i) {
        m_radio[i] = MakeControl<QRadioButton>(this, IDC_RADIO_DICOM + i, DlgUnits(kX[i], 254, kW[i], 10));
        m_radio[i]->setText(QLatin1String(kFormats[i]));
        group->addButton(m_radio[i], i);
    }
    // setChecked does not emit clicked, so OnBnClickedDicom does not run for this first choice;
    // OnInitDialog sets the multi-frame box's visibility itself.
    m_radio[0]->setChecked(true);
    connect(m_radio[0], &QRadioButton::clicked, this, [this] { OnBnClickedDicom(); });
    for (int i = 1; i < 4; ++i)
        connect(m_radio[i], &QRadioButton::clicked, this, [this] { OnBnClickedRaster(); });
    m_checkMultiFrame = MakeControl<QCheckBox>(this, IDC_CHECK_MULTIFRAME, DlgUnits(320, 267, 51, 10));
    m_checkMultiFrame->setText(QStringLiteral("MUltiFrame"));
    m_checkMultiFrame->hide();
    m_checkHide = MakeControl<QCheckBox>(this, IDC_CHECK_HIDE, DlgUnits(372, 267, 98, 10));
    m_checkHide->setText(QStringLiteral("Hide patient information"));

    m_btnExport = MakeControl<QPushButton>(this, IDC_BTN_EXPORT, DlgUnits(275, 278, 135, 14));
    m_btnExport->setText(QStringLiteral("내보내기"));
    m_btnClose = MakeControl<QPushButton>(this, IDC_BTN_CLOSE, DlgUnits(413, 278, 50, 14));
    m_btnClose->setText(QStringLiteral("닫기"));
    // A push button in a QDialog is auto-default and would answer Enter. Here Enter belongs to the
    // patient look-up in eventFilter.
    for (QPushButton* b : {m_btnSelectPatient, m_btnBrowse, m_btnExport, m_btnClose}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_btnSelectPatient, &QPushButton::clicked, this, [this] { OnSelectPatient(); });
    connect(m_btnBrowse, &QPushButton::clicked, this, [this] { OnBrowseFolder(); });
    connect(m_btnExport, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(m_btnClose, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });

    m_preview = new CImageWnd(this, this);
    m_preview->setObjectName(QStringLiteral("preview"));
    // One pixel smaller on each side than the frame, whose geometry serves as the template.
    // OnInitDialog hides the frame once the preview is shown.
    m_preview->setGeometry(m_staticPreview->geometry().adjusted(1, 1, -1, -1));
    m_preview->hide();
    m_labelExtension = new QLabel(m_preview);
    m_labelExtension->setObjectName(QStringLiteral("extension"));
    m_labelExtension->setAlignment(Qt::AlignCenter);
    m_labelExtension->setStyleSheet(QStringLiteral("color: yellow; font-weight: bold; background: transparent;"));
    m_labelExtension->setGeometry(0, 0, m_preview->width(), m_preview->height());
    // The label covers the whole preview, so without this it would take the mouse events meant for
    // the window beneath.
    m_labelExtension->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_labelExtension->hide();

    // Keys of the whole dialog (Enter looks up, Escape is kept from closing it) whichever control has the focus.
    FilterEveryControl(this);
}

// The connection, configuration and log path must be set before this call, since OnInitDialog may
// already look up the preset patient. Blocks until OnBnClickedClose calls done.
int CExportImgDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

// Fills in what depends on language, configuration and patient. The list columns are set up before
// the preset look-up, which adds rows to them.
bool CExportImgDlg::OnInitDialog()
{
    m_bInitDone = true;
    setWindowTitle(GetMultiString(3, 0));
    m_staticId->setText(GetMultiString(3, 1));
    m_btnSelectPatient->setText(GetMultiString(3, 2));
    m_staticFolder->setText(GetMultiString(3, 3));
    m_btnBrowse->setText(GetMultiString(3, 4));
    m_staticFormat->setText(GetMultiString(3, 5));
    m_btnExport->setText(GetMultiString(3, 6));
    m_btnClose->setText(GetMultiString(3, 7));

    m_preview->show();
    m_image->InitDisplay(m_preview, false);
    m_staticPreview->hide();

    m_listImages->clear();
    m_listImages->setColumnCount(kColumns);
    // A width of 0 hides the column. Columns 0, 2, 4, 6 and 15 stay visible; the hidden ones still
    // carry the type code, path, storage number and other values that ShowPreview and MakeRequest
    // read back from the row.
    static const int kWidths[kColumns] = {30, 0, 115, 0, 75, 0, 65, 0, 0, 0, 0, 0, 0, 0, 0, 150};
    QStringList headings;
    // Headings come from text group 3 at 8 + c, so the file name in column 2 uses text 10. The
    // study date and memo columns are the two exceptions.
    for (int c = 0; c < kColumns; ++c)
        headings << (c == kColStudyDate ? QStringLiteral("Date")
                     : c == kColMemo    ? GetMultiString(4, 37)
                                        : GetMultiString(3, 8 + c));
    m_listImages->setHeaderLabels(headings);
    for (int c = 0; c < kColumns; ++c) {
        m_listImages->setColumnWidth(c, DlgUnits(kWidths[c]));
        m_listImages->setColumnHidden(c, kWidths[c] == 0);
    }

    m_bFacePreviewed = false;
    // A preset id takes the same path as a typed one, so a failed look-up shows the same messages.
    if (!m_strPresetPatientId.isEmpty()) {
        m_editPatientId->setText(m_strPresetPatientId);
        OnSelectPatient();
    } else {
        m_editPatientInfo->clear();
    }

    // Created once, so a second call does not connect the Cancel handler twice. The dialog is its
    // parent and deletes it.
    if (!m_loadingDlg) {
        m_loadingDlg = new CLoadingDlg(this);
        m_loadingDlg->setObjectName(QStringLiteral("176"));
        // The loading window's Cancel stops the run before its next row or slice.
        connect(m_loadingDlg, &QDialog::rejected, this, [this] {
            if (m_job.IsValid())
                m_job.Cancel();
        });
    }
    m_loadingDlg->hide();

    m_editFolder->setText(ProfileFolder());
    if (IsKoreanLanguage(GetMainIniPath()))
        m_checkHide->setText(QStringLiteral("환자 정보 숨기기"));
    // Multi-frame export is on when the key is absent, because the default is 1; only a stored 0
    // switches it off.
    m_bMultiFrameEnabled =
        GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("use_mutli_frame_export"), 1, GetMainIniPath()) != 0;
    m_checkMultiFrame->setVisible(m_radio[0]->isChecked() && m_bMultiFrameEnabled);
    return true;
}

void CExportImgDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}

// Sees events before the controls do. It turns a left click in the list into a preview and takes
// Enter and Escape away from whichever control has the focus.
bool CExportImgDlg::eventFilter(QObject* watched, QEvent* e)
{
    // An item view gets its mouse events on the viewport, not on the list widget itself.
    if (watched == m_listImages->viewport() && e->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex index = m_listImages->indexAt(mouse->position().toPoint());
            // A click below the last row has no valid index and is passed on as -1, which
            // OnNMClickImageList ignores. The modifiers come from the event, so they are those
            // held at the click.
            OnNMClickImageList(index.isValid() ? index.row() : -1, mouse->modifiers());
        }
    }
    if (e->type() == QEvent::KeyPress) {
        QWidget* focus = QApplication::focusWidget();
        // Qt offers an unhandled key press to the parent widgets in turn, so the filter can meet
        // the same press again. Only the focused control counts, or the dialog itself when nothing
        // has the focus, which keeps one press from starting several look-ups.
        const bool here = watched == focus || (!focus && watched == this);
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (here && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            OnSelectPatient();
            return true;
        }
        // Escape never reaches the dialog's own handling: it does not close the dialog.
        if (key == Qt::Key_Escape)
            return true;
    }
    return QDialog::eventFilter(watched, e);
}

void CExportImgDlg::reject()
{
    // Escape and the window manager's close: only the close button ends the dialog.
}

void CExportImgDlg::OnBnClickedClose()
{
    // The dialog has to stay until EndRun has put its state back.
    if (m_bBusy)
        return;
    m_nFormat = CheckedFormat();
    ClearPreview();
    // Goes straight to done, because reject is overridden to do nothing. The format is kept in
    // m_nFormat for whoever reads it after DoModal.
    done(IDOK);
}

int CExportImgDlg::CheckedFormat() const
{
    for (int i = 0; i < 4; ++i)
        if (m_radio[i]->isChecked())
            return i;
    return -1;
}

// The typed id becomes m_patient and a fresh list of rows. The button is disabled during a run but
// Enter still arrives here through eventFilter, so the busy test is needed. EndRun also writes
// m_patient's id to the audit log, which must still be the exported patient.
void CExportImgDlg::OnSelectPatient()
{
    // The worker reads the list and the patient while it runs.
    if (m_bBusy)
        return;
    m_patient.Clear();
    const QString id = m_editPatientId->text().trimmed();
    if (id.isEmpty()) {
        m_editPatientInfo->setText(GetMultiString(20, 31));
        return;
    }
    // Preview, path and list are emptied before the database is asked, so a failed look-up does
    // not leave the previous patient's images selectable.
    ClearPreview();
    m_strPreviewPath.clear();
    m_listImages->clear();
    if (!m_pConnection)
        return;

    // Read into a local record, so m_patient stays cleared unless the read succeeds.
    PATIENT_TABLE found;
    QString error;
    const int r = ReadPatient(*m_pConnection, id, &found, &error);
    // A failed read opens a message box, while an unknown id is an ordinary answer and appears
    // only in the patient field.
    if (r == DB_READ_ERROR) {
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return;
    }
    if (r != DB_FOUND) {
        m_editPatientInfo->setText(QStringLiteral("ID:[%1] %2").arg(id, GetMultiString(20, 75)));
        return;
    }
    m_patient = found;
    // The trimmed id that was typed replaces the one in the record. The image query below uses the
    // same id, and so does the export request.
    m_patient.PATIENT_ID = id;
    m_editPatientInfo->setText(
        QStringLiteral("%1 / %2 / %3").arg(m_patient.PATIENT_NAME, m_patient.GetSexText(), m_patient.PATIENT_AGE));

    // CT series first, then every other kind; CT projections are never exported from here.
    int number = 0;
    // The row number runs on across both groups: two CT series and three other images are numbered
    // 1 to 5. If the second read fails, the CT rows already added stay.
    for (ImageGroup group : {ImageGroup::CtVolumes, ImageGroup::Others}) {
        std::vector<IMAGE_TABLE> images;
        if (!ReadImportListImages(*m_pConnection, id, group, &images, &error)) {
            ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
            return;
        }
        AddRows(images, &number);
    }
}

// The caller owns the counter, and it is raised before use, so a start value of 0 numbers the
// first row 1.
void CExportImgDlg::AddRows(const std::vector<IMAGE_TABLE>& images, int* number)
{
    for (const IMAGE_TABLE& r : images) {
        // The order must match the Column enum, because later reads go by column index. QString()
        // fills kColEmpty and "CURRENT" fills kColState; leaving either out would shift every
        // value after it.
        const QStringList texts{QString::number(++*number), r.FILE_PATH,       r.FILE_NAME,   r.TYPE_CODE,
                                r.TYPE_NAME,                r.TYPE_CODE_SUB,   r.TYPE_NAME_SUB, r.TYPE_POS1,
                                r.TYPE_POS2,                QString(),         r.SOPINSTANCE_UID, QStringLiteral("CURRENT"),
                                r.IMAGE_NUM,                r.STORAGE_NUM,     r.STUDY_DATE,  r.MEMO};
        // The tree widget takes ownership of the item and deletes it in clear.
        m_listImages->addTopLevelItem(new QTreeWidgetItem(texts));
    }
}

void CExportImgDlg::OnNMClickImageList(int row, Qt::KeyboardModifiers modifiers)
{
    if (row >= 0 && row < RowCount())
        ShowPreview(row, modifiers);
}

void CExportImgDlg::PreviewSelectedRow()
{
    const std::vector<int> rows = SelectedRows();
    // Previews only while the list has the focus and exactly one row is selected, so extending the
    // selection does not load a picture for each step.
    if (QApplication::focusWidget() == m_listImages && rows.size() == 1)
        ShowPreview(rows.front());
}

void CExportImgDlg::ShowPreview(int row)
{
    // For callers without an event at hand: the modifiers are the ones held at this moment.
    ShowPreview(row, QApplication::keyboardModifiers());
}

// Works out the picture path from the row's type code, then swaps it into the one shared m_image.
// The format controls are enabled first and disabled again only for type "10".
void CExportImgDlg::ShowPreview(int row, Qt::KeyboardModifiers modifiers)
{
    // Ctrl and Shift clicks build up a multiple selection for the export, so they leave the
    // preview alone.
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier))
        return;
    if (row < 0 || row >= RowCount())
        return;
    const QString typeCode = Text(row, kColTypeCode);
    const QString storageNum = Text(row, kColStorageNum);
    const QString filePath = Text(row, kColFilePath);
    const QString fileName = Text(row, kColFileName);
    EnableFormatControls(true);

    QString picture;
    QString extension;
    bool face = false;
    // Type "01" shows one fixed picture from the program folder, so its storage place is not
    // resolved or connected here.
    if (typeCode == QLatin1String("01")) {
        picture = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("ThumbCT.bmp"));
    } else {
        bool shareFailed = false;
        const QString root =
            m_pConfig ? DialogStorageRoot(this, *m_pConfig, storageNum, m_strLogPath, &shareFailed) : QString();
        // A share that cannot be connected has shown its message; the preview stays as it was.
        if (shareFailed)
            return;
        // The stored file is a model, not a picture. Its preview picture is created on the first
        // click and reused for as long as that file exists.
        if (typeCode == QLatin1String("10")) {
            face = true;
            EnableFormatControls(false);
            const QString model = tz::store::StoredPath(root, filePath, fileName, QStringLiteral(".trd"));
            picture = model.isEmpty() ? QString() : FacePreviewPath(model);
            if (!model.isEmpty() && !QFileInfo::exists(picture))
                CreateFacePreview(model, picture);
        } else {
            picture = tz::store::StoredPath(root, filePath, fileName);
            if (typeCode == QLatin1String("12")) {
                // "scan.stl" has its last dot at 4, so the extension is "stl". A name without a
                // dot gives an empty extension, which keeps the path unchanged and the label
                // hidden.
                const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
                extension = dot >= 0 ? fileName.mid(dot + 1) : QString();
                picture = PictureBeside(picture, extension);
            }
        }
    }
    m_bFacePreviewed = face;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The preview has to let go of the image before ReleaseImage empties it, or a repaint could
    // use released data.
    m_preview->SetImage(nullptr, false, false);
    m_image->InitDisplay(m_preview, false);
    m_image->ReleaseImage(false);
    const bool loaded = LoadStoredPicture(m_image.get(), picture, filePath, m_pConfig, m_fnOnPreviewLoad);
    if (loaded) {
        CImageWnd::ApplyDoseInfoToImage(m_image.get(), m_pConnection);
        // Set only after a successful load, so the path always belongs to a picture that was
        // shown; the failure branch clears it.
        m_strPreviewPath = picture;
        m_image->DeselectAllMarks();
        m_image->ZoomToFit(m_preview, false);
        m_preview->SetImage(m_image.get(), true, false);
        m_labelExtension->setGeometry(0, 0, m_preview->width(), m_preview->height());
        m_labelExtension->setText(extension);
        m_labelExtension->setVisible(!extension.isEmpty());
    } else {
        m_strPreviewPath.clear();
        ClearPreview();
    }
    QApplication::restoreOverrideCursor();
    // Shown after the wait cursor is gone, so the user does not meet the message under an
    // hourglass.
    if (!loaded && !m_image->m_strMessage.isEmpty())
        ::MessageBox(this, m_image->m_strMessage);
}

// Detaches the picture from the window but leaves m_image and m_strPreviewPath as they are;
// callers that need the path emptied do so themselves.
void CExportImgDlg::ClearPreview()
{
    if (m_preview) {
        m_preview->SetImage(nullptr, false, false);
        m_preview->update();
    }
    if (m_labelExtension)
        m_labelExtension->hide();
}

// Covers the four radio buttons and the hide box, not the multi-frame box. The checked format
// stays checked while disabled.
void CExportImgDlg::EnableFormatControls(bool enable)
{
    for (QRadioButton* r : m_radio)
        r->setEnabled(enable);
    m_checkHide->setEnabled(enable);
}

void CExportImgDlg::OnBnClickedDicom()
{
    m_checkHide->show();
    m_checkMultiFrame->setVisible(m_bMultiFrameEnabled);
}

// The two boxes keep their ticks while hidden. MakeRequest ignores both unless the format is
// DICOM, so a forgotten tick has no effect.
void CExportImgDlg::OnBnClickedRaster()
{
    m_checkHide->hide();
    m_checkMultiFrame->hide();
}

void CExportImgDlg::OnBrowseFolder()
{
    // Browsing starts from the stored folder, not from what is typed in the edit field. Only a
    // browsed folder is written back; a typed one serves this dialog alone.
    const QString initial = tz::ToNativePath(ProfileFolder());
    const QString title = GetMultiString(20, 56);
    const QString chosen = FolderChooser() ? FolderChooser()(this, title, initial)
                                           : QFileDialog::getExistingDirectory(this, title, initial);
    // An empty result means the choice was cancelled, and both the field and the stored folder
    // stay as they were.
    if (chosen.isEmpty())
        return;
    m_editFolder->setText(chosen);
    tz::WriteProfileString(QStringLiteral("Folder"), QStringLiteral("Export"), chosen);
}

int CExportImgDlg::RowCount() const
{
    return m_listImages->topLevelItemCount();
}

QString CExportImgDlg::Text(int row, int column) const
{
    return m_listImages->CellText(row, column);
}

std::vector<int> CExportImgDlg::SelectedRows() const
{
    return m_listImages->SelectedRowIndexes();
}

QPushButton* CExportImgDlg::Button(int id) const
{
    switch (id) {
    case IDC_BTN_SELECT_PATIENT: return m_btnSelectPatient;
    case IDC_BTN_BROWSE: return m_btnBrowse;
    case IDC_BTN_EXPORT: return m_btnExport;
    case IDC_BTN_CLOSE: return m_btnClose;
    default: return nullptr;
    }
}

QRadioButton* CExportImgDlg::Radio(int id) const
{
    // Relies on the four radio ids being consecutive: 1099 - 1097 = 2 picks the JPG button. Other
    // ids give null.
    return id >= IDC_RADIO_DICOM && id <= IDC_RADIO_TIF ? m_radio[id - IDC_RADIO_DICOM] : nullptr;
}

// Covers the four push buttons only. The list, edits and radio buttons stay enabled, which is why
// the handlers test m_bBusy as well.
void CExportImgDlg::SetButtonsEnabled(bool enable)
{
    for (QPushButton* b : {m_btnSelectPatient, m_btnBrowse, m_btnExport, m_btnClose})
        b->setEnabled(enable);
}

// ---- the run ----

EXPORT_REQUEST CExportImgDlg::MakeRequest() const
{
    // The job works from this copy, so changes to the selection, folder or format made during the
    // run do not reach it.
    EXPORT_REQUEST rq;
    for (int r : SelectedRows())
        rq.rows.push_back({r, Text(r, kColFilePath), Text(r, kColFileName), Text(r, kColTypeName),
                           Text(r, kColImageNum), Text(r, kColStorageNum), Text(r, kColStudyDate)});
    rq.patientId = m_patient.PATIENT_ID;
    rq.patientName = m_patient.PATIENT_NAME;
    rq.patientBirthDate = m_patient.PATIENT_BIRTH_DATE;
    // Uses the format OnExport last stored, not the radio buttons as they stand now. A value of -1
    // becomes 0.
    rq.format = std::max(0, m_nFormat);
    rq.hide = rq.format == kExportDicom && m_checkHide->isChecked();
    rq.multiFrame = rq.format == kExportDicom && m_bMultiFrameEnabled && m_checkMultiFrame->isChecked();
    rq.targetFolder = tz::ToNativePath(ExportTargetFolderText(m_editFolder->text()));
    // Gives the folder exactly one closing slash where there was none: "D:/out" becomes "D:/out/".
    if (!rq.targetFolder.endsWith(QLatin1Char('/')))
        rq.targetFolder += QLatin1Char('/');
    // Without a configuration the store and the hospital fields keep their default values.
    if (m_pConfig) {
        rq.store = STORE_CONTEXT::FromConfig(*m_pConfig, m_strLogPath);
        rq.printHospitalName = m_pConfig->m_bPrintHospitalName != 0;
        rq.hospitalName = m_pConfig->m_strHospitalName;
    }
    const QString ini = GetMainIniPath();
    rq.saveFileType = GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("SaveFileType"), 1, ini);
    rq.savePatientInfo = GetPrivateProfileInt(QStringLiteral("SAVE"), QStringLiteral("SavePatientInfo"), 0, ini);
    rq.multilayerExport = GetPrivateProfileInt(QStringLiteral("SAVE"), QStringLiteral("Multilayer_export"), 0, ini);
    rq.koreanLanguage = GetLanguageIndex(ini) == 0;
    return rq;
}

// Checks the format, the folder and the selection in that order. Each failure shows a message and
// returns before any state has changed, so nothing needs undoing.
void CExportImgDlg::OnExport()
{
    if (m_bBusy)
        return;
    m_nFormat = CheckedFormat();
    if (m_nFormat < 0 || m_nFormat > 3) {
        ::MessageBox(this, GetMultiString(20, 55), GetMultiString(20, 54));
        return;
    }
    const QString folder = m_editFolder->text().trimmed();
    if (folder.isEmpty()) {
        ::MessageBox(this, GetMultiString(20, 56), GetMultiString(20, 58));
        return;
    }
    // A drive root ("C:\") is taken as it is.
    if (folder.size() > 3 && !QFileInfo(tz::ToNativePath(folder)).isDir()) {
        ::MessageBox(this, GetMultiString(20, 57), GetMultiString(20, 58));
        return;
    }
    if (SelectedRows().empty()) {
        ::MessageBox(this, GetMultiString(20, 60), GetMultiString(20, 59));
        return;
    }

    EXPORT_REQUEST request = MakeRequest();
    if (request.format == kExportDicom) {
        // The question about a new series is asked only for a DICOM export with at least one
        // "CT_3D" row, and before the run starts, so the worker does not have to wait for the
        // user.
        const bool ct = std::any_of(request.rows.begin(), request.rows.end(),
                                    [](const EXPORT_ROW& r) { return r.typeName == QLatin1String("CT_3D"); });
        if (ct)
            request.ctNewSeries = ::MessageBox(this, GetMultiString(23, 4), QString(), MB_YESNO) == IDYES;
    }

    // Everything switched from here on is switched back in EndRun. The override cursor is a stack,
    // so each push here needs its one restore there.
    m_bBusy = true;
    SetButtonsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_loadingDlg->setWindowTitle(QStringLiteral("Save"));
    m_loadingDlg->SetMessage(QStringLiteral("Saving..."));
    m_loadingDlg->m_nStep = 0;
    m_loadingDlg->m_bCancel = 0;
    // The first argument is the timer id that EndRun passes to KillTimer.
    m_loadingDlg->SetTimer(1000, 1000);
    // The range is a quint16, so the count is capped first: 70000 rows would otherwise wrap round
    // to 4464.
    m_loadingDlg->SetProgressRange(quint16(std::min<size_t>(request.rows.size(), 65535)));
    m_loadingDlg->SetProgressPos(0);
    m_loadingDlg->show();

    const auto rowStarted = m_fnOnRowStarted;
    // Cleared by Qt when the dialog is destroyed. The posted closures test it, since one may run
    // after the dialog has gone.
    QPointer<CExportImgDlg> self(this);
    m_job = tz::JobRunner::Instance().Start(
        QStringLiteral("export"),
        [request, rowStarted, self](tz::JobContext& job) mutable -> QVariant {
            // These run on the worker's thread, where widgets must not be touched. Whatever
            // changes the dialog is therefore wrapped in job.Post; the cancel test and the row
            // progress go through the job directly.
            EXPORT_CALLBACKS cb;
            cb.isCancelled = [&job] { return job.IsCancelled(); };
            cb.rowStarted = rowStarted;
            cb.rowDone = [&job](int done) { job.Progress(done); };
            // Swaps the patient field for the bar and counter and sets the range to the n steps of
            // this series; ctEnd swaps them back.
            cb.ctBegin = [&job, self](int n) {
                job.Post([self, n] {
                    if (!self)
                        return;
                    self->m_editPatientInfo->hide();
                    self->m_progressCt->setRange(0, n);
                    self->m_progressCt->setValue(0);
                    self->m_progressCt->show();
                    self->m_staticCt->clear();
                    self->m_staticCt->show();
                });
            };
            cb.ctStep = [&job, self](int done, int n) {
                job.Post([self, done, n] {
                    if (!self)
                        return;
                    self->m_progressCt->setValue(done);
                    self->m_staticCt->setText(QStringLiteral("%1 / %2").arg(done).arg(n));
                });
            };
            cb.ctEnd = [&job, self] {
                job.Post([self] {
                    if (!self)
                        return;
                    self->m_progressCt->hide();
                    self->m_staticCt->hide();
                    self->m_editPatientInfo->show();
                });
            };
            const STORE_CONTEXT store = request.store;
            cb.tell = [&job, self, store](const EXPORT_MESSAGE& m) {
                job.Post([self, store, m] {
                    if (self)
                        ::MessageBox(self, ExportMessageText(m, store));
                });
            };
            EXPORT_RESULT result = RunExport(request, cb);
            // The store goes back with the result because EndRun copies its connection flags into
            // the configuration.
            return QVariant::fromValue(std::make_shared<std::pair<EXPORT_RESULT, STORE_CONTEXT>>(
                std::move(result), request.store));
        },
        this,
        [this](const QVariant& v) {
            // When no result arrives, EndRun is still called with a substitute one; otherwise the
            // buttons would stay disabled and the wait cursor would remain.
            const auto out = v.value<std::shared_ptr<std::pair<EXPORT_RESULT, STORE_CONTEXT>>>();
            if (out)
                EndRun(out->first, out->second);
            else
                EndRun(EXPORT_RESULT{false, false, true, {}, {}}, STORE_CONTEXT());
        },
        [this](int done, const QString&) { m_loadingDlg->SetProgressPos(done); });
}

// Undoes what OnExport switched, then reports. The dialog's state is restored before any message
// box opens, because a box runs its own event loop and handlers can be called from it.
void CExportImgDlg::EndRun(const EXPORT_RESULT& result, const STORE_CONTEXT& store)
{
    // Drops the finished job, so neither the destructor nor the loading window's Cancel acts on it
    // again.
    m_job = tz::JobHandle();
    m_lastResult = result;
    if (m_pConfig)
        store.CopyConnectedFlagsTo(*m_pConfig);
    m_loadingDlg->KillTimer(1000);
    m_loadingDlg->hide();
    // Repeats what ctEnd does, for a run that stopped in the middle of a CT series.
    m_progressCt->hide();
    m_staticCt->hide();
    m_editPatientInfo->show();
    QApplication::restoreOverrideCursor();
    SetButtonsEnabled(true);
    m_bBusy = false;

    // An aborted run shows only its first share or CT slice message and returns, so it gets
    // neither a result box nor an audit entry.
    if (result.aborted) {
        for (const EXPORT_MESSAGE& m : result.messages)
            if (m.kind == EXPORT_MESSAGE::ShareFailed || m.kind == EXPORT_MESSAGE::CtSliceFailed) {
                ::MessageBox(this, ExportMessageText(m, store),
                             m.kind == EXPORT_MESSAGE::ShareFailed ? GetMultiString(20, 3) : QString());
                break;
            }
        return;
    }
    // A cancelled run shows no box, since the user asked for it, but it still reaches the audit
    // entry below.
    if (!result.cancelled) {
        if (!result.ok) {
            ::MessageBox(this, ExportFailureText(result, store), GetMultiString(20, 63));
        } else {
            // Started before the box, because MessageBox returns only once it is closed; the tick
            // arrives in the box's own event loop. If the user closes it within the 1000 ms, the
            // timer is stopped afterwards, and if OnTimer was first, the id is already 0.
            m_successTimer = startTimer(1000);
            ::MessageBox(this, GetMultiString(20, 62), GetMultiString(20, 61));
            if (m_successTimer) {
                killTimer(m_successTimer);
                m_successTimer = 0;
            }
        }
    }
    if (m_pConnection)
        WriteAuditLog(*m_pConnection, QStringLiteral("영상 내보내기"), 7, m_patient.PATIENT_ID);
}

void CExportImgDlg::timerEvent(QTimerEvent* e)
{
    // The id is 0 while no success message is open, and Qt does not give out 0 as a timer id, so
    // other timers go on to QDialog.
    if (e->timerId() == m_successTimer) {
        OnTimer(1);
        return;
    }
    QDialog::timerEvent(e);
}

void CExportImgDlg::OnTimer(int id)
{
    if (id != 1)
        return;
    // The box is found by its title, so this text must be the same one EndRun passes as the
    // caption, 20, 61.
    CImageViewWnd::CloseOwnWindowTitled(GetMultiString(20, 61));
    if (m_successTimer) {
        // Qt timers repeat, so without this the tick would return every second.
        killTimer(m_successTimer);
        m_successTimer = 0;
    }
}

// ---- the view's command ----

void RunExportDialog(CViriVedozaView* view, const QString& patientId)
{
    // The dialog borrows the view's connection and configuration by pointer. It lives on the stack
    // and DoModal blocks, so the pointers are used only while the view's command is still running.
    CExportImgDlg dialog;
    dialog.m_pConnection = &view->m_db;
    dialog.m_pConfig = &view->m_Cfg;
    dialog.m_strLogPath = view->LogFilePath();
    dialog.SetPatientId(patientId);
    dialog.DoModal();
}
