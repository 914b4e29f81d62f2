// The registration form's controls, set-up, layout by language, scrolling and colours.
#include "CPatInputForm.h"

#include "AppConfig.h"
#include "AppInstance.h"
#include "CViriVedozaView.h"
#include "FormLook.h"
#include "IniFile.h"
#include "UiClock.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextCursor>

#include <algorithm>

namespace {
// The template's size in dialog units; as wide as the search form beside it.
constexpr int kTemplateWidth = 136;
constexpr int kTemplateHeight = 268;
constexpr int kAddressLimit = 255;
// In pixels, like the chain gap below, since both are added to positions already converted from
// dialog units.
constexpr int kEnglishShift = 25;
constexpr int kChainGap = 3;
constexpr int kExamPopupWidth = 200;

// Template 129: id, x, y, width, height in dialog units. The last-name row (English layout only) shares its row
// with the Reset and Search buttons, which that layout moves down.
constexpr TemplateRect kTemplate[] = {
    {1033, 4, 6, 50, 11},   {1017, 55, 6, 77, 11},
    {1034, 4, 19, 50, 11},  {1008, 55, 19, 77, 11},
    {1424, 4, 32, 50, 11},  {1425, 55, 32, 77, 11},
    {1128, 55, 32, 37, 12}, {1023, 95, 32, 37, 12},
    {1036, 4, 47, 50, 11},  {1002, 55, 47, 50, 11},
    {1037, 4, 60, 128, 11},
    // The birth-date row is chained at set-up from the year box's place; only the sizes and tops count.
    {1082, 4, 73, 36, 11},  {1085, 41, 73, 9, 11},
    {1083, 51, 73, 26, 11}, {1086, 78, 73, 9, 11},
    {1084, 88, 73, 26, 11}, {1087, 115, 73, 9, 11},
    {1038, 4, 88, 50, 11},  {1010, 55, 88, 77, 30},
    {1039, 4, 121, 50, 11}, {1079, 55, 121, 32, 11}, {1011, 88, 121, 21, 11}, {1015, 110, 121, 22, 11},
    {1040, 4, 134, 50, 11}, {1080, 55, 134, 32, 11}, {1012, 88, 134, 21, 11}, {1016, 110, 134, 22, 11},
    {1041, 4, 147, 50, 11}, {1081, 55, 147, 77, 11},
    {1043, 4, 160, 50, 11}, {1088, 55, 160, 77, 11},
    {1031, 55, 174, 77, 14},
    {1042, 4, 192, 128, 11},
    {1007, 4, 205, 128, 50},
    // Hidden, filled only by the look-up: below the content.
    {1035, 4, 257, 50, 11}, {1009, 55, 257, 38, 11}, {1014, 94, 257, 38, 11},
};

// Texts (7, 0..16), in this order.
constexpr int kTextControls[] = {1033, 1034, 1128, 1023, 1035, 1036, 1037, 1085, 1086, 1087,
                                 1038, 1039, 1040, 1041, 1043, 1031, 1042};
// What the English layout's second name row pushes down. The phone rows' first two boxes go along: with the
// language key missing both the three-box rows and the English name rows apply, and left behind they would sit
// on the row above.
constexpr int kBelowLastName[] = {1128, 1023, 1036, 1002, 1037, 1083, 1086, 1084, 1087, 1082, 1085, 1038, 1010, 1039,
                                  1015, 1040, 1016, 1041, 1081, 1043, 1088, 1031, 1042, 1007,
                                  1079, 1011, 1080, 1012};
// Unit labels stand on the form's grey; every other label on the label colour.
constexpr int kUnitLabels[] = {1085, 1086, 1087};

const TemplateRect* TemplateOf(int id)
{
    for (const TemplateRect& r : kTemplate)
        if (r.id == id)
            return &r;
    return nullptr;
}

// The place a control has before scrolling and before the language changes. An id without a
// template entry gives an empty rectangle.
QRect TemplateRectOf(int id)
{
    const TemplateRect* r = TemplateOf(id);
    return r ? Dlu(r->x, r->y, r->w, r->h) : QRect();
}

// Labels and buttons take the text; a control of another type, or a null one, is passed over.
void SetControlText(QWidget* w, const QString& text)
{
    if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(text);
    else if (auto* button = qobject_cast<QPushButton*>(w))
        button->setText(text);
}
}  // namespace

