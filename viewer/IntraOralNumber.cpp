// The tooth picker.
#include "IntraOralNumber.h"

#include "AppConfig.h"
#include "ImageData.h"
#include "MessageBox.h"

#include <QCheckBox>
#include <QPushButton>

namespace {
// Template 345: 430 x 104 dialog units (x * 1.5, y * 1.625 pixels).
constexpr int kWidth = 645;
constexpr int kHeight = 169;
constexpr int kButtonTop = 0;
} // namespace

IntraOralNumber::IntraOralNumber(const QString& sopInstanceUid, QWidget* parent)
    : QDialog(parent), m_strUid(sopInstanceUid)
{
    setFixedSize(kWidth, kHeight);
    setWindowTitle(QStringLiteral("Dental formula"));
    m_pDeciduous = new QCheckBox(QStringLiteral("deciduous tooth"), this);
    m_pDeciduous->setObjectName(QString::number(kIdDeciduous));
    m_pDeciduous->setGeometry(8, 110, 200, 24);
    m_pApply = new QPushButton(QStringLiteral("Apply"), this);
    m_pApply->setObjectName(QStringLiteral("1"));
    m_pApply->setGeometry(kWidth - 2 * 90 - 10, 130, 85, 28);
    m_pApply->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pCancel->setObjectName(QStringLiteral("2"));
    m_pCancel->setGeometry(kWidth - 95, 130, 85, 28);
    connect(m_pApply, &QPushButton::clicked, this, &IntraOralNumber::OnApply);
    connect(m_pCancel, &QPushButton::clicked, this, &IntraOralNumber::reject);
    connect(m_pDeciduous, &QCheckBox::clicked, this, &IntraOralNumber::OnDeciduous);
    // Always opens on the permanent dentition with nothing chosen, whatever the row holds now.
    CreateToothButtons(false);
}

// Maps a board position, counted left to right with the upper row first, to the two-digit FDI
// tooth number. Permanent positions 0..15 give 18..11 and 21..28, and 16..31 give 48..41 and
// 31..38. Deciduous positions 0..9 give 55..51 and 61..65, and 10..19 give 85..81 and 71..75.
// Other positions give -1.
int IntraOralNumber::ToothNumber(bool deciduous, int i)
{
    if (deciduous) {
        if (i < 0 || i > 19)
            return -1;
        if (i <= 4)
            return 55 - i;
        if (i <= 9)
            return i + 56;
        if (i <= 14)
            return 95 - i;
        return i + 56;
    }
    if (i < 0 || i > 31)
        return -1;
    if (i <= 7)
        return 18 - i;
    if (i <= 15)
        return i + 13;
    if (i <= 23)
        return 64 - i;
    return i + 7;
}

bool IntraOralNumber::IsDeciduous() const { return m_pDeciduous->isChecked(); }

QPushButton* IntraOralNumber::ToothButton(int i) const
{
    return i >= 0 && i < int(m_Buttons.size()) ? m_Buttons[size_t(i)] : nullptr;
}

// Appends one button per tooth, so m_Buttons must be empty on entry: ToothButton uses the board
// position as the index into it.
void IntraOralNumber::CreateToothButtons(bool deciduous)
{
    const int count = ToothCount(deciduous);
    const int firstRow = count / 2;  // 16 permanent, 10 deciduous teeth in the upper row
    for (int i = 0; i < count; ++i) {
        const int column = i < firstRow ? i : i - firstRow;
        const int top = i < firstRow ? kButtonTop : kButtonTop + 45;
        auto* b = new QPushButton(QString::number(ToothNumber(deciduous, i)), this);
        b->setObjectName(QString::number(kFirstToothId + i));
        // Permanent position 17 is column 1 of the lower row, at x 45 and y 45. The sixteenth
        // column ends at 640, just inside the dialog's width of 645.
        b->setGeometry(40 * column + 5, top, 35, 40);
        b->setCheckable(true);
        // Push buttons in a QDialog are auto-default unless told otherwise; switching that off
        // leaves the Enter key to Apply.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        const int id = kFirstToothId + i;
        connect(b, &QPushButton::clicked, this, [this, id] { OnToothButton(id); });
        // Children added to a dialog that is already visible stay hidden until shown, as happens
        // when OnDeciduous rebuilds the board.
        b->show();
        m_Buttons.push_back(b);
    }
}

void IntraOralNumber::DestroyToothButtons()
{
    // Deleting at once works because the rebuild is started by the check box, not from a tooth
    // button's own click.
    for (QPushButton* b : m_Buttons)
        delete b;
    m_Buttons.clear();
}

void IntraOralNumber::OnToothButton(int id)
{
    const int i = id - kFirstToothId;
    QPushButton* button = ToothButton(i);
    if (!button)
        return;
    // The selection holds board positions in click order, not tooth numbers; a second click on a
    // tooth takes it out.
    if (m_Selection.contains(i))
        m_Selection.removeAll(i);
    else if (m_Selection.size() < kMaxSelected)
        m_Selection.append(i);
    // A click toggles the button itself; its look follows the selection, so a sixth tooth stays released.
    button->setChecked(m_Selection.contains(i));
    // Written on each tooth click, also one that releases a tooth or is turned down at the limit.
    WriteIniString(QStringLiteral("SETTING"), QStringLiteral("useIntraoralnumber"), QStringLiteral("1"),
                   GetMainIniPath());
}

// Keeps the click order: permanent positions 8 and then 0 give "21,18". The numbers depend on the
// check box at the time of the call, and an empty selection gives an empty text.
QString IntraOralNumber::SelectionText() const
{
    QStringList numbers;
    for (int i : m_Selection)
        numbers << QString::number(ToothNumber(IsDeciduous(), i));
    return numbers.join(QLatin1Char(','));
}

void IntraOralNumber::OnApply()
{
    m_strExamName = SelectionText();
    QString error;
    // Without a connection the write is skipped and error stays empty, so the branch below
    // supplies its own text.
    const bool written = m_pDb && WriteImageColumn(*m_pDb, ImageColumn::ExamName, m_strUid, m_strExamName, &error);
    if (!written) {
        if (!m_pDb)
            error = QStringLiteral("no database connection");
        ::MessageBox(this, QStringLiteral("DB error : %1 of image %2 := \"%3\"\r\n%4")
                               .arg(ImageColumnName(ImageColumn::ExamName), m_strUid, m_strExamName, error));
    }
    // The caller rebuilds the board and reselects the patient either way.
    accept();
}

void IntraOralNumber::OnDeciduous()
{
    // Positions change meaning between the dentitions: 8 is tooth 21 on the permanent board and 64
    // on the deciduous one. A kept selection would therefore name other teeth.
    m_Selection.clear();
    DestroyToothButtons();
    CreateToothButtons(IsDeciduous());
}
