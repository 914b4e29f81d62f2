/*
 * Builds the settings window and moves values between its fields, a working record (m_Cfg) and the
 * main ini file. The constructor makes the widgets and then fills them from the ini; accept checks
 * the preservation period and the viewer list before it writes the other sections. The image kinds
 * share one set of four node fields, while each viewer has a page of its own. A change of image
 * kind, viewer tab or viewer count therefore writes the shown values to the ini first and then
 * reads the next ones back, before OK is pressed. The test buttons work on the text in the fields,
 * saved or not.
 */
#include "CConfigDlg.h"
#include "CONFIG_INFO.h"

#include "SettingsEnv.h"
#include "CDBConnection.h"
#include "DbBackend.h"
#include "DicomEcho.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// Ini section per storage node. The index is shared by kNodeLabels, kNodeRadioIds, the radio
// group's ids and m_Cfg.nodes, so the three tables must keep the same order. Index 6, "Dicom_CT",
// is the node shown when the dialog opens.
const char* const kNodeSections[CConfigDlg::kNodeCount] = {"Dicom_CTCapture", "Dicom_Panorama", "Dicom_Cephalo",
                                                           "Dicom_Intra",     "Dicom_Camera",   "Dicom_TMJ",
                                                           "Dicom_CT"};
const char* const kNodeLabels[CConfigDlg::kNodeCount] = {"CT Capture", "Panorama", "Cephalo", "Intra Oral",
                                                         "Camera",     "TMJ",      "CT"};
// Object names of the node radios. They are not consecutive: 1216 is the viewers' group box, so
// the last id cannot be computed from the index.
const int kNodeRadioIds[CConfigDlg::kNodeCount] = {1210, 1211, 1212, 1213, 1214, 1215, 1217};
// Placeholder in ini paths. InitDialog replaces it with the program folder when it reads;
// Save3DViewerList writes it out unexpanded.
const QString kCurFolder = QStringLiteral("<CurFolder>");

QString S(const char* s)
{
    return QString::fromLatin1(s);
}

// Gives a widget its numeric id as object name and returns the same pointer, so a creation can be
// wrapped in it. Ids are not unique in the whole dialog: each viewer page repeats its own, and
// 1008 is both a page's path edit and the node's AE title edit. A search by name must start at the
// right parent.
template <class W> W* Named(W* w, int id)
{
    w->setObjectName(QString::number(id));
    return w;
}

// Key of one viewer's entry in the "3D" section. The index counts from 0 although the tabs count
// from 1: the path on tab 1 is stored under "0)3DVIEWER_PATH".
QString ViewerKey(int i, const char* name)
{
    return QString::number(i) + QLatin1Char(')') + QLatin1String(name);
}

