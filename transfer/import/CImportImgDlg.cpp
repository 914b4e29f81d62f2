// The import dialog's frame: controls, start, keys, closing, the type applied to rows, the list's pop-up; and the
// question about a DICOM file of another patient.
#include "CImportImgDlg.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageWnd.h"
#include "CLoadingDlg.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "DialogLayout.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "IniFile.h"
#include "ListViewLook.h"
#include "MessageBox.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Shared by both dialogs, which paint their whole area with it.
const QColor kBackground(219, 224, 209);

// The control ID is kept as the object name, and OnCommand later gets it back from there as a
// number. Auto-default is off because QDialog would otherwise let Enter press a button, while here
// Enter is handled by the event filter.
QPushButton* MakeButton(QWidget* parent, int id, const QRect& geometry)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::number(id));
    b->setGeometry(geometry);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Only builds the controls. Whatever depends on the patient, the database or the language waits
// for OnInitDialog.
CImportImgDlg::CImportImgDlg() : QDialog(nullptr), m_imgPreview(std::make_unique<CMedImage>())
{
    setObjectName(QStringLiteral("155"));
    setWindowTitle(QStringLiteral("이미지 가져오기"));
    BuildControls();
}

// Qt deletes child widgets in the base class destructor, which runs after the members are
// destroyed. Without the explicit delete the pane would still exist when m_imgPreview is already
// gone.
CImportImgDlg::~CImportImgDlg()
{
    // The pane lets go of the image before the image goes.
    delete m_wndPreview;
    m_wndPreview = nullptr;
}

void CImportImgDlg::BuildControls()
{
    resize(894, 500);
    m_listImport = new CImportList(this);
    m_listImport->setObjectName(QString::number(IDC_LIST_IMPORT));
    // Wide enough for every shown column beside a vertical scroll bar.
    m_listImport->setGeometry(10, 10, 604, 480);
    m_listImport->SetUpReportView([this] { PreviewFocusedSelection(); }, this);
    m_listImport->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view Qt reports this position relative to the viewport, so it is the
    // viewport that maps it to the screen.
    connect(m_listImport, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        OnNMRClickImportList(m_listImport->viewport()->mapToGlobal(pos));
    });

    auto* group = new QGroupBox(this);
    group->setGeometry(624, 4, 260, 486);

    m_editPatient = new QLineEdit(this);
    m_editPatient->setObjectName(QString::number(IDC_EDIT_PATIENT));
    m_editPatient->setReadOnly(true);
    m_editPatient->setAlignment(Qt::AlignCenter);
    m_editPatient->setGeometry(634, 16, 240, 24);

    m_staticPreview = new QFrame(this);
    m_staticPreview->setObjectName(QString::number(IDC_PREVIEW_FRAME));
    m_staticPreview->setFrameShape(QFrame::Box);
    m_staticPreview->setGeometry(634, 48, 240, 210);

    m_radio2D = new QRadioButton(QStringLiteral("2D Image"), this);
    m_radio2D->setObjectName(QString::number(IDC_RADIO_2D));
    m_radio2D->setGeometry(639, 266, 110, 22);
    m_radio3D = new QRadioButton(QStringLiteral("3D Image"), this);
    m_radio3D->setObjectName(QString::number(IDC_RADIO_3D));
    m_radio3D->setGeometry(759, 266, 110, 22);
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_radio2D, IDC_RADIO_2D);
    modes->addButton(m_radio3D, IDC_RADIO_3D);
    // idClicked comes from clicks and not from setChecked, so OnInitDialog can preset a radio
    // without running the handler.
    connect(modes, &QButtonGroup::idClicked, this, [this](int id) { OnImageModeRadio(id); });

    m_staticType = new QLabel(QStringLiteral("영상 종류"), this);
    m_staticType->setObjectName(QString::number(IDC_STATIC_TYPE));
    m_staticType->setGeometry(634, 296, 240, 20);
    m_comboType = new QComboBox(this);
    m_comboType->setObjectName(QString::number(IDC_COMBO_TYPE));
    m_comboType->setGeometry(634, 318, 240, 26);
    m_comboSubType = new QComboBox(this);
    m_comboSubType->setObjectName(QString::number(IDC_COMBO_SUBTYPE));
    m_comboSubType->setGeometry(634, 350, 240, 26);
    // Only the user's own choices apply a type (as CBN_SELCHANGE).
    connect(m_comboType, &QComboBox::activated, this, [this] { OnCbnSelchangeMainType(); });
    connect(m_comboSubType, &QComboBox::activated, this, [this] { OnCbnSelchangeSubType(); });

    m_btnLoad = MakeButton(this, IDC_BTN_LOAD, QRect(634, 392, 115, 36));
    m_btnInput = MakeButton(this, IDC_BTN_INPUT, QRect(759, 392, 115, 36));
    m_btnDelete = MakeButton(this, IDC_BTN_DELETE, QRect(634, 438, 115, 36));
    m_btnClose = MakeButton(this, IDC_BTN_CLOSE, QRect(759, 438, 115, 36));
    m_btnLoad->setText(QStringLiteral("파일 불러오기"));
    m_btnInput->setText(QStringLiteral("입력"));
    m_btnDelete->setText(QStringLiteral("삭제"));
    m_btnClose->setText(QStringLiteral("종료"));
    // These three go through OnCommand, so a click meets the same checks there as the matching key
    // or menu entry.
    for (QPushButton* b : {m_btnLoad, m_btnInput, m_btnDelete})
        connect(b, &QPushButton::clicked, this, [this, b] { OnCommand(b->objectName().toInt()); });
    connect(m_btnClose, &QPushButton::clicked, this, [this] { OnBnClickedClose(); });

    // The pane takes the placeholder's place.
    m_wndPreview = new CImageWnd(this, this);
    m_wndPreview->setObjectName(QStringLiteral("preview"));
    // One pixel in on each side: the frame at 634, 48 with 240 x 210 gives a pane at 635, 49 with
    // 238 x 208.
    m_wndPreview->setGeometry(m_staticPreview->geometry().adjusted(1, 1, -1, -1));

    // Keys of the whole dialog (Enter loads files, Delete deletes rows) whichever control has the focus.
    FilterEveryControl(this);
}

