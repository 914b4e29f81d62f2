// The CD/DVD/USB dialog: controls, lists, preview, device and medium, capacity, and the XML list of staged images.
#include "CBurnCDDlg.h"

#include "AppConfig.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "DialogLayout.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "MessageBox.h"
#include "Paths.h"
#include "RemovableDrives.h"
#include "StoreContext.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

// A burn-list row owns the package-tree object of its file.
class BurnListItem : public QTreeWidgetItem {
public:
    // The file object is built from the resolved source path and belongs to the row: deleting the
    // row frees it, so a pointer taken from it must not outlive the row.
    BurnListItem(const QStringList& texts, const QString& path)
        : QTreeWidgetItem(texts), file(std::make_unique<CFileObject>(path))
    {
    }
    std::unique_ptr<CFileObject> file;
};

QLabel* MakeLabel(QWidget* parent, int id, const QRect& r, const QString& text, Qt::Alignment align)
{
    auto* l = MakeControl<QLabel>(parent, id, r);
    l->setText(text);
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

} // namespace

// Creates the controls but leaves the lists, the devices and the watcher to OnInitDialog. m_alive
// is a shared flag that the destructor sets to false, so whoever holds a copy can tell that the
// dialog is gone.
CBurnCDDlg::CBurnCDDlg()
    : QDialog(nullptr), m_alive(std::make_shared<std::atomic<bool>>(true)), m_imgPreview(std::make_unique<CMedImage>())
{
    setObjectName(QStringLiteral("266"));
    setWindowTitle(QStringLiteral("CD Recording"));
    m_patient.Clear();
    m_strVolumeLabel = QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd_"));
    // AddXmlEntry appends under this root and OnBnClickedDelete removes from it; without it
    // documentElement() would be a null element.
    m_xml.appendChild(m_xml.createElement(QStringLiteral("QMZTESK")));
    BuildControls();
}