// Holds the one opener shared by all dialogs. As a local static it is constructed on first use, so
// setting it does not depend on the initialization order of other files; it is empty until then.
std::function<void(QWidget*)>& ImageCategoryOpener()
{
    static std::function<void(QWidget*)> opener;
    return opener;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

CConfigViewerSubDlg::CConfigViewerSubDlg(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CConfigViewerSubDlg"));
    auto* g = new QGridLayout(this);
    m_editTitle = Named(new QLineEdit(this), 1229);
    m_editPath = Named(new QLineEdit(this), 1008);
    auto* browse = Named(new QPushButton(QStringLiteral("..."), this), 1261);
    m_radio1 = Named(new QRadioButton(QStringLiteral("Option 1"), this), 1256);
    m_radio2 = Named(new QRadioButton(QStringLiteral("Option 2"), this), 1257);
    // Both radios may be clear (option 0), so they are not exclusive by themselves.
    m_radio1->setAutoExclusive(false);
    m_radio2->setAutoExclusive(false);
    auto* title = new QLabel(senv::Caption(2, 33, "Title"), this);
    auto* path = new QLabel(senv::Caption(2, 34, "Path"), this);
    title->setBuddy(m_editTitle);
    path->setBuddy(m_editPath);
    g->addWidget(title, 0, 0);
    g->addWidget(m_editTitle, 0, 1, 1, 2);
    g->addWidget(path, 1, 0);
    g->addWidget(m_editPath, 1, 1);
    g->addWidget(browse, 1, 2);
    auto* h = new QHBoxLayout;
    h->addWidget(m_radio1);
    h->addWidget(m_radio2);
    h->addStretch();
    g->addLayout(h, 2, 1, 1, 2);
    // With auto-exclusion off, a click on a ticked radio unticks it; SetOption ticks it again and
    // clears the other one. The user can therefore switch between 1 and 2 but not return to 0.
    // setChecked does not emit clicked, so SetOption does not call itself.
    connect(m_radio1, &QRadioButton::clicked, this, [this] { SetOption(1); });
    connect(m_radio2, &QRadioButton::clicked, this, [this] { SetOption(2); });
    connect(browse, &QPushButton::clicked, this, &CConfigViewerSubDlg::OnBrowse);
    // On creation radio 1256 is ticked while the option value is still 0.
    m_radio1->setChecked(true);
    m_nOption = 0;
}

// Any value but 1 or 2 clears both radios. Load3DViewer relies on this to show option 0 and to
// remove the tick the constructor sets.
void CConfigViewerSubDlg::SetOption(int option)
{
    m_nOption = option;
    m_radio1->setChecked(option == 1);
    m_radio2->setChecked(option == 2);
}

// Reads the radios and not m_nOption. The two differ on a page that has just been made: radio 1 is
// ticked, so this returns 1 while m_nOption is 0.
int CConfigViewerSubDlg::CheckedOption() const
{
    return m_radio1->isChecked() ? 1 : m_radio2->isChecked() ? 2 : 0;
}

void CConfigViewerSubDlg::OnBrowse()
{
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setDefaultSuffix(QStringLiteral("exe"));
    dlg.setNameFilters({QStringLiteral("*.exe (*.exe)"), QStringLiteral("* (*)")});
    // Cancelling leaves the path field as it was.
    if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
        m_editPath->setText(dlg.selectedFiles().first());
}

// ---------------------------------------------------------------------------------------------------------------

CConfigDlg::CConfigDlg(QWidget* parent)
    : ScreenFitDialog(parent)
{
    setObjectName(QStringLiteral("CConfigDlg"));
    // The widgets must exist before InitDialog, which writes into them without testing the
    // pointers.
    BuildUi();
    InitDialog();
}

CConfigDlg::~CConfigDlg() = default;

// An index outside the table gives an empty section name instead of reading past the array.
QString CConfigDlg::NodeSection(int i)
{
    return i >= 0 && i < kNodeCount ? S(kNodeSections[i]) : QString();
}

// Stored for the whole process, not for one dialog. The category button looks the opener up when
// it is clicked, so a dialog already open uses a newly set one too.
void CConfigDlg::SetImageCategoryOpener(std::function<void(QWidget*)> opener)
{
    ImageCategoryOpener() = std::move(opener);
}

// Finds a viewer's kind and maker from words in its program path, compared with case. The first
// matching rule wins; when none matches, kind and maker keep the values the caller passed in.
void CConfigDlg::DeriveViewerKind(const QString& path, int* kind, QString* maker)
{
    // With both set, the path must hold a and b; otherwise either word is enough. A null b means
    // that only a is looked for.
    struct Rule { const char* a; const char* b; const char* maker; int kind; bool both; };
    // Order matters for the first two rules, which share a word. A path with both words gives kind
    // 1 and one with only the shared word gives kind 0; in reverse order the shorter rule would
    // take both paths and kind 1 would not be reached.
    static const Rule rules[] = {
        {"OnDemand3DApp", "ProjectViewer", "CYBERMED", 1, true},
        {"OnDemand3DApp", nullptr, "CYBERMED", 0, false},
        {"Tesk3D", nullptr, "QMZTESK", 8, false},
        {"Xelis", nullptr, "INFINITT", 2, false},
        {"VURA", nullptr, "KODAK", 3, false},
        {"MEGAGEN", "R2Gate", "MEGAGEN", 4, false},
        {"DAriv", nullptr, "OSSTEM", 5, false},
        {"InVivoDental", nullptr, "INVIVO", 6, false},
        {"TeskCeph", nullptr, "QMZTESK", 7, false},
    };
    for (const Rule& r : rules) {
        const bool hasA = path.contains(QLatin1String(r.a));
        // The null test must come first, because path.contains with an empty word is true and the
        // rule would match every path.
        const bool hasB = r.b && path.contains(QLatin1String(r.b));
        if (r.both ? (hasA && hasB) : (hasA || hasB)) {
            *kind = r.kind;
            *maker = S(r.maker);
            return;
        }
    }
}

QString CConfigDlg::DefaultViewerModule(int kind, int option)
{
    // The leading :: picks the free function; without it the method would call itself without end.
    return ::DefaultViewerModule(kind, option);
}

// Creates the widgets, layouts and connections and leaves the values to InitDialog. Most handlers
// hang on signals that only a user action sends (clicked, activated), so filling the fields from
// code does not start them.
void CConfigDlg::BuildUi()
{
    // Captions come from text section 2 by index.
    auto T = [](int i) { return senv::Text(2, i); };
    auto* body = new QWidget;
    // Labels start as children of body; the layout they are added to moves them into its own group
    // box.
    auto label = [body](const QString& text, int id) { return Named(new QLabel(text, body), id); };
    setWindowTitle(T(0));

    // Database.
    auto* db = Named(new QGroupBox(T(1), body), 1158);
    auto* gdb = new QGridLayout(db);
    m_editDbIp = Named(new QLineEdit(db), 1090);
    m_editDbPort = Named(new QLineEdit(db), 1091);
    auto* dbTest = Named(new QPushButton(T(4), db), 1000);
    gdb->addWidget(label(T(2), 1159), 0, 0);
    gdb->addWidget(m_editDbIp, 0, 1);
    gdb->addWidget(label(T(3), 1160), 1, 0);
    gdb->addWidget(m_editDbPort, 1, 1);
    gdb->addWidget(dbTest, 0, 2, 2, 1);
    connect(dbTest, &QPushButton::clicked, this, &CConfigDlg::OnDatabaseTest);

    // Image storage kind.
    auto* store = Named(new QGroupBox(T(5), body), 1161);
    auto* hs = new QHBoxLayout(store);
    m_fileType = new QButtonGroup(this);
    auto* local = Named(new QRadioButton(T(6), store), 1121);
    auto* net = Named(new QRadioButton(T(7), store), 1122);
    // The button ids are the FILE_TYPE values of the ini: InitDialog finds the radio by that
    // number and accept stores the checked id.
    m_fileType->addButton(local, 0);
    m_fileType->addButton(net, 1);
    hs->addWidget(local);
    hs->addWidget(net);
    hs->addStretch(1);
    auto* category = Named(new QPushButton(T(32), store), 1016);
    hs->addWidget(category);
    // Without an opener the button does nothing.
    connect(category, &QPushButton::clicked, this, [this] {
        if (ImageCategoryOpener())
            ImageCategoryOpener()(this);
    });

    // A labelled edit at (row, pair column) of a grid.
    auto edit = [&](QGridLayout* grid, int row, int col, int textIndex, int labelId, int editId) {
        auto* e = Named(new QLineEdit(grid->parentWidget()), editId);
        QLabel* l = label(T(textIndex), labelId);
        l->setBuddy(e);
        // Each pair takes two grid columns: pair 0 uses columns 0 and 1, pair 1 has its label in
        // column 2 and its edit in column 3.
        grid->addWidget(l, row, col * 2);
        grid->addWidget(e, row, col * 2 + 1);
        return e;
    };

    // DICOM storage nodes: the modality label heads the radios of the image kinds, whose node the edits show.
    auto* dicom = Named(new QGroupBox(T(8), body), 1162);
    auto* gd = new QGridLayout(dicom);
    auto* radios = new QButtonGroup(this);
    auto* kinds = new QGridLayout;
    for (int i = 0; i < kNodeCount; ++i) {
        m_modality[i] = Named(new QRadioButton(S(kNodeLabels[i]), dicom), kNodeRadioIds[i]);
        radios->addButton(m_modality[i], i);
        // Four radios to a row: node 5 stands in row 1, column 1, and node 6 in row 1, column 2.
        kinds->addWidget(m_modality[i], i / 4, i % 4);
        // Must stay on clicked. LoadDicomNode ticks the radio itself, and with toggled that would
        // run OnModalityClicked again and store fields in the middle of a load.
        connect(m_modality[i], &QRadioButton::clicked, this, [this, i] { OnModalityClicked(i); });
    }
    QLabel* modality = label(T(13), 1167);
    modality->setBuddy(m_modality[0]);
    modality->setMinimumHeight(m_modality[0]->sizeHint().height()); // level with the first row of radios
    gd->addWidget(modality, 0, 0, Qt::AlignLeft | Qt::AlignTop);
    gd->addLayout(kinds, 0, 1, 1, 3);
    m_nodeIp = edit(gd, 1, 0, 9, 1163, 1134);
    m_nodeAe = edit(gd, 1, 1, 10, 1164, 1008);
    m_nodePort = edit(gd, 2, 0, 11, 1165, 1009);
    m_nodeMyAe = edit(gd, 2, 1, 12, 1166, 1010);
    auto* echo = Named(new QPushButton(T(14), dicom), 1005);
    gd->addWidget(echo, 3, 3);
    connect(echo, &QPushButton::clicked, this, &CConfigDlg::OnEchoNode);

    // Worklist.
    auto* wl = Named(new QGroupBox(T(15), body), 1168);
    auto* gw = new QGridLayout(wl);
    m_wlIp = edit(gw, 0, 0, 16, 1169, 1135);
    m_wlAe = edit(gw, 0, 1, 18, 1170, 1012);
    m_wlPort = edit(gw, 1, 0, 19, 1171, 1013);
    m_wlMyAe = edit(gw, 1, 1, 20, 1172, 1014);
    m_wlModality = edit(gw, 2, 0, 21, 1173, 1015);
    m_wlStation = edit(gw, 2, 1, 22, 1174, 1020);
    m_useTimer = Named(new QCheckBox(senv::LocalText("타이머 사용", "Use timer"), wl), 1142);
    m_timerLabel = label(T(23), 1143);
    m_timerInterval = Named(new QLineEdit(wl), 1144);
    m_timerLabel->setBuddy(m_timerInterval);
    m_timerUnit = label(T(24), 1145);
    auto* interval = new QHBoxLayout;
    interval->addWidget(m_timerInterval, 1);
    interval->addWidget(m_timerUnit); // the unit stands after its number
    gw->addWidget(m_useTimer, 3, 0, 1, 2);
    gw->addWidget(m_timerLabel, 3, 2);
    gw->addLayout(interval, 3, 3);
    auto* wlEcho = Named(new QPushButton(T(17), wl), 1006);
    gw->addWidget(wlEcho, 4, 3);
    connect(wlEcho, &QPushButton::clicked, this, &CConfigDlg::OnEchoWorklist);
    connect(m_useTimer, &QCheckBox::clicked, this, &CConfigDlg::OnTimerCheck);

    // Projects.
    auto* proj = Named(new QGroupBox(T(25), body), 1175);
    auto* hp = new QHBoxLayout(proj);
    m_deleteProject = Named(new QCheckBox(T(26), proj), 1139);
    m_preserveDay = Named(new QLineEdit(proj), 1011);
    // Room for eight digits in the current font, plus 16 pixels for the frame and margins.
    m_preserveDay->setMaximumWidth(m_preserveDay->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 16);
    hp->addWidget(m_deleteProject);
    hp->addWidget(m_preserveDay);
    hp->addWidget(label(T(27), 1176));
    hp->addStretch(1);
    connect(m_deleteProject, &QCheckBox::clicked, this, &CConfigDlg::OnDeleteCheck);

    // 3D viewers: the count, one tab per viewer and the page of the tab chosen.
    auto* viewers = Named(new QGroupBox(T(28), body), 1216);
    auto* gv = new QGridLayout(viewers);
    m_viewerCount = Named(new QComboBox(viewers), 1254);
    m_tabs = Named(new QTabBar(viewers), 1253);
    m_tabs->setExpanding(false);
    QLabel* count = label(T(31), 1178);
    count->setBuddy(m_viewerCount);
    gv->addWidget(count, 0, 0);
    gv->addWidget(m_viewerCount, 0, 1);
    gv->setColumnStretch(2, 1);
    gv->addWidget(m_tabs, 1, 0, 1, 3);
    for (int i = 0; i < kMaxViewers; ++i) {
        m_pages[i] = new CConfigViewerSubDlg(viewers);
        m_pages[i]->setObjectName(QStringLiteral("page%1").arg(i));
        // The pages lie on top of each other in one grid cell, so just one may be visible;
        // Load3DViewer hides them all before it shows its own.
        gv->addWidget(m_pages[i], 2, 0, 1, 3);
    }
    connect(m_viewerCount, qOverload<int>(&QComboBox::activated), this, &CConfigDlg::OnViewerCountChanged);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) {
        // FillTabs removes and adds tabs, and the tab bar reports each change of the current one.
        // The flag keeps those reports from saving and reloading pages while the tabs are being
        // rebuilt.
        if (!m_filling)
            OnTabChanged(tab);
    });

    auto* buttons = new QDialogButtonBox(this);
    Named(buttons->addButton(T(29), QDialogButtonBox::AcceptRole), 1);
    Named(buttons->addButton(T(30), QDialogButtonBox::RejectRole), 2);
    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CConfigDlg::reject);

    // Two columns: the connection on the left, the worklist, projects and viewers on the right.
    auto* columns = new QHBoxLayout(body);
    auto* left = new QVBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(db), static_cast<QWidget*>(store), static_cast<QWidget*>(dicom)})
        left->addWidget(w);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(wl), static_cast<QWidget*>(proj), static_cast<QWidget*>(viewers)})
        right->addWidget(w);
    right->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(right);
    SetScrollingBody(body, buttons);
}

