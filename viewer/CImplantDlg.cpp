/*
 * Runs the picture library as a modal dialog: the folder chosen fills a table with one row per
 * picture file, and the controls beside it compose a new picture from a crown and an implant
 * template. The table is the working store: ShowRow and OnDone read sizes back from its cells, and
 * each row's file path rides on its first cell. The folder at index 0 is the user's own, the one
 * where pictures can be added or deleted. m_nReadOnly keeps size edits filled by code from
 * recomposing the preview. exec() has to run OnInitDialog first, since the preview and the lists
 * don't exist before it; OnDone leaves the choice in m_Result.
 */
#include "CImplantDlg.h"

#include "AppConfig.h"
#include "CDlgImplantResource.h"
#include "IAPController.h"
#include "ImplantLibrary.h"
#include "MessageBox.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace {

// Item data role under which the cell in column 0 keeps the full path of its row's picture.
constexpr int kPathRole = Qt::UserRole + 1;

// Two decimals, so 7 becomes "7.00". A size of zero becomes "0.00", which Number reads back as
// exactly 0; SetPartEdits relies on that to recognise a missing part.
QString Mm(float v) { return QString::asprintf("%3.2f", double(v)); }

// Empty or non-numeric text counts as 0. The decimal sign is a point whatever the system locale,
// which matches what Mm writes.
float Number(const QString& text) { return text.left(260).trimmed().toFloat(); }

// The numbers are taken as pixels just as they stand, with no scaling by font or dialog units.
QRect Dlu(int x, int y, int w, int h) { return QRect(x, y, w, h); }

}  // namespace