// Returns the code given to done: IDOK from the close button, IDCANCEL from reject. The count and
// the migrate state are ready by then.
int CImportImgDlg::DoModal()
{
    m_bClosed = false;
    // Started before the window shows: the files a patient was made from are taken over first.
    OnInitDialog();
    return exec();
}

// Runs at each DoModal, so it has to empty what the last opening left behind: preview, list and
// types. The steps build on one another: types are read before the combo boxes are filled, and
// columns are set before rows come in.
bool CImportImgDlg::OnInitDialog()
{
    // Set first, so that showEvent does not start a second pass for the same opening.
    m_bInitDone = true;
    m_bClosed = false;
    setWindowTitle(GetMultiString(4, 0));
    m_btnLoad->setText(GetMultiString(4, 1));
    m_staticType->setText(GetMultiString(4, 2));
    m_btnInput->setText(GetMultiString(4, 3));
    m_btnDelete->setText(GetMultiString(4, 4));
    m_btnClose->setText(GetMultiString(4, 5));

    m_radio2D->setChecked(true);
    m_wndPreview->show();
    // The placeholder was only needed for its geometry; the pane now covers that place.
    m_staticPreview->hide();
    ClearPreview();
    m_strPreviewPath.clear();

    m_listImport->clear();
    SetImportListColumns(m_listImport);

    // Combo items and the type index column hold positions in this vector, so it must not be
    // reordered while rows or items refer to it. Without a connection, or when reading fails, it
    // stays empty.
    m_arrImageTypes.clear();
    if (m_pDB && m_pDB->IsConnected()) {
        std::vector<IMAGE_TYPE> types;
        // The "00" pair only names what the user left untyped; it is no type to choose.
        if (ReadImageTypes(*m_pDB, &types))
            for (IMAGE_TYPE& t : types)
                if (t.TYPE_CODE != QLatin1String("00"))
                    m_arrImageTypes.push_back(std::move(t));
    }

    // The 2D filling, without taking the mode: the user has not clicked a radio yet.
    OnImageModeRadio(IDC_RADIO_2D);
    m_nImageMode = 0;

    FillExistingImageList();

    // Anything but "M" or "F", an empty value included, is shown as ETC.
    const QString sex = m_patient.PATIENT_SEX == QLatin1String("M")   ? QStringLiteral("M")
                        : m_patient.PATIENT_SEX == QLatin1String("F") ? QStringLiteral("F")
                                                                      : QStringLiteral("ETC");
    const QString age = m_patient.PATIENT_AGE.isEmpty() ? QStringLiteral("??") : m_patient.PATIENT_AGE;
    m_editPatient->setText(QStringLiteral("%1 / %2 / %3").arg(m_patient.PATIENT_NAME, sex, age));

    // Made at the first opening and reused by later ones; as a child of the dialog it is deleted
    // with it.
    if (!m_loadingDlg) {
        m_loadingDlg = new CLoadingDlg(this);
        m_loadingDlg->setObjectName(QStringLiteral("176"));
    }
    m_loadingDlg->hide();
    // Last, when the types, the list and the loading dialog are all in place.
    ImportCT3DFolder();
    return true;
}