// Fills the record from the ini and the widgets from the record. The program folder and ini path
// come first, since all later reads and path replacements use them.
void CConfigDlg::InitDialog()
{
    m_Cfg = Record();
    m_Cfg.programFolder = senv::ProgramFolder();
    m_Cfg.iniPath = senv::MainIniPath();
    const QString ini = m_Cfg.iniPath;
    auto rd = [&ini](const char* s, const char* k, const QString& d = QString()) { return senv::ReadIni(ini, S(s), S(k), d); };
    auto rdInt = [&ini](const char* s, const char* k, int d) { return senv::ReadIniInt(ini, S(s), S(k), d); };

    m_Cfg.dbServer = rd("SERVER", "IP", QStringLiteral("127.0.0.1"));
    m_Cfg.dbPort = rdInt("SERVER", "DBPORT", 3306);
    m_Cfg.fileType = rdInt("LOCAL", "FILE_TYPE", 0);
    // A FILE_TYPE without a radio, such as 5, gives a null button: neither radio is ticked, and
    // accept then saves 0.
    if (QAbstractButton* b = m_fileType->button(m_Cfg.fileType))
        b->setChecked(true);

    // For example, "<CurFolder>\In" becomes the program folder followed by "\In". The record holds
    // the expanded path, which accept does not write back.
    m_Cfg.inFolder = rd("LOCAL", "IN_FOLDER").replace(kCurFolder, m_Cfg.programFolder);
    m_Cfg.outFolder = rd("LOCAL", "OUT_FOLDER").replace(kCurFolder, m_Cfg.programFolder);
    // For file type 1 the OUT_FOLDER entry is set aside: the folder is TempDown in the program
    // folder, created here if it is missing.
    if (m_Cfg.fileType == 1) {
        m_Cfg.outFolder = m_Cfg.programFolder + QStringLiteral("/TempDown");
        QDir().mkpath(m_Cfg.outFolder);
    }

    // Must run before the first LoadDicomNode, which reads the per-node sections that this step
    // may have to fill.
    MigrateDicomSection();
    // m_nModality has to name the node whose values the fields show, because the next click on a
    // radio stores the fields under it.
    m_nModality = 6;
    LoadDicomNode(6);

    m_Cfg.worklist.serverIp = rd("Worklist", "Server IP");
    m_Cfg.worklist.serverPort = rdInt("Worklist", "Server Port", 0);
    m_Cfg.worklist.serverAeTitle = rd("Worklist", "Server AETitle");
    m_Cfg.worklist.myAeTitle = rd("Worklist", "My AETitle");
    m_Cfg.worklistStation = rd("Worklist", "Station Name");
    m_Cfg.worklistModality = rd("Worklist", "Modality");
    m_Cfg.worklistUseTimer = rdInt("Worklist", "Use Timer", 0);
    m_Cfg.worklistTimerInterval = rdInt("Worklist", "Timer Interval", -1);
    // From here to the body part the values have no control in this dialog. They are read into the
    // record only, and accept leaves their ini entries alone.
    m_Cfg.worklistAutoInsert = rdInt("Worklist", "Auto Insert", 0);
    m_Cfg.sendDicom = rdInt("Dicom_Setting", "Send Dicom", 0);
    m_Cfg.sendCtDicom = rdInt("Dicom_Setting", "Send CTDicom", 0);
    m_Cfg.iPro = rdInt("Dicom_Setting", "I-Pro", 0);
    m_Cfg.drPad = rdInt("Dicom_Setting", "Dr.Pad", 0);
    m_Cfg.bodyPart = rd("Dicom_Setting", "Body Part");

    m_useTimer->setChecked(m_Cfg.worklistUseTimer != 0);
    // setChecked sends no clicked signal, so the handler is called by hand to bring the interval's
    // widgets in line with the check box.
    OnTimerCheck();
    m_timerInterval->setText(QString::number(m_Cfg.worklistTimerInterval));

    m_Cfg.preserveDay = rdInt("Project", "Preserve day", 30);
    m_Cfg.deleteProject = rdInt("Project", "Delete", 0);
    m_deleteProject->setChecked(m_Cfg.deleteProject != 0);
    // Comes after preserveDay is read, because the handler puts that number into the field.
    OnDeleteCheck();

    m_editDbIp->setText(m_Cfg.dbServer);
    m_editDbPort->setText(QString::number(m_Cfg.dbPort));

    // Item 0 stands for one viewer, so a count is the item index plus 1. The 25 spaces push the
    // number to the right in the list.
    for (int i = 1; i <= kMaxViewers; ++i)
        m_viewerCount->addItem(QString(25, QLatin1Char(' ')) + QString::number(i));
    for (CConfigViewerSubDlg* p : m_pages)
        p->hide();

    // A missing or unreadable count gives 0, and one above the maximum is cut to it, so the count
    // can index m_pages and m_Cfg.viewers.
    m_Cfg.viewerCount = qBound(0, rd("3D", "VIEWER_COUNT", QStringLiteral("0")).toInt(), kMaxViewers);
    FillTabs(m_Cfg.viewerCount);
    // Each load shows its page and hides the others. Viewer 0 goes last so that its page is the
    // visible one, matching tab 0 chosen by FillTabs.
    for (int i = 1; i < m_Cfg.viewerCount; ++i)
        Load3DViewer(i);
    if (m_Cfg.viewerCount > 0)
        Load3DViewer(0);
    // With no viewers this is index -1, which leaves the combo box without a selection.
    m_viewerCount->setCurrentIndex(m_Cfg.viewerCount - 1);

    m_wlIp->setText(m_Cfg.worklist.serverIp);
    m_wlPort->setText(QString::number(m_Cfg.worklist.serverPort));
    m_wlAe->setText(m_Cfg.worklist.serverAeTitle);
    m_wlMyAe->setText(m_Cfg.worklist.myAeTitle);
    m_wlModality->setText(m_Cfg.worklistModality);
    m_wlStation->setText(m_Cfg.worklistStation);
}

