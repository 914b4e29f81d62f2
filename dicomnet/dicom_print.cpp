/*
 * Runs a modal dialog in which the user fills the cells of a film with images, and prints that
 * film on a DICOM printer. A click in a cell places the picked thumbnail's image there; the image
 * keeps a copy, zoom and scroll position for each cell number, and the film is later composed from
 * these. Print saves the settings, writes a JPEG for each cell, composes one DICOM file and hands
 * a background job its own file list and settings before the preview is freed. The images are
 * shared with the viewer's panes, so the command that opens the dialog notes what each pane shows
 * and restores it afterwards.
 */
#include "dicom_print.h"

#include "AppConfig.h"
#include "CDicomPrinterDlg.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CThumb.h"
#include "DbBackend.h"
#include "DicomPrintClient.h"
#include "DicomWait.h"
#include "ImageData.h"
#include "ImageKit.h"
#include "ImageMarks.h"
#include "IniFile.h"
#include "IpAddressCtrl.h"
#include "MagnifierPrint.h"
#include "MessageBox.h"
#include "UiClock.h"
#include "WindowMessage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <atomic>

using dicomprint::Du;
using dicomprint::Edit;
using dicomprint::Label;

namespace {

// Messages to the dialog with the cell number in wParam. The first selects a cell; the second ends
// a click, which either places a picture or finishes a pan.
constexpr UINT WM_CELL_PRESSED = WM_USER + 10;
constexpr UINT WM_CELL_CLICK_END = WM_USER + 11;

QString Section() { return QString::fromLatin1(dicomprint::kSection); }

struct LayoutItem {
    const char* text;
    int columns;
    int rows;
};
// The row number is the layout mode: it is stored in the settings, picks the icon and goes to the
// film composition, so the order must stay. Columns come before rows. "3x1" is kept as a 3 by 2
// grid whose lower row is one wide cell.
const LayoutItem kLayouts[] = {{"1X1", 1, 1}, {"1X2", 1, 2}, {"2X1", 2, 1}, {"3x1", 3, 2}, {"3X2", 3, 2}};

// The index of an entry is what the settings store and what the film composition receives, so new
// entries belong at the end. The seventh, index 6, is offered for the hospital name only.
QStringList PositionItems(bool withPatientInfo)
{
    QStringList items = {QStringLiteral("top left"),    QStringLiteral("top center"),
                         QStringLiteral("top right"),   QStringLiteral("bottom left"),
                         QStringLiteral("bottom center"), QStringLiteral("bottom right")};
    if (withPatientInfo)
        items << QStringLiteral("included in patient info");
    return items;
}

// A 32 x 32 picture of a layout's cells.
QIcon LayoutIcon(int item)
{
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(QColor(120, 160, 210));
    // Cells start 2 pixels in. The outline of drawRect reaches one pixel beyond the rectangle's
    // size, hence the -1: a cell of 28 covers exactly pixels 2 to 29.
    const auto cell = [&](int x, int y, int w, int h) { p.drawRect(QRect(2 + x, 2 + y, w - 1, h - 1)); };
    switch (item) {
    case 0: cell(0, 0, 28, 28); break;
    case 1: cell(0, 0, 28, 13); cell(0, 15, 28, 13); break;
    case 2: cell(0, 0, 13, 28); cell(15, 0, 13, 28); break;
    case 3: for (int c = 0; c < 3; ++c) cell(c * 10, 0, 8, 13); cell(0, 15, 28, 13); break;
    default: for (int r = 0; r < 2; ++r) for (int c = 0; c < 3; ++c) cell(c * 10, r * 15, 8, 13); break;
    }
    // The painter has to let go of the image before it is turned into a pixmap.
    p.end();
    return QIcon(QPixmap::fromImage(icon));
}


QComboBox* ListCombo(QWidget* parent, int id, const QRect& r, const QStringList& items)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(QString::number(id));
    c->setGeometry(r);
    c->addItems(items);
    return c;
}

