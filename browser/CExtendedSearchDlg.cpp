/*
 * Lets the user search all images or a chosen set of kinds, and stores the choice in the main INI
 * when Apply is pressed. The constructor makes one button for ALL and one for each entry of
 * SearchKinds(), keeps them in a map by id, then loads the stored state. Each button has a check
 * state, which OnOK saves, and a separate drawn look, so the handlers set both together. The kind
 * flags remember the picked kinds while ALL is on. ALL and the kinds exclude each other: pressing
 * one side releases the other.
 */
#include "CExtendedSearchDlg.h"

#include "AppConfig.h"
#include "IniFile.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>
#include <qdrawutil.h>

namespace {
constexpr int kAllId = 1282;
constexpr int kApplyId = 1;
constexpr int kCancelId = 2;
// The dialog sits this far right of the mark button's left edge, level with its top.
constexpr int kOffsetFromMark = 120;
const QSize kKindButtonSize(120, 36);
}  // namespace

// ---- the kit button ----

CSearchKitButton::CSearchKitButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setAttribute(Qt::WA_Hover);   // repaint on enter and leave for the highlight
    setFlat(false);
}

void CSearchKitButton::SetPressedLook(bool on)
{
    if (m_bPressedLook != on) {
        m_bPressedLook = on;
        update();
    }
}

void CSearchKitButton::SetGreyed(bool on)
{
    if (m_bGreyed != on) {
        m_bGreyed = on;
        update();
    }
}

// Each channel stops at 255, so a bright face cannot wrap round: 219 becomes 249, 240 becomes 255.
QColor CSearchKitButton::HoverColor(const QColor& face)
{
    auto up = [](int c) { return qMin(c + 30, 255); };
    return QColor(up(face.red()), up(face.green()), up(face.blue()));
}

void CSearchKitButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The button is drawn sunken while the mouse holds it down, and stays so as long as the
    // pressed look is set.
    const bool sunken = m_bPressedLook || isDown();
    QColor face = palette().color(QPalette::Button);
    // The darkening comes before the hover step, so a pressed button still lightens under the
    // mouse.
    if (m_bPressedLook)
        face = face.darker(112);
    if (underMouse())
        face = HoverColor(face);
    p.fillRect(rect(), face);
    qDrawWinButton(&p, rect(), palette(), sunken, nullptr);

    QRect textRect = rect().adjusted(4, 2, -4, -2);
    if (sunken)
        textRect.translate(1, 1);
    // Greyed changes only the text colour. The button stays enabled, which lets a click on a
    // greyed kind switch ALL off.
    p.setPen(palette().color(m_bGreyed || !isEnabled() ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText));
    p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, text());

    if (hasFocus()) {
        QStyleOptionFocusRect fr;
        fr.initFrom(this);
        fr.rect = rect().adjusted(4, 4, -4, -4);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
    }
}

// ---- the dialog ----