// The order matters: the set-up fills controls that must exist already, and the input handlers
// come last, so filling the boxes does not pass through them as if the user had typed.
CPatInputForm::CPatInputForm(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PatInputForm"));
    // As the search form: one point less than the default keeps the texts within the template's cells.
    QFont small = font();
    small.setPointSizeF(8.0);
    setFont(small);
    BuildControls();
    OnInitDialog();
    InstallInputHandlers();
}

CPatInputForm::~CPatInputForm() = default;

// The view's connection goes before the form's own pointer, which is used while no view is set and
// may be null.
CDBConnection* CPatInputForm::Database() const
{
    if (m_pView)
        return &m_pView->m_db;
    return m_pDB;
}

QWidget* CPatInputForm::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

// Creates each control once and enters it in m_controls under its template id. Layout, language
// changes and scrolling all work through that map, so a control left out of it would be neither
// placed nor scrolled.
void CPatInputForm::BuildControls()
{
    auto add = [this](int id, QWidget* w) {
        w->setObjectName(QString::number(id));
        m_controls[id] = w;
        return w;
    };
    for (int id : {1033, 1034, 1424, 1036, 1037, 1085, 1086, 1087, 1038, 1039, 1040, 1041, 1043, 1042, 1035})
        add(id, new QLabel(this));
    m_editChartNo = static_cast<QLineEdit*>(add(1017, new QLineEdit(this)));
    m_editName = static_cast<QLineEdit*>(add(1008, new QLineEdit(this)));
    m_editLastName = static_cast<QLineEdit*>(add(1425, new QLineEdit(this)));
    m_btnReset = static_cast<QPushButton*>(add(1128, new QPushButton(this)));
    m_btnSearch = static_cast<QPushButton*>(add(1023, new QPushButton(this)));
    m_comboSex = static_cast<QComboBox*>(add(1002, new QComboBox(this)));
    auto editable = [&](int id) {
        auto* c = new QComboBox(this);
        c->setEditable(true);
        // Pressing Enter in an editable box would otherwise add the typed text to its list of
        // choices.
        c->setInsertPolicy(QComboBox::NoInsert);
        // No inline completion: "1" in the month box must stay "1", or the two-character advance would fire.
        c->setCompleter(nullptr);
        return static_cast<QComboBox*>(add(id, c));
    };
    m_comboYear = editable(1082);
    m_comboMonth = editable(1083);
    m_comboDay = editable(1084);
    m_editAddress = static_cast<QPlainTextEdit*>(add(1010, new QPlainTextEdit(this)));
    m_comboHomeArea = editable(1079);
    m_editHomeMiddle = static_cast<QLineEdit*>(add(1011, new QLineEdit(this)));
    m_editHomeLast = static_cast<QLineEdit*>(add(1015, new QLineEdit(this)));
    m_comboMobile = editable(1080);
    m_editMobileMiddle = static_cast<QLineEdit*>(add(1012, new QLineEdit(this)));
    m_editMobileLast = static_cast<QLineEdit*>(add(1016, new QLineEdit(this)));
    m_comboDoctor = editable(1081);
    m_comboExam = editable(1088);
    m_btnRegister = static_cast<QPushButton*>(add(1031, new QPushButton(this)));
    // Made with the other labels at the top, so it is fetched from the map here; the control has
    // to exist before this line.
    m_labelResult = static_cast<QLabel*>(Control(1042));
    m_editResult = static_cast<QPlainTextEdit*>(add(1007, new QPlainTextEdit(this)));
    m_editResult->setReadOnly(true);
    m_editResidentFront = static_cast<QLineEdit*>(add(1009, new QLineEdit(this)));
    m_editResidentBack = static_cast<QLineEdit*>(add(1014, new QLineEdit(this)));
    for (QComboBox* c : {m_comboHomeArea, m_comboMobile})
        c->setProperty("sorted", true);
    m_comboHomeArea->addItems({"02", "031", "032", "033", "041", "042", "043", "051", "052", "053", "054", "055",
                               "061", "062", "063", "064"});
    // Filling an empty box makes its first entry current, so the area code is set back to none.
    // The mobile prefix is left on its first entry, "010".
    m_comboHomeArea->setCurrentIndex(-1);
    m_comboMobile->addItems({"010", "011", "016", "017", "018", "019"});
    // Hidden and disabled, these three stay out of the tab order. They remain in the map and so
    // move along when the form scrolls.
    for (int id : {1035, 1009, 1014}) {
        Control(id)->hide();
        Control(id)->setEnabled(false);
    }
    m_editResult->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves to the next control instead of putting a tab character into the text.
    m_editAddress->setTabChangesFocus(true);
    m_editResult->setTabChangesFocus(true);

    // Labels and the read-only result box on the label colour, text drawn without a background of its own; the
    // unit labels blend with the form.
    for (auto& [id, w] : m_controls) {
        auto* l = qobject_cast<QLabel*>(w);
        if (!l)
            continue;
        const bool unit = std::find(std::begin(kUnitLabels), std::end(kUnitLabels), id) != std::end(kUnitLabels);
        QPalette pal = l->palette();
        pal.setColor(QPalette::Window, unit ? kFormBackground : kLabelBackground);
        l->setPalette(pal);
        // A label does not paint its background by default, so without this the palette's window
        // colour set above would not show.
        l->setAutoFillBackground(true);
        l->setAlignment(unit ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }
    QPalette resultPal = m_editResult->palette();
    resultPal.setColor(QPalette::Base, kLabelBackground);
    m_editResult->setPalette(resultPal);

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->hide();
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int pos) { ScrollTo(pos); });
    connect(m_btnRegister, &QPushButton::clicked, this, [this] { OnBnClickedRegister(); });
    connect(m_btnReset, &QPushButton::clicked, this, [this] { OnBnClickedReset(); });
    connect(m_btnSearch, &QPushButton::clicked, this, [this] { OnBnClickedSearch(); });
    // The address holds at most 255 characters, as an edit's text limit would keep it.
    connect(m_editAddress, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = m_editAddress->toPlainText();
        if (text.size() <= kAddressLimit)
            return;
        // Replacing the text puts the caret at the start, so its position is saved and set again.
        // A paste that brings the text to 260 characters with the caret at 258 leaves 255
        // characters and the caret at 255.
        const int caret = std::min(m_editAddress->textCursor().position(), kAddressLimit);
        // Replacing the text would raise textChanged again from within its own handler.
        const QSignalBlocker block(m_editAddress);
        m_editAddress->setPlainText(text.left(kAddressLimit));
        QTextCursor c = m_editAddress->textCursor();
        c.setPosition(caret);
        m_editAddress->setTextCursor(c);
    });
}