// Rebuilds the tabs for count viewers and chooses the first one. It neither saves nor loads a
// page: the caller saves before it and loads after it.
void CConfigDlg::FillTabs(int count)
{
    m_filling = true;
    while (m_tabs->count() > 0)
        m_tabs->removeTab(0);
    for (int i = 0; i < count; ++i)
        m_tabs->addTab(QStringLiteral("    %1").arg(i + 1));
    m_tabs->setCurrentIndex(count > 0 ? 0 : -1);
    // The tab state is reset together with the tabs; otherwise the next OnTabChanged would take an
    // index from the former set as the tab being left.
    m_nCurTab = 0;
    m_nPrevTab = -1;
    m_filling = false;
}

// Copies the settings of the single "Dicom" section to every node's section and then leaves the
// old keys empty, so that a later opening finds nothing to move and does not overwrite nodes
// edited since.
void CConfigDlg::MigrateDicomSection()
{
    const QString ini = m_Cfg.iniPath;
    const QString sec = QStringLiteral("Dicom");
    const QString keys[4] = {QStringLiteral("Server IP"), QStringLiteral("Server Port"), QStringLiteral("Server AETitle"),
                             QStringLiteral("My AETitle")};
    QString v[4];
    bool any = false;
    for (int k = 0; k < 4; ++k) {
        v[k] = senv::ReadIni(ini, sec, keys[k]);
        // One filled key is enough to start the move; keys that are empty are then copied as
        // empty.
        any = any || !v[k].isEmpty();
    }
    if (!any)
        return;
    for (int i = 0; i < kNodeCount; ++i) {
        m_Cfg.nodes[i] = DicomNode{v[0], v[1].toInt(), v[2], v[3]};
    }
    for (int k = 0; k < 4; ++k)
        senv::WriteIni(ini, sec, keys[k], QString());
    for (int i = 0; i < kNodeCount; ++i)
        for (int k = 0; k < 4; ++k)
            senv::WriteIni(ini, NodeSection(i), keys[k], v[k]);
}

