// The image move dialog: frame, look-ups, lists, previews, and the start and end of a move.
#include "CImageMoveDlg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CViriVedozaView.h"
#include "DataAccess.h"
#include "DialogLayout.h"
#include "FaceThumbnail.h"
#include "ImageControls.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "Paths.h"
#include "StoreContext.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

// Shared by paintEvent and the two lists, so that the dialog and its lists show one and the same
// surface colour.
const QColor kBackground(219, 224, 209);

// The worker: the move itself on the view's connection, progress and messages handed to the dialog.
QVariant ImageMoveThreadProc(CDBConnection* db, IMAGE_MOVE_REQUEST request, const std::function<void()>& started,
                             QPointer<CImageMoveDlg> dialog, tz::JobContext& job)
{
    if (started)
        started();
    // A copy for the message lambda, which outlives this statement's scope in the posted
    // functions. The context that goes back to the dialog is read from the request after the run
    // instead.
    const STORE_CONTEXT store = request.store;
    auto progress = [&job](int done, int, const QString& caption) { job.Progress(done, caption); };
    // Post defers the message box, so the dialog may be gone by the time the function runs. That
    // is why the QPointer is tested inside the posted function and not here.
    auto message = [&job, dialog, store](const STORE_JOB_MESSAGE& m) {
        job.Post([dialog, store, m] {
            if (dialog)
                ShowStoreJobMessage(dialog, store, m);
        });
    };
    // The destructor's m_job.Cancel() reaches the running move through this token.
    const tz::CancelToken token = job.Token();
    IMAGE_MOVE_RESULT result = RunImageMove(*db, request, progress, message, &token);
    // The pair travels behind a shared_ptr, so copying the QVariant copies only a pointer. The
    // finish lambda in MoveImages has to unpack exactly this type; with another one value() gives
    // null and the move would be reported with an empty result.
    return QVariant::fromValue(
        std::make_shared<std::pair<IMAGE_MOVE_RESULT, STORE_CONTEXT>>(std::move(result), request.store));
}

}  // namespace

// Only the controls exist after construction. The lists get their columns and first rows in
// OnInitDialog, which reads m_pDB, m_pConfig and the preset, so the caller sets those between
// construction and DoModal.
CImageMoveDlg::CImageMoveDlg()
    : QDialog(nullptr), m_imgLeft(std::make_unique<CMedImage>()), m_imgRight(std::make_unique<CMedImage>())
{
    setObjectName(QStringLiteral("108"));
    setWindowTitle(QStringLiteral("이미지 이동"));
    m_patLeft.Clear();
    m_patRight.Clear();
    BuildControls();
}

CImageMoveDlg::~CImageMoveDlg()
{
    // Only when the program ends under a running move: it stops before its next image, and the connection it uses
    // must outlive it.
    if (m_job.IsValid()) {
        // Cancel has to come before Wait, otherwise the wait would cover the whole rest of the
        // move. After a finished move EndMove has put an empty handle into m_job and this block is
        // skipped.
        m_job.Cancel();
        m_job.Wait(60000);
    }
    // Left to Qt, child panes would be deleted in the base class destructor, after m_imgLeft and
    // m_imgRight are already destroyed. Deleting them here keeps the images alive as long as a
    // pane can still refer to them.
    delete m_wndLeftPreview;
    delete m_wndRightPreview;
    m_wndLeftPreview = m_wndRightPreview = nullptr;
}

