/*
 * Shows and stores program settings that live in four INI files. The constructor picks the caption
 * language, BuildUi makes the setting controls and registers them by number in m_ctl, and
 * LoadSettings fills them. Settings with a common rule are rows of kRows and pass through LoadRow
 * and StoreRow; the others have their own code in LoadSettings and StoreSpecial, and the two sides
 * must be changed together. Apply writes through SaveSettings, while the patient-information
 * boxes, two further boxes and the zero-fill fields are written as soon as the user changes them.
 */
#include "CSettingDlg.h"

#include "SettingsEnv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Selects the INI file of a row; FilePath turns it into a path and takes any value it has no case
// for as the main INI.
enum File { MainIni, KeyboardIni, ChartcallIni, IntraIni };

// Index into kGroupKo, kGroupEn and kGroupId and into the group and form arrays of BuildUi.
// GroupCount has to stay last because it sizes them all.
enum Group { GEquip, GAddEquip, GDisplay, GInfo, GKeypad, GChart, GExt, GDefault, GImplant, GOther, GroupCount };

// Captions in the order of Group. A new group needs an entry at the same position in this table
// and the two after it, and a place in kColumns, or its box is in no layout.
const char* const kGroupKo[GroupCount] = {"장비 설정", "추가 장비", "화면 설정", "정보 표시", "키패드 설정",
                                          "차트 설정", "외부 연동", "기본 설정", "임플란트",  "기타 설정"};
const char* const kGroupEn[GroupCount] = {"Equipment settings", "Additional equipment", "Display settings",
                                          "Display information", "Keypad type", "Chart settings",
                                          "External interwork", "Default settings", "Implant", "Other Settings"};
// Object names of the group boxes, again in the order of Group.
const int kGroupId[GroupCount] = {1340, 1355, 1322, 1378, 1339, 1341, 1356, 1346, 1368, 1390};

// Item n here belongs to value n of kLanguageValues: item 2 is shown as 日本語 and stored as JAPAN.
// LoadSettings and StoreSpecial both count on twelve entries, so a new language means changing
// both tables and both limits.
const char* const kLanguageItems[] = {"한국어", "English",  "日本語",          "русский",   "中文",    "TURKISH",
                                      "臺灣語", "Français", "Idioma español", "português", "Deutsch", "Vietnamese"};
const char* const kLanguageValues[] = {"KOREA",  "USA",    "JAPAN", "RUSSIA",   "CHINA",   "TURKISH",
                                       "TAIWAN", "FRANCE", "SPAIN", "PORTUGAL", "GERMANY", "VIETNAM"};
// Names parallel to kModuleIds: the list shows the name, the INI keeps the identifier at the same
// index. LoadSettings walks exactly five of them.
const char* const kModuleItems[] = {"DVR", "3D", "Dental", "3D Ceph", "Gidara"};
const char* const kModuleIds[] = {"{08B970D5-2AD8-41e6-BA49-FA951F89D50D}", "{AF03128A-1E68-4f42-A119-389F78D94BB8}",
                                  "{BD3B7987-BCA3-484a-885C-FE48C50C2B17}", "{100BD519-52A7-4e42-8F34-118FC0DB624D}",
                                  "{16E55A9D-D788-47a3-A652-A6A7CEE608BD}"};
// Split at the bars by Items. The first item must stay ClientPC, because index 0 is loaded from
// and stored as an empty text.
const char* const kModelItems =
    "ClientPC|KALSEN|KALSEN-C|BREVON|BREVON-C|FALMERO|V-LUMA_ALL|V-LUMA_S|V-LUMA|ARC-Z_ALL|ARC-Z_S|ARC-Z|TMJ";
// The bracketed value list is part of the key name itself. Changing a character in it, even to add
// a value, would address a different key and lose the stored setting.
const char* const kModeKey = "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)";
const char* const kLanguageKey = "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)";
const char* const kSubModeKey = "SUB_MODE(INTRA_ORAL,CAMERA)";

// Patient-information boxes, stored the moment they are clicked.
struct InfoBox { int id; const char* key; int CSettingDlg::*member; const char* caption; };
// One entry ties a box to its INI key and to the dialog member that mirrors it, so LoadSettings
// and OnPatientInfoClicked can keep all three equal in one loop.
const InfoBox kInfoBoxes[] = {
    {1409, "showname", &CSettingDlg::m_showname, "Name"},
    {1116, "showid", &CSettingDlg::m_showid, "ID"},
    {1410, "showbirth", &CSettingDlg::m_showbirth, "Birth"},
    {1117, "showsex", &CSettingDlg::m_showsex, "Gender"},
    {1120, "showage", &CSettingDlg::m_showage, "Age"},
    {1411, "showdoctorname", &CSettingDlg::m_showdoctorname, "Doctor"},
    {1118, "showhosname", &CSettingDlg::m_showhosname, "Hospital"},
    {1119, "showdate", &CSettingDlg::m_showdate, "Date"},
    {1412, "showphon", &CSettingDlg::m_showphon, nullptr}, // not placed in the layout
};

// Cuts a bar-separated list into items. A null list gives no items, and a leading bar gives an
// empty first item: "|CS RVG5200" becomes a blank item 0 and the device as item 1.
QStringList Items(const char* list)
{
    return list ? QString::fromUtf8(list).split(QLatin1Char('|')) : QStringList();
}

} // namespace

// One control bound to one key with a common rule.
struct CSettingDlg::Row
{
    // LoadRow and StoreRow each switch over this, and BuildUi makes a tick box for the Check
    // kinds, a line edit for the Edit kinds and a combo box for whatever else, so a new kind has
    // to be added in all three places.
    enum Kind {
        Edit,       // text as is
        EditInt,    // loaded as a decimal number, stored as typed
        Check,      // ticked when non-zero, "1"/"0"
        CheckIsOne, // ticked only when 1, "1"/"0"
        OffOn,      // integer as item index; "0" for item 0, "1" for anything else
        IndexText,  // integer as item index; stored as the decimal index
        ItemOne     // non-zero selects item 1; item 1 stores "1", anything else "0"
    };
    // Key of the control in m_ctl and also its object name, so it must be unique among all
    // registered controls; a second one would replace the first in the map.
    int id;
    Kind kind;
    int file;
    const char* section;
    const char* key;
    // Used as text by Edit rows and converted with toInt for the other kinds, which therefore need
    // a number here.
    const char* def;
    int group;
    const char* ko; // Korean caption (nullptr: none)
    const char* en; // English caption (nullptr: same as Korean)
    // Bar-separated items for the combo kinds, unused by the others. The position of an item is
    // its meaning in the INI, so items must not be reordered.
    const char* itemsKo;
    const char* itemsEn; // nullptr: same as Korean
};

namespace {

using R = CSettingDlg;
// Item 0 is off and item 1 is on, which is what OffOn rows store as "0" and "1".
const char* const kOffOnKo = "사용안함|사용";
const char* const kOffOnEn = "Off|On";

} // namespace

