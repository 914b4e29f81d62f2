/*
 * Builds the patient page from coordinate tables, keeps its detail block at the bottom edge, and
 * moves patient data between the lists, the detail fields and the database connection. The
 * constructor makes the controls first, because column setup, the key filter and the reset of the
 * details work on them. A shown patient is copied into m_CurPatient, with the unmasked texts kept
 * beside the fields. Filling the list or switching the database first reconnects, which drops the
 * old rows and details. Database() and Config() decide which connection and settings the panel
 * uses, so the other methods go through them.
 */
#include "CSelPatForm.h"
// The panel itself: its controls and their layout, the keys, the patient details, filling the patient list and
// the database switches. Image loading is in CSelPatForm_Load.cpp, the window messages in CSelPatForm_Messages.cpp.
#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CLoadingDlg.h"
#include "CSWThumbWnd.h"
#include "CViriVedozaView.h"
#include "FileUtil.h"
#include "ImageSettings.h"
#include "LogFile.h"
#include "ViewerBrowser.h"

#include <QApplication>
#include <QPoint>
#include <algorithm>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Template 132 in dialog units: id, left, top, width, height, language text of section 10 (-1 none).
struct TemplateControl {
    int id;
    // Positions count from the panel's corner, also for controls drawn inside a group, because
    // every control is made a child of the panel and not of its frame.
    int x, y, w, h;
    // Passed to GetMultiString for groups, labels and buttons; the loops over lists and fields
    // never read it.
    int text;
};

constexpr TemplateControl kGroups[] = {
    {1061, 5, 8, 222, 165, 0},
    {1062, 233, 8, 89, 165, 1},
    {1063, 6, 192, 221, 119, 2},
};
// Used by position: BuildControls takes entry 0 for the patient list and entry 1 for the image
// list.
constexpr TemplateControl kLists[] = {
    {1020, 10, 20, 212, 146, -1},
    {1021, 237, 20, 81, 146, -1},
};
// The detail block (inside group 1063): labels, then fields.
constexpr TemplateControl kLabels[] = {
    {1064, 11, 205, 46, 8, 3},  {1069, 118, 205, 36, 8, 4},  {1065, 11, 219, 46, 8, 5},
    {1071, 118, 275, 36, 8, 6}, {1066, 118, 219, 36, 8, 7},  {1070, 11, 233, 46, 8, 8},
    {1067, 118, 233, 36, 8, 9}, {1073, 11, 247, 46, 8, 10},  {1074, 118, 247, 36, 8, 11},
    {1068, 11, 261, 46, 8, 12},
};
// The order of the entries is the order in which the widgets are made, and so Qt's default Tab
// order.
constexpr TemplateControl kFields[] = {
    {1046, 58, 203, 56, 12, -1}, {1047, 156, 203, 66, 12, -1}, {1009, 58, 217, 56, 12, -1},
    {1012, 156, 273, 66, 12, -1}, {1002, 156, 217, 30, 60, -1}, {1010, 58, 231, 56, 12, -1},
    {1013, 156, 231, 66, 12, -1}, {1016, 58, 245, 56, 12, -1},  {1017, 156, 245, 66, 12, -1},
    {1015, 58, 259, 164, 12, -1},
};
constexpr TemplateControl kButtons[] = {
    {1089, 62, 291, 50, 16, 13},
    {1090, 118, 291, 50, 16, 14},
};

QRect PixelRect(const TemplateControl& c)
{
    // A combo's template height is its drop-down; the closed box is one edit line high.
    const int h = c.id == 1002 ? 12 : c.h;
    // One unit is 1.5 pixels across and 1.625 down. Group 1063 (6, 192, 221, 119) becomes x 9, y
    // 312, width 332, height 193; the sex combo's 12 units become 20 pixels.
    return QRect(qRound(c.x * 1.5), qRound(c.y * 1.625), qRound(c.w * 1.5), qRound(h * 1.625));
}

// The first pixel row below the widget, one more than QRect::bottom() gives. Group 1063 starts at
// 312 with height 193, so its bottom is 505.
int Bottom(const QWidget* w) { return w->geometry().y() + w->geometry().height(); }

}  // namespace