// Positions are given in dialog units and converted by DlgUnits. The right side repeats the left
// one shifted by 224 units (the edit at 57 becomes 281, the list at 7 becomes 231), and the column
// from 191 to 228 between them holds the arrow buttons and the progress bar. A change on one side
// needs the same change on the other.
void CImageMoveDlg::BuildControls()
{
    setFixedSize(DlgUnits(0, 0, 419, 371).size());

    m_staticLeftId = MakeControl<QLabel>(this, IDC_STATIC_LEFT_ID, DlgUnits(7, 7, 48, 13));
    m_editLeftId = MakeControl<CColorEdit>(this, IDC_EDIT_LEFT_ID, DlgUnits(57, 7, 91, 13));
    m_btnSearchLeft = MakeControl<QPushButton>(this, IDC_BTN_SEARCH_LEFT, DlgUnits(151, 7, 37, 13));
    m_staticRightId = MakeControl<QLabel>(this, IDC_STATIC_RIGHT_ID, DlgUnits(231, 7, 48, 13));
    m_editRightId = MakeControl<CColorEdit>(this, IDC_EDIT_RIGHT_ID, DlgUnits(281, 7, 91, 13));
    m_btnSearchRight = MakeControl<QPushButton>(this, IDC_BTN_SEARCH_RIGHT, DlgUnits(375, 7, 37, 13));
    for (QLabel* label : {m_staticLeftId, m_staticRightId}) {
        // This text and those of the search buttons hold only until OnInitDialog replaces them
        // through GetMultiString.
        label->setText(QStringLiteral("차트 번호"));
        label->setAlignment(Qt::AlignCenter);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
    for (CColorEdit* edit : {m_editLeftId, m_editRightId})
        edit->setAlignment(Qt::AlignCenter);

    m_listLeft = MakeControl<CMoveImageList>(this, IDC_LIST_LEFT, DlgUnits(7, 23, 181, 150));
    m_listRight = MakeControl<CMoveImageList>(this, IDC_LIST_RIGHT, DlgUnits(231, 23, 181, 150));
    // The callback does not say which list it came from, so PreviewFocusedSelection finds the side
    // by the keyboard focus.
    for (CMoveImageList* list : {m_listLeft, m_listRight})
        list->SetUpReportView([this] { PreviewFocusedSelection(); }, this);

    m_btnMoveAllToLeft = MakeControl<QPushButton>(this, IDC_BTN_MOVE_ALL_TO_LEFT, DlgUnits(191, 22, 37, 37));
    m_btnMoveToLeft = MakeControl<QPushButton>(this, IDC_BTN_MOVE_TO_LEFT, DlgUnits(191, 60, 37, 37));
    m_btnMoveToRight = MakeControl<QPushButton>(this, IDC_BTN_MOVE_TO_RIGHT, DlgUnits(191, 98, 37, 37));
    m_btnMoveAllToRight = MakeControl<QPushButton>(this, IDC_BTN_MOVE_ALL_TO_RIGHT, DlgUnits(191, 136, 37, 37));
    m_btnMoveAllToLeft->setText(QStringLiteral("<<"));
    m_btnMoveToLeft->setText(QStringLiteral("<"));
    m_btnMoveToRight->setText(QStringLiteral(">"));
    m_btnMoveAllToRight->setText(QStringLiteral(">>"));
    m_btnSearchLeft->setText(QStringLiteral("검색"));
    m_btnSearchRight->setText(QStringLiteral("검색"));
    for (QPushButton* b : {m_btnSearchLeft, m_btnSearchRight, m_btnMoveAllToLeft, m_btnMoveToLeft, m_btnMoveToRight,
                           m_btnMoveAllToRight}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // click one of them. Here Enter belongs to the look-up in eventFilter.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(m_btnSearchLeft, &QPushButton::clicked, this, [this] { FindPatient(true); });
    connect(m_btnSearchRight, &QPushButton::clicked, this, [this] { FindPatient(false); });
    connect(m_btnMoveAllToLeft, &QPushButton::clicked, this, [this] { OnBnClickedMoveAllToLeft(); });
    connect(m_btnMoveToLeft, &QPushButton::clicked, this, [this] { OnBnClickedMoveToLeft(); });
    connect(m_btnMoveToRight, &QPushButton::clicked, this, [this] { OnBnClickedMoveToRight(); });
    connect(m_btnMoveAllToRight, &QPushButton::clicked, this, [this] { OnBnClickedMoveAllToRight(); });

    m_frameLeftPreview = MakeControl<QFrame>(this, IDC_FRAME_LEFT_PREVIEW, DlgUnits(7, 177, 181, 170));
    m_frameRightPreview = MakeControl<QFrame>(this, IDC_FRAME_RIGHT_PREVIEW, DlgUnits(231, 177, 181, 170));
    // The frames stay hidden; they only supply the geometry that the preview panes take over
    // below.
    for (QFrame* f : {m_frameLeftPreview, m_frameRightPreview}) {
        f->setFrameShape(QFrame::Box);
        f->hide();
    }
    m_progress = MakeControl<QProgressBar>(this, IDC_PROGRESS, DlgUnits(191, 177, 37, 170));
    m_progress->setOrientation(Qt::Vertical);
    m_progress->setTextVisible(false);
    // A range for the idle state only; MoveImages sets the maximum to the number of images before
    // each move.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_staticStatus = MakeControl<QLabel>(this, IDC_STATIC_STATUS, DlgUnits(7, 351, 405, 13));
    m_staticStatus->setAlignment(Qt::AlignCenter);
    m_staticStatus->setFrameShape(QFrame::Box);
    m_staticStatus->setText(QStringLiteral("Static"));

    m_wndLeftPreview = new CImageWnd(this, this);
    m_wndLeftPreview->setObjectName(QStringLiteral("leftPreview"));
    m_wndLeftPreview->setGeometry(m_frameLeftPreview->geometry());
    m_wndLeftPreview->hide();
    m_wndRightPreview = new CImageWnd(this, this);
    m_wndRightPreview->setObjectName(QStringLiteral("rightPreview"));
    m_wndRightPreview->setGeometry(m_frameRightPreview->geometry());
    m_wndRightPreview->hide();

    // Keys of the whole dialog (Enter looks up, Escape is kept from closing it) whichever control has the focus.
    FilterEveryControl(this);
}

// The first fill happens before exec(), so a read error for the preset patient shows its message
// box before the dialog itself appears.
int CImageMoveDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

bool CImageMoveDlg::OnInitDialog()
{
    setWindowTitle(GetMultiString(4, 30));
    m_staticLeftId->setText(GetMultiString(4, 31));
    m_staticRightId->setText(GetMultiString(4, 31));
    m_btnSearchLeft->setText(GetMultiString(4, 32));
    m_btnSearchRight->setText(GetMultiString(4, 32));

    // Widths in dialog units, in the order of the Column enum; 0 hides the column. The visible
    // ones add up to 40 + 4 * 80 = 360 units in a list 181 units wide, so the list scrolls
    // sideways. The hidden four still matter: ShowPreview reads path, name, type code and storage
    // number back from them.
    static const int kWidths[kColumns] = {40, 80, 80, 80, 80, 0, 0, 0, 0};
    QStringList headings;
    // Strings 33 to 37 head the five visible columns; the hidden ones get fixed names. The order
    // must stay that of the Column enum and of the texts in AddRows.
    for (int c = 0; c < 5; ++c)
        headings << GetMultiString(4, 33 + c);
    headings << QStringLiteral("FilePath") << QStringLiteral("FileName") << QStringLiteral("Type")
             << QStringLiteral("Storage");
    for (CMoveImageList* list : {m_listLeft, m_listRight}) {
        list->clear();
        list->setColumnCount(kColumns);
        list->setHeaderLabels(headings);
        for (int c = 0; c < kColumns; ++c) {
            list->setColumnWidth(c, DlgUnits(kWidths[c]));
            list->setColumnHidden(c, kWidths[c] == 0);
        }
        SetListBackground(list, kBackground);
    }

    m_wndLeftPreview->show();
    m_imgLeft->InitDisplay(m_wndLeftPreview, false);
    m_wndRightPreview->show();
    m_imgRight->InitDisplay(m_wndRightPreview, false);

    // A preset gives the left side only a chart number, with m_bLeftFound still false, so its
    // images can be moved away but the side cannot receive any until a look-up has found the
    // patient.
    if (!m_patLeft.PATIENT_ID.isEmpty())
        m_editLeftId->setText(m_patLeft.PATIENT_ID);
    // Both edits start in the not-found colour, and this must come before the fill: FillImageList
    // turns the left one to the found colour once the preset patient's images are read. Without a
    // preset it returns early and the colour stays.
    m_editLeftId->SetBkColor(kNotFound);
    m_editRightId->SetBkColor(kNotFound);
    FillImageList(true);
    return true;
}

void CImageMoveDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}

// Sees the events of the dialog's controls before they do. Clicks in a list and focus changes are
// only observed and passed on; Enter and Escape are swallowed by returning true.
bool CImageMoveDlg::eventFilter(QObject* watched, QEvent* e)
{
    // Mouse events of an item view arrive at its viewport, not at the list widget, so the viewport
    // is what has to be compared.
    const bool leftList = watched == m_listLeft->viewport();
    if ((leftList || watched == m_listRight->viewport()) && e->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        CMoveImageList* list = leftList ? m_listLeft : m_listRight;
        if (mouse->button() == Qt::LeftButton) {
            // A release below the last row gives an invalid index and leaves the preview alone.
            // The event's own modifiers are passed on, so that a Ctrl or Shift click that builds
            // up a selection loads nothing.
            const QModelIndex index = list->indexAt(mouse->position().toPoint());
            if (index.isValid() && index.row() < RowCount(leftList))
                ShowPreview(leftList, index.row(), mouse->modifiers());
        }
    }
    if (watched == m_editLeftId || watched == m_editRightId) {
        // The flags tell the Enter branch below which edit is being typed in. Enter in a list or
        // on a button finds both false and starts no look-up.
        bool& flag = watched == m_editLeftId ? m_bLeftIdFocus : m_bRightIdFocus;
        if (e->type() == QEvent::FocusIn)
            flag = true;
        else if (e->type() == QEvent::FocusOut)
            flag = false;
    }
    if (e->type() == QEvent::KeyPress) {
        QWidget* focus = QApplication::focusWidget();
        // True where the key first arrives: at the control with the focus, or at the dialog when
        // nothing has it. A key passed up from a child to its parents thus does not count again.
        const bool here = watched == focus || (!focus && watched == this);
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (here && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            // Enter never ends the dialog; it looks up the chart number being typed.
            if (!m_bBusy) {
                if (m_bLeftIdFocus)
                    FindPatient(true);
                if (m_bRightIdFocus)
                    FindPatient(false);
            }
            return true;
        }
        // Without this QDialog would answer Escape by calling reject().
        if (key == Qt::Key_Escape)
            return true;
    }
    return QDialog::eventFilter(watched, e);
}

// QDialog's close event calls reject() and ignores the close if the dialog is still visible
// afterwards, so returning without the base call is enough to keep the window open.
void CImageMoveDlg::reject()
{
    // The window's close; the worker needs the dialog, its connection and its configuration until it ends.
    if (m_bBusy)
        return;
    ClearPreview(true);
    ClearPreview(false);
    QDialog::reject();
}

// ---- look-up and lists ----

void CImageMoveDlg::FindPatient(bool left)
{
    // Record and flag are reset before any check, so a look-up that fails cannot leave the side
    // marked as a target for a move.
    PATIENT_TABLE& own = left ? m_patLeft : m_patRight;
    bool& found = left ? m_bLeftFound : m_bRightFound;
    CColorEdit* edit = IdEdit(left);
    own.Clear();
    found = false;
    const QString number = edit->text().trimmed();
    if (number.isEmpty()) {
        ::MessageBox(this, GetMultiString(20, 31));
        edit->SetBkColor(kNotFound);
        return;
    }
    ClearPreview(left);
    // ShowPreview skips a picture whose path it remembers. The pane has just been emptied, so the
    // path must be forgotten too, or a click on the same image would show nothing.
    m_strPreviewPath.clear();
    List(left)->clear();
    (left ? m_arrLeftImages : m_arrRightImages).clear();
    if (!m_pDB)
        return;

    PATIENT_TABLE patient;
    QString error;
    const int r = FindPatientByChartNumber(*m_pDB, number, &patient, &error);
    if (r != DB_FOUND) {
        edit->SetBkColor(kNotFound);
        // A database failure shows its own error text, any other miss the number that was
        // searched, with each "*" shown as "%": "12*" appears as "ID:[12%]". Both arguments go
        // into a single arg() call, so a "%2" arising that way in the number is not taken for a
        // placeholder.
        if (r == DB_READ_ERROR)
            ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        else
            ::MessageBox(this, QStringLiteral("ID:[%1] %2")
                                   .arg(QString(number).replace(QLatin1Char('*'), QLatin1Char('%')),
                                        GetMultiString(20, 75)));
        return;
    }
    own = patient;
    found = true;
    // The typed text may have been a pattern; the edit now holds the exact chart number, with
    // which EndMove repeats the look-up.
    edit->setText(patient.PATIENT_ID);
    // The patient already stands on the other side: the record is kept, but no images are listed.
    // MoveImages also refuses a move between equal IDs.
    if (IdEdit(!left)->text() == patient.PATIENT_ID) {
        m_editRightId->SetBkColor(kNotFound);
        ::MessageBox(this, GetMultiString(19, 95));
        return;
    }
    edit->SetBkColor(kFound);
    FillImageList(left);
}

// Lists the images of the side's PATIENT_ID, whether it came from a look-up or from the preset. It
// does not touch the found flag, which only FindPatient sets.
void CImageMoveDlg::FillImageList(bool left)
{
    const PATIENT_TABLE& own = left ? m_patLeft : m_patRight;
    (left ? m_arrLeftImages : m_arrRightImages).clear();
    // Rows and records stay parallel: no rows without records.
    List(left)->clear();
    if (own.PATIENT_ID.isEmpty() || !m_pDB)
        return;
    // Counts on across the three groups, starting at 0: with three CT volumes numbered 0 to 2, the
    // first projection gets 3.
    int number = 0;
    for (ImageGroup group : {ImageGroup::CtVolumes, ImageGroup::CtProjections, ImageGroup::Others}) {
        std::vector<IMAGE_TABLE> images;
        QString error;
        // A read error ends the fill. Groups read before it stay listed together with their
        // records, and the edit goes to the not-found colour.
        if (!ReadImportListImages(*m_pDB, own.PATIENT_ID, group, &images, &error)) {
            ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
            IdEdit(left)->SetBkColor(kNotFound);
            return;
        }
        AddRows(left, images, &number);
    }
    IdEdit(left)->SetBkColor(kFound);
}

// Appends one row and one record per image. MakeRequest uses a row index directly as the index
// into the records, so the two must be added together and the list must keep this order; sorting
// it would move the wrong images.
void CImageMoveDlg::AddRows(bool left, const std::vector<IMAGE_TABLE>& images, int* number)
{
    CMoveImageList* list = List(left);
    for (const IMAGE_TABLE& r : images) {
        const QStringList texts{QString::number((*number)++), r.TYPE_NAME, r.EXAMNAME, r.STUDY_DATE, r.MEMO,
                                r.FILE_PATH, r.FILE_NAME, r.TYPE_CODE, r.STORAGE_NUM};
        // The tree takes ownership of the item, and the list's clear() deletes it.
        list->addTopLevelItem(new QTreeWidgetItem(texts));
        AddImageRecord(left, r);
    }
}

void CImageMoveDlg::AddImageRecord(bool left, const IMAGE_TABLE& record)
{
    (left ? m_arrLeftImages : m_arrRightImages).push_back(record);
}

// Called after an arrow key has moved the selection. A preview follows only if exactly one row is
// selected in the list that has the focus.
void CImageMoveDlg::PreviewFocusedSelection()
{
    QWidget* focus = QApplication::focusWidget();
    for (bool left : {true, false}) {
        if (focus != List(left))
            continue;
        const std::vector<int> rows = SelectedRows(left);
        if (rows.size() == 1)
            ShowPreview(left, rows.front());
    }
}

void CImageMoveDlg::ShowPreview(bool left, int row)
{
    ShowPreview(left, row, QApplication::keyboardModifiers());
}

// Works out the picture file for the row, then loads it into the side's CMedImage and binds that
// to the side's pane. A held Ctrl or Shift means that a selection is being extended, so nothing is
// loaded.
void CImageMoveDlg::ShowPreview(bool left, int row, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier))
        return;
    if (row < 0 || row >= RowCount(left))
        return;
    const QString typeCode = Text(left, row, kColTypeCode);
    const QString filePath = Text(left, row, kColFilePath);
    const QString fileName = Text(left, row, kColFileName);

    QString picture;
    // Type 01 shows a fixed picture from the program folder instead of the stored file. Type 02
    // does so only if the configuration has an entry for viewer 3; otherwise it takes the path of
    // ordinary stored files below.
    if (typeCode == QLatin1String("01")) {
        picture = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("ThumbCT.bmp"));
    } else if (typeCode == QLatin1String("02") && m_pConfig && m_pConfig->FindViewerIndex(3) >= 0) {
        picture = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("ThumbCTProj.bmp"));
    } else {
        bool shareFailed = false;
        const QString root =
            m_pConfig ? DialogStorageRoot(this, *m_pConfig, Text(left, row, kColStorageNum), m_strLogPath, &shareFailed)
                      : QString();
        // The share's message has been shown; the pane keeps what it shows.
        if (shareFailed)
            return;
        if (typeCode == QLatin1String("10")) {
            const QString model = tz::store::StoredPath(root, filePath, fileName, QStringLiteral(".trd"));
            // The pane shows a thumbnail made from the .trd model, created on the first preview
            // and reused while its file exists. If there is no model path the picture stays empty,
            // which counts as a failed load.
            picture = model.isEmpty() ? QString() : FacePreviewPath(model);
            if (!model.isEmpty() && !QFileInfo::exists(picture))
                CreateFaceThumbnail(model, picture);
        } else {
            picture = tz::store::StoredPath(root, filePath, fileName);
        }
    }
    // Saves a reload when a click and a selection change lead to the same file. Rows of type 01
    // share one picture, so going from one to another on the same side loads nothing new.
    if (picture == m_strPreviewPath)
        return;

    CImageWnd* pane = Preview(left);
    CMedImage* image = PreviewImage(left);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The pane is unbound before the image is released; otherwise it could paint from an image
    // that no longer exists.
    pane->SetImage(nullptr, false, false);
    image->InitDisplay(pane, false);
    image->ReleaseImage(false);
    const bool loaded =
        !picture.isEmpty() && LoadStoredPicture(image, picture, filePath, m_pConfig, m_fnOnPreviewLoad);
    if (loaded) {
        m_strPreviewPath = picture;
        image->m_bShowInfoText = false;
        image->DeselectAllMarks();
        image->ZoomToFit(pane, false);
        // Bound without the viewer's texts: the binding would switch them on again.
        pane->SetImage(image, false, false);
    } else {
        // Forgetting the path lets a later click try the same file again.
        m_strPreviewPath.clear();
        ClearPreview(left);
    }
    QApplication::restoreOverrideCursor();
    // Shown after the override cursor is gone, so that the box does not appear under the wait
    // cursor.
    if (!loaded && !image->m_strMessage.isEmpty())
        ::MessageBox(this, image->m_strMessage);
}