// For a dialog shown without DoModal. After DoModal the flag is already set and nothing is done
// twice.
void CImportImgDlg::showEvent(QShowEvent* e)
{
    if (!m_bInitDone)
        OnInitDialog();
    QDialog::showEvent(e);
}

void CImportImgDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}

// Watches events on their way to the controls and passes them on through the base class, so a
// click or key handled here still reaches its control.
bool CImportImgDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_listImport->viewport() && e->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex index = m_listImport->indexAt(mouse->position().toPoint());
            // A release beside the rows is reported as row -1. The modifiers go along so that the
            // handler can tell Ctrl and Shift clicks apart.
            OnNMClickImportList(index.isValid() ? index.row() : -1, mouse->modifiers());
        }
    }
    if (e->type() == QEvent::KeyPress) {
        // A key a control leaves unhandled travels up to the dialog: act on it once, where it was pressed.
        QWidget* focus = QApplication::focusWidget();
        // Example: Delete pressed in the list arrives first with the list as watched and as focus,
        // and acts. When it travels up, watched is the dialog while the focus is still the list,
        // so it is passed over. With no focus widget, the dialog itself counts.
        const bool here = watched == focus || (!focus && watched == this);
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (here && (key == Qt::Key_Return || key == Qt::Key_Enter))
            OnCommand(IDC_BTN_LOAD);
        else if (here && key == Qt::Key_Delete)
            OnCommand(ID_IMPORT_DELETE);
    }
    return QDialog::eventFilter(watched, e);
}

// The common entry for the buttons, the keys and the pop-up menu. Load, input and close are
// dropped while m_bBusy is set, and unknown IDs do nothing.
void CImportImgDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_BTN_CLOSE:
        if (!m_bBusy)
            OnBnClickedClose();
        break;
    case IDC_BTN_LOAD:
        if (!m_bBusy)
            LoadImportFiles();
        break;
    case IDC_BTN_INPUT:
        if (!m_bBusy)
            InputImages();
        break;
    case IDC_BTN_DELETE:
    case ID_IMPORT_DELETE:
        OnDeleteImages();
        break;
    default:
        break;
    }
}

// Sums up the list for the caller and has to run while the rows are still there. Both ways of
// closing go through it.
void CImportImgDlg::SetCloseResults()
{
    // Only the patient's stored images count: a file loaded and never registered is not his.
    int stored = 0, elsewhere = 0;
    bool added = false;
    for (int r = 0; r < RowCount(); ++r) {
        if (Text(r, kColOrigin) == QLatin1String("NEW"))
            added = true;
        // Rows in state NEW are left out of both counts, which keeps elsewhere from ever exceeding
        // stored.
        if (Text(r, kColState) == QLatin1String("NEW"))
            continue;
        ++stored;
        if (Text(r, kColStorageNum) != QLatin1String("0"))
            ++elsewhere;
    }
    m_nListCount = stored;
    // With 5 stored rows, none outside storage "0" gives N, all 5 give F, and 2 of 5 give P. No
    // stored rows at all also give N.
    m_strMigrateState = stored == 0 || elsewhere == 0 ? QStringLiteral("N")
                        : elsewhere == stored         ? QStringLiteral("F")
                                                      : QStringLiteral("P");
    // Only set here and never cleared, so a change noted earlier is kept.
    if (added)
        m_bImagesChanged = true;
}