// Ticks the node's radio, reads its section and shows it in the four shared fields, replacing
// whatever was typed there. An index out of range changes nothing.
void CConfigDlg::LoadDicomNode(int i)
{
    if (i < 0 || i >= kNodeCount)
        return;
    m_modality[i]->setChecked(true);
    const QString ini = m_Cfg.iniPath;
    const QString sec = NodeSection(i);
    DicomNode& n = m_Cfg.nodes[i];
    n.serverIp = senv::ReadIni(ini, sec, QStringLiteral("Server IP"));
    // The port is kept as text for the field, so a missing entry shows as empty and not as 0.
    // StoreDicomNode treats an empty port as an incomplete node.
    const QString port = senv::ReadIni(ini, sec, QStringLiteral("Server Port"));
    n.serverPort = port.toInt();
    n.serverAeTitle = senv::ReadIni(ini, sec, QStringLiteral("Server AETitle"));
    n.myAeTitle = senv::ReadIni(ini, sec, QStringLiteral("My AETitle"));
    m_nodeIp->setText(n.serverIp);
    m_nodePort->setText(port);
    m_nodeAe->setText(n.serverAeTitle);
    m_nodeMyAe->setText(n.myAeTitle);
}

// Writes the four fields shown into the section of node i only.
bool CConfigDlg::StoreDicomNode(int i)
{
    if (i < 0 || i >= kNodeCount)
        return false;
    const QString ip = m_nodeIp->text();
    const QString port = m_nodePort->text();
    const QString ae = m_nodeAe->text();
    const QString myAe = m_nodeMyAe->text();
    // All or nothing: with one field empty neither the record nor the ini changes, and the section
    // keeps its former values.
    if (ip.isEmpty() || port.isEmpty() || ae.isEmpty() || myAe.isEmpty())
        return false;
    m_Cfg.nodes[i] = DicomNode{ip, port.toInt(), ae, myAe};
    const QString sec = NodeSection(i);
    senv::WriteIni(m_Cfg.iniPath, sec, QStringLiteral("Server IP"), ip);
    senv::WriteIni(m_Cfg.iniPath, sec, QStringLiteral("Server Port"), port);
    senv::WriteIni(m_Cfg.iniPath, sec, QStringLiteral("Server AETitle"), ae);
    senv::WriteIni(m_Cfg.iniPath, sec, QStringLiteral("My AETitle"), myAe);
    return true;
}