CExtendedSearchDlg::CExtendedSearchDlg(QWidget* pParent, QWidget* markButton)
    : QDialog(pParent), m_pMarkButton(markButton)
{
    setObjectName(QStringLiteral("222"));
    setWindowTitle(QStringLiteral(u"확장 검색"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto make = [this](int id, const QString& text) {
        auto* b = new CSearchKitButton(text, this);
        b->setObjectName(QString::number(id));
        // With auto-default off, a focused kind button does not take over as the default, so Enter
        // goes to Apply.
        b->setAutoDefault(false);
        m_buttons[id] = b;
        return b;
    };
    auto* all = make(kAllId, QStringLiteral("ALL"));
    all->setCheckable(true);
    all->setMinimumHeight(kKindButtonSize.height());

    auto* grid = new QGridLayout;
    grid->setSpacing(4);
    grid->addWidget(all, 0, 0, 1, 3);
    for (int i = 0; i < kSearchKindCount; ++i) {
        const SearchKind& k = SearchKinds()[i];
        auto* b = make(k.buttonId, QString::fromUtf8(k.text));
        b->setCheckable(true);
        b->setFixedSize(kKindButtonSize);
        // Row 0 belongs to ALL, so the kinds start in row 1: kind 4 lands in row 2, column 1.
        grid->addWidget(b, 1 + i / 3, i % 3);
        // The signal is clicked, not toggled: setChecked() from code does not emit it, so loading
        // the state runs no handler.
        connect(b, &QPushButton::clicked, this, [this, i] { OnBnClickedKind(i); });
    }
    connect(all, &QPushButton::clicked, this, [this] { OnBnClickedAll(); });

    auto* apply = make(kApplyId, QStringLiteral("Apply"));
    auto* cancel = make(kCancelId, QStringLiteral("Cancel"));
    apply->setDefault(true);
    for (QPushButton* b : {apply, cancel})
        b->setFixedSize(90, 30);
    connect(apply, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(apply);
    bottom->addWidget(cancel);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(10, 10, 10, 10);
    lay->setSpacing(10);
    lay->addLayout(grid);
    lay->addLayout(bottom);
    setFixedSize(sizeHint());

    // This must come last, as it looks up the buttons made above.
    OnInitDialog();
}

void CExtendedSearchDlg::OnInitDialog()
{
    const QString language =
        tz::IniFile::ReadString(GetMainIniPath(), QStringLiteral("LOCAL"), QLatin1String(kLanguageKey), QStringLiteral("KOREA"));
    if (language != QLatin1String("KOREA"))
        setWindowTitle(QStringLiteral("Search"));

    InitButtonStyles();

    // The dialog keeps its size and opens beside the mark button.
    if (m_pMarkButton)
        move(m_pMarkButton->mapToGlobal(QPoint(0, 0)) + QPoint(kOffsetFromMark, 0));

    // The path must be set before SetKindButtons(), which reads the kind keys through it.
    m_strIniPath = GetMainIniPath();
    const QString section = QLatin1String(kIniExtendedSearch);
    // A missing key reads as 0, which means ALL is off; SetKindButtons() then turns ALL on if no
    // kind is stored either.
    const int a = tz::IniFile::ReadInt(m_strIniPath, section, QLatin1String(kIniAllImage), 0);
    Kit(kAllId)->setChecked(a != 0);
    Kit(kAllId)->SetPressedLook(a != 0);

    SetKindButtons(a == 0, false);

    if (a == 0) {
        for (int i = 0; i < kSearchKindCount; ++i) {
            const int v = tz::IniFile::ReadInt(m_strIniPath, section, QLatin1String(SearchKinds()[i].iniKey), 0);
            KindButton(i)->setChecked(v != 0);
            KindButton(i)->SetPressedLook(v != 0);
            // SetKindButtons() has set the buttons but not the flags. They are filled here so that
            // pressing ALL and releasing it can show the stored kinds again.
            m_nKindFlags[i] = v;
        }
    }
}

void CExtendedSearchDlg::InitButtonStyles()
{
    // The kit's look: raised (never flat) with the hover highlight; the kit button draws both itself.
    for (auto& [id, b] : m_buttons)
        b->setFlat(false);
}

// Greying goes first in every mode. Disabling then unticks all kinds and stops; enabling ticks
// them from the INI or, with bRestore, from the flags.
void CExtendedSearchDlg::SetKindButtons(bool bEnable, bool bRestore)
{
    for (int i = 0; i < kSearchKindCount; ++i)
        KindButton(i)->SetGreyed(!bEnable);
    if (!bEnable) {
        for (int i = 0; i < kSearchKindCount; ++i) {
            // Only the buttons are cleared. The flags keep their values, which is what a later
            // restore relies on.
            KindButton(i)->setChecked(false);
            KindButton(i)->SetPressedLook(false);
        }
        return;
    }
    if (!bRestore) {
        bool any = false;
        for (int i = 0; i < kSearchKindCount; ++i) {
            const bool on = tz::IniFile::ReadInt(m_strIniPath, QLatin1String(kIniExtendedSearch),
                                                 QLatin1String(SearchKinds()[i].iniKey), 0) != 0;
            KindButton(i)->setChecked(on);
            KindButton(i)->SetPressedLook(on);
            any = any || on;
        }
        // No stored kind means no filter, so ALL is shown as pressed.
        if (!any) {
            Kit(kAllId)->setChecked(true);
            Kit(kAllId)->SetPressedLook(true);
        }
        return;
    }
    for (int i = 0; i < kSearchKindCount; ++i) {
        KindButton(i)->setChecked(m_nKindFlags[i] != 0);
        KindButton(i)->SetPressedLook(m_nKindFlags[i] != 0);
    }
}

void CExtendedSearchDlg::OnBnClickedAll()
{
    // The button has toggled already.
    if (Kit(kAllId)->isChecked()) {
        SetKindButtons(false, false);
        Kit(kAllId)->SetPressedLook(true);
    } else {
        // Releasing ALL restores from the flags, not the INI, so picks made since the dialog
        // opened are not lost.
        SetKindButtons(true, true);
        Kit(kAllId)->SetPressedLook(false);
    }
}

void CExtendedSearchDlg::OnBnClickedKind(int i)
{
    if (i < 0 || i >= kSearchKindCount)
        return;
    CSearchKitButton* b = KindButton(i);
    if (b->isChecked()) {
        // Picking a kind while ALL is on starts a new set. If kinds 0 and 2 were remembered and
        // kind 5 is pressed, only flag 5 ends as 1; without the clearing, 0 and 2 would come back
        // at the next restore.
        if (Kit(kAllId)->isChecked()) {
            for (int& f : m_nKindFlags)
                f = 0;
            Kit(kAllId)->setChecked(false);
            Kit(kAllId)->SetPressedLook(false);
        }
        b->SetGreyed(false);
        b->SetPressedLook(true);
        m_nKindFlags[i] = 1;
    } else {
        b->SetPressedLook(false);
        // Releasing the last kind leaves ALL off here; OnOK() settles that case.
        m_nKindFlags[i] = 0;
    }
}

void CExtendedSearchDlg::OnOK()
{
    const QString section = QLatin1String(kIniExtendedSearch);
    const QString allKey = QLatin1String(kIniAllImage);
    const QString one = QStringLiteral("1");
    if (Kit(kAllId)->isChecked()) {
        // The kind keys stay as they are, so switching ALL off later brings them back.
        WriteIniString(section, allKey, one, m_strIniPath);
        SetMark(AllImagesMark());
    } else {
        WriteIniString(section, allKey, QStringLiteral("0"), m_strIniPath);
        SetMark(FilteredImagesMark());
        bool any = false;
        for (int i = 0; i < kSearchKindCount; ++i) {
            const bool on = KindButton(i)->isChecked();
            // Every kind key is written, 0 as well as 1, so a released kind does not keep its old
            // 1.
            WriteIniString(section, QLatin1String(SearchKinds()[i].iniKey), on ? one : QStringLiteral("0"), m_strIniPath);
            any = any || on;
        }
        // An empty choice counts as all images: the 0 written above for ALL is replaced by 1 and
        // the mark is set again.
        if (!any) {
            WriteIniString(section, allKey, one, m_strIniPath);
            SetMark(AllImagesMark());
        }
    }
    accept();
}

// The cast gives null for a missing widget or one that is not a button, and then no mark is shown.
void CExtendedSearchDlg::SetMark(const QString& mark)
{
    if (auto* b = qobject_cast<QAbstractButton*>(m_pMarkButton))
        b->setText(mark);
}

// An id that was not made in the constructor gives null, which the public look queries report as
// false.
CSearchKitButton* CExtendedSearchDlg::Kit(int id) const
{
    const auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

QPushButton* CExtendedSearchDlg::Button(int id) const { return Kit(id); }

bool CExtendedSearchDlg::IsPressedLook(int id) const
{
    const CSearchKitButton* b = Kit(id);
    return b && b->PressedLook();
}

bool CExtendedSearchDlg::IsGreyed(int id) const
{
    const CSearchKitButton* b = Kit(id);
    return b && b->Greyed();
}