void CPatInputForm::LayoutFromTemplate()
{
    // The controls are put back at their unscrolled places, so the scroll position has to return
    // to 0 with them. Otherwise ContentHeight would add an offset that no longer exists.
    m_nScrollPos = 0;
    for (const TemplateRect& r : kTemplate)
        if (QWidget* w = Control(r.id))
            w->setGeometry(Dlu(r.x, r.y, r.w, r.h));
    const QRect whole = Dlu(0, 0, kTemplateWidth, kTemplateHeight);
    const int barWidth = m_scrollBar->sizeHint().width();
    // Room for the bar is kept even while it is hidden, so its appearing does not cover the
    // controls.
    setMinimumWidth(whole.width() + barWidth);
    resize(whole.width() + barWidth, whole.height());
}

// Fills texts and choices, then places the controls, and measures for scrolling at the end, when
// the language layout has settled the final height.
void CPatInputForm::OnInitDialog()
{
    // A missing key counts as Korean and so gives the phone rows with three boxes.
    m_strLanguage = tz::IniFile::ReadString(GetMainIniPath(), QStringLiteral("LOCAL"),
                                            QString::fromLatin1(kLanguageKey), QStringLiteral("KOREA"));
    const int n = int(std::size(kTextControls));
    // The position in kTextControls is the number of the text, so inserting an id in the middle
    // would shift the texts of all the controls after it.
    for (int i = 0; i < n; ++i)
        SetControlText(Control(kTextControls[i]), GetMultiString(7, i));
    // The last-name label takes the same text as the name label (number 1); the English layout
    // gives the two different texts later.
    SetControlText(Control(1424), GetMultiString(7, 1));
    m_comboSex->clear();
    m_comboSex->addItems({GetMultiString(7, 17), GetMultiString(7, 18)});
    m_comboSex->setCurrentIndex(0);

    m_editChartNo->setMaxLength(16);
    m_editName->setMaxLength(32);
    m_editHomeMiddle->setMaxLength(32);
    m_editMobileMiddle->setMaxLength(32);
    if (IsKoreanAppLanguage())
        m_editResidentBack->setMaxLength(7);
    m_comboMobile->setCurrentIndex(0);

    // Years newest first, the current one down to a hundred years back.
    const int year = UiNow().date().year();
    QStringList years;
    // Both ends are included: 2024 would give 2024 down to 1924, which is 101 entries.
    for (int y = year; y >= year - 100; --y)
        years << QString::asprintf("%04d", y);
    QStringList months, days;
    for (int m = 1; m <= 12; ++m)
        months << QString::asprintf("%02d", m);
    for (int d = 1; d <= 31; ++d)
        days << QString::asprintf("%02d", d);
    const std::pair<QComboBox*, const QStringList*> lists[] = {{m_comboYear, &years}, {m_comboMonth, &months}, {m_comboDay, &days}};
    for (auto [box, items] : lists) {
        const QSignalBlocker block(box);
        box->clear();
        box->addItems(*items);
        // The date starts blank, so no birth date is suggested. The signals are held back while
        // the list is emptied and refilled.
        box->setCurrentIndex(-1);
    }

    // The language layout moves controls relative to where they stand, so the template places must
    // be set just before. Applying it twice in a row would push the English rows down by 25 pixels
    // twice.
    LayoutFromTemplate();
    ApplyLanguageLayout();

    const QString ini = GetMainIniPath();
    // The titles are read as EXAM_TITLE0, EXAM_TITLE1 and so on up to the count. A missing count
    // is 0 and leaves the box empty with no current entry.
    const int examCount = tz::IniFile::ReadInt(ini, QStringLiteral("LOCAL"), QStringLiteral("EXAM_COUNT"), 0);
    m_comboExam->clear();
    for (int i = 0; i < examCount; ++i)
        m_comboExam->addItem(
            tz::IniFile::ReadString(ini, QStringLiteral("LOCAL"), QStringLiteral("EXAM_TITLE") + QString::number(i)));
    m_comboExam->view()->setMinimumWidth(kExamPopupWidth);
    m_comboExam->setCurrentIndex(m_comboExam->count() > 0 ? 0 : -1);
    OnSize();
}