CSelPatForm::CSelPatForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("SelPatForm");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(224, 224, 224));
    setPalette(pal);
    // The template's 9-point font.
    QFont f = font();
    f.setPointSize(9);
    setFont(f);
    BuildControls();
    m_listPat->InitColumns(GetMainIniPath(), this);
    m_listImg->InitColumns(GetMainIniPath(), this);
    // The image list tells where a drag of its rows was let go; the patient list decides whether that is on it.
    m_listImg->m_fnDragReleasedAt = [patients = m_listPat](const QPoint& global) {
        patients->ImageDragReleasedAt(global);
    };
    m_loadingDlg = new CLoadingDlg(this);
    m_loadingDlg->hide();
    // The filter goes only onto widgets that exist now, so this must follow BuildControls. It must
    // also follow the creation of the loading dialog, whose pointer it reads to leave the dialog
    // and its children out.
    InstallKeyFilter(this);
    InstallUpkeepHandlers();
    InstallDeleteButton();
    InstallEditButton();
    // Puts the panel into its starting state: no patient, read-only fields and the edit button's
    // normal text. It needs the controls, so it cannot move above BuildControls.
    ClearDetails();
}

CSelPatForm::~CSelPatForm()
{
    Browser3D().Stop3DModuleWatch();
}

void CSelPatForm::BuildControls()
{
    for (const TemplateControl& c : kGroups) {
        auto* g = new QGroupBox(GetMultiString(10, c.text), this);
        g->setObjectName(QString::number(c.id));
        g->setGeometry(PixelRect(c));
        // The map lets Control() and LayoutControls reach a widget by its template id; a control
        // left out of it is not moved with the detail block.
        m_controls[c.id] = g;
    }
    m_groupPat = static_cast<QGroupBox*>(m_controls[1061]);
    m_groupImg = static_cast<QGroupBox*>(m_controls[1062]);
    m_groupDetail = static_cast<QGroupBox*>(m_controls[1063]);

    m_listPat = new CListCtrlPat(this);
    m_listImg = new CListCtrlImg(this);
    m_listPat->setGeometry(PixelRect(kLists[0]));
    m_listImg->setGeometry(PixelRect(kLists[1]));
    m_controls[1020] = m_listPat;
    m_controls[1021] = m_listImg;

    for (const TemplateControl& c : kLabels) {
        auto* l = new QLabel(GetMultiString(10, c.text), this);
        l->setObjectName(QString::number(c.id));
        l->setGeometry(PixelRect(c));
        m_labels.push_back(l);
        m_controls[c.id] = l;
    }
    for (const TemplateControl& c : kFields) {
        QWidget* w = nullptr;
        if (c.id == 1002) {
            m_comboSex = new QComboBox(this);
            m_comboSex->addItems({QStringLiteral("M"), QStringLiteral("F")});
            w = m_comboSex;
        } else {
            w = new QLineEdit(this);
        }
        w->setObjectName(QString::number(c.id));
        w->setGeometry(PixelRect(c));
        m_controls[c.id] = w;
    }
    // The cast is unchecked. It holds for the field ids except 1002, which the loop above made a
    // combo box.
    const auto edit = [this](int id) { return static_cast<QLineEdit*>(m_controls[id]); };
    m_editChartNo = edit(1046);
    m_editName = edit(1047);
    m_editBirth = edit(1009);
    m_editResidentNo = edit(1012);
    m_editAge = edit(1010);
    m_editDoctor = edit(1013);
    m_editHomePhone = edit(1016);
    m_editMobile = edit(1017);
    m_editAddress = edit(1015);
    // The resident number is kept but not shown.
    m_controls[1071]->hide();
    m_editResidentNo->hide();

    for (const TemplateControl& c : kButtons) {
        auto* b = new QPushButton(GetMultiString(10, c.text), this);
        b->setObjectName(QString::number(c.id));
        b->setGeometry(PixelRect(c));
        // Inside a dialog an auto-default button is pressed by Enter; here Enter must not start an
        // edit or a delete.
        b->setAutoDefault(false);
        m_controls[c.id] = b;
    }
    m_btnEdit = static_cast<QPushButton*>(m_controls[1089]);
    m_btnDelete = static_cast<QPushButton*>(m_controls[1090]);
    // The frames lie under what they hold.
    for (QGroupBox* g : {m_groupPat, m_groupImg, m_groupDetail})
        g->lower();
}