// The results are stored before done ends the modal loop, because the caller reads them as soon as
// DoModal returns.
void CImportImgDlg::OnBnClickedClose()
{
    SetCloseResults();
    m_bClosed = true;
    ClearPreview();
    done(IDOK);
}

// While work is running the request is ignored and the dialog stays open. m_bClosed keeps results
// that were already taken from being worked out again.
void CImportImgDlg::reject()
{
    // Escape and the window's close box: the view reads the same results as after the close button.
    if (m_bBusy)
        return;
    if (!m_bClosed)
        SetCloseResults();
    m_bClosed = true;
    ClearPreview();
    done(IDCANCEL);
}

// Both codes have to match. A pair that is not in the list gives 0, the same as a match at the
// first entry, so the result alone does not prove a match.
int CImportImgDlg::FindImageTypeIndex(const QString& typeCode, const QString& typeCodeSub) const
{
    for (size_t i = 0; i < m_arrImageTypes.size(); ++i)
        if (m_arrImageTypes[i].TYPE_CODE == typeCode && m_arrImageTypes[i].TYPE_CODE_SUB == typeCodeSub)
            return int(i);
    return 0;
}

// An item's data is a position in m_arrImageTypes. An item without data, or with a position out of
// range, gives null. The pointer is good only until the vector changes.
const IMAGE_TYPE* CImportImgDlg::TypeOf(QComboBox* combo, int index) const
{
    if (!combo || index < 0 || index >= combo->count())
        return nullptr;
    const QVariant data = combo->itemData(index);
    if (!data.isValid())
        return nullptr;
    const int i = data.toInt();
    return i >= 0 && i < int(m_arrImageTypes.size()) ? &m_arrImageTypes[size_t(i)] : nullptr;
}

// Gives the selected rows the type chosen in the sub-type box; the main type alone changes no row.
// If the box has no valid type, the rows stay as they are.
void CImportImgDlg::ApplyTypeToSelection()
{
    const IMAGE_TYPE* type = TypeOf(m_comboSubType, m_comboSubType->currentIndex());
    if (!type)
        return;
    const IMAGE_TYPE t = *type;
    for (int row : SelectedRows()) {
        // A NEW row stays NEW, since SetCloseResults tells unregistered rows by that state. Any
        // other row becomes CURRENT, which marks its type as changed in the list.
        if (Text(row, kColState) != QLatin1String("NEW"))
            SetText(row, kColState, QStringLiteral("CURRENT"));
        SetText(row, kColTypeCode, t.TYPE_CODE);
        SetText(row, kColTypeName, t.TYPE_NAME);
        SetText(row, kColTypeCodeSub, t.TYPE_CODE_SUB);
        SetText(row, kColTypeNameSub, t.TYPE_NAME_SUB);
        SetText(row, kColPos1, t.TYPE_POS1);
        SetText(row, kColPos2, t.TYPE_POS2);
        SetText(row, kColTypeIndex, QString::number(FindImageTypeIndex(t.TYPE_CODE, t.TYPE_CODE_SUB)));
    }
}

// Without a selection there is nothing to act on, so no menu appears.
void CImportImgDlg::OnNMRClickImportList(const QPoint& global)
{
    if (SelectedRows().empty())
        return;
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("importListMenu"));
    // popup returns at once while the menu is still open, so the menu lives on the heap and
    // deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* remove = menu->addAction(GetMultiString(14, 11));
    remove->setData(int(ID_IMPORT_DELETE));
    connect(remove, &QAction::triggered, this, [this] { OnCommand(ID_IMPORT_DELETE); });
    menu->popup(global);
}