// Only unbinds the pane; the image keeps its data until the next ShowPreview releases it.
// m_strPreviewPath is left as it is, so callers that want the same picture to load again clear it
// themselves.
void CImageMoveDlg::ClearPreview(bool left)
{
    if (CImageWnd* pane = Preview(left)) {
        pane->SetImage(nullptr, false, false);
        pane->update();
    }
}

void CImageMoveDlg::EnableControls(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_btnMoveAllToLeft, m_btnMoveToLeft, m_btnMoveToRight,
                                                      m_btnMoveAllToRight, m_btnSearchLeft, m_btnSearchRight,
                                                      m_listLeft, m_listRight, m_editLeftId, m_editRightId})
        w->setEnabled(enable);
}

// ---- arrow buttons and the move ----

void CImageMoveDlg::SelectAll(bool left)
{
    CMoveImageList* list = List(left);
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        list->topLevelItem(r)->setSelected(true);
    // NoUpdate makes the last row current without touching the selection; the default command
    // could reduce it to that single row.
    if (list->topLevelItemCount() > 0)
        list->setCurrentItem(list->topLevelItem(list->topLevelItemCount() - 1), 0, QItemSelectionModel::NoUpdate);
}

void CImageMoveDlg::OnBnClickedMoveAllToLeft()
{
    // Direction 0 takes its images from the right list, hence false here.
    SelectAll(false);
    MoveImages(0);
}