// The store must come before m_nModality changes. With CT (6) shown and Panorama (1) clicked, the
// fields go to "Dicom_CT" and then "Dicom_Panorama" is loaded; the other way round CT's values
// would land in Panorama's section.
void CConfigDlg::OnModalityClicked(int i)
{
    StoreDicomNode(m_nModality);
    m_nModality = i;
    LoadDicomNode(i);
}

// Reads one viewer from the ini into the record and its page, and makes that page the visible one.
// Text typed in the page but not saved is lost, so callers run Save3DViewerList first.
void CConfigDlg::Load3DViewer(int i)
{
    if (i < 0 || i >= kMaxViewers)
        return;
    const QString ini = m_Cfg.iniPath;
    const QString sec = QStringLiteral("3D");
    Viewer& v = m_Cfg.viewers[i];
    v.option = senv::ReadIni(ini, sec, ViewerKey(i, "3DVIEWER_OPTION"), QStringLiteral("0")).toInt();
    v.title = senv::ReadIni(ini, sec, ViewerKey(i, "3DVIEWER_TITLE"));
    v.path = senv::ReadIni(ini, sec, ViewerKey(i, "3DVIEWER_PATH"));
    v.module = senv::ReadIni(ini, sec, ViewerKey(i, "3DVIEWER_MODULE"));
    m_Cfg.viewerOutput = m_Cfg.programFolder + QStringLiteral("/TempDown");
    // Must precede the default module, which is chosen by kind and option.
    DeriveViewerKind(v.path, &v.kind, &v.maker);
    // A module named in the ini wins; the default only fills an empty one.
    if (v.module.isEmpty())
        v.module = DefaultViewerModule(v.kind, v.option);

    for (CConfigViewerSubDlg* p : m_pages)
        p->hide();
    CConfigViewerSubDlg* page = m_pages[i];
    page->show();
    page->m_editPath->setText(v.path);
    page->m_editTitle->setText(v.title);
    // An option other than 1 or 2, such as 5, is shown as 0, and the next save writes that 0.
    page->SetOption(v.option == 1 || v.option == 2 ? v.option : 0);
}