void CPatInputForm::ApplyLanguageLayout()
{
    // Outside the Korean layout a phone is one text: the last box takes the whole row.
    const bool korean = IsKoreanLayout();
    for (int id : {1079, 1011, 1080, 1012})
        Control(id)->setVisible(korean);
    if (!korean) {
        for (auto [first, last] : {std::pair{1079, 1015}, std::pair{1080, 1016}}) {
            const QRect a = Control(first)->geometry();
            const QRect b = Control(last)->geometry();
            // Spans from the first box's left edge to the last box's right edge. In template units
            // that is 55 to 132, 77 wide, the same as the name box above.
            Control(last)->setGeometry(QRect(a.topLeft(), b.bottomRight()));
        }
    }

    // Birth-date order from the year box's place: each box followed by its unit label, 3 px apart.
    int order = tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("PATIENT_INFO"), QStringLiteral("StudyDateType"), 0);
    // Values 3 to 5 use the same orders as 0 to 2. A setting of 4 becomes 1, which puts month, day
    // and year in that order; a value that ends up as neither 0 nor 1 takes day, month, year.
    if (order > 2)
        order -= 3;
    std::vector<int> chain;
    if (order == 0)
        chain = {1082, 1085, 1083, 1086, 1084, 1087};
    else if (order == 1)
        chain = {1083, 1086, 1084, 1087, 1082, 1085};
    else
        chain = {1084, 1087, 1083, 1086, 1082, 1085};
    const QRect yearRect = TemplateRectOf(1082);
    // The unit labels share one top taken from the template, and the boxes use the year box's.
    // Neither comes from the controls' present places, so the row ends up the same whichever order
    // it had.
    const int labelTop = TemplateRectOf(1086).top();
    int x = yearRect.left();
    for (int id : chain) {
        QWidget* w = Control(id);
        const bool unit = std::find(std::begin(kUnitLabels), std::end(kUnitLabels), id) != std::end(kUnitLabels);
        w->move(x, unit ? labelTop : yearRect.top());
        // Uses each control's real width, so the different widths of the year, month and day boxes
        // need no positions of their own for each order.
        x += w->width() + kChainGap;
    }

    const bool english = IsEnglishLayout();
    m_controls[1424]->setVisible(english);
    m_editLastName->setVisible(english);
    if (english) {
        SetControlText(Control(1034), QStringLiteral("First name(*)"));
        SetControlText(Control(1424), QStringLiteral("Last name(*)"));
        // This has to follow the date chain, which sets the date row back to its template height
        // and would undo the shift for that row.
        for (int id : kBelowLastName)
            Control(id)->move(Control(id)->pos() + QPoint(0, kEnglishShift));
    }
    update();
}

