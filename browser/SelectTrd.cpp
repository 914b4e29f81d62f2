// The 3D-face chooser.
#include "SelectTrd.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "ListViewLook.h"
#include "MessageBox.h"
#include "Paths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// One colour for the dialog's own painting and for the list, so the two match.
const QColor kBackground(219, 224, 209);

// Dialog units of the template to pixels.
QRect DluRect(int x, int y, int w, int h)
{
    // Each value is rounded by itself: the dialog's 560 by 236 units become 840 by 384 pixels (236
    // * 1.625 = 383.5).
    return QRect(qRound(x * 1.5), qRound(y * 1.625), qRound(w * 1.5), qRound(h * 1.625));
}

// The order is fixed: ShowFacePreview reads path, name, type code and storage number back from
// columns 1, 2, 3 and 13, so moving a text here means changing those indexes too. The 16 texts
// fill the 16 columns of the import list.
QStringList RowTexts(int n, const IMAGE_TABLE& r)
{
    return {QString::number(n + 1), r.FILE_PATH,      r.FILE_NAME,     r.TYPE_CODE,       r.TYPE_NAME,
            r.TYPE_CODE_SUB,        r.TYPE_NAME_SUB,  r.TYPE_POS1,     r.TYPE_POS2,       QString(),
            r.SOPINSTANCE_UID,      QStringLiteral("CURRENT"),         r.IMAGE_NUM,       r.STORAGE_NUM,
            r.PROJECTINI,           QStringLiteral("EXIST")};
}

// The row's parts stay inside the storage: each folder of FILE_PATH and the name are single names.
bool SafeStoredParts(const QString& filePath, const QString& fileName)
{
    if (!IsSafeComponent(fileName))
        return false;
    // The closing backslash of "P1\20240101\" would leave an empty last part, which is dropped
    // before the test.
    const QStringList folders = filePath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& f : folders)
        if (!IsSafeComponent(f))
            return false;
    return true;
}

}  // namespace