// QRect::right() is one less than left plus width, so the edges are computed here. Left 10 and
// width 100 give right 110, and right minus left is again the width, as ComposeFilmImage expects.
MED_RECT ToMedRect(const QRect& r) { return MED_RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// The cell copy as shown in its cell: the display transform, the marks and the overlay objects, at the
// picture's own size.
QImage RenderCellPicture(CMedImage* image, int cell)
{
    const HIGEAR h = image->m_hCellImage[cell];
    QImage picture = ik::RenderDisplayImage(h).convertToFormat(QImage::Format_RGB32);
    image->BurnShownMarks(h, picture);
    return picture;
}

bool SameFile(const QString& a, const QString& b)
{
    // Canonical paths see through links but are empty for a missing file, which would make two
    // missing files look the same. So they are used only when both files exist; otherwise the
    // cleaned absolute paths are compared.
    const QFileInfo fa(a), fb(b);
    return fa.exists() && fb.exists() ? fa.canonicalFilePath() == fb.canonicalFilePath()
                                      : QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

// A name of the working folder's own: two prints never write the same film file.
QString NewFilmFileName()
{
    // The time goes down to the millisecond, and two prints could still share one. The counter
    // separates them, and being atomic it gives each caller a different number.
    static std::atomic<int> counter{0};
    return QStringLiteral("Film_%1_%2.dcm")
        .arg(UiNow().toString(QStringLiteral("yyyyMMddHHmmsszzz")))
        .arg(counter.fetch_add(1));
}

} // namespace

// ---------------------------------------------------------------- construction

dicom_print::dicom_print(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("278"));
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(Du(0, 0, 738, 417).size());

    m_lstLayout = new QListWidget(this);
    m_lstLayout->setObjectName(QString::number(kIdLayoutList));
    m_lstLayout->setGeometry(Du(7, 17, 100, 129));
    m_lstLayout->setViewMode(QListView::IconMode);
    m_lstLayout->setIconSize(QSize(32, 32));
    m_lstLayout->setMovement(QListView::Static);
    m_lstLayout->setResizeMode(QListView::Adjust);
    m_lstLayout->setGridSize(QSize(64, 56));

    m_stcPreview = new QLabel(this);
    m_stcPreview->setObjectName(QString::number(kIdPreview));
    m_stcPreview->setFrameShape(QFrame::Box);
    m_stcPreview->setGeometry(Du(114, 17, 437, 333));

    auto* device = new QGroupBox(QStringLiteral("Device"), this);
    device->setGeometry(Du(562, 7, 169, 84));
    Label(this, QStringLiteral("Name"), Du(568, 19, 40, 10));
    m_edtFilmSessionLabel = Edit(this, kIdFilmSessionLabel, Du(610, 17, 115, 12));
    Label(this, QStringLiteral("IP"), Du(568, 33, 40, 10));
    m_ipServer = new CIpAddressCtrl(this);
    m_ipServer->setObjectName(QString::number(kIdServer));
    m_ipServer->setGeometry(Du(610, 31, 115, 12));
    Label(this, QStringLiteral("AE Title"), Du(568, 47, 40, 10));
    m_edtAETitle = Edit(this, kIdAETitle, Du(610, 45, 115, 12));
    Label(this, QStringLiteral("Port"), Du(568, 61, 40, 10));
    m_edtPort = Edit(this, kIdPort, Du(610, 59, 60, 12));
    m_btnCheck = new QPushButton(QStringLiteral("Check"), this);
    m_btnCheck->setObjectName(QString::number(kIdCheck));
    m_btnCheck->setGeometry(Du(675, 73, 50, 14));

    auto* layout = new QGroupBox(QStringLiteral("Layout"), this);
    layout->setGeometry(Du(562, 94, 83, 96));
    Label(this, QStringLiteral("Film Size"), Du(567, 104, 74, 9));
    m_cmbFilmSize = dicomprint::NewCombo(this, kIdFilmSize, Du(567, 113, 74, 13));
    Label(this, QStringLiteral("Film Orientation"), Du(567, 131, 74, 9));
    m_cmbOrientation = dicomprint::NewCombo(this, kIdOrientation, Du(567, 140, 74, 13));
    Label(this, QStringLiteral("Format"), Du(567, 158, 74, 9));
    m_cmbDisplayFormat = dicomprint::NewCombo(this, kIdDisplayFormat, Du(567, 167, 74, 13));

    auto* image = new QGroupBox(QStringLiteral("Image"), this);
    image->setGeometry(Du(648, 94, 83, 96));
    Label(this, QStringLiteral("Border Density"), Du(653, 104, 74, 9));
    m_cmbBorderDensity = dicomprint::NewCombo(this, kIdBorderDensity, Du(653, 113, 74, 13));
    Label(this, QStringLiteral("Empty Image Density"), Du(653, 131, 74, 9));
    m_cmbEmptyDensity = dicomprint::NewCombo(this, kIdEmptyDensity, Du(653, 140, 74, 13));
    Label(this, QStringLiteral("Magnification Type"), Du(653, 158, 74, 9));
    m_cmbMagnification = dicomprint::NewCombo(this, kIdMagnification, Du(653, 167, 74, 13));

    auto* film = new QGroupBox(QStringLiteral("Film/Quality"), this);
    film->setGeometry(Du(562, 193, 83, 70));
    Label(this, QStringLiteral("Destination"), Du(567, 203, 74, 9));
    m_cmbDestination = dicomprint::NewCombo(this, kIdDestination, Du(567, 212, 74, 13));
    Label(this, QStringLiteral("Medium"), Du(567, 230, 74, 9));
    m_cmbMedium = dicomprint::NewCombo(this, kIdMedium, Du(567, 239, 74, 13));

    auto* job = new QGroupBox(QStringLiteral("Job"), this);
    job->setGeometry(Du(648, 193, 83, 70));
    Label(this, QStringLiteral("Priority"), Du(653, 203, 74, 9));
    m_cmbPriority = dicomprint::NewCombo(this, kIdPriority, Du(653, 212, 74, 13));
    Label(this, QStringLiteral("Copies"), Du(653, 230, 74, 9));
    m_cmbCopies = dicomprint::NewCombo(this, kIdCopies, Du(653, 239, 74, 13));

    auto* zoom = new QGroupBox(QStringLiteral("Zoom"), this);
    zoom->setGeometry(Du(562, 266, 169, 34));
    m_sldZoom = new QSlider(Qt::Horizontal, this);
    m_sldZoom->setObjectName(QString::number(kIdZoomSlider));
    m_sldZoom->setGeometry(Du(567, 277, 74, 14));
    m_stcZoom = new QLabel(QStringLiteral("X1.00"), this);
    m_stcZoom->setObjectName(QString::number(kIdZoomLabel));
    m_stcZoom->setGeometry(Du(644, 279, 26, 10));
    m_chkRealSize = new QCheckBox(QStringLiteral("Real Size"), this);
    m_chkRealSize->setObjectName(QString::number(kIdRealSize));
    m_chkRealSize->setGeometry(Du(672, 278, 57, 12));

    auto* info = new QGroupBox(QStringLiteral("infomation"), this);
    info->setGeometry(Du(562, 303, 169, 44));
    Label(this, QStringLiteral("Patient"), Du(567, 315, 40, 10));
    m_cmbPatInfoPos = ListCombo(this, kIdPatInfoPos, Du(610, 313, 115, 13), {});
    Label(this, QStringLiteral("Hospital"), Du(567, 331, 40, 10));
    m_cmbHosNamePos = ListCombo(this, kIdHosNamePos, Du(610, 329, 115, 13), {});

    auto* logo = new QGroupBox(QStringLiteral("Logo"), this);
    logo->setGeometry(Du(562, 350, 169, 44));
    m_edtLogoPath = Edit(this, kIdLogoPath, Du(567, 361, 135, 12));
    m_btnLogoBrowse = new QPushButton(QStringLiteral("..."), this);
    m_btnLogoBrowse->setObjectName(QString::number(kIdLogoBrowse));
    m_btnLogoBrowse->setGeometry(Du(705, 360, 20, 14));
    m_cmbLogoPos = ListCombo(this, kIdLogoPos, Du(567, 377, 158, 13), {});

    m_btnPrint = new QPushButton(QStringLiteral("Print"), this);
    m_btnPrint->setObjectName(QStringLiteral("1"));
    m_btnPrint->setGeometry(Du(621, 398, 52, 15));
    m_btnPrint->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_btnCancel->setObjectName(QStringLiteral("2"));
    m_btnCancel->setGeometry(Du(679, 398, 52, 15));

    // The boxes are siblings of the controls they surround, not their parents. Lowering them keeps
    // them from covering those controls and taking their clicks.
    for (QGroupBox* g : {device, layout, image, film, job, zoom, info, logo})
        g->lower();

    m_wndThumbs = new dicom_print_thumbnail(this);
    m_wndThumbs->setObjectName(QString::number(kIdThumbs));
    m_wndThumbs->hide();
    // Picking a thumbnail only notes its row. The image is fetched from m_arrImages by that row
    // when a cell is clicked.
    m_wndThumbs->m_onCurrentThumb = [this](int index) { m_nCurThumb = index; };

    // The selection, not the current item: the list takes a current item when it gets the focus, which must not
    // choose a layout.
    connect(m_lstLayout, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> selected = m_lstLayout->selectedItems();
        OnLayoutItemChanged(selected.isEmpty() ? -1 : m_lstLayout->row(selected.first()));
    });
    connect(m_btnCheck, &QPushButton::clicked, this, &dicom_print::OnBnClickedCheck);
    connect(m_btnPrint, &QPushButton::clicked, this, &dicom_print::OnBnClickedOk);
    connect(m_btnCancel, &QPushButton::clicked, this, &dicom_print::reject);
    connect(m_btnLogoBrowse, &QPushButton::clicked, this, &dicom_print::OnBnClickedLogoBrowse);
    // clicked comes only from the user, whereas the slider's valueChanged also comes from
    // setValue. That is why the code blocks the slider's signals whenever it moves the slider
    // itself.
    connect(m_chkRealSize, &QCheckBox::clicked, this, &dicom_print::OnBnClickedRealSize);
    connect(m_sldZoom, &QSlider::valueChanged, this, &dicom_print::OnHScroll);
}