// The two layouts are decided from different sources: this one from the language text read at
// set-up, the English one from the language index read on each call. Both can be true or both
// false, so neither may be taken as the opposite of the other.
bool CPatInputForm::IsKoreanLayout() const { return m_strLanguage.contains(QLatin1String("KOREA")); }
bool CPatInputForm::IsEnglishLayout() const { return GetLanguageIndex(GetMainIniPath()) == 2; }
bool CPatInputForm::IsKoreanAppLanguage() const { return GetAppLangId() == 0x12; }

// The result box is the lowest visible control, so its bottom edge gives the height. Adding the
// scroll position undoes the scrolling: with the bottom at 299 after scrolling by 100, the height
// is 299 + 1 + 100 = 400. Whoever moves the controls must change m_nScrollPos along with them.
int CPatInputForm::ContentHeight() const { return m_editResult->geometry().bottom() + 1 + m_nScrollPos; }

void CPatInputForm::ShowResult(const QString& text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    m_editResult->setPlainText(shown);
}

void CPatInputForm::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    OnSize();
}

void CPatInputForm::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    PaintFormBackground(p, rect());
}

void CPatInputForm::OnSize()
{
    // A resize can arrive before BuildControls has made the bar and the result box, and there is
    // nothing to measure then.
    if (!m_scrollBar || !m_editResult)
        return;
    m_scrollBar->setSingleStep(m_nScrollLine);
    int pos = 0;
    // Sets up the bar for the present height and returns the page size, with the position to show
    // in pos. The page has to be stored before ScrollTo, which uses it for its limit.
    m_nScrollPage = PlaceFormScrollBar(m_scrollBar, this, ContentHeight(), m_nScrollPos, &pos);
    ScrollTo(pos);
}

void CPatInputForm::ScrollTo(int pos)
{
    const int contentHeight = ContentHeight();
    // Keeps the last page filled: with 400 pixels of content and a page of 300 the position stays
    // within 0 to 100. Content that fits the page leaves 0 as the one position.
    pos = std::clamp(pos, 0, std::max(0, contentHeight - m_nScrollPage));
    if (m_nScrollPage == 0)
        pos = 0;
    // Controls are moved by the difference, not to absolute places, so the shifts made by the
    // language layout are kept. Going from 20 to 50 moves them up by 30.
    const int delta = pos - m_nScrollPos;
    if (delta == 0)
        return;
    m_nScrollPos = pos;
    // The controls move, the bar stays.
    for (auto& [id, w] : m_controls)
        w->move(w->pos() - QPoint(0, delta));
    // When the call came from the bar itself, the values agree already. Otherwise the bar is
    // brought in line with its signal held back, since valueChanged would call this method again.
    if (m_scrollBar->value() != pos) {
        const QSignalBlocker block(m_scrollBar);
        m_scrollBar->setValue(pos);
    }
    update();
}