// Writes each page in use, filled or not, and returns false when a title or path is empty.
// Changing tab or count ignores the result; accept stops on it.
bool CConfigDlg::Save3DViewerList()
{
    const QString ini = m_Cfg.iniPath;
    const QString sec = QStringLiteral("3D");
    const QString output = kCurFolder + QStringLiteral("\\TempDown");
    bool complete = true;
    // Reads the pages and not the record, hidden pages included, so every page below viewerCount
    // must have been loaded before.
    for (int i = 0; i < m_Cfg.viewerCount && i < kMaxViewers; ++i) {
        const CConfigViewerSubDlg* page = m_pages[i];
        const QString title = page->m_editTitle->text();
        const QString path = page->m_editPath->text();
        senv::WriteIni(ini, sec, ViewerKey(i, "3DVIEWER_TITLE"), title);
        senv::WriteIni(ini, sec, ViewerKey(i, "3DVIEWER_PATH"), path);
        senv::WriteIni(ini, sec, ViewerKey(i, "3DVIEWER_OPTION"), QString::number(page->CheckedOption()));
        senv::WriteIni(ini, sec, ViewerKey(i, "3DVIEWER_OUTPUT"), output);
        if (title.isEmpty() || path.isEmpty())
            complete = false;
    }
    // The stored count grows only with complete viewers. After a change from 2 to 3, the ini keeps
    // 2 until the third page has both a title and a path.
    if (complete)
        senv::WriteIni(ini, sec, QStringLiteral("VIEWER_COUNT"), QString::number(m_Cfg.viewerCount));
    return complete;
}

// Saves under the old count first, because the loads below read the pages back from the ini.
// Lowering the count from 3 to 1 leaves the entries of viewers 2 and 3 in the ini, and they show
// again when the count is raised.
void CConfigDlg::OnViewerCountChanged(int item)
{
    Save3DViewerList();
    m_Cfg.viewerCount = qBound(1, item + 1, kMaxViewers);
    FillTabs(m_Cfg.viewerCount);
    for (int i = 1; i < m_Cfg.viewerCount; ++i)
        Load3DViewer(i);
    Load3DViewer(0);
}

void CConfigDlg::OnTabChanged(int tab)
{
    // The tab bar reports -1 when it has no tab left.
    if (tab < 0)
        return;
    m_nPrevTab = m_nCurTab;
    m_nCurTab = tab;
    // Must come before the load below, which would otherwise replace edits made earlier on the new
    // tab's page with older ini values.
    Save3DViewerList();
    if (m_nPrevTab >= 0 && m_nPrevTab < kMaxViewers)
        m_pages[m_nPrevTab]->hide();
    m_pages[m_nCurTab]->show();
    Load3DViewer(m_nCurTab);
}

// Changes only whether the widgets are enabled. The number stays in the field, and accept saves it
// even with the timer off.
void CConfigDlg::OnTimerCheck()
{
    const bool on = m_useTimer->isChecked();
    m_timerLabel->setEnabled(on);
    m_timerInterval->setEnabled(on);
    m_timerUnit->setEnabled(on);
}

// Ticking shows the period held in the record and unticking empties the field. With 30 in the
// record, typing 10, unticking and ticking again brings back 30, since the record takes the typed
// number in accept.
void CConfigDlg::OnDeleteCheck()
{
    if (m_deleteProject->isChecked()) {
        m_preserveDay->setEnabled(true);
        m_preserveDay->setText(QString::number(m_Cfg.preserveDay));
    } else {
        m_preserveDay->clear();
        m_preserveDay->setEnabled(false);
    }
}

// Tries the address and port in the fields on a connection made for the test alone, so the
// program's own connection is not touched.
void CConfigDlg::OnDatabaseTest()
{
    const QString host = m_editDbIp->text();
    const int port = m_editDbPort->text().toInt();
    auto db = std::make_unique<CDBConnection>();
    db->SetRetryCount(0);
    const QString database = QStringLiteral("virivedoza");
    // For this kind the port field is not used: 0 is passed in its place.
    const bool ok = db->GetKind() == DB_KIND_MSSQL ? db->Connect(host, database, 0) : db->Connect(host, database, port);
    if (ok) {
        db->Close();
        senv::ShowMessage(this, senv::Text(20, 44), senv::Text(20, 22));
    } else {
        senv::ShowMessage(this, senv::Text(20, 23) + db->GetDBErrorText(), senv::Text(20, 22));
    }
}

void CConfigDlg::OnEchoNode()
{
    RunEcho(false);
}

void CConfigDlg::OnEchoWorklist()
{
    RunEcho(true);
}

// Shared by both echo buttons; worklist chooses which four fields are read and which texts report
// the result. Port text that is no number is sent as 0.
void CConfigDlg::RunEcho(bool worklist)
{
    dicomkit::EchoRequest request;
    request.peerAddress = (worklist ? m_wlIp : m_nodeIp)->text();
    request.peerPort = (worklist ? m_wlPort : m_nodePort)->text().toInt();
    request.calledAeTitle = (worklist ? m_wlAe : m_nodeAe)->text();
    request.callingAeTitle = (worklist ? m_wlMyAe : m_nodeMyAe)->text();

    // The call runs on the GUI thread, so the window does not react until it returns. Override
    // cursors are stacked: each set needs one restore, and an early return between the two would
    // leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const dicomkit::EchoResult result = dicomkit::VerifyEcho(request);
    QApplication::restoreOverrideCursor();

    QString text;
    switch (result.outcome) {
    case dicomkit::EchoOutcome::IncompleteInput: text = senv::Text(20, 45); break;
    case dicomkit::EchoOutcome::CreateFailed: text = senv::Text(20, 46); break;
    // Only the storage node's text carries the error code; the worklist has a fixed text of its
    // own.
    case dicomkit::EchoOutcome::AssociationFailed:
        text = worklist ? senv::Text(20, 51)
                        : senv::Text(20, 47) + QStringLiteral("\nError Code = %1").arg(result.errorCode);
        break;
    case dicomkit::EchoOutcome::NoResponse: text = senv::Text(20, 48); break;
    case dicomkit::EchoOutcome::Success: text = senv::Text(20, worklist ? 52 : 49); break;
    case dicomkit::EchoOutcome::StatusNotSuccess: text = senv::Text(20, worklist ? 53 : 50); break;
    }
    senv::ShowMessage(this, text, senv::Text(20, 3));
}