QWidget* CSelPatForm::Control(int id) const
{
    // Uses find because operator[] would insert a null entry for an unknown id and cannot be used
    // in a const method.
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// ---- layout ----

void CSelPatForm::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    LayoutControls();
    update();
}

void CSelPatForm::LayoutControls()
{
    // A resize that arrives before the frames are made has nothing to lay out.
    if (!m_groupDetail)
        return;
    const int clientW = width();
    const int clientH = height();
    // The detail block keeps its bottom 10 pixels above the client's bottom; everything in it moves along.
    const int dy = (clientH - 10) - Bottom(m_groupDetail);
    if (dy != 0) {
        // Ids of the detail frame and of everything inside it. A control added to the label, field
        // or button tables of that block must be added here too, or it stays behind when the frame
        // moves.
        static constexpr int kBlock[] = {1063, 1064, 1065, 1066, 1067, 1068, 1069, 1070, 1071, 1073, 1074, 1046,
                                         1009, 1002, 1013, 1015, 1047, 1010, 1012, 1016, 1017, 1089, 1090};
        for (int id : kBlock)
            if (QWidget* w = Control(id))
                w->move(w->x(), w->y() + dy);
    }
    // Read after the move, since the upper frames are sized against the block's new place. In the
    // example above the top is 312 + 185 = 497, so the patient frame ends at 482 and its list at
    // 472.
    const int detailTop = m_groupDetail->y();
    const int detailBottom = Bottom(m_groupDetail);
    // Both helpers keep the top left corner and change one side only. The limit of 0 keeps a very
    // small panel from asking for a negative size.
    const auto setBottom = [](QWidget* w, int bottom) { w->resize(w->width(), std::max(0, bottom - w->y())); };
    const auto setRight = [](QWidget* w, int right) { w->resize(std::max(0, right - w->x()), w->height()); };
    setBottom(m_groupPat, detailTop - 15);
    setBottom(m_listPat, detailTop - 25);
    setRight(m_groupImg, clientW - 10);
    setBottom(m_groupImg, detailBottom);
    setRight(m_listImg, clientW - 20);
    setBottom(m_listImg, detailBottom - 10);
}

// ---- keys ----

void CSelPatForm::InstallKeyFilter(QWidget* root)
{
    root->installEventFilter(this);
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w != m_loadingDlg && !m_loadingDlg->isAncestorOf(w))
            w->installEventFilter(this);
}

bool CSelPatForm::eventFilter(QObject* watched, QEvent* e)
{
    // The flag lets the copy that HandleKey sends to the patient list pass this filter. Without it
    // the copy would be caught here and sent again without end.
    if (e->type() == QEvent::KeyPress && !m_bForwardingKey && HandleKey(watched, static_cast<QKeyEvent*>(e)))
        return true;
    return QWidget::eventFilter(watched, e);
}

void CSelPatForm::keyPressEvent(QKeyEvent* e)
{
    if (!HandleKey(this, e))
        QWidget::keyPressEvent(e);
}

bool CSelPatForm::HandleKey(QObject* target, QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;  // never closes or submits the panel
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The key reaches the list it was typed in; the focus widget says the same once the window is active.
        auto* w = qobject_cast<QWidget*>(target);
        QWidget* focus = QApplication::focusWidget();
        const auto inList = [this](QWidget* x) { return x && (x == m_listPat || m_listPat->isAncestorOf(x)); };
        if (!inList(w) && !inList(focus))
            return false;
        // The list moves its selection first; then the one selected patient is shown.
        m_bForwardingKey = true;
        // The original event is consumed by returning true, so the list gets a copy. sendEvent
        // returns only after the list has handled it, so the selection has already moved when
        // NotifySelectedPatient is called.
        QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
        QApplication::sendEvent(m_listPat, &copy);
        m_bForwardingKey = false;
        m_listPat->NotifySelectedPatient();
        return true;
    }
    case Qt::Key_Delete:
        m_listImg->OnCommand(kCmdImgDelete);
        return true;
    case Qt::Key_F11:
        if (m_pGrid)
            m_pGrid->SelectFirstImageCell();
        return true;
    default:
        return false;
    }
}