// Loading, saving and building the form all walk this table. Within a group the order of rows is
// the order on screen. A row whose id is also in kJoined is placed together with its edits, and
// row 1046 is loaded like the others but saved separately in SaveSettings.
static const CSettingDlg::Row kRows[] = {
    {1384, R::Row::Check, MainIni, "LOCAL", "PANO_MULTI_LAYER", "0", GEquip, "Pano Multi-Layer", nullptr, nullptr, nullptr},
    {1484, R::Row::Check, MainIni, "TWAIN", "Continuous", "0", GAddEquip, "연속촬영", "Countinue \r\nCapture", nullptr, nullptr},
    {1050, R::Row::ItemOne, IntraIni, "Capture Info", "CS_RVG5200", "0", GAddEquip, nullptr, nullptr, "|CS RVG5200", nullptr},
    {1008, R::Row::Edit, MainIni, "DISPLAY", "DEFAULT_DISPLAY", "85", GDisplay, "기본 화면 비율", "Ratio of the default screen", nullptr, nullptr},
    {1039, R::Row::Edit, MainIni, "DISPLAY", "PANORAMA_DISPLAY", "85", GDisplay, "파노라마 화면 비율", "Ratio of the panorama screen", nullptr, nullptr},
    {1366, R::Row::Edit, MainIni, "DISPLAY", "SENSOR_DISPLAY", "50", GDisplay, "센서 화면 비율", "Ratio of the sensor screen", nullptr, nullptr},
    {1009, R::Row::Edit, MainIni, "DISPLAY", "TMJ_DISPLAY", "85", GDisplay, "TMJ 화면 비율", "Ratio of the TMJ screen", nullptr, nullptr},
    {1010, R::Row::Edit, MainIni, "DISPLAY", "CAMERA_DISPLAY", "85", GDisplay, "카메라 화면 비율", "Ratio of the camera screen", nullptr, nullptr},
    {1007, R::Row::IndexText, MainIni, "DISPLAY", "Hide Patient Info", "1", GDisplay, "환자 상세정보 표시", "Detail patient's information", "표시|숨김", "Show|Hide"},
    {1011, R::Row::Edit, MainIni, "DISPLAY", "Info Text Size", "15", GDisplay, "환자 정보 글씨 크기", "The font size of patient' information", nullptr, nullptr},
    {1012, R::Row::Edit, MainIni, "DISPLAY", "Grid Gap", "30", GDisplay, "격자무늬 간격", "Interval of the cross stripes", nullptr, nullptr},
    {1013, R::Row::Edit, MainIni, "DISPLAY", "Grid Thickness", "1", GDisplay, "격자무니 두께", "Thinckness of the cross stripes", nullptr, nullptr},
    {1015, R::Row::OffOn, MainIni, "DISPLAY", "ImageIcon", "0", GDisplay, "촬영버튼 아이콘", "Icon of the capture button", "기본|이미지", "Basic icon|Image icon"},
    {1043, R::Row::OffOn, MainIni, "SAVE", "PrintHospitalName", "0", GDisplay, "환자정보/병원명 출력", "Print patient info./hospital name", kOffOnKo, kOffOnEn},
    {1048, R::Row::OffOn, MainIni, "SAVE", "Ruler", "1", GDisplay, "자 출력", "Print ruler", kOffOnKo, kOffOnEn},
    {1046, R::Row::IndexText, MainIni, "PATIENT_INFO", "StudyDateType", "0", GDisplay, "날짜 형식", "Date type",
     "yyyy-mm-dd|mm-dd-yyyy|dd-mm-yyyy|yyyy/mm/dd|mm/dd/yyyy|dd/mm/yyyy", nullptr},
    {1030, R::Row::OffOn, KeyboardIni, "Common", "ID_Keyboard", "0", GKeypad, "차트번호 키패드 종류", "Type of chart number keypad", "키패드|가상키보드", "Keypad|Virtual keyboard"},
    {1031, R::Row::OffOn, KeyboardIni, "Common", "Name_Keyboard", "0", GKeypad, "이름 키패드 종류", "Type of name keypad", "키패드|가상키보드", "Keypad|Virtual keyboard"},
    {1032, R::Row::OffOn, KeyboardIni, "Common", "Phone_Keyboard", "0", GKeypad, "전화번호 키패드 종류", "Type of phone keypad", "키패드|가상키보드", "Keypad|Virtual keyboard"},
    {1033, R::Row::OffOn, KeyboardIni, "Common", "AutoOff", "0", GKeypad, "검색 후 자동 종료", "Automatical shut down after searching", "사용안함|자동종료", "Off|Shutdown"},
    {1034, R::Row::EditInt, KeyboardIni, "KeyPad", "Transparency", "255", GKeypad, "키패드 투명도(0~255)", "Transparency of keypad(0~255)", nullptr, nullptr},
    {1021, R::Row::OffOn, MainIni, "Worklist", "Auto Insert", "0", GChart, "예약환자 자동추가", "Automatical addition of reserved patient", kOffOnKo, kOffOnEn},
    {1023, R::Row::OffOn, MainIni, "Worklist", "Image Thumbnail List", "1", GChart, "이미지 목록 보이기", "Show image list", "사용안함|보이기", "Off|On"},
    {1022, R::Row::OffOn, ChartcallIni, "Chart", "ShowMessage", "1", GChart, "정보전달 메시지", "Information message", "숨김|표시", "Hide|Show"},
    {1017, R::Row::OffOn, MainIni, "Dicom_Setting", "I-Pro", "0", GExt, "I-Pro", nullptr, kOffOnKo, kOffOnEn},
    {1019, R::Row::OffOn, MainIni, "Dicom_Setting", "Dr.Pad", "0", GExt, "Dr.Pad", nullptr, kOffOnKo, kOffOnEn},
    {1020, R::Row::Edit, MainIni, "Dicom_Setting", "Dr.Pad Path", "0", GExt, "Dr.Pad 저장 경로", "Save path of Dr.Pad ", nullptr, nullptr},
    {1037, R::Row::OffOn, MainIni, "SETTING", "Save Gif Image", "0", GExt, "GIF 이미지 저장", "Save gif image", kOffOnKo, kOffOnEn},
    {1005, R::Row::OffOn, MainIni, "SETTING", "Compress", "1", GDefault, "압축사용", "Compression", kOffOnKo, kOffOnEn},
    {1024, R::Row::OffOn, MainIni, "SETTING", "Exact match", "0", GDefault, "환자 검색", "Search patients", "부분 일치|완전 일치", "Partial matches|Exact match"},
    {1319, R::Row::CheckIsOne, MainIni, "DISPLAY", "ChangePanoWL", "0", GDefault, "파노라마 W / L", "Panorama WWL", nullptr, nullptr},
    {1027, R::Row::Edit, MainIni, "DISPLAY", "PANO_Window Width", "", GDefault, "W", nullptr, nullptr, nullptr},
    {1026, R::Row::Edit, MainIni, "DISPLAY", "PANO_Window Center", "", GDefault, "L", nullptr, nullptr, nullptr},
    {1320, R::Row::CheckIsOne, MainIni, "DISPLAY", "ChangeCephWL", "0", GDefault, "세팔로 W / L", "Cephalo WWL", nullptr, nullptr},
    {1029, R::Row::Edit, MainIni, "DISPLAY", "CEPH_Window Width", "", GDefault, "W", nullptr, nullptr, nullptr},
    {1028, R::Row::Edit, MainIni, "DISPLAY", "CEPH_Window Center", "", GDefault, "L", nullptr, nullptr, nullptr},
    {1036, R::Row::Edit, MainIni, "DISPLAY", "PatientList Text Size", "", GDefault, "환자목록 글씨 크기", "Font size of the patient list", nullptr, nullptr},
    {1040, R::Row::ItemOne, MainIni, "3D", "OndemandLoadingDialog", "0", GDefault, "Ondemand 다이얼로그", "Ondemand Dialog", "숨김|보이기", "Hide|Show"},
    {1364, R::Row::Check, MainIni, "SETTING", "Use Refresh", "0", GDefault, "환자목록 새로고침", "Patientlist refresh", nullptr, nullptr},
    {1038, R::Row::Edit, MainIni, "SETTING", "Refresh Interval", "0", GDefault, "초", "sec", nullptr, nullptr},
    {1387, R::Row::Check, MainIni, "SETTING", "UseImageRefresh", "0", GDefault, "이미지 새로고침", "Image refresh", nullptr, nullptr},
    {1041, R::Row::OffOn, MainIni, "SETTING", "MouseWheelEvent", "0", GDefault, "마우스 휠 이벤트", "Mouse wheel event", "이미지변경|확대", "ChangeImage|Zoom"},
    {1049, R::Row::Edit, MainIni, "DISPLAY", "SearchTabWidth", "245", GDefault, "환자탭 크기", "Patient tab width", nullptr, nullptr},
    {1371, R::Row::Edit, MainIni, "Implant", "Rotation point", "15", GImplant, "회전 포인트", "Rotation point", nullptr, nullptr},
    {1372, R::Row::Edit, MainIni, "Implant", "Size point", "6", GImplant, "크기조절 포인트", "Size point", nullptr, nullptr},
    {1042, R::Row::OffOn, MainIni, "Implant", "ContinuousImplant", "0", GImplant, "연속 추가", "Add continuous implant", kOffOnKo, kOffOnEn},
    {1044, R::Row::OffOn, MainIni, "Implant", "EnableSize", "1", GImplant, "크기 조절", "size adjustment", kOffOnKo, kOffOnEn},
    {1392, R::Row::Check, MainIni, "LOCAL", "Penwick", "0", GOther, "Penwick", nullptr, nullptr, nullptr},
};