dicom_print::~dicom_print()
{
    // Takes the cell number back from images that are still shown in a cell. After FreePreview the
    // lists are empty and this does nothing.
    DestroyCells();
}

QString dicom_print::IniPath() const
{
    return m_strIniPath.isEmpty() ? GetMainIniPath() : m_strIniPath;
}

QString dicom_print::WorkingFolder() const
{
    const CONFIG_INFO* cfg = m_pConfig;
    QString folder;
    // The configured temporary folder counts only for file type 0. Any other type, an empty path
    // or no configuration leads to TempDown under the application path, or under the program's
    // folder when that is empty too.
    if (cfg && cfg->m_nFileType == 0)
        folder = cfg->m_strTempDownPath;
    if (folder.isEmpty())
        folder = QDir(cfg && !cfg->m_strAppPath.isEmpty() ? cfg->m_strAppPath : GetExeFolder())
                     .filePath(QStringLiteral("TempDown"));
    return QDir::cleanPath(folder);
}

int dicom_print::exec()
{
    // Set up at each opening and not in the constructor, because the caller first has to hand over
    // the images, the settings path and the configuration.
    OnInitDialog();
    return QDialog::exec();
}

// ---------------------------------------------------------------- opening and settings

bool dicom_print::OnInitDialog()
{
    // Six is the largest number of cells a layout can have, 3 by 2. m_dZoom is the factor the film
    // is composed with, so 1.0 is the fitted size.
    for (int i = 0; i < 6; ++i) {
        m_dZoom[i] = 1.0;
        m_nZoomPercent[i] = 100;
    }
    m_nSelCell = -1;

    dicomprint::FillFilmBoxes({m_cmbFilmSize, m_cmbOrientation, m_cmbDisplayFormat, m_cmbDestination, m_cmbMedium,
                               m_cmbBorderDensity, m_cmbEmptyDensity, m_cmbMagnification, m_cmbPriority},
                              false);
    m_cmbCopies->clear();
    const QString ini = IniPath();
    const auto positionBox = [&](QComboBox* box, bool withPatientInfo, const char* key) {
        box->clear();
        box->addItems(PositionItems(withPatientInfo));
        const int index = tz::IniFile::ReadInt(ini, Section(), QString::fromLatin1(key), 0);
        // An index outside the list leaves the box without a selection.
        box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
    };
    positionBox(m_cmbLogoPos, false, "logo_pos");
    positionBox(m_cmbPatInfoPos, false, "pat_info_pos");
    positionBox(m_cmbHosNamePos, true, "hos_name_pos");

    {
        // Raising the minimum to 50 moves a new slider from 0 to 50. Unblocked, that would run
        // OnHScroll before there is any cell.
        const QSignalBlocker block(m_sldZoom);
        m_sldZoom->setRange(50, 300);
    }
    m_nZoomCell = 0;
    // 10 matches no cell number, so the slider belongs to no cell until SelectCell gives it one.
    m_nSliderCell = 10;

    m_wndThumbs->setGeometry(10, 250, 150, 320);
    m_wndThumbs->show();
    m_wndThumbs->ClearThumbs();
    // Row i of the strip is image i: an image without a thumbnail cannot be picked, so it is not offered.
    m_arrImages.erase(std::remove_if(m_arrImages.begin(), m_arrImages.end(),
                                     [](const CMedImage* image) { return !image || !image->m_pThumb; }),
                      m_arrImages.end());
    for (CMedImage* image : m_arrImages)
        m_wndThumbs->AddThumb(image->m_pThumb);

    // The label only marks the place: its rectangle becomes the area the cells are laid out in,
    // and then it is hidden.
    m_rcPreview = m_stcPreview->geometry();
    m_stcPreview->hide();

    {
        // Filling the list must not count as a choice: OnLayoutItemChanged would write the layout
        // to the settings and forget the used cells.
        const QSignalBlocker block(m_lstLayout);
        m_lstLayout->clear();
        for (int i = 0; i < 5; ++i)
            m_lstLayout->addItem(new QListWidgetItem(LayoutIcon(i), QString::fromLatin1(kLayouts[i].text)));
        m_lstLayout->setCurrentRow(-1);
        m_lstLayout->clearSelection();
    }

    m_nLayoutX = tz::IniFile::ReadInt(ini, Section(), QStringLiteral("LayoutX"), 1);
    m_nLayoutY = tz::IniFile::ReadInt(ini, Section(), QStringLiteral("LayoutY"), 1);
    m_nLayoutMode = tz::IniFile::ReadInt(ini, Section(), QStringLiteral("LayoutMode"), 0);
    // A hand-edited layout outside the five falls back to the first.
    if (m_nLayoutMode < 0 || m_nLayoutMode > 4 || m_nLayoutX != kLayouts[m_nLayoutMode].columns
        || m_nLayoutY != kLayouts[m_nLayoutMode].rows) {
        // Mode, columns and rows must agree, since some functions go by the mode and others by the
        // grid. Mode 3 saved with 3 columns and 1 row, for example, does not match its 3 by 2
        // entry and ends here.
        m_nLayoutMode = 0;
        m_nLayoutX = m_nLayoutY = 1;
    }
    // Zero means that no picture has been fitted in the cell yet. OnHScroll and SelectCell both
    // stop on it.
    for (int i = 0; i < 6; ++i)
        m_dFitScaleX[i] = m_dFitZoom[i] = m_dCurZoom[i] = 0.0;
    m_vecUsedCells.clear();
    m_vecCellJpegs.clear();
    SetLayout(m_nLayoutX, m_nLayoutY);
    LoadPrintSettings();
    return true;
}