// Only creates, places and wires the controls. Texts, folders and the preview wait for
// OnInitDialog.
CImplantDlg::CImplantDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("110"));
    setWindowTitle(GetMultiString(14, 44));
    setFixedSize(880, 470);

    // The object name is the control's number in decimal. For the four size edits it is more than
    // a label: it is read back below to tell OnSizeEdit which one changed.
    auto named = [](QWidget* w, int id) {
        w->setObjectName(QString::number(id));
        return w;
    };
    m_pFolder = new QComboBox(this);
    named(m_pFolder, 1002)->setGeometry(Dlu(10, 10, 220, 24));
    m_pList = new QTableWidget(0, 8, this);
    named(m_pList, 1129)->setGeometry(Dlu(10, 40, 560, 420));
    m_pPreviewPlace = new QLabel(this);
    named(m_pPreviewPlace, 1219)->setGeometry(Dlu(580, 10, 290, 200));
    m_pGroup = new QGroupBox(this);
    named(m_pGroup, 1221)->setGeometry(Dlu(580, 215, 290, 205));
    m_pTitleLabel = new QLabel(this);
    named(m_pTitleLabel, 1228)->setGeometry(Dlu(590, 240, 60, 22));
    m_pTitle = new QLineEdit(this);
    named(m_pTitle, 1229)->setGeometry(Dlu(655, 240, 205, 22));
    m_pSizeLabel = new QLabel(this);
    named(m_pSizeLabel, 1230)->setGeometry(Dlu(590, 268, 270, 20));
    m_pCrownPart = new QCheckBox(this);
    named(m_pCrownPart, 1116)->setGeometry(Dlu(590, 294, 80, 24));
    m_pCrownTemplate = new QComboBox(this);
    named(m_pCrownTemplate, 1003)->setGeometry(Dlu(672, 294, 92, 24));
    m_pCrownW = new QLineEdit(this);
    named(m_pCrownW, 1224)->setGeometry(Dlu(770, 294, 43, 24));
    m_pCrownH = new QLineEdit(this);
    named(m_pCrownH, 1227)->setGeometry(Dlu(817, 294, 43, 24));
    m_pImplantPart = new QCheckBox(this);
    named(m_pImplantPart, 1117)->setGeometry(Dlu(590, 324, 80, 24));
    m_pImplantTemplate = new QComboBox(this);
    named(m_pImplantTemplate, 1004)->setGeometry(Dlu(672, 324, 92, 24));
    m_pImplantW = new QLineEdit(this);
    named(m_pImplantW, 1008)->setGeometry(Dlu(770, 324, 43, 24));
    m_pImplantH = new QLineEdit(this);
    named(m_pImplantH, 1009)->setGeometry(Dlu(817, 324, 43, 24));
    m_pAdd = new QPushButton(this);
    named(m_pAdd, kIdAddToList)->setGeometry(Dlu(590, 362, 130, 28));
    m_pDelete = new QPushButton(this);
    named(m_pDelete, kIdDelete)->setGeometry(Dlu(730, 362, 130, 28));
    m_pDone = new QPushButton(this);
    named(m_pDone, kIdDone)->setGeometry(Dlu(740, 430, 130, 30));
    // The group box is a sibling of the controls that lie on it, not their parent, so it has to
    // sit at the bottom of the stack to leave them visible and clickable.
    m_pGroup->lower();
    // Enter finishes through the dialog's own key handling, never through a default button.
    for (QPushButton* b : {m_pAdd, m_pDelete, m_pDone}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    connect(m_pAdd, &QPushButton::clicked, this, [this] { OnAddToList(); });
    connect(m_pDone, &QPushButton::clicked, this, [this] { OnDone(); });
    connect(m_pDelete, &QPushButton::clicked, this, [this] { OnDeleteEntries(); });
    connect(m_pList, &QTableWidget::cellClicked, this, [this](int row, int) { OnListClick(row); });
    connect(m_pList->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int c) { OnColumnClick(c); });
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { OnListRightClick(p); });
    for (QLineEdit* e : {m_pCrownW, m_pCrownH, m_pImplantW, m_pImplantH}) {
        const int id = e->objectName().toInt();
        // textChanged also fires when code sets the text, so filling an edit runs OnSizeEdit as
        // typing does, unless m_nReadOnly is 1.
        connect(e, &QLineEdit::textChanged, this, [this, id] { OnSizeEdit(id); });
    }
    // activated, like clicked on the check boxes below, comes from the user alone. Setting an
    // index or a check mark in code runs no handler, so OnInitDialog calls OnFolderChange itself.
    connect(m_pFolder, &QComboBox::activated, this, [this] { OnFolderChange(); });
    connect(m_pCrownTemplate, &QComboBox::activated, this, [this] { OnTemplateChange(); });
    connect(m_pImplantTemplate, &QComboBox::activated, this, [this] { OnTemplateChange(); });
    connect(m_pCrownPart, &QCheckBox::clicked, this, [this] { OnCrownCheck(); });
    connect(m_pImplantPart, &QCheckBox::clicked, this, [this] { OnImplantCheck(); });

    // Keys reach the dialog first, whichever control has the focus.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    // Mouse releases over the rows arrive at the viewport rather than the table, and eventFilter
    // looks for them there. Installing the same filter again does not make it run twice.
    m_pList->viewport()->installEventFilter(this);
}

CImplantDlg::~CImplantDlg() = default;

// Filling waits until here, so an m_fPixelSpacing or m_fOverlap set after construction still
// reaches the preview.
int CImplantDlg::exec()
{
    OnInitDialog();
    return QDialog::exec();
}