// The order matters: the watcher goes first so that it reports no more media changes, then the job
// is waited for, and the recorders are released after that wait.
CBurnCDDlg::~CBurnCDDlg()
{
    m_watcher.reset();
    // Only when the program ends under a running job: it is asked to stop, and the messages it sends meanwhile are
    // still answered so that it can get there.
    if (m_job.IsValid() && !m_job.IsFinished()) {
        {
            // The lock covers just the flag and is released before the wait, so a job that takes
            // m_cs can still go on to its end.
            QMutexLocker lock(&m_cs);
            m_bCancel = true;
        }
        m_job.Cancel();
        QElapsedTimer t;
        t.start();
        // Waits in slices of 20 ms and gives up after 60 seconds. User input stays excluded, so no
        // click reaches a dialog that is being destroyed.
        while (!m_job.Wait(20) && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    *m_alive = false;
    ReleaseRecorders();
    // Deleted by hand while m_imgPreview still exists, because a pane may point at it. As child
    // widgets they would otherwise be deleted by the base class, after the members are gone.
    delete m_wndPreviewLeft;
    delete m_wndPreviewRight;
    m_wndPreviewLeft = m_wndPreviewRight = nullptr;
}

void CBurnCDDlg::BuildControls()
{
    setFixedSize(DlgUnits(0, 0, 639, 336).size());
    const Qt::Alignment left = Qt::AlignLeft, centre = Qt::AlignHCenter, right = Qt::AlignRight;

    m_listImages = MakeControl<CBurnImageList>(this, IDC_IMAGE_LIST, DlgUnits(12, 20, 200, 150));
    m_listBurn = MakeControl<CBurnImageList>(this, IDC_BURN_LIST, DlgUnits(239, 21, 200, 149));
    m_listImages->SetUpReportView({}, this);
    m_listBurn->SetUpReportView({}, this);
    m_btnAdd = MakeControl<QPushButton>(this, IDC_ADD, DlgUnits(215, 84, 21, 16));
    m_btnAdd->setText(QStringLiteral(">>"));
    m_btnDelete = MakeControl<QPushButton>(this, IDC_DELETE, DlgUnits(389, 174, 50, 14));
    m_btnDelete->setText(QStringLiteral("Delete"));
    m_framePreview = MakeControl<QFrame>(this, IDC_PREVIEW_FRAME, DlgUnits(12, 192, 427, 136));
    m_framePreview->setFrameShape(QFrame::Box);
    m_framePreview->setStyleSheet(QStringLiteral("color: black"));

    m_groupDevice = MakeControl<QGroupBox>(this, 0, DlgUnits(450, 12, 177, 34));
    m_groupDevice->setTitle(QStringLiteral("Device"));
    m_comboDevice = MakeControl<QComboBox>(this, IDC_DEVICE, DlgUnits(458, 26, 161, 14));
    MakeLabel(this, 0, DlgUnits(450, 56, 62, 12), QStringLiteral("Volume Label :"), left);
    m_editVolumeLabel = MakeControl<QLineEdit>(this, IDC_VOLUME_LABEL, DlgUnits(512, 55, 115, 13));
    MakeLabel(this, 0, DlgUnits(450, 74, 62, 12), QStringLiteral("Media Type :"), left);
    m_staticMedia = MakeLabel(this, IDC_MEDIA_TEXT, DlgUnits(512, 74, 115, 12), QStringLiteral("IDC_MEDIA_TEXT"), left);
    m_staticCapacity =
        MakeLabel(this, IDC_MAX_TEXT, DlgUnits(450, 90, 177, 12), QStringLiteral("IDC_MAX_TEXT"), right);
    m_progressCapacity = MakeControl<QProgressBar>(this, IDC_CAPACITY, DlgUnits(450, 103, 177, 10));
    m_staticStatus = MakeLabel(this, IDC_BURN_PROGRESS_TEXT, DlgUnits(450, 124, 177, 12),
                               QStringLiteral("IDC_BURN_PROGRESS_TEXT"), centre);
    m_staticStatus->setWordWrap(true);
    m_progressBurn = MakeControl<QProgressBar>(this, IDC_BURN_PROGRESS, DlgUnits(450, 138, 177, 10));
    MakeLabel(this, 0, DlgUnits(450, 154, 70, 12), QStringLiteral("Estimated Time :"), left);
    m_staticEstimated = MakeLabel(this, IDC_ESTIMATED, DlgUnits(522, 154, 40, 12), QStringLiteral("00:00"), left);
    MakeLabel(this, 0, DlgUnits(450, 167, 70, 12), QStringLiteral("Time Left :"), left);
    m_staticTimeLeft = MakeLabel(this, IDC_TIME_LEFT, DlgUnits(522, 167, 40, 12), QStringLiteral("00:00"), left);
    m_staticBuffer = MakeLabel(this, IDC_BUFFER_PROGRESS_TEXT, DlgUnits(450, 184, 177, 12),
                               QStringLiteral("IDC_BUFFER_PROGRESS_TEXT"), centre);
    m_progressBuffer = MakeControl<QProgressBar>(this, IDC_BUFFER_PROGRESS, DlgUnits(450, 197, 177, 10));
    m_checkEject = MakeControl<QCheckBox>(this, IDC_EJECT, DlgUnits(450, 214, 177, 12));
    m_checkEject->setText(QStringLiteral("Eject when finished"));
    m_checkEject->setChecked(true);
    m_btnBurn = MakeControl<QPushButton>(this, IDC_BURN, DlgUnits(450, 310, 55, 16));
    m_btnBurn->setText(QStringLiteral("Burn"));
    m_btnCopy = MakeControl<QPushButton>(this, IDC_COPY, DlgUnits(511, 310, 55, 16));
    m_btnCopy->setText(QStringLiteral("Copy"));
    m_btnClose = MakeControl<QPushButton>(this, IDC_CLOSE, DlgUnits(572, 310, 55, 16));
    m_btnClose->setText(QStringLiteral("Close"));
    m_editPatientId = MakeControl<QLineEdit>(this, IDC_PATIENT_ID, DlgUnits(12, 4, 60, 12));
    m_editPatientId->hide();
    m_btnButton1 = MakeControl<QPushButton>(this, IDC_BUTTON1, DlgUnits(80, 4, 40, 12));
    m_btnButton1->setText(QStringLiteral("Button1"));
    m_btnButton1->hide();
    for (QProgressBar* bar : {m_progressCapacity, m_progressBurn, m_progressBuffer}) {
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
    }
    // Push buttons in a QDialog are auto-default, so Enter in the volume label field could press
    // one of them. Clearing both flags prevents that.
    for (QPushButton* b : {m_btnAdd, m_btnDelete, m_btnBurn, m_btnCopy, m_btnClose, m_btnButton1}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    connect(m_btnAdd, &QPushButton::clicked, this, [this] { OnBnClickedAdd(); });
    connect(m_btnDelete, &QPushButton::clicked, this, [this] { OnBnClickedDelete(); });
    connect(m_btnBurn, &QPushButton::clicked, this, [this] { OnBnClickedBurn(); });
    connect(m_btnCopy, &QPushButton::clicked, this, [this] { OnBnClickedCopy(); });
    connect(m_btnClose, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_btnButton1, &QPushButton::clicked, this, [this] { FillPatientImageList(); });
    connect(m_comboDevice, &QComboBox::currentIndexChanged, this, [this](int) { OnCbnSelchangeDevice(); });

    // Both panes stay hidden until OnInitDialog has given them their place over the preview frame.
    m_wndPreviewLeft = new CImageWnd(this, this);
    m_wndPreviewLeft->setObjectName(QStringLiteral("leftPreview"));
    m_wndPreviewLeft->hide();
    m_wndPreviewRight = new CImageWnd(this, this);
    m_wndPreviewRight->setObjectName(QStringLiteral("rightPreview"));
    m_wndPreviewRight->hide();
    FilterEveryControl(this);
}

// The initialisation is called by hand before the modal loop starts, so the patient, the
// connection, the configuration and the preselected path must be set before DoModal.
int CBurnCDDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

// Both lists share one table of headings and widths; the image list takes the first kImageColumns
// of them. The column order here must match the text order in FillPatientImageList and
// AppendBurnRow, because cells are read back by column index.
void CBurnCDDlg::SetUpColumns(CBurnImageList* list, int columns)
{
    // A width of 0 hides the column. Hidden columns still carry data: ShowPreview reads the
    // storage number and the file path from them.
    static const int kWidths[kBurnColumns] = {70, 110, 60, 50, 0, 0, 0, 0, 0};
    const QStringList headings{GetMultiString(4, 34),     QStringLiteral("FileName"), GetMultiString(4, 36),
                               QStringLiteral("Time"),    QStringLiteral("Type"),     QStringLiteral("Storage"),
                               QStringLiteral("FilePath"), QStringLiteral("PATIENT"),  QStringLiteral("PATIENTNAME")};
    list->clear();
    list->setColumnCount(columns);
    list->setHeaderLabels(headings.mid(0, columns));
    for (int c = 0; c < columns; ++c) {
        list->setColumnWidth(c, kWidths[c]);
        list->setColumnHidden(c, kWidths[c] == 0);
        if (c < 4)
            list->headerItem()->setTextAlignment(c, Qt::AlignCenter);
    }
}

bool CBurnCDDlg::OnInitDialog()
{
    m_staticStatus->clear();
    m_staticBuffer->clear();
    m_staticMedia->clear();
    m_staticCapacity->setText(QStringLiteral("0"));
    m_progressCapacity->setRange(0, 100);
    SetUpColumns(m_listImages, kImageColumns);
    SetUpColumns(m_listBurn, kBurnColumns);
    m_editVolumeLabel->setText(m_strVolumeLabel);
    // The image list, AddImageToBurnList and AddXmlEntry query by the text of this hidden field,
    // so it has to be set before the list is filled.
    if (!m_patient.PATIENT_ID.isEmpty())
        m_editPatientId->setText(m_patient.PATIENT_ID);

    // The two panes share the frame's place: the image list's on the left half, the burn list's on the right.
    const QRect frame = m_framePreview->geometry();
    // The halves leave a gap of 4 pixels and an odd pixel goes to the right: a frame 401 wide
    // gives half = 200, a left pane of 198 and a right pane of 199 that starts at 202.
    const int half = frame.width() / 2;
    m_wndPreviewLeft->setGeometry(frame.x(), frame.y(), half - 2, frame.height());
    m_wndPreviewRight->setGeometry(frame.x() + half + 2, frame.y(), frame.width() - half - 2, frame.height());
    m_wndPreviewLeft->show();
    m_wndPreviewRight->show();
    m_imgPreview->InitDisplay(m_wndPreviewLeft, false);
    // Hidden after its geometry has been read, since the panes now take up the same area.
    m_framePreview->hide();

    // Comes before UpdateCapacity, which works from the media kind found for the selected device.
    FillDeviceList();
    m_btnBurn->setEnabled(false);
    m_btnCopy->setEnabled(false);
    if (!m_strPreselectedPath.trimmed().isEmpty())
        AddPreselectedImage();
    FillPatientImageList();
    UpdateCapacity();
    if (m_pConfig && !m_pConfig->m_strImagePath.isEmpty())
        QDir().mkpath(tz::JoinPath(tz::ToNativePath(m_pConfig->m_strImagePath), QStringLiteral("TempDown/QMZTESK")));
    // reject() drops the watcher, so a dialog that is opened again gets a new one here.
    if (!m_watcher)
        m_watcher = std::make_unique<DiscMediaWatcher>(this);
    // FillDeviceList leaves its message here when the recording service does not start. It is
    // shown this late because the label was cleared at the top.
    if (!m_statusOnce.isEmpty())
        m_staticStatus->setText(m_statusOnce);
    return true;
}

// ---- closing ----

bool CBurnCDDlg::RefuseWhileBusy()
{
    if (!IsBusy())
        return false;
    ::MessageBox(this, GetMultiString(20, 110), QStringLiteral("CD Recording"));
    return true;
}

void CBurnCDDlg::reject()
{
    // The job needs the dialog, its connection and its configuration until it ends.
    if (RefuseWhileBusy())
        return;
    m_watcher.reset();
    ClearPreview(true);
    ClearPreview(false);
    QDialog::reject();
}

void CBurnCDDlg::closeEvent(QCloseEvent* e)
{
    // QDialog::closeEvent calls reject(), which makes the same check. Stopping here first ignores
    // the event and shows the busy message once instead of twice.
    if (RefuseWhileBusy()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Answers the window messages sent to the dialog. lParam is cast according to the message number
// alone, so a sender must pass exactly the type that its message is read as here; SetResult hands
// the handler's answer back.
bool CBurnCDDlg::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        switch (m->message()) {
        case WM_BURN_STATUS:
            m->SetResult(OnBurnStatus(reinterpret_cast<const QString*>(m->lParam())));
            return true;
        case WM_BURN_FINISHED:
            // The cast through 32 signed bits keeps a failure code negative even if wParam is
            // wider: 0x80004005 stays a value that FAILED() recognises.
            m->SetResult(OnBurnFinished(HRESULT(std::int32_t(m->wParam())),
                                        reinterpret_cast<const QString*>(m->lParam())));
            return true;
        case WM_BURN_UPDATE:
            m->SetResult(OnBurnUpdate(int(m->wParam()), reinterpret_cast<const BURN_PROGRESS*>(m->lParam())));
            return true;
        case WM_MEDIA_CHANGED:
            m->SetResult(OnMediaChanged());
            return true;
        case WM_DEVICECHANGE:
            m->SetResult(OnDeviceChange(m->wParam(), reinterpret_cast<const DEV_BROADCAST_VOLUME*>(m->lParam())));
            return true;
        default:
            break;
        }
    }
    return QDialog::event(e);
}

// Item views get their mouse events on the viewport, so that is the object compared here. A
// left-button release over a row shows its preview; the event is then passed on, leaving selection
// to the list. index.row() can serve as the list row because the items are all top-level.
bool CBurnCDDlg::eventFilter(QObject* watched, QEvent* e)
{
    const bool leftList = watched == m_listImages->viewport();
    if ((leftList || watched == m_listBurn->viewport()) && e->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        CBurnImageList* list = List(leftList);
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex index = list->indexAt(mouse->position().toPoint());
            if (index.isValid() && index.row() < RowCount(leftList))
                ShowPreview(leftList, index.row(), mouse->modifiers());
        }
    }
    return QDialog::eventFilter(watched, e);
}

// ---- lists ----

std::vector<IMAGE_TABLE> CBurnCDDlg::QueryImages(const QString& patientId, bool* ok)
{
    *ok = true;
    std::vector<IMAGE_TABLE> rows;
    // Without a patient, an ID or a connection the result is empty and *ok stays true, because
    // nothing has failed.
    if (m_patient.PATIENT_ID.isEmpty() || patientId.isEmpty() || !m_pDBConn)
        return rows;
    QString error;
    if (!ReadMediaImages(*m_pDBConn, patientId, &rows, &error)) {
        *ok = false;
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        // A read that broke off may have delivered some rows already; callers get either the full
        // list or none.
        rows.clear();
    }
    return rows;
}

void CBurnCDDlg::FillPatientImageList()
{
    m_listImages->clear();
    bool ok = false;
    for (const IMAGE_TABLE& r : QueryImages(m_editPatientId->text(), &ok)) {
        // These seven texts follow the column order of SetUpColumns. The last three columns are
        // hidden and serve ResolveSource and the burn list.
        auto* item = new QTreeWidgetItem(
            QStringList{r.TYPE_NAME, r.FILE_NAME, r.STUDY_DATE, r.STUDY_TIME, r.TYPE_CODE, r.STORAGE_NUM, r.FILE_PATH});
        for (int c = 0; c < 4; ++c)
            item->setTextAlignment(c, Qt::AlignCenter);
        m_listImages->addTopLevelItem(item);
    }
}

// Joins the root of the row's storage with its stored folder and file name. The result is empty
// without a configuration. shareFailed comes from DialogStorageRoot and lets ShowPreview give up
// without loading anything.
QString CBurnCDDlg::ResolveSource(const QString& storageNum, const QString& filePath, const QString& fileName,
                                  bool* shareFailed)
{
    *shareFailed = false;
    if (!m_pConfig)
        return QString();
    const QString root = DialogStorageRoot(this, *m_pConfig, storageNum, m_strLogPath, shareFailed);
    return tz::store::StoredPath(root, filePath, fileName);
}

// The source path is resolved once, when the row is made, and kept in the row's file object. The
// patient's ID and name go into hidden columns.
void CBurnCDDlg::AppendBurnRow(const IMAGE_TABLE& r, bool atTop)
{
    bool shareFailed = false;
    const QString path = ResolveSource(r.STORAGE_NUM, r.FILE_PATH, r.FILE_NAME, &shareFailed);
    auto* item = new BurnListItem(QStringList{r.TYPE_NAME, r.FILE_NAME, r.STUDY_DATE, r.STUDY_TIME, r.TYPE_CODE,
                                              r.STORAGE_NUM, r.FILE_PATH, m_patient.PATIENT_ID,
                                              m_patient.PATIENT_NAME},
                                  path);
    for (int c = 0; c < 4; ++c)
        item->setTextAlignment(c, Qt::AlignCenter);
    // Rows added by the user go on top, so adding A, B and C in turn lists them as C, B, A.
    if (atTop)
        m_listBurn->insertTopLevelItem(0, item);
    else
        m_listBurn->addTopLevelItem(item);
}

void CBurnCDDlg::AddPreselectedImage()
{
    // The dialog opens with the preselected image alone in the burn list; rows of an earlier
    // showing are dropped.
    m_listBurn->clear();
    bool ok = false;
    // The chosen image by its own file name (a name that merely ends the path is another image).
    const QString name = tz::store::FileNameOf(m_strPreselectedPath.trimmed());
    for (const IMAGE_TABLE& r : QueryImages(m_patient.PATIENT_ID, &ok)) {
        if (!name.isEmpty() && r.FILE_NAME == name)
            AppendBurnRow(r, false);
    }
}

// Takes the record from a new database query instead of the list row, so an image that is no
// longer in the table is not added.
void CBurnCDDlg::AddImageToBurnList(const QString& fileName)
{
    bool ok = false;
    const std::vector<IMAGE_TABLE> rows = QueryImages(m_editPatientId->text(), &ok);
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const IMAGE_TABLE& r) { return r.FILE_NAME == fileName; });
    if (it == rows.end())
        return;
    // The file name is the key of the burn list: a second add of the same name changes nothing.
    // The comparison respects case.
    for (int row = 0; row < RowCount(false); ++row)
        if (Text(false, row, kColFileName) == fileName)
            return;
    AppendBurnRow(*it, true);
    UpdateCapacity();
    UpdateMediaKind();
    // Has the last word on the Burn button, because it also takes the number of rows and the
    // selected device into account.
    UpdateBurnButton();
}