void CImageMoveDlg::OnBnClickedMoveToLeft()
{
    MoveImages(0);
}

void CImageMoveDlg::OnBnClickedMoveToRight()
{
    MoveImages(1);
}

void CImageMoveDlg::OnBnClickedMoveAllToRight()
{
    SelectAll(true);
    MoveImages(1);
}

// Gathers everything the worker needs into one value while still on the dialog's thread, so the
// worker never reads the lists or the patient records.
IMAGE_MOVE_REQUEST CImageMoveDlg::MakeRequest(int direction) const
{
    IMAGE_MOVE_REQUEST rq = m_pConfig ? IMAGE_MOVE_REQUEST::FromConfig(*m_pConfig, m_strLogPath) : IMAGE_MOVE_REQUEST();
    const bool sourceLeft = direction == 1;
    const std::vector<IMAGE_TABLE>& records = Records(sourceLeft);
    // The list's statements do not read PATIENT_ID: the rows are the source patient's.
    const QString sourceId = (sourceLeft ? m_patLeft : m_patRight).PATIENT_ID;
    for (int row : SelectedRows(sourceLeft)) {
        // A row without a record is skipped rather than read past the end.
        if (row >= int(records.size()))
            continue;
        IMAGE_TABLE record = records[size_t(row)];
        record.PATIENT_ID = sourceId;
        rq.records.push_back(record);
    }
    rq.target = sourceLeft ? m_patRight : m_patLeft;
    rq.copyUnreadableMig = true;
    return rq;
}