// Works once per dialog object; a second exec() keeps the folder, rows and selection of the first.
// The order matters: the preview must exist before LoadTemplates and OnFolderChange put pictures
// in it, and the folder combo must be filled before OnFolderChange reads it.
void CImplantDlg::OnInitDialog()
{
    if (m_bInitialized)
        return;
    m_bInitialized = true;
    m_nSortColumn = -1;
    // OnColumnClick flips the flag before it sorts, so starting from false makes the first click
    // on a column ascending.
    m_bSortAscending.fill(false);

    m_pPreview = new CDlgImplantResource(this);
    // The label serves only to mark the place; the preview takes over its rectangle.
    m_pPreview->setGeometry(m_pPreviewPlace->geometry());
    m_pPreviewPlace->hide();
    m_pPreview->show();

    m_pGroup->setTitle(GetMultiString(18, 59));
    m_pTitleLabel->setText(GetMultiString(18, 60));
    m_pCrownPart->setText(GetMultiString(18, 61));
    m_pImplantPart->setText(GetMultiString(18, 62));
    m_pAdd->setText(GetMultiString(18, 63));
    m_pSizeLabel->setText(GetMultiString(18, 64));
    m_pDelete->setText(GetMultiString(18, 65));
    m_pDone->setText(GetMultiString(18, 66));

    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();
    m_pList->setHorizontalHeaderLabels({QStringLiteral("No."), QStringLiteral("Title"), QStringLiteral("Total W."),
                                        QStringLiteral("Total H."), QStringLiteral("Crown W."),
                                        QStringLiteral("Crown H."), QStringLiteral("Implant W."),
                                        QStringLiteral("Implant H.")});
    const int widths[8] = {40, 80, 70, 70, 70, 70, 70, 70};
    for (int c = 0; c < 8; ++c) {
        m_pList->setColumnWidth(c, widths[c]);
        m_pList->horizontalHeaderItem(c)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    QPalette pal = m_pList->palette();
    pal.setColor(QPalette::Base, QColor(219, 224, 209));
    pal.setColor(QPalette::AlternateBase, QColor(219, 224, 209));
    m_pList->setPalette(pal);

    // Folder names are appended directly to this string, so any separator must already be at its
    // end.
    m_strBase = ImplantBaseFolder();
    m_pCrownPart->setChecked(true);
    m_pImplantPart->setChecked(true);

    QString templateFolder;
    m_Folders = LibraryFolderNames(m_strBase, &templateFolder);
    if (!templateFolder.isEmpty()) {
        // These two pictures hold until LoadTemplates finds templates; the first crown and the
        // first implant then replace them.
        m_pPreview->SetCrownPicture(templateFolder + QStringLiteral("/Crown.png"), m_fPixelSpacing);
        m_pPreview->SetImplantPicture(templateFolder + QStringLiteral("/Implant.png"), m_fPixelSpacing);
    }
    m_pFolder->clear();
    m_pFolder->addItems(m_Folders);
    m_pFolder->setCurrentIndex(0);

    m_pPreview->m_fOverlap = m_fOverlap;
    m_pPreview->update();
    m_pPreview->m_fPixelSpacing = m_fPixelSpacing;

    // Size edits stay without effect on the preview until OnFolderChange sets the flag for the
    // chosen folder.
    m_nReadOnly = 1;
    // The templates come from this one folder, whichever folder the user looks at later.
    LoadTemplates(m_strBase + QStringLiteral("MANUFACTURE"));
    OnFolderChange();
}

// Entries of m_pFolder and m_Folders share their index. Without a choice the result is an empty
// string.
QString CImplantDlg::ChosenFolder() const
{
    const int i = m_pFolder->currentIndex();
    return i >= 0 && i < m_Folders.size() ? m_strBase + m_Folders[i] : QString();
}

QString CImplantDlg::RowPath(int row) const
{
    const QTableWidgetItem* item = m_pList->item(row, 0);
    return item ? item->data(kPathRole).toString() : QString();
}

// Combo entry i and vector entry i must describe the same template, because ApplyTemplates and
// OnPartCheck use the combo's index to look up the vector. Sorting or filtering one of them alone
// would pair titles with the wrong pictures.
void CImplantDlg::LoadTemplates(const QString& folder)
{
    m_pCrownTemplate->clear();
    m_pImplantTemplate->clear();
    m_nHighestNumber = 0;
    const LibraryTemplates t = LoadLibraryTemplates(folder);
    m_CrownTemplates = t.crowns;
    m_ImplantTemplates = t.implants;
    for (const IMPLANT_ITEM& item : m_CrownTemplates)
        m_pCrownTemplate->addItem(item.Title);
    for (const IMPLANT_ITEM& item : m_ImplantTemplates)
        m_pImplantTemplate->addItem(item.Title);
    if (m_pCrownTemplate->count() > 0) {
        m_pCrownTemplate->setCurrentIndex(0);
        m_pPreview->SetCrownPicture(m_CrownTemplates.front().FilePath, m_fPixelSpacing);
    }
    if (m_pImplantTemplate->count() > 0) {
        m_pImplantTemplate->setCurrentIndex(0);
        m_pPreview->SetImplantPicture(m_ImplantTemplates.front().FilePath, m_fPixelSpacing);
    }
}

// Switches the dialog between the user's own folder (index 0) and the others, which can only be
// looked through. An empty combo has index -1 and therefore counts as read-only.
void CImplantDlg::OnFolderChange()
{
    const int i = m_pFolder->currentIndex();
    const bool user = i == 0;
    m_nReadOnly = user ? 0 : 1;
    m_pCrownPart->setChecked(user);
    m_pImplantPart->setChecked(user);
    for (QWidget* w : std::initializer_list<QWidget*>{m_pTitle, m_pCrownW, m_pCrownH, m_pImplantW, m_pImplantH,
                                                      m_pAdd, m_pDelete})
        w->setEnabled(user);
    const bool templates = user && m_pCrownTemplate->count() > 0;
    m_pCrownTemplate->setEnabled(templates);
    m_pImplantTemplate->setEnabled(templates);
    if (user && !templates) {
        for (QComboBox* c : {m_pCrownTemplate, m_pImplantTemplate}) {
            // The placeholder shows only while no entry is current, and index -1 also makes
            // ApplyTemplates leave that part's picture alone.
            c->setCurrentIndex(-1);
            c->setPlaceholderText(QStringLiteral("Empty"));
        }
    }
    // Comes last because the first row shown replaces the check marks set above, and because
    // filling its sizes fires OnSizeEdit, which needs m_nReadOnly already set for this folder.
    LoadFolder(ChosenFolder());
}

void CImplantDlg::AddRow(const IMPLANT_ITEM& item)
{
    const int row = m_pList->rowCount();
    m_pList->insertRow(row);
    // ShowRow and OnDone read these columns by index: 2 and 3 total, 4 and 5 crown, 6 and 7
    // implant. Column 0 shows the position in the list, not the number in the file name: a picture
    // numbered 12 that is listed first shows 1.
    const QStringList texts{QString::number(row + 1), item.Title,        Mm(item.TotalWidth),
                            Mm(item.TotalHeight),     Mm(item.CrownWidth), Mm(item.CrownHeight),
                            Mm(item.ImplantWidth),    Mm(item.ImplantHeight)};
    for (int c = 0; c < 8; ++c) {
        auto* cell = new QTableWidgetItem(texts[c]);
        cell->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        if (c == 0)
            cell->setData(kPathRole, item.FilePath);  // the row acts on its own file, never on a name search
        m_pList->setItem(row, c, cell);
    }
}

// Rebuilds the table from the files on disk, which drops the selection and any sorting. An add or
// delete therefore shows what really happened to the files.
void CImplantDlg::LoadFolder(const QString& folder)
{
    m_pList->setRowCount(0);
    m_nHighestNumber = 0;
    const QStringList pictures = LibraryPictures(folder);
    for (const QString& path : pictures) {
        const IMPLANT_ITEM item = ParseLibraryName(path);
        // The next picture added gets the highest number plus one: with 1, 2 and 5 present it gets
        // 6, and the gap is not filled. An empty folder leaves 0, so numbering begins at 1.
        m_nHighestNumber = std::max(m_nHighestNumber, item.Number);
        AddRow(item);
    }
    if (m_pList->rowCount() == 0) {
        // With no row to show, the edits get starting values: a 7 by 5 crown on a 5 by 10 implant.
        m_pTitle->setText(QStringLiteral("Test"));
        m_pCrownW->setText(Mm(7.0f));
        m_pCrownH->setText(Mm(5.0f));
        m_pImplantW->setText(Mm(5.0f));
        m_pImplantH->setText(Mm(10.0f));
        return;
    }
    SelectOnly(0);
    // The arrow keys and Delete are handled in eventFilter only while the table has the focus.
    m_pList->setFocus();
    // Serves when the file name has no underscore; otherwise ShowRow sets the title from the name
    // itself.
    m_pTitle->setText(m_pList->item(0, 1)->text());
    ShowRow(0);
}

// A row outside the table, such as -1 for an empty one, leaves nothing selected.
void CImplantDlg::SelectOnly(int row)
{
    m_pList->clearSelection();
    if (row < 0 || row >= m_pList->rowCount())
        return;
    m_pList->setCurrentCell(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// A part counts as present only if both its sizes are non-zero: 7.00 by 0.00 clears the box and
// blanks both edits. Blank edits read as 0 again in OnAddToList, so a missing part stays missing
// in a picture added from this state.
void CImplantDlg::SetPartEdits(QLineEdit* w, QLineEdit* h, QCheckBox* box, float width, float height)
{
    const bool on = width != 0.0f && height != 0.0f;
    box->setChecked(on);
    w->setText(on ? Mm(width) : QString());
    h->setText(on ? Mm(height) : QString());
}

// Copies a row into the edits and the preview. Sizes come from the cell texts, so they carry two
// decimals; the title is the second field of the file name, so a name starting "12_Test_" gives
// "Test".
void CImplantDlg::ShowRow(int row)
{
    if (row < 0 || row >= m_pList->rowCount())
        return;
    auto num = [this, row](int c) { return Number(m_pList->item(row, c)->text()); };
    const float totalW = num(2), totalH = num(3);
    const QString path = RowPath(row);
    const QStringList fields = QFileInfo(path).fileName().split(QLatin1Char('_'));
    if (fields.size() > 1)
        m_pTitle->setText(fields[1]);
    SetPartEdits(m_pCrownW, m_pCrownH, m_pCrownPart, num(4), num(5));
    SetPartEdits(m_pImplantW, m_pImplantH, m_pImplantPart, num(6), num(7));
    // Must follow the edits. In the user's folder, filling them runs OnSizeEdit, which puts the
    // template pictures into the preview; the row's own picture has to come after that.
    m_pPreview->ShowSinglePicture(path, m_fPixelSpacing);
    m_pPreview->SetSingleSize(totalW, totalH);
}

// Row -1 stands for a click on the empty area below or beside the rows. If that leaves nothing
// selected, the first row is chosen again.
void CImplantDlg::OnListClick(int row)
{
    if (row >= 0) {
        ShowRow(row);
        return;
    }
    if (m_pList->rowCount() > 0 && m_pList->selectionModel()->selectedRows().isEmpty()) {
        SelectOnly(0);
        ShowRow(0);
    }
}

// Each column remembers its own direction, and each click turns it round. Rows are sorted as
// copies and written back into the existing cells, so the selection stays at its row position.
void CImplantDlg::OnColumnClick(int column)
{
    if (column < 0 || column >= 8)
        return;
    m_nSortColumn = column;
    if (m_pList->rowCount() == 0)
        return;
    m_bSortAscending[size_t(column)] = !m_bSortAscending[size_t(column)];
    const bool ascending = m_bSortAscending[size_t(column)];
    struct Row {
        QStringList texts;
        QString path;
    };
    std::vector<Row> rows;
    for (int r = 0; r < m_pList->rowCount(); ++r) {
        Row row;
        for (int c = 0; c < 8; ++c)
            row.texts.append(m_pList->item(r, c)->text());
        row.path = RowPath(r);
        rows.push_back(row);
    }
    // Texts compared without regard to case; numbers compare as text too.
    std::stable_sort(rows.begin(), rows.end(), [column, ascending](const Row& a, const Row& b) {
        // As text, "10.00" comes before "5.00" in ascending order. Both comparisons are strict, so
        // rows with equal texts keep their previous order in either direction.
        const int cmp = a.texts[column].compare(b.texts[column], Qt::CaseInsensitive);
        return ascending ? cmp < 0 : cmp > 0;
    });
    for (int r = 0; r < int(rows.size()); ++r)
        for (int c = 0; c < 8; ++c) {
            m_pList->item(r, c)->setText(rows[size_t(r)].texts[c]);
            // The path must move with the texts, or OnDone and OnDeleteEntries would act on
            // another row's file.
            if (c == 0)
                m_pList->item(r, c)->setData(kPathRole, rows[size_t(r)].path);
        }
}

// The numbers are those given as object names in the constructor.
QLineEdit* CImplantDlg::SizeEdit(int id) const
{
    switch (id) {
    case 1224: return m_pCrownW;
    case 1227: return m_pCrownH;
    case 1008: return m_pImplantW;
    case 1009: return m_pImplantH;
    default: return nullptr;
    }
}

// Carries one typed size into the composed preview. It runs at each keystroke, so half-typed text
// is used as far as Number can read it, and an empty edit counts as 0.
void CImplantDlg::OnSizeEdit(int editId)
{
    QLineEdit* edit = SizeEdit(editId);
    if (m_nReadOnly == 1 || !edit || !m_pPreview)
        return;
    // Setting the pictures comes before the size is stored, so that the typed value has the last
    // word.
    ApplyTemplates();
    const float value = Number(edit->text());
    m_pPreview->m_fOverlap = m_fOverlap;
    m_pPreview->update();
    m_pPreview->m_fPixelSpacing = m_fPixelSpacing;
    CDlgImplantResource* p = m_pPreview;
    switch (editId) {
    case 1224: p->m_fCrownWidth = p->ToPixels(value, p->m_fCrownScale); break;
    case 1227: p->m_fCrownHeight = p->ToPixels(value, p->m_fCrownScale); break;
    case 1008: p->m_fImplantWidth = p->ToPixels(value, p->m_fImplantScale); break;
    case 1009: p->m_fImplantHeight = p->ToPixels(value, p->m_fImplantScale); break;
    default: break;
    }
    p->update();
}

// A combo without a current entry leaves that part's picture as it was.
void CImplantDlg::ApplyTemplates()
{
    const int c = m_pCrownTemplate->currentIndex();
    if (c >= 0 && c < int(m_CrownTemplates.size()))
        m_pPreview->SetCrownPicture(m_CrownTemplates[size_t(c)].FilePath, m_fPixelSpacing);
    const int i = m_pImplantTemplate->currentIndex();
    if (i >= 0 && i < int(m_ImplantTemplates.size()))
        m_pPreview->SetImplantPicture(m_ImplantTemplates[size_t(i)].FilePath, m_fPixelSpacing);
}

// Only the pictures change here; the size edits keep their text. OnPartCheck is what copies a
// template's sizes into them.
void CImplantDlg::OnTemplateChange() { ApplyTemplates(); }

// Runs after the click has already toggled the box, so isChecked() is the new state. Checking a
// part enables its edits and fills them from the current template; unchecking disables and empties
// them.
void CImplantDlg::OnPartCheck(bool crown)
{
    if (m_pFolder->currentIndex() != 0)
        return;
    QCheckBox* box = crown ? m_pCrownPart : m_pImplantPart;
    QCheckBox* other = crown ? m_pImplantPart : m_pCrownPart;
    QLineEdit* w = crown ? m_pCrownW : m_pImplantW;
    QLineEdit* h = crown ? m_pCrownH : m_pImplantH;
    if (box->isChecked()) {
        w->setEnabled(true);
        h->setEnabled(true);
        ApplyTemplates();
        QComboBox* combo = crown ? m_pCrownTemplate : m_pImplantTemplate;
        const std::vector<IMPLANT_ITEM>& table = crown ? m_CrownTemplates : m_ImplantTemplates;
        const int t = combo->currentIndex();
        if (t >= 0 && t < int(table.size())) {
            const IMPLANT_ITEM& item = table[size_t(t)];
            // Each setText that changes the text runs OnSizeEdit, which takes the template's size
            // on into the preview.
            w->setText(QString::asprintf("%.2f", double(crown ? item.CrownWidth : item.ImplantWidth)));
            h->setText(QString::asprintf("%.2f", double(crown ? item.CrownHeight : item.ImplantHeight)));
        }
    } else if (!other->isChecked()) {
        box->setChecked(true);  // one part always stays
    } else {
        w->setEnabled(false);
        h->setEnabled(false);
        // Emptying an edit runs OnSizeEdit as well, with 0 as the value, so the preview's size for
        // this part follows.
        w->clear();
        h->clear();
    }
}

void CImplantDlg::OnCrownCheck() { OnPartCheck(true); }
void CImplantDlg::OnImplantCheck() { OnPartCheck(false); }

// Saves the composed picture as a new file in the user's folder, then reloads the list and shows
// it. The sizes travel in the file name, from which LoadFolder parses them again.
void CImplantDlg::OnAddToList()
{
    if (m_pFolder->currentIndex() != 0)
        return;
    const int number = m_nHighestNumber + 1;
    IMPLANT_ITEM item;
    item.Title = m_pTitle->text();
    item.CrownWidth = Number(m_pCrownW->text());
    item.CrownHeight = Number(m_pCrownH->text());
    item.ImplantWidth = Number(m_pImplantW->text());
    item.ImplantHeight = Number(m_pImplantH->text());
    // The same flag goes to GetComposedSize and SaveComposedPicture, so the recorded total size
    // and the saved picture are made on the same terms.
    const bool noOverlap = !m_pImplantPart->isChecked();
    QRectF size;
    m_pPreview->GetComposedSize(&size, noOverlap);
    // The composed size is in pixels and the spacing is the length of one pixel: 150 pixels at 0.1
    // give a total of 15.
    item.TotalWidth = float(m_fPixelSpacing * size.width());
    item.TotalHeight = float(m_fPixelSpacing * size.height());

    const QString folder = ChosenFolder();
    // Creates the folder if it is missing, so the first picture can be added to a library that has
    // none yet.
    QDir().mkpath(folder);
    QString why;
    const QString path = NewLibraryPicturePath(folder, number, item, &why);
    if (path.isEmpty()) {
        ::MessageBox(this, why);
        return;
    }
    if (!m_pPreview->SaveComposedPicture(path, noOverlap))
        ::MessageBox(this, QStringLiteral("The picture could not be written:\n%1").arg(path));

    LoadFolder(folder);
    // The last row is the fallback if the new file is not listed, for instance after a failed
    // save. Should the table be empty this is -1, which SelectOnly and ShowRow both ignore.
    int shown = m_pList->rowCount() - 1;
    for (int r = 0; r < m_pList->rowCount(); ++r)
        if (QFileInfo(RowPath(r)) == QFileInfo(path))
            shown = r;
    SelectOnly(shown);
    ShowRow(shown);
}

// Closes the dialog with the topmost selected row as the result. With no selection, or if the
// row's file no longer exists, the default item is returned instead, so the dialog ends as
// accepted either way.
void CImplantDlg::OnDone()
{
    m_Result = IMPLANT_ITEM();
    const QModelIndexList selected = m_pList->selectionModel()->selectedRows();
    int row = -1;
    // The selection comes in no promised order, so the smallest index is searched for: rows 4 and
    // 2 selected give row 2.
    for (const QModelIndex& index : selected)
        row = row < 0 ? index.row() : std::min(row, index.row());
    QString path;
    if (row >= 0) {
        auto num = [this, row](int c) { return Number(m_pList->item(row, c)->text()); };
        // This is the number shown in the table, which counts rows from 1 in load order, not the
        // one in the file name.
        m_Result.Number = m_pList->item(row, 0)->text().toInt();
        m_Result.Title = m_pList->item(row, 1)->text();
        m_Result.TotalWidth = num(2);
        m_Result.TotalHeight = num(3);
        m_Result.CrownWidth = num(4);
        m_Result.CrownHeight = num(5);
        m_Result.ImplantWidth = num(6);
        m_Result.ImplantHeight = num(7);
        path = RowPath(row);
        if (!QFileInfo(path).isFile())
            path.clear();
    }
    if (path.isEmpty())
        m_Result = DefaultLibraryItem();
    else
        m_Result.FilePath = path;
    accept();
}

void CImplantDlg::OnDeleteEntries()
{
    // Only the user's own pictures may go, whichever way the command came.
    if (m_pFolder->currentIndex() != 0)
        return;
    m_pPreview->RemoveAllObjects();
    // Canonical paths have links and ".." resolved, so the comparison below is between real
    // locations. The path is empty if the folder doesn't exist, and then nothing is deleted.
    const QString folder = QFileInfo(ChosenFolder()).canonicalFilePath();
    const QModelIndexList selected = m_pList->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected) {
        const QFileInfo file(RowPath(index.row()));
        // Only a file lying directly in the user's folder is removed; one in a subfolder, or
        // reached through a link to elsewhere, fails the comparison. The table is untouched during
        // the loop, so the selected row indexes stay valid.
        if (!folder.isEmpty() && file.isFile() && file.canonicalPath() == folder)
            QFile::remove(file.filePath());
    }
    LoadFolder(ChosenFolder());
    if (m_pList->rowCount() > 0) {
        SelectOnly(0);
        ShowRow(0);
    }
}

void CImplantDlg::OnListRightClick(const QPoint& pos)
{
    if (m_pList->selectionModel()->selectedRows().isEmpty())
        return;
    QMenu menu(GetMultiString(14, 10), this);
    QAction* remove = menu.addAction(GetMultiString(14, 11));
    remove->setData(kIdPopupDelete);
    // exec() waits for the menu to close and returns null if it is dismissed, which matches no
    // action.
    if (menu.exec(m_pList->viewport()->mapToGlobal(pos)) == remove)
        OnCommand(kIdPopupDelete);
}

// Maps a command number to its handler and reports whether the number was known. Both delete
// numbers lead to the same handler, which makes its own check of the folder.
bool CImplantDlg::OnCommand(int id)
{
    switch (id) {
    case kIdAddToList: OnAddToList(); return true;
    case kIdDone: OnDone(); return true;
    case kIdDelete:
    case kIdPopupDelete: OnDeleteEntries(); return true;
    default: return false;
    }
}

// Sees events before the control they are meant for: true swallows an event, false lets it go on.
// Enter thus finishes the dialog even from a text edit, while ordinary characters still reach it.
bool CImplantDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == m_pList->viewport() && e->type() == QEvent::MouseButtonRelease) {
        const auto* me = static_cast<QMouseEvent*>(e);
        // cellClicked reports only real cells, so clicks on the empty area are picked up here. The
        // event is still passed on to the table.
        if (me->button() == Qt::LeftButton && !m_pList->itemAt(me->position().toPoint()))
            OnListClick(-1);
        return false;
    }
    if (e->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, e);
    auto* key = static_cast<QKeyEvent*>(e);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: OnDone(); return true;
    case Qt::Key_Escape: return true;  // Esc never closes the library
    case Qt::Key_Delete:
        // In a text edit, Delete has to keep removing characters, so it is taken only from the
        // table.
        if (watched == m_pList && m_pFolder->currentIndex() == 0) {
            OnDeleteEntries();
            return true;
        }
        return false;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (watched == m_pList) {
            // The table must move its selection before the new row can be read, so the key is
            // delivered to it right here. A direct call to event() bypasses the filters, so this
            // function is not entered again. The cast is needed because event() is public in
            // QObject but protected in the table's class.
            static_cast<QObject*>(m_pList)->event(e);
            const QModelIndexList rows = m_pList->selectionModel()->selectedRows();
            // When Shift and an arrow key extend the selection to several rows, the edits and
            // preview stay as they are.
            if (rows.size() == 1) {
                // Showing a row fills the size edits; they must not recompose the preview meanwhile.
                const int saved = m_nReadOnly;
                m_nReadOnly = 1;
                ShowRow(rows.front().row());
                m_nReadOnly = saved;
            }
            // The table has already handled the key; passing it on would move the selection a
            // second time.
            return true;
        }
        return false;
    default: return false;
    }
}

// The filter sits on the child controls only, so keys sent to the dialog itself get the same
// treatment here. Left to QDialog, Esc would close it.
void CImplantDlg::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: OnDone(); return;
    case Qt::Key_Escape: e->accept(); return;
    default: QDialog::keyPressEvent(e);
    }
}