void CBurnCDDlg::OnBnClickedAdd()
{
    if (IsBusy())
        return;
    for (int row : m_listImages->SelectedRowIndexes())
        AddImageToBurnList(Text(true, row, kColFileName));
}

// Removes the selected images from the XML document first and from the list afterwards, since the
// names come from the rows. The document is written once, after the last element is gone.
void CBurnCDDlg::OnBnClickedDelete()
{
    if (IsBusy())
        return;
    const std::vector<int> rows = m_listBurn->SelectedRowIndexes();
    if (rows.empty())
        return;
    const QString xmlPath = XmlFilePath();
    QDomElement root = m_xml.documentElement();
    for (int row : rows) {
        const QString name = Text(false, row, kColFileName);
        const QString tag = MediaXmlTag(name);
        // Only the elements of this very file: two names may give one tag.
        for (QDomElement e = root.firstChildElement(tag); !e.isNull();) {
            // Fetched before the removal, because an element taken out of the tree no longer has
            // siblings to go on to.
            const QDomElement next = e.nextSiblingElement(tag);
            if (e.firstChildElement(QStringLiteral("FILE_NAME")).text() == name)
                root.removeChild(e);
            e = next;
        }
    }
    // Without a usable patient ID there is no file to write. The user is told, while the document
    // in memory and the list are changed all the same.
    if (xmlPath.isEmpty())
        ::MessageBox(this, GetMultiString(20, 113) + QLatin1Char('\n') + m_patient.PATIENT_ID,
                     QStringLiteral("CD Recording"));
    else
        SaveXml();
    // Goes from the highest index down so that the remaining indexes stay valid: with rows 1 and 3
    // selected, taking 1 first would move 3 to 2. This relies on SelectedRowIndexes returning
    // ascending order.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        delete m_listBurn->takeTopLevelItem(*it);
    UpdateCapacity();
    UpdateMediaKind();
    UpdateBurnButton();
}