// ---- details ----

QString CSelPatForm::MaskResidentNo(const QString& pid, bool korean)
{
    if (!korean || pid.isEmpty())
        return pid;
    // "1234567890123" becomes "123456-7******". The number of asterisks is fixed, so a shorter
    // text works too: "1234" becomes "1234-******".
    return pid.left(6) + QLatin1Char('-') + pid.mid(6, 1) + QStringLiteral("******");
}

QString CSelPatForm::MaskPhone(const QString& phone)
{
    if (phone.isEmpty())
        return phone;
    const qsizetype dash = phone.lastIndexOf(QLatin1Char('-'));
    // For "010-1234-5678" the last dash is at 8, so 10 characters stay and the result is
    // "010-1234-5***". "5551234" has no dash and becomes "5******". The limit keeps the asterisk
    // count from going negative when the text ends in a dash.
    const qsizetype keep = dash < 0 ? 1 : std::min<qsizetype>(dash + 2, phone.size());
    return phone.left(keep) + QString(phone.size() - keep, QLatin1Char('*'));
}

void CSelPatForm::SetDetailsEditable(bool editable)
{
    for (QLineEdit* e : {m_editName, m_editBirth, m_editAge, m_editResidentNo, m_editDoctor, m_editAddress,
                         m_editHomePhone, m_editMobile})
        e->setReadOnly(!editable);
    // The chart number is what FindRow looks a patient up by, so it stays read-only in edit mode
    // too.
    m_editChartNo->setReadOnly(true);
    // A combo box of this kind has no read-only state, so it is disabled instead.
    m_comboSex->setEnabled(editable);
}

void CSelPatForm::ClearDetails()
{
    for (QLineEdit* e : {m_editChartNo, m_editName, m_editBirth, m_editAge, m_editResidentNo, m_editDoctor,
                         m_editAddress, m_editHomePhone, m_editMobile})
        e->clear();
    // Index -1 shows no entry, so an empty panel does not suggest a sex.
    m_comboSex->setCurrentIndex(-1);
    m_strCurPatientID.clear();
    m_strPhone1.clear();
    m_strPhone2.clear();
    m_strPid.clear();
    // Each record goes with its flag; callers must test the flag, since an emptied record looks
    // like any other.
    m_CurPatient = PATIENT_TABLE();
    m_bHasPatient = false;
    m_LoadPatient = PATIENT_TABLE();
    m_bHasLoadPatient = false;
    m_btnEdit->setText(GetMultiString(10, 20));
    SetDetailsEditable(false);
    m_bEditMode = false;
}