void dicom_print::LoadPrintSettings()
{
    using dicomprint::ReadKey;
    const QString ini = IniPath();
    m_edtFilmSessionLabel->setText(ReadKey(ini, "Film Session Label", QStringLiteral("Dicom Printer")));
    m_ipServer->SetAddressText(ReadKey(ini, "Server IP", QString()));
    m_edtAETitle->setText(ReadKey(ini, "AE Title", QString()));
    m_edtPort->setText(ReadKey(ini, "Port", QString()));
    dicomprint::LoadFilmBoxes(ini, {m_cmbFilmSize, m_cmbOrientation, m_cmbDisplayFormat, m_cmbDestination,
                                    m_cmbMedium, m_cmbBorderDensity, m_cmbEmptyDensity, m_cmbMagnification,
                                    m_cmbPriority});
    m_cmbCopies->setEditText(ReadKey(ini, "Copies", QStringLiteral("1")));
    m_edtLogoPath->setText(ReadKey(ini, "logopath", QString()));
    // Only the print jobs use "Memory Allocation"; it is read here and not shown.
    ReadKey(ini, "Memory Allocation", QString());
}

bool dicom_print::SavePrintSettings()
{
    // The layout and the three text positions are missing here on purpose of order: the layout is
    // written when it is chosen, the positions when the film is composed.
    QList<QPair<QString, QString>> values = {
        {QStringLiteral("Server IP"), m_ipServer->AddressText()},
        {QStringLiteral("AE Title"), m_edtAETitle->text()},
        {QStringLiteral("Port"), m_edtPort->text()},
        {QStringLiteral("Film Session Label"), m_edtFilmSessionLabel->text()},
    };
    values += dicomprint::FilmBoxValues({m_cmbFilmSize, m_cmbOrientation, m_cmbDisplayFormat, m_cmbDestination,
                                         m_cmbMedium, m_cmbBorderDensity, m_cmbEmptyDensity, m_cmbMagnification,
                                         m_cmbPriority});
    values.append({QStringLiteral("Copies"), m_cmbCopies->currentText()});
    values.append({QStringLiteral("logopath"), m_edtLogoPath->text()});
    return dicomprint::WriteKeys(this, IniPath(), values);
}