QString CBurnCDDlg::XmlFilePath() const
{
    // The ID becomes part of a file name, so one that is not a safe path component gives an empty
    // path, which callers read as "no file". For ID 123 the name is 123.xml.
    if (!IsSafeComponent(m_patient.PATIENT_ID))
        return QString();
    return tz::ToNativePath(QStringLiteral("E:\\DICOM\\TempDown")) + QLatin1Char('/') + m_patient.PATIENT_ID +
           QStringLiteral(".xml");
}

void CBurnCDDlg::SaveXml()
{
    const QString path = XmlFilePath();
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(m_xml.toByteArray(2));  // a failing save changes nothing else
}

// Changes the document in memory; writing it is left to SaveXml. The FILE_NAME child is what
// OnBnClickedDelete compares, since the tag alone may stand for two files.
void CBurnCDDlg::AddXmlEntry(const QString& fileName)
{
    bool ok = false;
    QDomElement root = m_xml.documentElement();
    for (const IMAGE_TABLE& r : QueryImages(m_editPatientId->text(), &ok)) {
        if (r.FILE_NAME != fileName)
            continue;
        QDomElement e = m_xml.createElement(MediaXmlTag(r.FILE_NAME));
        const std::pair<const char*, QString> children[] = {
            {"FILE_NAME", r.FILE_NAME}, {"TYPE_NAME", r.TYPE_NAME}, {"TYPE_NAME_SUB", r.TYPE_NAME_SUB}};
        for (const auto& [tag, value] : children) {
            QDomElement c = m_xml.createElement(QLatin1String(tag));
            c.appendChild(m_xml.createTextNode(value));
            e.appendChild(c);
        }
        root.appendChild(e);
    }
}