// Validates and then saves. Both refusals return without calling QDialog::accept, so the dialog
// stays open with the typed values.
void CConfigDlg::accept()
{
    // A cleared or zero preservation period would delete every project at the next exit: refuse it first, so that
    // nothing is written.
    if (m_deleteProject->isChecked()) {
        bool ok = false;
        const int days = m_preserveDay->text().trimmed().toInt(&ok);
        // Empty text, "0", "-3" and "7d" are refused; " 7 " passes because it is trimmed.
        if (!ok || days < 1) {
            senv::ShowMessage(this, senv::LocalText("보관 기간은 1일 이상이어야 합니다.",
                                                    "The preservation period must be at least 1 day."));
            m_preserveDay->setFocus();
            return;
        }
    }

    m_Cfg.dbServer = m_editDbIp->text();
    m_Cfg.dbPort = m_editDbPort->text().toInt();
    // checkedId is -1 when no radio is ticked, which becomes 0.
    m_Cfg.fileType = qMax(0, m_fileType->checkedId());

    // Comes before the other ini writes, so a viewer without a title or path leaves the server,
    // node, worklist and project sections as they were.
    if (!Save3DViewerList()) {
        senv::MainIniSaved(); // the viewer list is written even when incomplete
        senv::ShowMessage(this, QStringLiteral("Viewer %1").arg(senv::Text(20, 45)));
        return;
    }
    const QString ini = m_Cfg.iniPath;
    senv::WriteIni(ini, QStringLiteral("SERVER"), QStringLiteral("IP"), m_Cfg.dbServer);
    senv::WriteIni(ini, QStringLiteral("SERVER"), QStringLiteral("DBPORT"), QString::number(m_Cfg.dbPort));
    senv::WriteIni(ini, QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), QString::number(m_Cfg.fileType));
    // Written out for the chart bridge, whose default differs from the program's.
    WriteDbKindSetting(ReadDbKindSetting());

    // Node 6 is the fallback when none of the first six radios is ticked, which is why the loop
    // stops before it.
    m_nModality = 6;
    for (int i = 0; i < 6; ++i)
        if (m_modality[i]->isChecked()) {
            m_nModality = i;
            break;
        }
    // The result is not used: an incomplete node does not hold back the rest of the save.
    StoreDicomNode(m_nModality);

    m_Cfg.worklist.serverIp = m_wlIp->text();
    // The ini gets the converted number, so worklist port text that is no number is saved as 0.
    // The node ports are saved as typed instead.
    m_Cfg.worklist.serverPort = m_wlPort->text().toInt();
    m_Cfg.worklist.serverAeTitle = m_wlAe->text();
    m_Cfg.worklist.myAeTitle = m_wlMyAe->text();
    m_Cfg.worklistStation = m_wlStation->text();
    m_Cfg.worklistModality = m_wlModality->text();
    m_Cfg.worklistUseTimer = m_useTimer->isChecked() ? 1 : 0;
    m_Cfg.worklistTimerInterval = m_timerInterval->text().toInt();
    const QString wl = QStringLiteral("Worklist");
    senv::WriteIni(ini, wl, QStringLiteral("Server IP"), m_Cfg.worklist.serverIp);
    senv::WriteIni(ini, wl, QStringLiteral("Server Port"), QString::number(m_Cfg.worklist.serverPort));
    senv::WriteIni(ini, wl, QStringLiteral("Server AETitle"), m_Cfg.worklist.serverAeTitle);
    senv::WriteIni(ini, wl, QStringLiteral("My AETitle"), m_Cfg.worklist.myAeTitle);
    senv::WriteIni(ini, wl, QStringLiteral("Station Name"), m_Cfg.worklistStation);
    senv::WriteIni(ini, wl, QStringLiteral("Modality"), m_Cfg.worklistModality);
    senv::WriteIni(ini, wl, QStringLiteral("Use Timer"), QString::number(m_Cfg.worklistUseTimer));
    senv::WriteIni(ini, wl, QStringLiteral("Timer Interval"), QString::number(m_Cfg.worklistTimerInterval));

    const QString days = m_preserveDay->text();
    senv::WriteIni(ini, QStringLiteral("Project"), QStringLiteral("Preserve day"), days);
    // With deletion off the field is empty and would convert to 0; the record keeps its former
    // period instead.
    if (m_deleteProject->isChecked())
        m_Cfg.preserveDay = days.trimmed().toInt();
    m_Cfg.deleteProject = m_deleteProject->isChecked() ? 1 : 0;
    senv::WriteIni(ini, QStringLiteral("Project"), QStringLiteral("Delete"), m_deleteProject->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // Called once the last entry is written, and before the dialog closes, so whoever opened it
    // continues with the ini complete.
    senv::MainIniSaved();
    QDialog::accept();
}