// Controls are disabled before the checks, so each early return has to enable them again. Once the
// job is started, EndMove does that.
void CImageMoveDlg::MoveImages(int direction)
{
    if (m_bBusy)
        return;
    m_nMoveDirection = direction;
    EnableControls(false);
    const bool sourceLeft = direction == 1;
    // Two empty sides are equal as well, so a move in a freshly opened dialog without a preset
    // also ends here.
    if (m_patLeft.PATIENT_ID == m_patRight.PATIENT_ID) {
        ::MessageBox(this, GetMultiString(19, 95));
        EnableControls(true);
        return;
    }
    // The target must be a patient found by a look-up, never a chart number typed or preset alone.
    const PATIENT_TABLE& target = sourceLeft ? m_patRight : m_patLeft;
    if (target.PATIENT_ID.isEmpty() || !(sourceLeft ? m_bRightFound : m_bLeftFound)) {
        m_staticStatus->setText(GetMultiString(19, 92));
        EnableControls(true);
        return;
    }
    if (SelectedRows(sourceLeft).empty()) {
        m_staticStatus->setText(GetMultiString(19, 94));
        EnableControls(true);
        return;
    }
    if (!m_pDB || !m_pConfig) {
        EnableControls(true);
        return;
    }

    const IMAGE_MOVE_REQUEST request = MakeRequest(direction);
    // A range of 0 to 0 would turn the progress bar into Qt's endless busy display, hence at least
    // 1.
    m_progress->setRange(0, std::max(1, request.Total()));
    m_progress->setValue(0);
    // Blocks the window's close and the Enter look-up from here until EndMove.
    m_bBusy = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);

    // The worker's lambda captures copies and a guarded pointer, not this. The connection alone is
    // shared, and no look-up may use it meanwhile; the disabled controls and m_bBusy see to that.
    CDBConnection* db = m_pDB;
    const auto started = m_fnOnMoveStarted;
    QPointer<CImageMoveDlg> self(this);
    m_job = tz::JobRunner::Instance().Start(
        QStringLiteral("image-move"),
        [db, request, started, self](tz::JobContext& job) {
            return ImageMoveThreadProc(db, request, started, self, job);
        },
        this,
        [this](const QVariant& v) {
            // A result that cannot be unpacked gives null, and EndMove then runs with an empty
            // result, so the dialog becomes usable again in any case.
            const auto out = v.value<std::shared_ptr<std::pair<IMAGE_MOVE_RESULT, STORE_CONTEXT>>>();
            EndMove(out ? out->first : IMAGE_MOVE_RESULT(), out ? out->second : STORE_CONTEXT());
        },
        [this](int done, const QString& caption) {
            m_progress->setValue(done);
            // An empty caption advances the bar and keeps the last status text.
            if (!caption.isEmpty())
                m_staticStatus->setText(caption);
        });
    // If the job could not be started, EndMove is called directly; otherwise the wait cursor, the
    // busy flag and the disabled controls would remain.
    if (!m_job.IsValid())
        EndMove(IMAGE_MOVE_RESULT(), STORE_CONTEXT());
}