// ---- preview ----

void CBurnCDDlg::ShowPreview(bool left, int row)
{
    // For callers that have no mouse event: the keys held down at this moment decide.
    ShowPreview(left, row, QApplication::keyboardModifiers());
}

void CBurnCDDlg::ShowPreview(bool left, int row, Qt::KeyboardModifiers modifiers)
{
    // Ctrl and Shift clicks extend the selection, so they do not load a picture each time.
    if (modifiers & (Qt::ControlModifier | Qt::ShiftModifier))
        return;
    if (row < 0 || row >= RowCount(left))
        return;
    bool shareFailed = false;
    const QString filePath = Text(left, row, kColFilePath);
    const QString path = ResolveSource(Text(left, row, kColStorage), filePath, Text(left, row, kColFileName),
                                       &shareFailed);
    if (shareFailed)
        return;
    // m_strPreviewPath names the loaded picture whichever pane shows it. Choosing the same file in
    // the other list therefore leaves it where it is.
    if (path == m_strPreviewPath)
        return;
    CImageWnd* pane = Preview(left);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The pane lets go of the image before ReleaseImage frees its picture, so a repaint in between
    // has nothing stale to draw.
    pane->SetImage(nullptr, false, false);
    m_imgPreview->InitDisplay(pane, false);
    m_imgPreview->ReleaseImage(false);
    const bool loaded = !path.isEmpty() && LoadStoredPicture(m_imgPreview.get(), path, filePath, m_pConfig,
                                                             m_fnOnPreviewLoad);
    if (loaded) {
        m_strPreviewPath = path;
        m_imgPreview->m_bShowInfoText = false;
        m_imgPreview->DeselectAllMarks();
        m_imgPreview->ZoomToFit(pane, false);
        pane->SetImage(m_imgPreview.get(), false, false);
        // The other pane no longer shows the one image object.
        ClearPreview(!left);
    } else {
        // With the path forgotten, another click on the same row tries the load again instead of
        // stopping at the comparison above.
        m_strPreviewPath.clear();
        ClearPreview(left);
    }
    // Restored before the message box, which would otherwise wait for the user under the wait
    // cursor.
    QApplication::restoreOverrideCursor();
    if (!loaded && !m_imgPreview->m_strMessage.isEmpty())
        ::MessageBox(this, m_imgPreview->m_strMessage);
}