CSettingDlg::CSettingDlg(QWidget* parent)
    : ScreenFitDialog(parent)
{
    // The order below matters: BuildUi needs m_bKorean for its captions, and LoadSettings needs
    // the controls that BuildUi registers.
    setObjectName(QStringLiteral("CSettingDlg"));
    // The captions follow the language configured when the window is created.
    m_bKorean = senv::ReadIni(senv::MainIniPath(), QStringLiteral("LOCAL"), QLatin1String(kLanguageKey),
                               QStringLiteral("KOREA")) == QLatin1String("KOREA");
    BuildUi();
    LoadSettings();
}

CSettingDlg::~CSettingDlg() = default;

// Gives null for an id that is not registered or belongs to another type of control. Callers use
// the result unchecked, so an id passed here must be that of a combo box; the same holds for Check
// and Edit with their types.
QComboBox* CSettingDlg::Combo(int id) const
{
    return qobject_cast<QComboBox*>(m_ctl.value(id));
}

QCheckBox* CSettingDlg::Check(int id) const
{
    return qobject_cast<QCheckBox*>(m_ctl.value(id));
}

QLineEdit* CSettingDlg::Edit(int id) const
{
    return qobject_cast<QLineEdit*>(m_ctl.value(id));
}

QString CSettingDlg::FilePath(int file) const
{
    switch (file) {
    case KeyboardIni: return senv::ProgramFile(QStringLiteral("Keyboard.ini"));
    case ChartcallIni: return senv::ProgramFile(QStringLiteral("Chartcall.ini"));
    case IntraIni: return senv::ProgramFile(QStringLiteral("info_INTRA.ini"));
    default: return senv::MainIniPath();
    }
}