int CImportImgDlg::RowCount() const
{
    return m_listImport->topLevelItemCount();
}

QString CImportImgDlg::Text(int row, int column) const
{
    return m_listImport->CellText(row, column);
}

// topLevelItem gives null for a row out of range, so such a call changes nothing.
void CImportImgDlg::SetText(int row, int column, const QString& text)
{
    if (QTreeWidgetItem* item = m_listImport->topLevelItem(row))
        item->setText(column, text);
}

// The list takes ownership of the new item. The returned row number holds until rows are removed
// or inserted before it.
int CImportImgDlg::AppendRow(const QStringList& texts)
{
    auto* item = new QTreeWidgetItem(texts);
    m_listImport->addTopLevelItem(item);
    return m_listImport->indexOfTopLevelItem(item);
}

std::vector<int> CImportImgDlg::SelectedRows() const
{
    return m_listImport->SelectedRowIndexes();
}

// Gives null for an ID that is none of the four buttons, so callers have to test the result.
QPushButton* CImportImgDlg::Button(int id) const
{
    switch (id) {
    case IDC_BTN_LOAD: return m_btnLoad;
    case IDC_BTN_INPUT: return m_btnInput;
    case IDC_BTN_DELETE: return m_btnDelete;
    case IDC_BTN_CLOSE: return m_btnClose;
    default: return nullptr;
    }
}

QRadioButton* CImportImgDlg::Radio(int id) const
{
    return id == IDC_RADIO_2D ? m_radio2D : id == IDC_RADIO_3D ? m_radio3D : nullptr;
}

// ---- ImportCT3Dwarning ----

ImportCT3Dwarning::ImportCT3Dwarning(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("276"));
    resize(360, 130);
    m_text = new QLabel(this);
    m_text->setWordWrap(true);
    m_text->setGeometry(14, 12, 332, 60);
    m_btnOverwrite = MakeButton(this, IDC_OVERWRITE, QRect(96, 84, 120, 32));
    // The captions set here are replaced in OnInitDialog once the language is known.
    m_btnOverwrite->setText(QStringLiteral("덮어쓰기"));
    m_btnCancel = MakeButton(this, IDC_CANCEL, QRect(226, 84, 120, 32));
    m_btnCancel->setText(QStringLiteral("취소"));
    connect(m_btnOverwrite, &QPushButton::clicked, this, [this] { OnBnClickedOverwrite(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnBnClickedCancel(); });
}

// Returns IDC_OVERWRITE from the first button only. The second button gives IDC_CANCEL, while
// Escape and the close box give IDCANCEL by way of reject.
int ImportCT3Dwarning::DoModal()
{
    OnInitDialog();
    return exec();
}

bool ImportCT3Dwarning::OnInitDialog()
{
    m_text->setText(GetMultiString(23, 1));
    // Read at each opening. The text in parentheses is part of the key name itself, and a missing
    // entry counts as KOREA.
    const QString language = tz::IniFile::ReadString(GetMainIniPath(), QStringLiteral("LOCAL"),
                                                 QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QStringLiteral("KOREA"))
                                 .left(256);
    // An exact comparison, so "korea" in small letters already gets the English captions.
    const bool korean = language == QLatin1String("KOREA");
    m_btnOverwrite->setText(korean ? QStringLiteral("덮어쓰기") : QStringLiteral("ADD"));
    m_btnCancel->setText(korean ? QStringLiteral("취소") : QStringLiteral("CLOSE"));
    return true;
}

void ImportCT3Dwarning::OnBnClickedOverwrite()
{
    done(IDC_OVERWRITE);
}

void ImportCT3Dwarning::OnBnClickedCancel()
{
    done(IDC_CANCEL);
}

// Ends with a code other than the overwrite one, so leaving by Escape never counts as consent.
void ImportCT3Dwarning::reject()
{
    done(IDCANCEL);
}

void ImportCT3Dwarning::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}