void CBurnCDDlg::ClearPreview(bool left)
{
    if (CImageWnd* pane = Preview(left)) {
        pane->SetImage(nullptr, false, false);
        pane->update();
    }
}

// ---- device list and medium ----

void CBurnCDDlg::ReleaseRecorders()
{
    m_recorders.clear();
}

// Rebuilds the device box from the disc recorders and the removable drives. A recorder's entry
// carries its index in m_recorders as item data, a drive's entry carries none; SelectedRecorder
// and SelectedDriveRoot tell the two apart by that.
void CBurnCDDlg::FillDeviceList()
{
    // Clearing and filling the box would fire OnCbnSelchangeDevice with a half-built list. Because
    // the signal is blocked, UpdateMediaKind is called by hand at the end.
    const QSignalBlocker block(m_comboDevice);
    m_comboDevice->clear();
    ReleaseRecorders();

    struct Entry {
        QString text;
        int recorder;  // index into m_recorders; -1 for a removable drive
    };
    std::vector<Entry> entries;
    int counted = 0;
    CDiscZirure master;
    if (!master.Initialize()) {
        // Without the recording service the removable drives still work.
        m_statusOnce = master.GetErrorMessage();
    } else {
        counted = master.GetRecorderCount();
        if (FAILED(master.GetHresult()) && counted == 0 && !master.GetErrorMessage().isEmpty())
            ::MessageBox(this, master.GetErrorMessage(), QString(), MB_ICONERROR);
        for (int i = 0; i < counted; ++i) {
            const QString id = master.GetRecorderUniqueId(i);
            if (id.isEmpty()) {
                if (!master.GetErrorMessage().isEmpty())
                    ::MessageBox(this, master.GetErrorMessage(), QString(), MB_ICONERROR);
                continue;
            }
            auto recorder = std::make_unique<CDiscRecorder>();
            if (!recorder->Initialize(id)) {
                // A recorder that fails to initialise is reported when it is the sole one counted;
                // among several it is left out without a message.
                if (counted == 1)
                    ::MessageBox(this,
                                 QString::asprintf("Failed to initialize recorder - Error:0x%08x\n\nRecorder Unique ID:",
                                                   unsigned(recorder->GetHresult())) +
                                     id,
                                 QString(), MB_ICONERROR);
                continue;
            }
            QStringList paths;
            for (int p = 0; p < recorder->GetVolumePathCount(); ++p)
                paths << recorder->GetVolumePathName(p);
            // The index is the size before the push below, not i, because skipped recorders leave
            // no slot: if the first of two fails, the second one gets index 0.
            entries.push_back({QStringLiteral("%1 [%2]").arg(paths.join(QLatin1Char(',')), recorder->GetProductId()),
                               int(m_recorders.size())});
            m_recorders.push_back(std::move(recorder));
        }
    }
    for (const REMOVABLE_DRIVE& d : ListRemovableDrives())
        entries.push_back({d.root, -1});
    // The recorder index travels inside the entry, so sorting by text leaves m_recorders
    // untouched. Equal texts keep the order in which they were found.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });
    for (const Entry& e : entries)
        m_comboDevice->addItem(e.text, e.recorder >= 0 ? QVariant(e.recorder) : QVariant());
    // A combo box selects its first item by itself when it is filled, so this returns it to no
    // selection.
    m_comboDevice->setCurrentIndex(-1);
    // A device is preselected if at least one recorder was counted; with removable drives alone
    // the user has to choose. The first entry after sorting can itself be a drive, which
    // UpdateMediaKind handles too.
    if (counted > 0 && m_comboDevice->count() > 0) {
        m_comboDevice->setCurrentIndex(0);
        UpdateMediaKind();
    }
}

// Null when nothing is selected or the entry is a removable drive. The pointer stays owned by
// m_recorders and is invalid after the next FillDeviceList.
CDiscRecorder* CBurnCDDlg::SelectedRecorder() const
{
    const QVariant data = m_comboDevice->currentData();
    if (!data.isValid())
        return nullptr;
    const int index = data.toInt();
    return index >= 0 && index < int(m_recorders.size()) ? m_recorders[size_t(index)].get() : nullptr;
}