void CSettingDlg::BuildUi()
{
    const bool ko = m_bKorean;
    // Picks the caption by language; with no English text the Korean one serves both.
    auto cap = [ko](const char* k, const char* e) { return QString::fromUtf8(ko || !e ? k : e); };
    setWindowTitle(ko ? QStringLiteral("설정") : QStringLiteral("Settings"));

    auto* body = new QWidget;
    QGroupBox* groups[GroupCount];
    QFormLayout* forms[GroupCount];
    // One box and one form per group, made before any control so that the helpers below can use
    // them by group index.
    for (int g = 0; g < GroupCount; ++g) {
        groups[g] = new QGroupBox(cap(kGroupKo[g], kGroupEn[g]), body);
        groups[g]->setObjectName(QString::number(kGroupId[g]));
        forms[g] = new QFormLayout(groups[g]);
        forms[g]->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        forms[g]->setVerticalSpacing(4);
    }
    // Entry into m_ctl, through which every later access by number goes. A control made without
    // this call cannot be found by Combo, Check, Edit or Ctl.
    auto reg = [this](int id, QWidget* w) {
        w->setObjectName(QString::number(id));
        m_ctl.insert(id, w);
        return w;
    };
    // A control with its caption label (none when the caption is empty), not yet placed.
    auto makeLabel = [&](int group, int id, const QString& caption, QWidget* w) {
        reg(id, w);
        if (!caption.isEmpty()) {
            auto* label = new QLabel(caption, groups[group]);
            label->setBuddy(w);
            m_label.insert(id, label);
        }
    };
    // For controls that go into the form right away; the rows of kRows use makeLabel alone because
    // they are placed in a second pass.
    auto addLabeled = [&](int group, int id, const QString& caption, QWidget* w) {
        makeLabel(group, id, caption, w);
        if (QLabel* label = m_label.value(id))
            forms[group]->addRow(label, w);
        else
            forms[group]->addRow(w);
    };
    auto makeCombo = [&](int group, int id, const QString& caption, const QStringList& items) {
        auto* c = new QComboBox(groups[group]);
        c->addItems(items);
        addLabeled(group, id, caption, c);
        return c;
    };
    // The box carries its own caption, so m_label has no entry for it. Code that looks up labels
    // must expect null.
    auto makeCheck = [&](int group, int id, const QString& caption) {
        auto* c = new QCheckBox(caption, groups[group]);
        reg(id, c);
        forms[group]->addRow(c);
        return c;
    };

    // Equipment.
    makeCombo(GEquip, 1004, cap("모델", "Model"), Items(kModelItems));
    makeCheck(GEquip, 1316, cap("구강 센서", "Intral-oral Sensor"));
    makeCheck(GEquip, 1317, cap("구강 카메라", "Intral-oral camera"));
    makeCheck(GEquip, 1318, cap("디지털 카메라", "Digital camera"));

    // Additional equipment: TWAIN and temperature.
    {
        auto* box = new QWidget(groups[GAddEquip]);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        auto* on = new QRadioButton(QStringLiteral("On"), box);
        auto* off = new QRadioButton(QStringLiteral("Off"), box);
        reg(1415, on);
        reg(1416, off);
        h->addWidget(on);
        h->addWidget(off);
        auto* label = new QLabel(QStringLiteral("Twain"), groups[GAddEquip]);
        forms[GAddEquip]->addRow(label, box);
        // clicked comes only from the user, not from setChecked, so LoadSettings has to call
        // ShowTwainGroup itself. The two buttons exclude each other because they share the parent
        // box.
        connect(on, &QRadioButton::clicked, this, [this] { ShowTwainGroup(true); });
        connect(off, &QRadioButton::clicked, this, [this] { ShowTwainGroup(false); });
        addLabeled(GAddEquip, 1047, QStringLiteral("Pixel pitch"), new QLineEdit(groups[GAddEquip]));
    }

    // Simple rows: all made first, then placed in table order, where a box and the edits it enables share a row.
    for (const Row& row : kRows) {
        // A row without a Korean caption has none at all, and makeLabel then creates no label.
        const QString caption = row.ko ? cap(row.ko, row.en) : QString();
        QWidget* parent = groups[row.group];
        switch (row.kind) {
        case Row::Check:
        case Row::CheckIsOne:
            reg(row.id, new QCheckBox(caption, parent));
            break;
        case Row::Edit:
        case Row::EditInt:
            makeLabel(row.group, row.id, caption, new QLineEdit(parent));
            break;
        default: {
            // English items are used only when the row has them; date formats, for instance, are
            // given once and serve both languages.
            const char* items = (!ko && row.itemsEn) ? row.itemsEn : row.itemsKo;
            auto* c = new QComboBox(parent);
            c->addItems(Items(items));
            makeLabel(row.group, row.id, caption, c);
            break;
        }
        }
        if (row.id == 1034)
            Edit(1034)->setValidator(nullptr);
    }
    // A box and the edits it enables on one row: the window width and level pairs, and the refresh interval with
    // its unit after it.
    struct Joined { int box; int edits[2]; bool unitAfter; };
    // The edits are listed in screen order, width before level. A 0 marks an unused second slot.
    static const Joined kJoined[] = {{1319, {1027, 1026}, false}, {1320, {1029, 1028}, false}, {1364, {1038, 0}, true}};
    // Returns a pointer into the static table, or null for a row that stands alone.
    auto joinedOf = [](int id) -> const Joined* {
        for (const Joined& j : kJoined)
            if (j.box == id)
                return &j;
        return nullptr;
    };
    // An id of 0 would match the unused slot of the refresh entry, so no row may use 0 as its id.
    auto isJoinedEdit = [](int id) {
        for (const Joined& j : kJoined)
            if (j.edits[0] == id || j.edits[1] == id)
                return true;
        return false;
    };
    // This needs its own pass because box 1319 comes before its edits 1027 and 1026 in kRows; in a
    // single pass they would not exist yet when the line of the box is built.
    for (const Row& row : kRows) {
        if (isJoinedEdit(row.id))
            continue;
        QWidget* w = Ctl(row.id);
        if (const Joined* j = joinedOf(row.id)) {
            auto* line = new QWidget(groups[row.group]);
            auto* h = new QHBoxLayout(line);
            h->setContentsMargins(0, 0, 0, 0);
            for (int id : j->edits) {
                if (id == 0)
                    continue;
                QLineEdit* e = Edit(id);
                // Room for about eight digits plus a margin, so two edits with their labels fit on
                // one line.
                e->setMaximumWidth(e->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 16);
                QLabel* label = m_label.value(id);
                // Window width and level have their caption in front of the number. The labels
                // used here exist because the rows of these edits all have a caption.
                if (!j->unitAfter)
                    h->addWidget(label);
                h->addWidget(e);
                if (j->unitAfter) {
                    label->setBuddy(nullptr); // a unit, not the field's caption: it stands after the number
                    h->addWidget(label);
                }
            }
            h->addStretch(1);
            // The box itself takes the label side of the form row and the edits take the field
            // side.
            forms[row.group]->addRow(w, line);
        } else if (QLabel* label = m_label.value(row.id)) {
            forms[row.group]->addRow(label, w);
        } else {
            forms[row.group]->addRow(w);
        }
    }
    // Only the object name changes. The label is still found under 1038 in m_label.
    m_label.value(1038)->setObjectName(QStringLiteral("1367")); // unit label of the refresh interval

    // Temperature group: limit, release and the last maximum.
    m_temperatureGroup = new QGroupBox(QStringLiteral("Temperature"), groups[GAddEquip]);
    m_temperatureGroup->setObjectName(QStringLiteral("Temperature"));
    {
        auto* f = new QFormLayout(m_temperatureGroup);
        const std::pair<int, const char*> temps[] = {{1052, "Limit"}, {1054, "Release"}, {1053, "Max"}};
        // These captions are not put into m_label, since the fields are never shown or hidden one
        // by one; LoadSettings switches the whole group.
        for (const auto& [id, text] : temps) {
            auto* e = new QLineEdit(m_temperatureGroup);
            reg(id, e);
            f->addRow(new QLabel(QString::fromLatin1(text), m_temperatureGroup), e);
        }
        // Shows a measured value that comes through SetLastMaxTemperature; SaveSettings does not
        // write it.
        Edit(1053)->setReadOnly(true);
        forms[GAddEquip]->addRow(m_temperatureGroup);
    }

    // Display settings with their own rules.
    {
        // Filled in the order of kLanguageItems, since the index is translated through
        // kLanguageValues on load and save.
        QStringList langs;
        for (const char* l : kLanguageItems)
            langs << QString::fromUtf8(l);
        makeCombo(GDisplay, 1002, cap("언어", "Language"), langs);
        // The index decides the word stored for this list and the next two: item 0 is NORMAL, ASC
        // and KOR, item 1 is DATE, DESC and USA. New items need a rule in both LoadSettings and
        // StoreSpecial.
        makeCombo(GDisplay, 1006, cap("정렬 순서", "Sort by"), Items(ko ? "기본 정렬|날짜 정렬" : "Normal|Date"));
        makeCombo(GDisplay, 1045, cap("정렬 방법", "Sort order"), Items(ko ? "오름 차순|내림 차순" : "ASC|DESC"));
        makeCombo(GDisplay, 1014, cap("촬영버튼 언어", "Language of the capture button"),
                  Items(ko ? "한글|영어" : "Korea|English"));
    }

    // Patient information shown, stored at once; the eight short boxes in two columns.
    auto* infoGrid = new QGridLayout;
    forms[GInfo]->addRow(infoGrid);
    // Counts only the boxes that are shown, so a hidden one leaves no gap. Two columns are filled
    // row by row: the third box has placed = 2 and goes to row 1, column 0.
    int placed = 0;
    for (const InfoBox& b : kInfoBoxes) {
        auto* c = new QCheckBox(b.caption ? QString::fromLatin1(b.caption) : QString(), groups[GInfo]);
        reg(b.id, c);
        if (b.caption) {
            infoGrid->addWidget(c, placed / 2, placed % 2);
            ++placed;
        } else {
            // Hidden but registered, so LoadSettings still finds the control and fills its member.
            c->hide();
        }
        const int id = b.id;
        // clicked is not sent by setChecked, so filling the boxes in LoadSettings writes nothing
        // back to the INI.
        connect(c, &QCheckBox::clicked, this, [this, id](bool on) { OnPatientInfoClicked(id, on); });
    }
    {
        auto* c = makeCheck(GInfo, 35042, cap("중복 실행 허용(client)", "Allow duplicate excution"));
        connect(c, &QCheckBox::clicked, this, [this](bool on) { OnPatientInfoClicked(35042, on); });
    }

    // Chart link.
    makeCombo(GChart, 1003, cap("차트 연동 방법", "Chart interwork method"), Items("PACS|KIVO|DB|INI"));

    // Outside programs: drive list of the I-Pro DICOM folder.
    makeCombo(GExt, 1018, cap("DICOM 폴더 드라이브", "Drive of DICOM folder"), {});
    // The list has to be filled before LoadSettings runs, which looks up the stored drive among
    // its items.
    FillDriveList();

    // Defaults with their own rules.
    makeCombo(GDefault, 1025, cap("선명도 단계", "Sharpen"), Items("1|2|3"));
    makeCombo(GDefault, 1427, cap("WWL 감도", "WWL Sensitivity"), Items("Low|Normal|High"));
    {
        QStringList mods;
        // Same order as kModuleIds, through which the selected index becomes an identifier.
        for (const char* m : kModuleItems)
            mods << QString::fromLatin1(m);
        makeCombo(GDefault, 1016, cap("Ondemand 기본 화면", "Ondemand"), mods);
    }
    // The index combines two switches stored under separate keys: 1 is the first menu, 2 the
    // second, 3 both and 0 neither.
    makeCombo(GDefault, 1035, cap("DAriv 메뉴", "Ceph menu"), Items(ko ? "숨김|DAriv|TeskCeph|모두사용" : "Hide|DAriv|TeskCeph|All"));
    {
        auto* box = new QWidget(groups[GDefault]);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        auto* flag = new QCheckBox(cap("자동으로 0 채우기", "Auto Insert 0"), box);
        auto* digits = new QLineEdit(box);
        auto* spin = new QWidget(box);
        auto* sv = new QVBoxLayout(spin);
        sv->setContentsMargins(0, 0, 0, 0);
        sv->setSpacing(0);
        auto* up = new QToolButton(spin);
        up->setArrowType(Qt::UpArrow);
        up->setObjectName(QStringLiteral("1463up"));
        auto* down = new QToolButton(spin);
        down->setArrowType(Qt::DownArrow);
        down->setObjectName(QStringLiteral("1463down"));
        sv->addWidget(up);
        sv->addWidget(down);
        reg(1461, flag);
        reg(1051, digits);
        // Both arrow buttons are children of this one widget, so enabling or disabling 1463
        // switches them together.
        reg(1463, spin);
        h->addWidget(flag);
        h->addWidget(digits);
        h->addWidget(spin);
        forms[GDefault]->addRow(box);
        connect(flag, &QCheckBox::clicked, this, &CSettingDlg::OnZeroFillClicked);
        // Unlike clicked, textChanged also fires on setText. OnSpinStep relies on this to store
        // its result, and m_loading keeps LoadSettings from triggering a write.
        connect(digits, &QLineEdit::textChanged, this, &CSettingDlg::OnZeroFillTextChanged);
        // Up is the negative step of the spin control, down the positive one.
        connect(up, &QToolButton::clicked, this, [this] { OnSpinStep(-1); });
        connect(down, &QToolButton::clicked, this, [this] { OnSpinStep(1); });
    }

    // Other settings.
    {
        auto* c = makeCheck(GOther, 35043, cap("CT 썸네일 Slice보기", "CT Thumbnail Slice"));
        connect(c, &QCheckBox::clicked, this, [this](bool on) { OnPatientInfoClicked(35043, on); });
    }

    // Live enabling.
    connect(Combo(1017), qOverload<int>(&QComboBox::activated), this, [this] { UpdateEnabling(); });
    // activated reports only choices of the user; after a load the enabling is set by the call at
    // the end of LoadSettings.
    connect(Combo(1019), qOverload<int>(&QComboBox::activated), this, [this] { UpdateEnabling(); });
    for (int id : {1319, 1320, 1364})
        connect(Check(id), &QCheckBox::clicked, this, [this] { UpdateEnabling(); });

    // Like the template's lists, every list starts without a selection.
    for (QWidget* w : std::as_const(m_ctl))
        if (auto* c = qobject_cast<QComboBox*>(w))
            c->setCurrentIndex(-1);

    // Layout: the groups in four columns of about the same height, each group as tall as its rows.
    static const int kColumns[][4] = {{GEquip, GAddEquip, GInfo, -1},
                                      {GDisplay, GOther, -1, -1},
                                      {GDefault, GImplant, -1, -1},
                                      {GChart, GExt, GKeypad, -1}};
    // Each column lists its groups from top to bottom, and -1 fills the unused places. The stretch
    // at the end keeps the boxes at the top of a shorter column.
    auto* columns = new QHBoxLayout(body);
    for (const auto& column : kColumns) {
        auto* v = new QVBoxLayout;
        for (int g : column)
            if (g >= 0)
                v->addWidget(groups[g]);
        v->addStretch(1);
        columns->addLayout(v);
    }
    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(ko ? QStringLiteral("적용") : QStringLiteral("Apply"), QDialogButtonBox::AcceptRole);
    auto* cancel = buttons->addButton(ko ? QStringLiteral("취소") : QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("1"));
    cancel->setObjectName(QStringLiteral("2"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CSettingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSettingDlg::reject);
    // The body is handed over last, after its layout is complete, together with the buttons.
    SetScrollingBody(body, buttons);
}

// Drives of the Windows form live as one-letter folders below the drives root; each is listed as "X:".
void CSettingDlg::FillDriveList()
{
    // Needs the combo to be registered, so BuildUi calls this right after making it.
    QComboBox* c = Combo(1018);
    QDir root(senv::ProgramFolder() + QStringLiteral("/drives"));
    const QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Only folders with a single-letter name count as drives: "c" is listed as "C:", while "data"
    // or "1" is passed over.
    for (const QString& e : entries)
        if (e.size() == 1 && e.at(0).isLetter())
            c->addItem(e.toUpper() + QLatin1Char(':'));
    // Without any drive folder the list would be empty and nothing could be chosen, so two usual
    // drives are offered; D: is also the default when no drive is stored.
    if (c->count() == 0)
        c->addItems({QStringLiteral("C:"), QStringLiteral("D:")});
}

bool CSettingDlg::TemperatureApplies() const
{
    // All three conditions must hold. The -1 default makes a missing FILE_TYPE count as not
    // matching. The state is read anew on each call, by LoadSettings for showing the group and by
    // SaveSettings for writing it.
    return senv::LanguageIndex() == 4 && senv::DeviceMode() == 1
        && senv::ReadIniInt(senv::MainIniPath(), QStringLiteral("LOCAL"), QStringLiteral("FILE_TYPE"), -1) == 0;
}

// Fills the control of one row from its INI key, falling back to the row's default when the key is
// missing. The control must already exist with the type that fits the row's kind.
void CSettingDlg::LoadRow(const Row& row)
{
    const QString path = FilePath(row.file);
    const QString section = QString::fromLatin1(row.section);
    const QString key = QString::fromLatin1(row.key);
    const QString def = QString::fromLatin1(row.def);
    switch (row.kind) {
    case Row::Edit:
        Edit(row.id)->setText(senv::ReadIni(path, section, key, def));
        break;
    case Row::EditInt:
        // Goes through a number, so what the edit shows is plain decimal text.
        Edit(row.id)->setText(QString::number(senv::ReadIniInt(path, section, key, def.toInt())));
        break;
    case Row::Check:
        Check(row.id)->setChecked(senv::ReadIniInt(path, section, key, def.toInt()) != 0);
        break;
    case Row::CheckIsOne:
        // Differs from Check for stored values other than 0 and 1: a 2 ticks a Check box but
        // leaves this one empty.
        Check(row.id)->setChecked(senv::ReadIniInt(path, section, key, def.toInt()) == 1);
        break;
    case Row::OffOn:
    case Row::IndexText: {
        QComboBox* c = Combo(row.id);
        const int v = senv::ReadIniInt(path, section, key, def.toInt());
        // A number outside the list shows no selection instead of a wrong item: a stored 5 for a
        // list of two items gives -1.
        c->setCurrentIndex(v >= 0 && v < c->count() ? v : -1);
        break;
    }
    case Row::ItemOne:
        // Any non-zero number selects the second item, so this kind is never left without a
        // selection after loading.
        Combo(row.id)->setCurrentIndex(senv::ReadIniInt(path, section, key, def.toInt()) != 0 ? 1 : 0);
        break;
    }
}

// The counterpart of LoadRow. It reads the control whether or not it is enabled or visible, so
// greyed-out and hidden settings are written too.
void CSettingDlg::StoreRow(const Row& row)
{
    const QString path = FilePath(row.file);
    const QString section = QString::fromLatin1(row.section);
    const QString key = QString::fromLatin1(row.key);
    QString value;
    switch (row.kind) {
    case Row::Edit:
    case Row::EditInt:
        // Both edit kinds are stored exactly as typed, without a range or number check.
        value = Edit(row.id)->text();
        break;
    case Row::Check:
    case Row::CheckIsOne:
        value = Check(row.id)->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        break;
    case Row::OffOn:
        // No selection has index -1 and is therefore stored as "1".
        value = Combo(row.id)->currentIndex() == 0 ? QStringLiteral("0") : QStringLiteral("1");
        break;
    case Row::IndexText:
        value = QString::number(Combo(row.id)->currentIndex());
        break;
    case Row::ItemOne:
        // Here no selection is stored as "0", the opposite of OffOn.
        value = Combo(row.id)->currentIndex() == 1 ? QStringLiteral("1") : QStringLiteral("0");
        break;
    }
    senv::WriteIni(path, section, key, value);
}

bool CSettingDlg::LoadSettings()
{
    // Keeps OnZeroFillTextChanged from writing while the digits are filled in. It is cleared at
    // the end, so a return added in between would have to clear it as well, or later typing would
    // no longer be stored.
    m_loading = true;
    const QString ini = senv::MainIniPath();
    auto rd = [&ini](const char* s, const char* k, const char* d) {
        return senv::ReadIni(ini, QString::fromLatin1(s), QString::fromLatin1(k), QString::fromUtf8(d));
    };
    auto rdInt = [&ini](const char* s, const char* k, int d) {
        return senv::ReadIniInt(ini, QString::fromLatin1(s), QString::fromLatin1(k), d);
    };

    // The table rows come first; what follows handles the settings whose stored form is not a
    // plain number or text of the control.
    for (const Row& row : kRows)
        LoadRow(row);

    // Model: empty is the client PC.
    {
        const QString mode = rd("LOCAL", kModeKey, "");
        QComboBox* c = Combo(1004);
        // The empty text needs its own case because it stands for item 0, whose caption is
        // ClientPC and not empty.
        c->setCurrentIndex(mode.isEmpty() ? 0 : senv::FindComboStringIndex(c, mode));
    }
    // The value may hold both words, as in "INTRA_ORAL,CAMERA", so each box looks for its own word
    // inside the text.
    const QString subMode = rd("LOCAL", kSubModeKey, "");
    Check(1316)->setChecked(subMode.contains(QLatin1String("INTRA_ORAL")));
    Check(1317)->setChecked(subMode.contains(QLatin1String("CAMERA")));
    // Has a key of its own because the sub-mode text does not tell the two kinds of camera apart.
    Check(1318)->setChecked(rdInt("SETTING", "Digital Camera", 0) == 1);

    // TWAIN.
    const bool twain = rdInt("TWAIN", "UseTwain", 0) != 0;
    // Both calls are needed: Qt ignores unticking the ticked button of an exclusive pair, so it is
    // the ticking of the other one that switches.
    qobject_cast<QRadioButton*>(Ctl(1415))->setChecked(twain);
    qobject_cast<QRadioButton*>(Ctl(1416))->setChecked(!twain);
    Edit(1047)->setText(rd("TWAIN", "Spacing", "0"));
    // Called directly because setChecked sends no clicked signal.
    ShowTwainGroup(twain);

    // Language: a stored value outside the table is looked up as an item text.
    {
        const QString lang = rd("LOCAL", kLanguageKey, "KOREA");
        int index = -1;
        for (int i = 0; i < 12; ++i)
            if (lang == QLatin1String(kLanguageValues[i]))
                index = i;
        // The index found in kLanguageValues wins over the search by item text.
        Combo(1002)->setCurrentIndex(index >= 0 ? index : senv::FindComboStringIndex(Combo(1002), lang));
    }
    // Only the exact word NORMAL selects item 0; any other stored text counts as date order. The
    // next two lines work the same way with ASC and USA as the words tested.
    Combo(1006)->setCurrentIndex(rd("DISPLAY", "ImageListOrder(NORMAL,DATE)", "NORMAL") == QLatin1String("NORMAL") ? 0 : 1);
    Combo(1045)->setCurrentIndex(rd("SETTING", "orderby", "DESC") == QLatin1String("ASC") ? 0 : 1);
    Combo(1014)->setCurrentIndex(rd("DISPLAY", "ToolbarLanguage(KOR,USA)", "USA") == QLatin1String("USA") ? 1 : 0);
    Combo(1003)->setCurrentIndex(senv::FindComboStringIndex(Combo(1003), rd("LOCAL", "OCS(PACS,KIVO,DB,INI)", "INI")));
    Combo(1018)->setCurrentIndex(senv::FindComboStringIndex(Combo(1018), rd("Dicom_Setting", "I-Pro SaveDriver", "D:")));

    // Sharpen: n selects item n-1, anything else no item.
    {
        // The default 0 lies outside 1 to 3 on purpose of the test below: a missing key shows no
        // selection, and StoreSpecial then leaves the key alone.
        const int level = rdInt("SETTING", "Sharpen level(1,2,3)", 0);
        Combo(1025)->setCurrentIndex(level >= 1 && level <= 3 ? level - 1 : -1);
    }
    {
        // Stored from 0, unlike the sharpen level, so it is the item index itself; a missing key
        // gives Normal.
        const int wwl = rdInt("SETTING", "WWLSensitivity", 1);
        Combo(1427)->setCurrentIndex(wwl >= 0 && wwl <= 2 ? wwl : -1);
    }
    // 3D module: an unknown identifier changes nothing, so a later opening keeps the previous selection.
    {
        const QString module = rd("3D", "0)3DVIEWER_MODULE", "{AF03128A-1E68-4f42-A119-389F78D94BB8}");
        for (int i = 0; i < 5; ++i)
            if (module == QLatin1String(kModuleIds[i]))
                Combo(1016)->setCurrentIndex(i);
    }
    {
        // Both flags count as set when non-zero. With only the second one set the result is item
        // 2, with both set item 3.
        const bool dariv = rdInt("3D", "Show Dariv Menu", 0) != 0;
        const bool ceph = rdInt("3D", "Show TeskCeph Menu", 0) != 0;
        Combo(1035)->setCurrentIndex(dariv && ceph ? 3 : dariv ? 1 : ceph ? 2 : 0);
    }

    // Zero fill.
    Edit(1051)->setText(rd("SETTING", "zerofill_digit", "8"));
    // Ticked only for exactly 1. The enabling of the digits and arrows follows in UpdateEnabling.
    Check(1461)->setChecked(rdInt("SETTING", "zerofill_flag", 0) == 1);

    // Patient information and the boxes stored at once.
    for (const InfoBox& b : kInfoBoxes) {
        const int v = rdInt("PATIENT_INFO", b.key, 0);
        // The member is filled along with the box and keeps the number as stored, whereas a click
        // later sets it to 1 or 0.
        this->*(b.member) = v;
        Check(b.id)->setChecked(v != 0);
    }
    Check(35042)->setChecked(rdInt("SETTING", "use_duplicate", 0) != 0);
    // On when the key is missing, unlike the box above it, which starts off.
    Check(35043)->setChecked(rdInt("SETTING", "ct_wheel_slice", 1) != 0);

    // Temperature.
    const bool temperature = TemperatureApplies();
    m_temperatureGroup->setVisible(temperature);
    // The fields stay unfilled while the group is hidden, and SaveSettings tests the same
    // condition before it writes them.
    if (temperature) {
        Edit(1052)->setText(QString::number(rdInt("Temperature", "Limit", 53)));
        Edit(1054)->setText(QString::number(rdInt("Temperature", "Release", 52)));
        // A value of -1 means that no maximum has been reported yet and is shown as an empty
        // field.
        Edit(1053)->setText(m_nLastMaxTemperature != -1 ? QString::number(m_nLastMaxTemperature) : QString());
    }

    // Has to come after the loading above, because it reads the boxes and lists just filled.
    UpdateEnabling();
    m_loading = false;
    return true;
}

// Writes the settings that kRows does not cover. Without a selection the sharpen, module and menu
// lists leave their keys untouched, while the other lists write a value anyway, so a new entry
// here has to decide for one of the two.
void CSettingDlg::StoreSpecial()
{
    const QString ini = senv::MainIniPath();
    auto wr = [&ini](const char* s, const char* k, const QString& v) {
        senv::WriteIni(ini, QString::fromLatin1(s), QString::fromLatin1(k), v);
    };
    const QString one = QStringLiteral("1"), zero = QStringLiteral("0");

    // Model: the client PC is stored as an empty text.
    {
        const QComboBox* c = Combo(1004);
        // No selection is treated like item 0 and clears the stored model.
        wr("LOCAL", kModeKey, c->currentIndex() <= 0 ? QString() : c->currentText());
    }
    // Sub-modes: the digital camera adds the camera sub-mode and keeps the intra-oral sensor.
    {
        const bool sensor = Check(1316)->isChecked();
        // Either camera box writes the same word, so after a save with only the digital camera
        // ticked, the next load ticks 1317 as well.
        const bool camera = Check(1317)->isChecked() || Check(1318)->isChecked();
        // Joining a list puts the comma only between two words: both give "INTRA_ORAL,CAMERA", one
        // gives just its word, and none an empty text.
        QStringList parts;
        if (sensor)
            parts << QStringLiteral("INTRA_ORAL");
        if (camera)
            parts << QStringLiteral("CAMERA");
        wr("LOCAL", kSubModeKey, parts.join(QLatin1Char(',')));
        wr("SETTING", "Digital Camera", Check(1318)->isChecked() ? one : zero);
    }
    // TWAIN: the pixel pitch is stored only while TWAIN is on.
    if (qobject_cast<QRadioButton*>(Ctl(1415))->isChecked()) {
        wr("TWAIN", "UseTwain", one);
        wr("TWAIN", "Spacing", Edit(1047)->text());
    } else {
        // The stored spacing is left as it was, so it is there again when TWAIN is switched back
        // on.
        wr("TWAIN", "UseTwain", zero);
    }
    {
        const int i = Combo(1002)->currentIndex();
        // Stores the word of the parallel table, not the caption; for the second item that is USA,
        // not English.
        wr("LOCAL", kLanguageKey, i >= 0 && i < 12 ? QString::fromLatin1(kLanguageValues[i]) : Combo(1002)->currentText());
    }
    // Item 0 is tested and the other word covers the rest, including no selection. The two lines
    // after this follow the same pattern.
    wr("DISPLAY", "ImageListOrder(NORMAL,DATE)", Combo(1006)->currentIndex() == 0 ? QStringLiteral("NORMAL") : QStringLiteral("DATE"));
    wr("SETTING", "orderby", Combo(1045)->currentIndex() == 0 ? QStringLiteral("ASC") : QStringLiteral("DESC"));
    wr("DISPLAY", "ToolbarLanguage(KOR,USA)", Combo(1014)->currentIndex() == 0 ? QStringLiteral("KOR") : QStringLiteral("USA"));
    wr("LOCAL", "OCS(PACS,KIVO,DB,INI)", Combo(1003)->currentText());
    wr("Dicom_Setting", "I-Pro SaveDriver", Combo(1018)->currentText());
    // Adds back the 1 that LoadSettings subtracts: item 0 is level 1. The check avoids storing a
    // level 0 when nothing is selected.
    if (Combo(1025)->currentIndex() >= 0)
        wr("SETTING", "Sharpen level(1,2,3)", QString::number(Combo(1025)->currentIndex() + 1));
    {
        const int i = Combo(1427)->currentIndex();
        // Items 0 and 1 are stored as such; item 2 and no selection both become "2".
        wr("SETTING", "WWLSensitivity", i == 0 ? zero : i == 1 ? one : QStringLiteral("2"));
    }
    // The check also guards the table access, since an index of -1 would read before its start.
    if (Combo(1016)->currentIndex() >= 0)
        wr("3D", "0)3DVIEWER_MODULE", QString::fromLatin1(kModuleIds[Combo(1016)->currentIndex()]));
    {
        const int i = Combo(1035)->currentIndex();
        // Items 1 and 3 include the first menu, items 2 and 3 the second. Both keys are written
        // each time, so a choice taken back is cleared as well.
        if (i >= 0) {
            wr("3D", "Show Dariv Menu", (i == 1 || i == 3) ? one : zero);
            wr("3D", "Show TeskCeph Menu", (i == 2 || i == 3) ? one : zero);
        }
    }
}

void CSettingDlg::SaveSettings()
{
    for (const Row& row : kRows)
        if (row.id != 1046) // the date type is stored with its separator below
            StoreRow(row);
    StoreSpecial();

    senv::ShowMessage(this, senv::Text(23, 65));

    // Stored as the index together with the matching separator: the last three formats, 3 to 5,
    // use a slash and the others a hyphen. Item 4, mm/dd/yyyy, gives "4" and "/". New formats in
    // row 1046 mean adjusting this range.
    const int dateType = Combo(1046)->currentIndex();
    const QString ini = senv::MainIniPath();
    senv::WriteIni(ini, QStringLiteral("PATIENT_INFO"), QStringLiteral("StudyDateType"), QString::number(dateType));
    senv::WriteIni(ini, QStringLiteral("PATIENT_INFO"), QStringLiteral("DateSeparation"),
                    dateType >= 3 && dateType <= 5 ? QStringLiteral("/") : QStringLiteral("-"));

    if (TemperatureApplies()) {
        senv::WriteIni(ini, QStringLiteral("Temperature"), QStringLiteral("Release"), Edit(1054)->text());
        senv::WriteIni(ini, QStringLiteral("Temperature"), QStringLiteral("Limit"), Edit(1052)->text());
    }
    // Called after the last write, so that whatever reacts to it finds the complete settings.
    senv::MainIniSaved();
    // The result is set by hand and the window only hidden. QDialog::accept is not called, so Qt's
    // accepted and finished signals are not sent; callers have to look at result() or the return
    // value of exec(). The object with its controls stays alive.
    setResult(QDialog::Accepted);
    hide();
}

void CSettingDlg::accept()
{
    SaveSettings();
}

// Writes nothing and restores nothing: edits not applied stay in the controls until LoadSettings
// runs again, and settings already written on a click remain stored.
void CSettingDlg::reject()
{
    setResult(QDialog::Rejected);
    hide();
}

// Only keeps the value; the field shows it from the next LoadSettings on.
void CSettingDlg::SetLastMaxTemperature(int temperature)
{
    m_nLastMaxTemperature = temperature;
}

void CSettingDlg::OnPatientInfoClicked(int id, bool checked)
{
    const QString ini = senv::MainIniPath();
    const QString v = checked ? QStringLiteral("1") : QStringLiteral("0");
    // The two boxes with numbers above 35000 have no member and no place in kInfoBoxes. They write
    // their own key and return before MainIniSaved is called.
    if (id == 35042) {
        senv::WriteIni(ini, QStringLiteral("SETTING"), QStringLiteral("use_duplicate"), v);
        return;
    }
    if (id == 35043) {
        senv::WriteIni(ini, QStringLiteral("SETTING"), QStringLiteral("ct_wheel_slice"), v);
        return;
    }
    for (const InfoBox& b : kInfoBoxes) {
        if (b.id == id) {
            // The member changes together with the key, so code that reads it needs no new load.
            this->*(b.member) = checked ? 1 : 0;
            senv::WriteIni(ini, QStringLiteral("PATIENT_INFO"), QString::fromLatin1(b.key), v);
        }
    }
    // The information texts of the images shown follow the box at once.
    senv::MainIniSaved();
}

// Repeats for the zero-fill pair what UpdateEnabling does, and stores the flag at once without
// waiting for Apply.
void CSettingDlg::OnZeroFillClicked(bool checked)
{
    Edit(1051)->setEnabled(checked);
    Ctl(1463)->setEnabled(checked);
    senv::WriteIni(senv::MainIniPath(), QStringLiteral("SETTING"), QStringLiteral("zerofill_flag"),
                    checked ? QStringLiteral("1") : QStringLiteral("0"));
}

void CSettingDlg::OnZeroFillTextChanged(const QString& text)
{
    if (m_loading)
        return; // loading shows the stored value; it is not a change
    // Runs for each change of the text, so partly typed and empty values are stored as well until
    // the final one follows.
    senv::WriteIni(senv::MainIniPath(), QStringLiteral("SETTING"), QStringLiteral("zerofill_digit"), text);
}

void CSettingDlg::OnSpinStep(int step)
{
    // Text that is not a number counts as 0: from an empty field, up gives 1 and down gives 0.
    int digits = Edit(1051)->text().toInt();
    // A negative step raises the number, so up turns 8 into 9. Down turns 8 into 7 and leaves 1 as
    // it is, since it lowers only numbers above 1.
    if (step < 0)
        ++digits;
    else if (digits > 1)
        --digits;
    Edit(1051)->setText(QString::number(digits)); // stores through the edit's update
}

// Sets all dependent controls from the current state of the boxes and lists, so it can be called
// at any time after BuildUi. It changes only whether they can be used; their contents are kept and
// still saved.
void CSettingDlg::UpdateEnabling()
{
    const bool pano = Check(1319)->isChecked();
    Edit(1027)->setEnabled(pano);
    Edit(1026)->setEnabled(pano);
    const bool ceph = Check(1320)->isChecked();
    Edit(1029)->setEnabled(ceph);
    Edit(1028)->setEnabled(ceph);
    const bool refresh = Check(1364)->isChecked();
    Edit(1038)->setEnabled(refresh);
    // The image refresh depends on the patient-list refresh too, but its tick is kept while it is
    // disabled.
    Check(1387)->setEnabled(refresh);
    // Only item 1, on, opens the drive list; no selection counts as off. The path of the next line
    // follows list 1019 in the same way.
    Combo(1018)->setEnabled(Combo(1017)->currentIndex() == 1);
    Edit(1020)->setEnabled(Combo(1019)->currentIndex() == 1);
    const bool zero = Check(1461)->isChecked();
    Edit(1051)->setEnabled(zero);
    Ctl(1463)->setEnabled(zero);
}

void CSettingDlg::ShowTwainGroup(bool on)
{
    // The pixel pitch, the continuous-capture box and the sensor list belong to TWAIN. Only the
    // first has a label in m_label, so the lookup may give null for the others.
    for (int id : {1047, 1484, 1050}) {
        Ctl(id)->setVisible(on);
        if (QLabel* l = m_label.value(id))
            l->setVisible(on);
    }
}