void CImageMoveDlg::EndMove(const IMAGE_MOVE_RESULT& result, const STORE_CONTEXT& store)
{
    m_job = tz::JobHandle();
    m_lastResult = result;
    if (m_pConfig)
        store.CopyConnectedFlagsTo(*m_pConfig);
    // Restores the cursor set in MoveImages, before the look-ups below can open message boxes.
    QApplication::restoreOverrideCursor();
    // After a move that ended early, the status line keeps its last progress text.
    if (result.reachedEnd)
        m_staticStatus->setText(GetMultiString(18, 53));
    update();
    // Both sides as they are now, also after a move that ended early: the worker has set both match states.
    FindPatient(true);
    // The repeated look-ups also turn a preset left side into a found one, which may then be the
    // target of a later move.
    FindPatient(false);
    // Reset only after both look-ups: their message boxes process events, and with the flag
    // already down the dialog could be closed in the middle of this function.
    m_bBusy = false;
    EnableControls(true);
}

// ---- rows and controls ----

int CImageMoveDlg::RowCount(bool left) const
{
    return List(left)->topLevelItemCount();
}

QString CImageMoveDlg::Text(bool left, int row, int column) const
{
    return List(left)->CellText(row, column);
}

std::vector<int> CImageMoveDlg::SelectedRows(bool left) const
{
    return List(left)->SelectedRowIndexes();
}

QPushButton* CImageMoveDlg::Button(int id) const
{
    switch (id) {
    case IDC_BTN_SEARCH_LEFT: return m_btnSearchLeft;
    case IDC_BTN_SEARCH_RIGHT: return m_btnSearchRight;
    case IDC_BTN_MOVE_ALL_TO_LEFT: return m_btnMoveAllToLeft;
    case IDC_BTN_MOVE_TO_LEFT: return m_btnMoveToLeft;
    case IDC_BTN_MOVE_TO_RIGHT: return m_btnMoveToRight;
    case IDC_BTN_MOVE_ALL_TO_RIGHT: return m_btnMoveAllToRight;
    default: return nullptr;
    }
}

// ---- the view's command ----

void RunImageMoveDialog(CViriVedozaView* view, const QString& presetId)
{
    // The dialog only borrows the view's connection and configuration. DoModal returns after the
    // dialog has closed, so the view has to stay alive during the call.
    CImageMoveDlg dialog;
    dialog.m_pDB = &view->m_db;
    dialog.m_pConfig = &view->m_Cfg;
    dialog.m_strLogPath = view->LogFilePath();
    dialog.SetPresetText(presetId);
    dialog.DoModal();
}