QString CBurnCDDlg::SelectedDriveRoot() const
{
    if (m_comboDevice->currentIndex() < 0 || m_comboDevice->currentData().isValid())
        return QString();
    // The entry's text is the drive root itself, so the text of drive entries must not be
    // decorated.
    return m_comboDevice->currentText();
}

void CBurnCDDlg::OnCbnSelchangeDevice()
{
    UpdateMediaKind();
}

// Brings the controls in line with the selected device: a recorder is asked for its medium and
// offers Burn, a removable drive offers Copy, anything else neither. Does nothing while a job
// runs; EnableForJob(true) calls it again afterwards.
void CBurnCDDlg::UpdateMediaKind()
{
    if (IsBusy())
        return;
    // -1 means that no recorder medium was determined, 0 a medium of a kind not handled, 1 a CD
    // and 2 a DVD. UpdateCapacity gives a size to 1 and 2 alone.
    m_nMediaKind = -1;
    if (m_comboDevice->currentIndex() < 0)
        return;
    if (CDiscRecorder* recorder = SelectedRecorder()) {
        // A recorder's entry never copies: the copy goes to a removable drive only.
        m_btnCopy->setEnabled(false);
        CDiscFormatData format;
        format.SetForceMediaToBeClosed(true);
        if (!format.Initialize(recorder, QStringLiteral("BurnCD"))) {
            m_staticMedia->clear();
            UpdateCapacity();
            return;
        }
        std::vector<int> profiles;
        IDiscRecorder2* rec = recorder->GetInterface();
        // A failed or empty read leaves the profile at 0, which ends in the default branch like an
        // unknown medium. Otherwise the first profile in the list decides.
        const bool read = rec && SUCCEEDED(rec->get_CurrentProfiles(&profiles)) && !profiles.empty();
        const int profile = read ? profiles.front() : 0;
        switch (profile) {
        case IMAPI_PROFILE_TYPE_CD_RECORDABLE:
        case IMAPI_PROFILE_TYPE_CD_REWRITABLE:
            m_nMediaKind = 1;
            m_staticMedia->setText(QStringLiteral("700MB CD"));
            break;
        case IMAPI_PROFILE_TYPE_DVD_DASH_RECORDABLE:
        case IMAPI_PROFILE_TYPE_DVD_DASH_REWRITABLE:
        case IMAPI_PROFILE_TYPE_DVD_DASH_RW_SEQUENTIAL:
        case IMAPI_PROFILE_TYPE_DVD_PLUS_RW:
        case IMAPI_PROFILE_TYPE_DVD_PLUS_R:
            m_nMediaKind = 2;
            m_staticMedia->setText(QStringLiteral("4.7GB DVD"));
            break;
        default:
            m_nMediaKind = 0;
            m_staticMedia->clear();
            break;
        }
        // Undoes what the removable-drive branch below disables. The Burn button is provisional
        // here, as UpdateCapacity sets it again from the rows and the device.
        if (m_nMediaKind > 0) {
            m_checkEject->setEnabled(true);
            m_btnBurn->setEnabled(true);
            m_editVolumeLabel->setEnabled(true);
        }
        UpdateCapacity();
        return;
    }
    const QString root = SelectedDriveRoot();
    // Asked again because the drive may have been pulled out since the list was filled; such an
    // entry falls through to the end, where Copy is disabled.
    if (!root.isEmpty() && IsRemovableDrive(root)) {
        // m_nMediaKind stays -1 for a drive, so UpdateBurnButton keeps Burn off as well.
        UpdateUsbCapacity();
        m_staticMedia->setText(QStringLiteral("USB"));
        m_btnBurn->setEnabled(false);
        m_editVolumeLabel->setEnabled(false);
        m_checkEject->setEnabled(false);
        m_btnCopy->setEnabled(true);
        return;
    }
    m_btnCopy->setEnabled(false);
    m_staticMedia->clear();
    UpdateCapacity();
}

void CBurnCDDlg::SetCapacityBar(int position, bool error)
{
    m_progressCapacity->setValue(position);
    m_progressCapacity->setProperty("capacityError", error);
    QPalette pal = m_progressCapacity->palette();
    // The normal colour is fetched from the application's palette, because the bar's own may still
    // hold the red of an earlier call.
    pal.setColor(QPalette::Highlight, error ? QColor(Qt::red) : QApplication::palette().color(QPalette::Highlight));
    m_progressCapacity->setPalette(pal);
}

std::uint64_t CBurnCDDlg::RowDiscSize(int row) const
{
    auto* item = dynamic_cast<BurnListItem*>(m_listBurn->topLevelItem(row));
    return item && item->file ? item->file->GetDiscSize() : 0;
}

// Adds up the disc sizes of the burn rows and shows them as a share of capacity. capacity must not
// be 0, as it is the divisor; both callers return before that.
void CBurnCDDlg::ShowCapacity(std::uint64_t capacity, const QString& name)
{
    std::uint64_t total = 0;
    for (int row = 0; row < RowCount(false); ++row)
        total += RowDiscSize(row);
    m_progressCapacity->setRange(0, 100);
    // With nothing to write, the label keeps the plain medium name that the caller has set.
    if (total == 0) {
        SetCapacityBar(0, false);
        return;
    }
    // Whole percent, rounded down: 350,000,000 of 700,000,000 bytes gives 50. The bar turns red
    // from 101 on, for instance at 707,000,000 bytes.
    const std::uint64_t percent = total * 100 / capacity;
    m_staticCapacity->setText(MediaCapacityText(total, name));
    if (percent > 100)
        SetCapacityBar(100, true);
    else
        SetCapacityBar(int(percent), false);
}