void dicom_print::OnBnClickedLogoBrowse()
{
    QString path;
    // A chooser set from outside replaces the file dialog entirely; an empty path from either one
    // means cancelled.
    if (m_chooseLogo) {
        path = m_chooseLogo(this);
    } else {
        QFileDialog dialog(nullptr, QString(), QString(),
                           QStringLiteral("Jpeg File(*.jpg);;Bmp Files(*.bmp);;Png Files(*.png)"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().first();
    }
    if (path.isEmpty())
        return;
    // Kept at once, also when the dialog is cancelled afterwards.
    tz::IniFile::WriteString(IniPath(), Section(), QStringLiteral("logopath"), path);
    m_edtLogoPath->setText(path);
}

void dicom_print::OnBnClickedRealSize()
{
    m_bRealSize = m_chkRealSize->isChecked();
}

void dicom_print::FreePreview()
{
    // The order matters: the cell numbers are taken back while the windows can still be asked for
    // their images, then the windows go, then the cell copies those windows were showing. The
    // image list is cleared last because it is needed to reach the copies. Only the dialog's list
    // is emptied; the images themselves stay.
    std::sort(m_vecUsedCells.begin(), m_vecUsedCells.end());
    m_vecUsedCells.erase(std::unique(m_vecUsedCells.begin(), m_vecUsedCells.end()), m_vecUsedCells.end());
    for (int cell : m_vecUsedCells)
        if (CImageWnd* w = Cell(cell); w && w->Image())
            w->Image()->m_nCurrentCell = kNoCell;
    m_vecUsedCells.clear();
    m_vecCellJpegs.clear();
    DestroyCells();
    for (CMedImage* image : m_arrImages)
        if (image)
            image->ReleaseCellImages();
    m_arrImages.clear();
    m_wndThumbs->ClearThumbs();
    m_wndThumbs->repaint();
}

void dicom_print::reject()
{
    // Escape and closing the window also end in reject(), so the preview is freed on these ways
    // out as well.
    FreePreview();
    QDialog::reject();
}

// ---------------------------------------------------------------- cells

void dicom_print::DestroyCells()
{
    // Taken by reference so that each slot is nulled as soon as its window is deleted. The two
    // slots that 3x1 leaves out are null already.
    for (CImageWnd*& w : m_pCells) {
        if (w && w->Image() && w->Image()->m_nCurrentCell >= 0 && w->Image()->m_nCurrentCell < 6)
            w->Image()->m_nCurrentCell = kNoCell;
        delete w;  // a cell clears its image's window when that is itself
        w = nullptr;
    }
    m_pCells.clear();
    m_pCellRects.clear();
}

int dicom_print::UsedCellWindows() const
{
    // 3x1 has six slots but four windows. These are slots 0 to 3, because the wide cell at row 1,
    // column 0 is 1 x 3 + 0 = 3; callers can therefore run from 0 up to this count in every
    // layout.
    return m_nLayoutMode == film::k3x1 ? 4 : m_nLayoutX * m_nLayoutY;
}

CImageWnd* dicom_print::Cell(int cell) const
{
    // Null for a number outside the grid and for the two unused slots of 3x1, so callers test the
    // result.
    return cell >= 0 && cell < int(m_pCells.size()) ? m_pCells[size_t(cell)] : nullptr;
}

QRect* dicom_print::GetCellRect(int column, int row)
{
    if (column < 0 || row < 0 || column >= m_nLayoutX || row >= m_nLayoutY)
        return nullptr;
    // Slots run row by row: column 1 of row 1 in a 3 by 2 grid is slot 4. The pointer returned
    // goes into the vector and is no longer valid after the next SetLayout.
    const size_t i = size_t(row * m_nLayoutX + column);
    return i < m_pCellRects.size() ? &m_pCellRects[i] : nullptr;
}

CImageWnd* dicom_print::GetCellWnd(int column, int row)
{
    if (column < 0 || row < 0 || column >= m_nLayoutX || row >= m_nLayoutY)
        return nullptr;
    return Cell(row * m_nLayoutX + column);
}

void dicom_print::SetLayout(int columns, int rows)
{
    // Every change of layout starts with empty cells. m_nLayoutMode has to be set before the call,
    // since the loops here and in ArrangeCells ask it for the 3x1 case.
    DestroyCells();
    // At least one column and one row, because ArrangeCells divides by both.
    m_nLayoutX = std::max(columns, 1);
    m_nLayoutY = std::max(rows, 1);
    const int count = m_nLayoutX * m_nLayoutY;
    m_pCellRects.assign(size_t(count), QRect());
    m_pCells.assign(size_t(count), nullptr);
    int number = 0;
    for (int r = 0; r < m_nLayoutY; ++r) {
        for (int c = 0; c < m_nLayoutX; ++c) {
            if (m_nLayoutMode == film::k3x1 && r > 0 && c > 0)
                continue;  // one wide cell under the first row
            auto* w = new CImageWnd(this);
            w->setObjectName(QStringLiteral("cell%1").arg(number));
            // The number equals the slot in all layouts, because the only slots left out are the
            // last two of 3x1.
            w->m_nIndex = number++;
            w->m_nGroup = kPaneGrid;
            w->SetMouseMode(10);
            m_pCells[size_t(r * m_nLayoutX + c)] = w;
            w->show();
        }
    }
    ArrangeCells(m_rcPreview);
    for (CImageWnd* w : m_pCells)
        if (w) {
            w->SetImage(nullptr, false, false);
            w->update();
        }
}

void dicom_print::ArrangeCells(const QRect& area)
{
    // Neighbouring cells are 2 pixels apart. For 600 pixels and 3 columns the width is (600 - 6 +
    // 2) / 3 = 198; three cells and two gaps take 598, and the rest stays free at the right.
    const int w = (area.width() - 2 * m_nLayoutX + 2) / m_nLayoutX;
    const int h = (area.height() - 2 * m_nLayoutY + 2) / m_nLayoutY;
    for (int r = 0; r < m_nLayoutY; ++r) {
        for (int c = 0; c < m_nLayoutX; ++c) {
            const size_t i = size_t(r * m_nLayoutX + c);
            if (m_nLayoutMode == film::k3x1 && r > 0) {
                // The wide cell spans three cells and the two gaps between them, 3 x 198 + 4 = 598
                // in the example above. The other two slots of this row keep their empty
                // rectangles.
                if (c == 0)
                    m_pCellRects[i] = QRect(area.left(), area.top() + r * (h + 2), 3 * w + 4, h);
                continue;
            }
            m_pCellRects[i] = QRect(area.left() + c * (w + 2), area.top() + r * (h + 2), w, h);
        }
    }
    for (size_t i = 0; i < m_pCells.size(); ++i)
        if (m_pCells[i]) {
            m_pCells[i]->setGeometry(m_pCellRects[i]);
            m_pCells[i]->update();
        }
}

void dicom_print::OnLayoutItemChanged(int item)
{
    // Runs also when the selection was cleared (item -1). Then the used cells are forgotten and
    // real size is switched off, but the present windows stay.
    for (int cell : m_vecUsedCells)
        if (CImageWnd* w = Cell(cell); w && w->Image())
            w->Image()->m_nCurrentCell = kNoCell;
    m_vecUsedCells.clear();
    m_chkRealSize->setEnabled(false);
    m_bRealSize = false;
    if (item < 0 || item > 4)
        return;
    const LayoutItem& l = kLayouts[item];
    const QString ini = IniPath();
    // Stored as soon as it is chosen, so the layout is kept even if the dialog is cancelled.
    tz::IniFile::WriteString(ini, Section(), QStringLiteral("LayoutX"), QString::number(l.columns));
    tz::IniFile::WriteString(ini, Section(), QStringLiteral("LayoutY"), QString::number(l.rows));
    tz::IniFile::WriteString(ini, Section(), QStringLiteral("LayoutMode"), QString::number(item));
    // Before SetLayout, which reads the mode to decide which slots get a window.
    m_nLayoutMode = item;
    // Real size is enabled again only for the single-cell layout; choosing any other leaves it
    // off.
    if (item == 0) {
        m_chkRealSize->setEnabled(true);
        m_bRealSize = true;
    }
    SetLayout(l.columns, l.rows);
}

void dicom_print::SelectCell(int cell)
{
    CImageWnd* selected = Cell(cell);
    CMedImage* image = selected ? selected->Image() : nullptr;
    if (!image)
        return;
    // One image may stand in several cells with a copy for each. Its current cell, and its window
    // at the end of this function, refer to the cell selected last.
    image->m_nCurrentCell = cell;
    m_nSelCell = m_nZoomCell = m_nSliderCell = cell;
    m_nZoomPercent[cell] = int(m_dFitZoom[cell] * m_dFitScaleX[cell]);
    // Zero means nothing has been fitted in this cell, and then the active marks and mouse modes
    // stay as they are.
    if (m_nZoomPercent[cell] == 0)
        return;
    for (CImageWnd* w : m_pCells) {
        if (!w)
            continue;
        w->m_bActive = w == selected;
        // Only the selected cell can be panned, and only with the slider above 110. At X1.10 a
        // click still places the picked thumbnail; from X1.11 on it moves the picture.
        w->SetMouseMode(w == selected && m_sldZoom->value() > 110 ? kMouseCellPan : 10);
        w->repaint();
    }
    m_wndThumbs->update();
    image->m_pWnd = selected;
}

void dicom_print::ShowZoomLabel(int position)
{
    // Slider positions are hundredths: 150 shows as X1.50.
    m_stcZoom->setText(QString::asprintf("X%.2f", position * 0.01));
}

void dicom_print::OnCellClickEnd(int cell)
{
    CImageWnd* w = Cell(cell);
    if (!w)
        return;
    // In a cell that pans, the end of a click never places another picture. It selects the cell
    // and brings the slider back to that cell's zoom.
    if (w->m_nMouseMode == kMouseCellPan) {
        SelectCell(cell);
        if (m_nSliderCell == cell) {
            // Current zoom times fit scale is the size in thousandths of the fitted one. A cell
            // left at X1.50 gives about 1500, so the slider goes to 150; its signal is blocked
            // because the zoom itself does not change.
            const int p = int(m_dCurZoom[cell] * m_dFitScaleX[cell]);
            if (p != 0) {
                m_nZoomPercent[cell] = p / 10;
                const QSignalBlocker block(m_sldZoom);
                m_sldZoom->setValue(p / 10);
                ShowZoomLabel(m_sldZoom->value());
            }
        }
        return;
    }
    // Without a picked thumbnail, or with a row beyond the list, the click does nothing.
    if (m_nCurThumb < 0 || m_nCurThumb >= int(m_arrImages.size()) || !m_arrImages[size_t(m_nCurThumb)])
        return;
    CMedImage* image = m_arrImages[size_t(m_nCurThumb)];
    // Loads the copy that belongs to this cell. On failure the user sees the path and the image's
    // own message, and the cell keeps what it had.
    if (!image->EnsureCellImageLoaded(cell)) {
        QString text = GetMultiString(19, 23) + image->m_strFilePath;
        if (!image->m_strMessage.isEmpty())
            text += QStringLiteral("\r\n") + image->m_strMessage;
        ::MessageBox(this, text);
        return;
    }
    // The cell window fills its cell again before the picture is fitted in it.
    const QRect rect = m_pCellRects[size_t(cell)];
    w->setGeometry(rect);
    w->SetImageCell(image, cell);
    image->FitCellWindowToImage(cell);
    // The picture is fitted within the cell; the cell keeps its whole rectangle, which is what the film takes.
    w->setGeometry(rect);
    image->AttachOverlayToCell(w, cell);

    // "0" means that the database knows no spacing. If the file's own first value also rounds to
    // 0.0, as 0.04 does, there is nothing to work out a real size from and the option is turned
    // off.
    if (DownloadQueryImageInfo(image->m_Info.SOPInstanceUID) == QLatin1String("0")) {
        const QString own = image->m_Info.PixelSpacing.section(QLatin1Char('\\'), 0, 0).trimmed();
        if (QString::asprintf("%.1f", own.toDouble()) == QLatin1String("0.0")) {
            m_bRealSize = false;
            m_chkRealSize->setEnabled(false);
        }
    }

    const double zx = image->m_dCellZoom[cell];
    // Chosen so that fit zoom times scale is 1000, which makes slider position 100 the fitted size
    // whatever the picture's dimensions. A fit zoom of 25 gives a scale of 40. Without a usable
    // zoom the scale is 0, and OnHScroll then leaves the cell alone.
    m_dFitScaleX[cell] = zx > 0 ? 1000.0 / zx : 0.0;
    m_dFitScaleY[cell] = m_dFitScaleX[cell];
    m_dFitZoom[cell] = zx;
    m_dCurZoom[cell] = zx;
    m_nZoomPercent[cell] = int(zx * m_dFitScaleX[cell]) / 10;
    {
        // Blocked because OnHScroll works on m_nZoomCell, which is still the previously selected
        // cell at this point; its picture would be zoomed instead.
        const QSignalBlocker block(m_sldZoom);
        m_sldZoom->setValue(100);
    }
    ShowZoomLabel(m_sldZoom->value());
    // ComposeFilmImage takes the cell's width and height from this rectangle.
    image->m_rcCell[cell] = ToMedRect(rect);
    // Appended at every placing, so a cell filled twice is listed twice; the readers sort the list
    // and drop repeats.
    m_vecUsedCells.push_back(cell);
    // Comes last because it needs the fit values set above, and the slider back at 100 so that the
    // new picture does not start in pan mode.
    SelectCell(cell);
    w->update();
}

void dicom_print::OnHScroll(int position)
{
    const int c = m_nZoomCell;
    CImageWnd* w = Cell(c);
    CMedImage* image = w ? w->Image() : nullptr;
    if (!image || m_dFitScaleX[c] <= 0)
        return;
    // The reverse of the fit scale: with a scale of 40, position 150 gives 150 x 10 / 40 = 37.5,
    // which is 1.5 times the fit zoom of 25.
    const double zoom = position * 10.0 / m_dFitScaleX[c];
    image->m_dCellZoom[c] = zoom;
    // The zoom is held twice, in the image's entry for the cell and in the display state of the
    // cell's copy. Both must change together.
    if (ik::DisplayState* d = ik::Display(image->m_hCellImage[c]))
        d->zoomX = d->zoomY = zoom;
    w->repaint();
    image->m_rcCell[c] = ToMedRect(m_pCellRects[size_t(c)]);
    m_nZoomPercent[c] = int(zoom * m_dFitScaleX[c] / 10);
    m_dCurZoom[c] = zoom;
    // This is the factor the film is composed with: position 150 stores 1.50.
    if (m_nSelCell == c)
        m_dZoom[c] = position * 0.01;
    ShowZoomLabel(position);
}

QString dicom_print::DownloadQueryImageInfo(const QString& sopInstanceUid) const
{
    const QString spacing = PixelSpacingText(m_pDB, sopInstanceUid, false);
    // The value reads "rows\columns" and the part before the backslash is used: "0.1\0.1" gives
    // "0.1". The answer "0" is passed on unchanged, as callers compare with it to detect a missing
    // spacing.
    return spacing == QLatin1String("0") ? spacing : spacing.section(QLatin1Char('\\'), 0, 0);
}

bool dicom_print::event(QEvent* e)
{
    // Both handlers look the number up through Cell(), so one outside the grid has no effect. All
    // other events go on to QDialog.
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message() == WM_CELL_PRESSED) {
            SelectCell(int(m->wParam()));
            return true;
        }
        if (m->message() == WM_CELL_CLICK_END) {
            OnCellClickEnd(int(m->wParam()));
            return true;
        }
    }
    return QDialog::event(e);
}