void CSelPatForm::ShowPatientInfo(const PATIENT_TABLE* patient)
{
    // While images load every call is dropped, a null one included, so the details keep the
    // patient whose images are arriving.
    if (m_bImagesLoading)
        return;
    m_nFaceCount = 0;
    if (!patient) {
        ClearDetails();
        return;
    }
    // Works on a copy with a fresh age. The loop below compares addresses, so the listed record
    // gets the new age only when the caller passed the list's own record, not a copy of it.
    PATIENT_TABLE rec = *patient;
    rec.PATIENT_AGE = GetAgeFromBirthDate(rec.PATIENT_BIRTH_DATE);
    // The recomputed age goes back into the list's record as well.
    for (int i = 0; i < m_listPat->RecordCount(); ++i)
        if (PATIENT_TABLE* listed = m_listPat->Record(i); listed == patient)
            listed->PATIENT_AGE = rec.PATIENT_AGE;

    m_editAddress->setText(rec.PATIENT_ADDR);
    m_editBirth->setText(rec.PATIENT_BIRTH_DATE);
    m_editDoctor->setText(rec.PATIENT_DOCTOR);
    m_editAge->setText(rec.PATIENT_AGE);
    m_editChartNo->setText(rec.PATIENT_ID);
    m_editName->setText(rec.PATIENT_NAME);

    // Kept unmasked because with masking on the fields hold asterisks, from which the real texts
    // could not be recovered.
    m_strPid = rec.PATIENT_PID;
    m_strPhone1 = rec.PATIENT_PHON1;
    m_strPhone2 = rec.PATIENT_PHON2;
    const CONFIG_INFO* cfg = Config();
    // Without a configuration the texts are masked.
    const bool hide = cfg ? cfg->m_bHidePatientInfo != 0 : true;
    if (!hide) {
        m_editResidentNo->setText(m_strPid);
        m_editHomePhone->setText(m_strPhone1);
        m_editMobile->setText(m_strPhone2);
    } else {
        const bool korean = tz::ImageSettings::Current()->language.Index() == 0;
        m_editResidentNo->setText(MaskResidentNo(m_strPid, korean));
        m_editHomePhone->setText(MaskPhone(m_strPhone1));
        m_editMobile->setText(MaskPhone(m_strPhone2));
    }
    // A stored sex other than M or F shows no entry, so that an edit keeps it unless the user picks one.
    m_comboSex->setCurrentIndex(rec.PATIENT_SEX == QLatin1String("F")   ? 1
                                : rec.PATIENT_SEX == QLatin1String("M") ? 0
                                                                        : -1);
    // Long texts show from their start.
    for (QLineEdit* e : {m_editChartNo, m_editName, m_editBirth, m_editAge, m_editResidentNo, m_editDoctor,
                         m_editAddress, m_editHomePhone, m_editMobile})
        e->setCursorPosition(0);

    m_strCurPatientID = rec.PATIENT_ID;
    m_CurPatient = rec;
    m_bHasPatient = true;
    // Showing a patient also ends edit mode: the fields have just been overwritten, so unsaved
    // typing is gone.
    m_btnEdit->setText(GetMultiString(10, 20));
    SetDetailsEditable(false);
    m_bEditMode = false;

    // The search form's refresh runs on this thread's timer: it cannot be half-way through a pass here, and the
    // flag keeps a pass out while the strip repaints.
    m_bShowingPatient = true;
    m_listImg->RemoveAllImages();
    if (m_pStrip) {
        m_pStrip->ClearThumbs();
        // repaint() draws at once, while the flag is still set; update() would draw only after it
        // had been cleared.
        m_pStrip->repaint();
    }
    m_bShowingPatient = false;
}

// ---- patient list ----

void CSelPatForm::FillPatientList(const std::vector<PATIENT_TABLE>& records)
{
    ReconnectDatabase();
    // Needed besides the reconnect, because ShowPatientInfo returns for null before it reaches the
    // image list.
    ClearImages();
    if (QWidget* cancel = m_loadingDlg->findChild<QWidget*>(QStringLiteral("2")))
        cancel->hide();
    // The range is 16 bits wide. Without the limit 70000 records would wrap round to 4464; with it
    // they give 65535.
    m_loadingDlg->SetProgressRange(quint16(std::min<size_t>(records.size(), 0xFFFF)));
    m_loadingDlg->SetProgressPos(0);
    m_loadingDlg->show();
    // The fill below does not return to the event loop, so the dialog has to be drawn now.
    m_loadingDlg->repaint();
    // Each visible step of the bar repaints it at once: it moves at most every 50 ms, which a quick fill never
    // waits for.
    QElapsedTimer sinceStep;
    sinceStep.start();
    m_listPat->AppendPatients(records, [this, &sinceStep](int done) {
        if (sinceStep.elapsed() >= 50) {
            m_loadingDlg->SetProgressPos(done);
            sinceStep.restart();
        }
    });
    // The last callbacks may have fallen within the 50 ms and been skipped, so the end position is
    // set outright.
    m_loadingDlg->SetProgressPos(int(records.size()));
    // A chart number listed twice leaves its row selected by the overwrite; a fill selects nobody.
    m_listPat->clearSelection();
    m_loadingDlg->hide();
}

void CSelPatForm::AddPatientAndSelect(const PATIENT_TABLE& record, bool select)
{
    m_listPat->AddPatient(record, 0);
    if (select) {
        // The row is looked up by chart number, not assumed to be 0. If it is not found, selection
        // and focus stay as they are.
        const int row = m_listPat->FindRow(record.PATIENT_ID);
        if (row < 0)
            return;
        m_listPat->SelectOnlyRow(row);
        m_listPat->setFocus();
        // Carries the address of the list's own record, the one ShowPatientInfo needs to write the
        // age back.
        tz::SendMessage(this, WM_SELECT_PATIENT, WPARAM(m_listPat->RecordOfRow(row)), 0);
        return;
    }
    if (m_listPat->topLevelItemCount() > 0)
        m_listPat->SelectOnlyRow(0);
    m_listPat->setFocus();
}