// Sets m_bBurnAllowed anew on each call: true for a known CD or DVD, false when the medium has no
// size here. UpdateBurnButton reads it, so it must be settled before that call.
void CBurnCDDlg::UpdateCapacity()
{
    m_bBurnAllowed = true;
    std::uint64_t capacity = 0;
    QString name;
    if (m_nMediaKind == 1) {
        capacity = 700000000ULL;
        name = QStringLiteral("700MB");
    } else if (m_nMediaKind == 2) {
        capacity = 4700000000ULL;
        name = QStringLiteral("4.7GB");
    }
    m_staticCapacity->setText(name);
    if (capacity == 0) {
        SetCapacityBar(0, false);
        m_bBurnAllowed = false;
        m_btnBurn->setEnabled(false);
        return;
    }
    ShowCapacity(capacity, name);
    UpdateBurnButton();
}

void CBurnCDDlg::UpdateUsbCapacity()
{
    // The selected drive's own size.
    std::uint64_t total = 0, free = 0;
    const QString root = SelectedDriveRoot();
    if (root.isEmpty() || !GetDriveSpace(root, &total, &free))
        total = 0;
    // Whole mebibytes. 8,589,934,592 bytes give 8192, shown as "8.00GB"; 512 stays below the limit
    // of 1000 and is shown as "512MB".
    const std::uint64_t mib = total >> 20;
    const QString name = mib > 1000 ? QString::asprintf("%.2fGB", double(mib) * 0.0009765625)
                                    : QStringLiteral("%1MB").arg(mib);
    // Rounded down to whole mebibytes, so a drive that cannot be read and one smaller than a
    // mebibyte both count as no capacity.
    const std::uint64_t capacity = mib * 1048576ULL;
    if (capacity == 0) {
        SetCapacityBar(0, false);
        m_bBurnAllowed = false;
        m_btnBurn->setEnabled(false);
        return;
    }
    m_staticCapacity->setText(name);
    ShowCapacity(capacity, name);
}

// Copying leaves the button as it is. Otherwise Burn needs a permitted capacity, at least one row,
// a recorder as the device and a recognised medium, all at once.
void CBurnCDDlg::UpdateBurnButton()
{
    if (m_bCopying)
        return;
    if (m_bBurning) {
        m_btnBurn->setEnabled(true);  // a press asks the burn to stop
        return;
    }
    m_btnBurn->setEnabled(m_bBurnAllowed && RowCount(false) > 0 && SelectedRecorder() && m_nMediaKind > 0);
}

LRESULT CBurnCDDlg::OnMediaChanged()
{
    UpdateMediaKind();
    return 0;
}

bool CBurnCDDlg::OnDeviceChange(WPARAM event, const DEV_BROADCAST_VOLUME* data)
{
    if (m_bBurning)
        return true;
    // DBTF_MEDIA marks a change of the disc in a drive rather than of the drive itself, so other
    // volume changes are passed over.
    if ((event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE) && data &&
        data->dbcv_devicetype == DBT_DEVTYP_VOLUME && (data->dbcv_flags & DBTF_MEDIA))
        tz::PostMessage(this, WM_MEDIA_CHANGED);
    return true;
}

// ---- rows and controls ----

int CBurnCDDlg::RowCount(bool left) const
{
    // In the helpers that take this flag, true stands for the patient's image list and false for
    // the burn list.
    return List(left)->topLevelItemCount();
}

QString CBurnCDDlg::Text(bool left, int row, int column) const
{
    return List(left)->CellText(row, column);
}

QWidget* CBurnCDDlg::Control(int id) const
{
    // Looks for the child whose object name is the id in decimal, so id 12 is found as "12"; null
    // when there is none.
    return findChild<QWidget*>(QString::number(id));
}

QPushButton* CBurnCDDlg::Button(int id) const
{
    return qobject_cast<QPushButton*>(Control(id));
}

QString CBurnCDDlg::StaticText(int id) const
{
    const auto* label = qobject_cast<QLabel*>(Control(id));
    return label ? label->text() : QString();
}

// Locks the controls for a job and frees them afterwards. m_bBurning must be set before the call
// with false, as it decides whether Burn stays usable for stopping. The busy state must have ended
// before the call with true, or UpdateMediaKind returns without doing anything.
void CBurnCDDlg::EnableForJob(bool enable)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_listImages, m_listBurn, m_btnAdd, m_btnDelete, m_comboDevice,
                                                      m_editVolumeLabel, m_checkEject, m_btnClose, m_btnButton1})
        w->setEnabled(enable);
    if (!enable) {
        m_btnCopy->setEnabled(false);
        m_btnBurn->setEnabled(m_bBurning);
        return;
    }
    m_btnBurn->setEnabled(false);
    m_btnCopy->setEnabled(false);
    // Runs after the general enabling above, because for a removable drive it disables the volume
    // label and the eject box again.
    UpdateMediaKind();
    UpdateBurnButton();
}