// ---------------------------------------------------------------- print

bool dicom_print::PrepareFilmImages()
{
    DicomWaitCursor wait;
    m_arrFilmFiles.clear();
    // unique drops only neighbouring repeats, hence the sort: 2, 0, 2 becomes 0, 2, 2 and then 0,
    // 2. Otherwise a cell filled twice would count as two filled cells below.
    std::sort(m_vecUsedCells.begin(), m_vecUsedCells.end());
    m_vecUsedCells.erase(std::unique(m_vecUsedCells.begin(), m_vecUsedCells.end()), m_vecUsedCells.end());
    const int need = UsedCellWindows();
    // A film is printed only when it is full. Besides the count, each window must really show an
    // image, because the loop below uses Cell(i)->Image() without asking again.
    bool filled = int(m_vecUsedCells.size()) >= need;
    for (int i = 0; i < need && filled; ++i)
        filled = Cell(i) && Cell(i)->Image();
    if (!filled) {
        ::MessageBox(this, GetMultiString(19, 140));
        return false;
    }

    const QString folder = WorkingFolder();
    if (!QDir().mkpath(folder)) {
        ::MessageBox(this, GetMultiString(19, 141) + folder);
        return false;
    }
    const QDir work(folder);
    const bool copyFirst = m_pConfig && m_pConfig->m_nFileType != 0;
    QStringList jpegs;
    // Every failure inside the loop leaves through here, so the JPEGs of the cells already done do
    // not stay behind. The list is captured by reference and therefore includes those added later.
    const auto fail = [&](const QString& text) {
        for (const QString& j : jpegs)
            QFile::remove(j);
        ::MessageBox(this, text);
        return false;
    };
    for (int i = 0; i < need; ++i) {
        CMedImage* image = Cell(i)->Image();
        const QString src = image->m_strFilePath;
        // Only the name of the source: the working files stay inside the working folder.
        const QString name = QFileInfo(src).fileName();
        // Joined to the working folder, these names would mean the folder itself or its parent
        // instead of a file in it.
        if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
            return fail(GetMultiString(19, 142).arg(i + 1));
        const QString workingCopy = work.filePath(name);

        CMedImage loaded;
        if (copyFirst && !SameFile(src, workingCopy)) {
            // A source kept in the working folder under its own name is read in place, never replaced.
            ik::RemoveFile(workingCopy);
            QFile::copy(src, workingCopy);
            loaded.LoadImageFile(workingCopy, QString());
        } else {
            loaded.LoadImageFile(src, QString());
        }
        // The file's own header; the image in memory when the file cannot be read.
        const CMedImage& header = ik::ImageIsValid(loaded.m_hImage) ? loaded : *image;
        // The patient data on the film comes from the first cell. In 3x1 the wide cell, number 3,
        // comes later and replaces it.
        if (i == 0 || (m_nLayoutMode == film::k3x1 && i == 3))
            m_ImageInfo = header.m_Info;
        const QString spacing = DownloadQueryImageInfo(header.m_Info.SOPInstanceUID);
        const QString own = header.m_Info.PixelSpacing.section(QLatin1Char('\\'), 0, 0);
        // A spacing from the database goes before the file's own. 0.1 mm times 2000 columns is 200
        // mm. Each round overwrites the value, so the last cell's width is the one that remains.
        m_fRealWidthMm = float((spacing != QLatin1String("0") ? spacing.toDouble() : own.toDouble()) * header.m_nWidth);
        // header may refer to loaded, so the release has to wait until the last value has been
        // read from it.
        loaded.ReleaseImage(false);

        // Works on a duplicate because the conversion to grey changes the handle it is given,
        // while ComposeFilmImage still has to draw from the cell's copy.
        HIGEAR dup = ik::ImageDuplicate(image->m_hCellImage[i]);
        if (!ik::ImageIsValid(dup))
            return fail(GetMultiString(19, 142).arg(i + 1));
        int w = 0, h = 0, bpp = 0;
        ik::ImageInfo(dup, &w, &h, &bpp);
        if (bpp == 24)
            image->ConvertRgbToGray(&dup);
        // Only the extension changes: a folder named like "dcm" stays as it is.
        const QString jpeg = work.filePath(QFileInfo(name).completeBaseName() + QString::number(i)
                                           + QStringLiteral(".jpg"));
        // The cell number in the name keeps cells with the same source apart: scan.dcm in cells 0
        // and 1 gives scan0.jpg and scan1.jpg. An older file is removed first so that it cannot
        // pass the existence test after saving.
        ik::RemoveFile(jpeg);
        const int saved = ik::SaveFile(dup, jpeg, ik::kFormatJpeg);
        // Deleted before the result is checked, so the duplicate is freed on both ways.
        ik::ImageDelete(dup);
        if (saved != 0 || !QFile::exists(jpeg))
            return fail(GetMultiString(19, 142).arg(i + 1));
        jpegs.append(jpeg);
    }
    m_vecCellJpegs = jpegs;
    // The path must be set before ComposeFilmImage, which checks it and writes to it.
    m_strFilmPath = work.filePath(NewFilmFileName());
    QString error;
    if (!ComposeFilmImage(m_vecCellJpegs, &error)) {
        ::MessageBox(this, GetMultiString(19, 141) + error);
        return false;
    }
    return true;
}