SelectTrd::SelectTrd(QWidget* parent) : QDialog(parent), m_image(std::make_unique<CMedImage>())
{
    setObjectName(QStringLiteral("277"));
    setWindowTitle(QStringLiteral("3D-Face Select"));
    resize(DluRect(0, 0, 560, 236).size());

    m_listFace = new QTreeWidget(this);
    m_listFace->setObjectName(QStringLiteral("1404"));
    m_listFace->setGeometry(DluRect(7, 7, 380, 200));
    m_staticFrame = new QFrame(this);
    m_staticFrame->setObjectName(QStringLiteral("1405"));
    m_staticFrame->setFrameShape(QFrame::Box);
    m_staticFrame->setGeometry(DluRect(394, 7, 159, 200));

    m_btnOk = new QPushButton(QStringLiteral("3D-FACE"), this);
    m_btnOk->setObjectName(QStringLiteral("1"));
    m_btnOk->setGeometry(DluRect(394, 214, 50, 15));
    m_btnCT = new QPushButton(QStringLiteral("CT"), this);
    m_btnCT->setObjectName(QStringLiteral("1000"));
    m_btnCT->setGeometry(DluRect(449, 214, 50, 15));
    m_btnCancel = new QPushButton(QStringLiteral("CANCEL"), this);
    m_btnCancel->setObjectName(QStringLiteral("2"));
    m_btnCancel->setGeometry(DluRect(503, 214, 50, 15));
    // Push buttons in a QDialog are auto-default; with that off, Enter does not end the dialog
    // through one of them.
    for (QPushButton* b : {m_btnOk, m_btnCT, m_btnCancel})
        b->setAutoDefault(false);
    connect(m_btnOk, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(m_btnCancel, &QPushButton::clicked, this, [this] { OnBnClickedCancel(); });
    connect(m_btnCT, &QPushButton::clicked, this, [this] { OnBnClickedCT(); });

    // The frame only gives the preview its place.
    m_wndPreview = new CImageWnd(this, this);
    m_wndPreview->setObjectName(QStringLiteral("preview"));
    m_wndPreview->setGeometry(m_staticFrame->geometry());
    m_wndPreview->show();
    m_staticFrame->hide();

    m_listFace->setRootIsDecorated(false);
    m_listFace->setItemsExpandable(false);
    m_listFace->setUniformRowHeights(true);
    m_listFace->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listFace->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listFace->setAllColumnsShowFocus(true);
    // A view does not own its delegate, so the list is made its parent and deletes it.
    m_listFace->setItemDelegate(new GridLineDelegate(m_listFace));
    m_listFace->header()->setStretchLastSection(false);
    m_listFace->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetListBackground(m_listFace, kBackground);
    // An item view receives its mouse events on the viewport, so the filter sits there and not on
    // the list.
    m_listFace->viewport()->installEventFilter(this);
}

// Left to Qt, the pane would go with the other children in the base destructor, after m_image had
// already been destroyed as a member.
SelectTrd::~SelectTrd()
{
    // The pane must let go of the image before the image goes.
    delete m_wndPreview;
    m_wndPreview = nullptr;
}

int SelectTrd::DoModal()
{
    // Makes the show event inside exec run OnInitDialog. Connection, configuration and patient
    // have to be set before this call, because the list is filled then.
    m_bInitDone = false;
    return exec();
}

void SelectTrd::OnInitDialog()
{
    m_bInitDone = true;
    // Stays off until OnNMClickList gets an existing row.
    m_btnOk->setEnabled(false);
    ClearPreview();
    // Emptied together with the pane: ShowFacePreview skips a file equal to this one, so a path
    // left over would keep the pane blank.
    m_strPreviewFile.clear();
    m_listFace->clear();
    SetImportListColumns(m_listFace);
    FillFaceList();
}

void SelectTrd::FillFaceList()
{
    m_listFace->clear();
    if (!m_pDB)
        return;
    std::vector<IMAGE_TABLE> scans;
    QString error;
    if (!ReadFaceScans(*m_pDB, m_Patient.PATIENT_ID, &scans, &error)) {
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        // After a failed read the list stays empty, so no row can enable the 3D-FACE button.
        return;
    }
    QList<QTreeWidgetItem*> rows;
    for (size_t i = 0; i < scans.size(); ++i)
        rows << new QTreeWidgetItem(RowTexts(int(i), scans[i]));
    // The list takes ownership of the rows and deletes them when it is cleared.
    m_listFace->addTopLevelItems(rows);
}

void SelectTrd::OnNMClickList(int row)
{
    if (row < 0 || row >= m_listFace->topLevelItemCount())
        return;
    m_btnOk->setEnabled(true);
    ShowFacePreview(row);
}

QString SelectTrd::StorageFolderOf(const CONFIG_INFO* config, const QString& storageNum)
{
    if (!config)
        return QString();
    const QString number = storageNum.trimmed();
    if (number == QLatin1String("0"))
        return config->MainImageRoot();
    // Numbers and paths are parallel lists joined by position; value() gives an empty text when
    // the path list is shorter. An empty result means no preview.
    const qsizetype i = config->m_arrStorageNo.indexOf(number);
    return i < 0 ? QString() : config->m_arrStoragePath.value(i);
}

void SelectTrd::ShowFacePreview(int row)
{
    const QTreeWidgetItem* item = m_listFace->topLevelItem(row);
    if (!item)
        return;
    // Set before the tests below, so these members name the clicked row even when it has no
    // picture; done() leaves them as they are.
    m_strFileName = item->text(2);
    m_strFilePath = item->text(1);
    const QString typeCode = item->text(3);
    m_strStoragePath = StorageFolderOf(m_pConfig, item->text(13));

    QString bitmap;
    // FILE_PATH has to bring its own closing backslash, since nothing is put between it and the
    // name: "P1\20240101\" and "a" end in "P1\20240101\a.bmp". Any other type code, an unknown
    // storage or a refused part leaves bitmap empty.
    if (typeCode == QLatin1String("10") && !m_strStoragePath.isEmpty() && SafeStoredParts(m_strFilePath, m_strFileName))
        bitmap = QDir::cleanPath(tz::ToNativePath(m_strStoragePath + QLatin1Char('\\') + m_strFilePath +
                                                  m_strFileName + QStringLiteral(".bmp")));
    // Covers a second click on the row shown, and also a row without bitmap while the pane is
    // already empty.
    if (bitmap == m_strPreviewFile)
        return;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The pane is detached first, so that it does not hold the image while its data is released.
    m_wndPreview->SetImage(nullptr, false, false);
    m_image->ReleaseImage(false);
    bool loaded = false;
    // A missing bitmap is a preview without picture, not an error to report.
    if (!bitmap.isEmpty() && QFileInfo(bitmap).isFile()) {
        if (m_fnOnPreviewLoad)
            m_fnOnPreviewLoad(bitmap);
        loaded = m_image->LoadImageFile(bitmap, QString());
    }
    if (loaded) {
        m_strPreviewFile = bitmap;
        m_image->DeselectAllMarks();
        m_wndPreview->SetImage(m_image.get(), true, false);
        m_image->ZoomToFit(m_wndPreview, false);
        m_wndPreview->update();
    } else {
        // With the path forgotten, another click on the same row tries the load again.
        m_strPreviewFile.clear();
        ClearPreview();
    }
    QApplication::restoreOverrideCursor();
}

void SelectTrd::ClearPreview()
{
    if (m_wndPreview)
        m_wndPreview->SetImage(nullptr, false, false);
}

void SelectTrd::OnBnClickedOk()
{
    done(IDOK);
}

void SelectTrd::OnBnClickedCancel()
{
    done(IDCANCEL);
}

void SelectTrd::OnBnClickedCT()
{
    // Needs no clicked row: OnInitDialog disables only the 3D-FACE button.
    done(IDYES);
}

// All three buttons and reject() end here. The state is reset before the base call, which ends
// exec, so the next run starts with a fresh list.
void SelectTrd::done(int result)
{
    ClearPreview();
    m_strPreviewFile.clear();
    m_bInitDone = false;
    QDialog::done(result);
}

// The base version would end with QDialog::Rejected (0) instead of IDCANCEL.
void SelectTrd::reject()
{
    // Esc and the window's close are "CANCEL".
    done(IDCANCEL);
}

void SelectTrd::showEvent(QShowEvent* e)
{
    // The flag keeps further show events of the same run from refilling the list and losing the
    // selection.
    if (!m_bInitDone)
        OnInitDialog();
    QDialog::showEvent(e);
}

void SelectTrd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
}

bool SelectTrd::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_listFace->viewport() && e->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() == Qt::LeftButton) {
            const QModelIndex index = m_listFace->indexAt(mouse->position().toPoint());
            // A release below the rows is passed as -1, which OnNMClickList ignores. The event
            // still goes on to the list, which does its own selecting.
            OnNMClickList(index.isValid() ? index.row() : -1);
        }
    }
    return QDialog::eventFilter(watched, e);
}

SelectTrd* CSelPatForm::FaceChooser()
{
    // Made on first use and then kept as a child of the form, so the same dialog serves later
    // runs.
    if (!m_selectTrd)
        m_selectTrd = new SelectTrd(this);
    return m_selectTrd;
}