bool CSelPatForm::ResendCurrentPatient()
{
    return m_listPat->ResendCurrentPatient();
}

// ---- database switches ----

void CSelPatForm::ReconnectDatabase()
{
    if (CDBConnection* db = Database()) {
        QString name;
        if (m_pView) {
            // The view's own value wins over the configured one; empty or "0" means the main
            // database. View empty and configuration "1" gives the second database, view "0" and
            // configuration "1" the main one.
            const QString swap = m_pView->m_strSwapbase.isEmpty() ? m_pView->m_Cfg.m_strSwapbase
                                                                  : m_pView->m_strSwapbase;
            name = swap.isEmpty() || swap == QLatin1String("0") ? m_pView->m_strMainDatabase
                                                                : m_pView->m_strSecondDatabase;
        }
        // A failure leaves the connection closed; the next statement reports it.
        if (!db->Reopen(name))
            WriteDayLog(QStringLiteral("The database connection could not be opened again: %1")
                            .arg(db->GetDBErrorText()),
                        0);
    }
    // Done even when reopening failed: rows read through the earlier connection must not stay
    // listed.
    m_listPat->ClearPatients();
    ShowPatientInfo(nullptr);
    // Repeated here because ShowPatientInfo does nothing while images load; edit mode has to end
    // in that case as well.
    m_btnEdit->setText(GetMultiString(10, 20));
    SetDetailsEditable(false);
    m_bEditMode = false;
    update();
}

void CSelPatForm::ReloadDatabase()
{
    ReconnectDatabase();
    // Must follow the reconnect, so that the settings are read from the database just chosen.
    if (m_pView)
        m_pView->LoadSettingTable();
    ClearImages();
}

// ---- wiring ----

void CSelPatForm::SetViewer(CViriVedozaView* view, CImageViewWnd* grid)
{
    m_pView = view;
    m_pGrid = grid;
    // Database() and Config() read the two pointers set above, so the image list gets its context
    // only after them.
    m_listImg->SetContext(Database(), Config());
    m_listImg->SetSendGrid(grid);
}

void CSelPatForm::SetContext(CDBConnection* db, CONFIG_INFO* config)
{
    m_pDB = db;
    m_pConfig = config;
    // Passes on the resolved values, not the arguments: a view overrides both, and a null argument
    // falls back to the grid's.
    m_listImg->SetContext(Database(), Config());
}

CDBConnection* CSelPatForm::Database() const
{
    // The order is view, then the SetContext pointer, then the grid; null when none has one. The
    // result belongs to its source and must not be freed by the caller.
    if (m_pView)
        return &m_pView->m_db;
    return m_pDB ? m_pDB : (m_pGrid ? m_pGrid->Database() : nullptr);
}

CONFIG_INFO* CSelPatForm::Config() const
{
    if (m_pView)
        return &m_pView->m_Cfg;
    return m_pConfig ? m_pConfig : (m_pGrid ? m_pGrid->Config() : nullptr);
}

std::vector<IMAGE_TABLE> CSelPatForm::Images() const
{
    return m_listImg->RecordCopies();
}

std::vector<int> CSelPatForm::SelectedImageRows() const
{
    return m_listImg->SelectedRows();
}

bool CSelPatForm::CallCaptureSW(const QString& program, int flag)
{
    // Calling an empty std::function throws, so this and the three methods below test their
    // handler first and otherwise do nothing, returning false or 0 where a result is due.
    return m_fnCallCaptureSW ? m_fnCallCaptureSW(this, program, flag) : false;
}

bool CSelPatForm::PrepareCapture()
{
    return m_fnPrepareCapture ? m_fnPrepareCapture(this) : false;
}

void CSelPatForm::CallCaptureSWWithInputData(const QString& program)
{
    if (m_fnCallCaptureSWWithInputData)
        m_fnCallCaptureSWWithInputData(this, program);
}

int CSelPatForm::PreparePanoFreeFOV(const QString& patientId)
{
    return m_fnPreparePanoFreeFOV ? m_fnPreparePanoFreeFOV(this, patientId) : 0;
}