bool dicom_print::ComposeFilmImage(QStringList cellJpegs, QString* error)
{
    // The JPEGs supply only the source sizes; the pixels are drawn from the cell copies. The cell
    // windows and their images must therefore still exist, which is why the preview is freed only
    // after this step.
    film::FilmRequest request;
    const QString ini = IniPath();
    film::ReadFilmSettings(ini, &request);
    request.layout = m_nLayoutMode;
    const int count = std::min<int>(cellJpegs.size(), film::CellCount(m_nLayoutMode));
    for (int i = 0; i < count; ++i) {
        film::CellInput in;
        CImageWnd* w = Cell(i);
        CMedImage* image = w ? w->Image() : nullptr;
        if (image) {
            in.picture = RenderCellPicture(image, i);
            in.cellWidth = image->m_rcCell[i].right - image->m_rcCell[i].left;
            in.cellHeight = image->m_rcCell[i].bottom - image->m_rcCell[i].top;
            in.scrollX = image->m_CellScrollInfo[i].h.pos;
            in.scrollY = image->m_CellScrollInfo[i].v.pos;
        }
        // QImageReader takes the size from the file's header without decoding the picture. An
        // unreadable file gives 0 x 0.
        const QSize size = QImageReader(cellJpegs[i]).size();
        in.sourceWidth = size.isValid() ? size.width() : 0;
        in.sourceHeight = size.isValid() ? size.height() : 0;
        in.zoom = m_dZoom[i];
        request.cells.append(in);
    }
    // A box without a selection has index -1 and counts as the first position. The corrected index
    // is also written back, so a stored value outside the list is replaced here.
    request.positions.logo = std::max(m_cmbLogoPos->currentIndex(), 0);
    request.positions.patient = std::max(m_cmbPatInfoPos->currentIndex(), 0);
    request.positions.hospital = std::max(m_cmbHosNamePos->currentIndex(), 0);
    tz::IniFile::WriteString(ini, Section(), QStringLiteral("logo_pos"), QString::number(request.positions.logo));
    tz::IniFile::WriteString(ini, Section(), QStringLiteral("pat_info_pos"),
                             QString::number(request.positions.patient));
    tz::IniFile::WriteString(ini, Section(), QStringLiteral("hos_name_pos"),
                             QString::number(request.positions.hospital));
    request.text.name = m_ImageInfo.PatientName;
    request.text.id = m_ImageInfo.PatientID;
    request.text.age = m_ImageInfo.PatientAge;
    request.text.birthDate = m_ImageInfo.PatientBirthDate;
    request.text.studyDate = m_ImageInfo.StudyDate;
    request.text.hospitalName = m_pConfig ? m_pConfig->m_strHospitalName : QString();
    request.logoPath = m_edtLogoPath->text();

    const film::FilmResult result = film::ComposeFilm(request);
    // Removed before the checks that follow, so none of the failing returns leaves them in the
    // working folder.
    for (const QString& j : cellJpegs)
        QFile::remove(j);

    // The film goes nowhere but the working folder.
    const QString folder = WorkingFolder();
    if (QFileInfo(m_strFilmPath).absolutePath() != QFileInfo(folder).absoluteFilePath()) {
        if (error)
            *error = m_strFilmPath;
        return false;
    }
    if (result.page.isNull()) {
        if (error)
            *error = QStringLiteral("empty film");
        return false;
    }
    // The file enters the print list only after it has been written. That list is what the job
    // receives.
    if (!film::WriteFilmDicom(result.page, m_ImageInfo, m_strFilmPath, error))
        return false;
    m_arrFilmFiles.append(m_strFilmPath);
    return true;
}

void dicom_print::OnBnClickedOk()
{
    // Saved first because the job's settings are read back from the same ini file below. If saving
    // or preparing fails, the dialog stays open with its cells intact.
    if (!SavePrintSettings())
        return;
    if (!PrepareFilmImages())
        return;
    // The job keeps its own list and settings: a second print or the viewer's end takes nothing from it.
    DicomPrintSettings settings = ReadDicomPrintSettings(IniPath());
    // Sent as text with two decimals: a width of 200 mm becomes "200.00", and "0.00" stands when
    // real size is off.
    settings.film.requestedImageSize = QByteArray::number(m_bRealSize ? double(m_fRealWidthMm) : 0.0, 'f', 2);
    const QStringList files = m_arrFilmFiles;
    // Null when the parent is not an image viewer, and QPointer also turns null once the viewer is
    // destroyed. The lambda asks for the pointer when the job runs, not now.
    QPointer<CImageViewWnd> viewer = qobject_cast<CImageViewWnd*>(parentWidget());
    QPointer<dicom_print> self = this;
    // Stays -1 until the job delivers its result, so an unfinished print can be told from one that
    // returned a value.
    m_nPrintResult = -1;
    m_printJob = tz::JobRunner::Instance().Start(
        QStringLiteral("dicom film print"),
        [viewer, files, settings](tz::JobContext&) {
            return QVariant(DicomFilmPrintThreadProc(viewer.data(), files, settings));
        },
        parentWidget(), [self](const QVariant& result) {
            // The job can outlast the dialog; its result is then dropped.
            if (self)
                self->m_nPrintResult = result.toInt();
        });
    // Possible as soon as the job has started: the film file is written and the job holds copies,
    // so it needs neither the cells nor the image list.
    FreePreview();
    accept();
}

void dicom_print::OnBnClickedCheck()
{
    // While a check is running, further clicks are ignored, so there is one connection test at a
    // time.
    if (m_checkJob.IsValid() && !m_checkJob.IsFinished())
        return;
    // The values shown are tested; they are stored only when the printer answered.
    AssocParams params;
    params.peerHost = m_ipServer->AddressText();
    params.calledAeTitle = m_edtAETitle->text().trimmed();
    params.port = ParseLeadingInt(m_edtPort->text());
    QPointer<dicom_print> self = this;
    m_checkJob = dicomprint::StartConnectionCheck(this, m_btnCheck, params, [self](bool opened) {
        if (!self)
            return;
        if (opened)
            self->SavePrintSettings();
        else
            ::MessageBox(self, GetMultiString(19, 14));
    });
}

// ---------------------------------------------------------------- the viewer's command and the job

int DicomFilmPrintThreadProc(CImageViewWnd* viewer, const QStringList& files, const DicomPrintSettings& settings)
{
    // The same work as for the magnifier's print, including its return value: 1 when the film was
    // printed.
    return DicomPrintThreadProc(viewer, files, settings);
}

dicom_print* FilmPrintDialogOf(CImageViewWnd* viewer)
{
    return OwnedDialog<dicom_print>(viewer);
}

void OnImageDicomPrinter(CImageViewWnd* viewer)
{
    if (!viewer || !viewer->Config())
        return;
    if (RefuseWithoutOutputRights(viewer, viewer->Config()))
        return;
    dicom_print* dlg = FilmPrintDialogOf(viewer);
    dlg->SetIniPath(viewer->MainIniPath());
    dlg->m_pDB = viewer->Database();
    dlg->m_pConfig = viewer->Config();
    // Falls back to all loaded images when the view mode has no array of its own. The dialog gets
    // a copy of the list and may drop entries from it without changing the viewer's.
    const MedImageArray* shown = viewer->ModeArray(viewer->m_nViewMode);
    dlg->m_arrImages = shown ? *shown : viewer->m_arrLoaded;
    // Cleared first so that nothing of an earlier opening remains when no pane is active;
    // otherwise the first active pane with an image supplies the data.
    dlg->m_ImageInfo = IMAGE_INFO();
    for (CImageWnd* pane : viewer->ModePanes())
        if (pane && pane->m_bActive && pane->Image()) {
            dlg->m_ImageInfo = pane->Image()->m_Info;
            break;
        }
    // What each pane shows of its image; the cells draw the same images with their own texts and zoom.
    struct PaneView {
        CImageWnd* pane;
        CMedImage* image;
        bool infoTexts;
        double zoom, fitZoom;
        bool fitted;
        ik::ScrollInfo scroll, displayScroll;
    };
    std::vector<PaneView> views;
    for (CImageWnd* pane : viewer->ModePanes()) {
        CMedImage* image = pane ? pane->Image() : nullptr;
        if (!image)
            continue;
        // The scroll position exists in the image and in its display state, and the two may
        // differ, so both are noted. Without a display state the image's own value stands in for
        // the second.
        const ik::DisplayState* d = ik::Display(image->m_hImage);
        views.push_back({pane, image, image->m_bShowInfoText, image->m_dZoom, image->m_dFitZoom, image->m_bFitted,
                         image->m_ScrollInfo, d ? d->scroll : image->m_ScrollInfo});
    }
    // Returns when the dialog is closed. After Print the job may still be running while the panes
    // are restored.
    dlg->exec();

    // Every pane takes its image back as it showed it.
    for (const PaneView& v : views) {
        // A pane that holds another image by now is left alone, and the noted image pointer is not
        // followed.
        if (v.pane->Image() != v.image)
            continue;
        CMedImage* image = v.image;
        image->m_nCurrentCell = dicom_print::kNoCell;
        // Comes before the assignments below, so that the noted zoom and scroll values are the
        // ones that remain.
        v.pane->SetImage(image, v.infoTexts, false);
        image->m_dZoom = v.zoom;
        image->m_dFitZoom = v.fitZoom;
        image->m_bFitted = v.fitted;
        image->m_ScrollInfo = v.scroll;
        if (ik::DisplayState* d = ik::Display(image->m_hImage)) {
            d->zoomX = d->zoomY = v.zoom;
            d->scroll = v.displayScroll;
        }
        // The overlay was attached to a cell window when the image was placed on the film; here it
        // goes back to the pane.
        image->AttachOverlay(v.pane);
        v.pane->update();
    }
}
