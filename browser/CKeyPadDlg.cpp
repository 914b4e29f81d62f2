/*
 * Shows a keypad on the screen that types into another window's line edit and can start that
 * window's search. The character, back and clear keys change the target edit directly, and the
 * search key calls the owner form; without a target or a form they do nothing there. Place and
 * size live in Keyboard.ini: the user's moves and resizes are written at once, and closing writes
 * them again. LoadLayout() needs the target set, as its default place comes from it, and
 * ApplyLayout() then puts the loaded values on the window.
 */
#include "CKeyPadDlg.h"

#include "AppConfig.h"
#include "CPatSearchForm.h"
#include "IniFile.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>

namespace {
constexpr int kBackId = 1013;
constexpr int kSearchId = 1015;
constexpr int kStarId = 1014;
constexpr int kClearId = 1019;
constexpr int kCloseId = 2;
constexpr int kDotId = 1011;
constexpr int kMinusId = 1012;
// The digit keys "1".."9", "0".
constexpr int kDigitIds[10] = {1309, 1310, 1311, 1312, 1003, 1006, 1005, 1007, 1008, 1313};

const QString kKeyPad = QStringLiteral("KeyPad");

// One key's place in the grid, counted from 0: the search key starts at row 2, column 3 and covers
// two rows.
struct Cell {
    int id;
    int row, col;
    int rows, cols;   // cells spanned
};
// The grid of four columns and five rows.
constexpr Cell kCells[] = {
    {1309, 0, 0, 1, 1}, {1310, 0, 1, 1, 1}, {1311, 0, 2, 1, 1}, {kBackId, 0, 3, 1, 1},
    {1312, 1, 0, 1, 1}, {1003, 1, 1, 1, 1}, {1006, 1, 2, 1, 1}, {kStarId, 1, 3, 1, 1},
    {1005, 2, 0, 1, 1}, {1007, 2, 1, 1, 1}, {1008, 2, 2, 1, 1}, {kSearchId, 2, 3, 2, 1},
    {1313, 3, 0, 1, 1}, {kDotId, 3, 1, 1, 1}, {kMinusId, 3, 2, 1, 1},
    {kClearId, 4, 0, 1, 2}, {kCloseId, 4, 2, 1, 2},
};
}  // namespace

// Shared by all keypads, so a second one gets no new allowance of ignored moves.
int CKeyPadDlg::s_nMovesSeen = 0;

const std::vector<int>& CKeyPadDlg::KeyIds()
{
    static const std::vector<int> ids = {1309, 1310, 1311, 1312, 1003, 1006, 1005, 1007, 1008, 1313,
                                         kBackId, kSearchId, kStarId, kClearId, kCloseId, kDotId, kMinusId};
    return ids;
}

CKeyPadDlg::CKeyPadDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("228"));
    // A tool window above the main window, never inside the parent; modeless.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                   | (parent ? Qt::WindowFlags() : Qt::WindowFlags(Qt::WindowStaysOnTopHint)));
    setModal(false);
    setMinimumSize(224, 300);
    resize(m_nWidth, m_nHeight);

    auto key = [this](int id, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::number(id));
        // Enter never presses a key: the keypad swallows it.
        b->setAutoDefault(false);
        b->setDefault(false);
        m_keys[id] = b;
        return b;
    };
    for (int d = 0; d < 10; ++d) {
        // The shift by one follows the order of the id table: index 0 gives "1", 8 gives "9" and 9
        // wraps round to "0".
        const QChar c = QChar(u'0' + (d + 1) % 10);
        connect(key(kDigitIds[d], QString(c)), &QPushButton::clicked, this, [this, c] { AppendChar(c); });
    }
    connect(key(kBackId, QStringLiteral(u"←")), &QPushButton::clicked, this, [this] { OnBnClickedBack(); });
    connect(key(kSearchId, QStringLiteral(u"검색")), &QPushButton::clicked, this, [this] { OnBnClickedSearch(); });
    connect(key(kStarId, QStringLiteral("*")), &QPushButton::clicked, this, [this] { AppendChar(u'*'); });
    connect(key(kClearId, QStringLiteral(u"삭제")), &QPushButton::clicked, this, [this] { OnBnClickedClear(); });
    connect(key(kCloseId, QStringLiteral(u"닫기")), &QPushButton::clicked, this, [this] { OnBnClickedClose(); });
    connect(key(kDotId, QStringLiteral(".")), &QPushButton::clicked, this, [this] { AppendChar(u'.'); });
    connect(key(kMinusId, QStringLiteral("-")), &QPushButton::clicked, this, [this] { AppendChar(u'-'); });

    OnInitDialog();
}

CKeyPadDlg::~CKeyPadDlg() = default;

void CKeyPadDlg::OnInitDialog()
{
    // These texts replace the captions given in the constructor.
    Key(kSearchId)->setText(GetMultiString(7, 3));
    Key(kClearId)->setText(GetMultiString(14, 11));
    Key(kCloseId)->setText(GetMultiString(3, 7));

    // The key font lives as long as the keypad: its height from Keyboard.ini, the heaviest weight.
    m_keyFont = font();
    const int textSize = tz::IniFile::ReadInt(GetKeyboardIniPath(), kKeyPad, QStringLiteral("TextSize"), 20);
    // A pixel size must be above 0; with any other value from the INI the font keeps its own size.
    if (textSize > 0)
        m_keyFont.setPixelSize(textSize);
    m_keyFont.setWeight(QFont::Bold);
    for (auto& [id, b] : m_keys)
        b->setFont(m_keyFont);
    ArrangeButtons();
}

// The character goes to the end, wherever the cursor stands. setText() emits textChanged but not
// textEdited.
void CKeyPadDlg::AppendChar(QChar c)
{
    if (m_pTarget)
        m_pTarget->setText(m_pTarget->text() + c);
}

void CKeyPadDlg::OnBnClickedBack()
{
    if (!m_pTarget)
        return;
    QString text = m_pTarget->text();
    // On an empty text this removes nothing.
    text.chop(1);
    m_pTarget->setText(text);
}

void CKeyPadDlg::OnBnClickedClear()
{
    if (m_pTarget)
        m_pTarget->clear();
}

void CKeyPadDlg::OnBnClickedSearch()
{
    // The click made the keypad the active window. The edit gets the focus back before the search
    // runs, and also when there is no form to search.
    if (m_pTarget) {
        m_pTarget->activateWindow();
        m_pTarget->setFocus(Qt::OtherFocusReason);
    }
    if (!m_pOwnerForm)
        return;
    m_pOwnerForm->OnBnClickedSearch();
    // A missing AutoOff counts as 1, so by default the keypad hides after a search. Hiding does
    // not pass through the close handler.
    if (tz::IniFile::ReadInt(GetKeyboardIniPath(), QStringLiteral("Common"), QStringLiteral("AutoOff"), 1) != 0) {
        m_bShown = false;
        hide();
    }
}

void CKeyPadDlg::OnBnClickedClose()
{
    SaveLayout();
    m_bShown = false;
    // The base class is named because this class's own reject() calls this method; a plain call
    // would never end.
    QDialog::reject();
}

// Escape and the title bar's close button arrive here, so they save the layout just as the close
// key does.
void CKeyPadDlg::reject() { OnBnClickedClose(); }

void CKeyPadDlg::LoadLayout()
{
    // Without a target there is no default place, and the layout values stay as they were.
    if (!m_pTarget)
        return;
    const QString path = GetKeyboardIniPath();
    // Despite the key's name, 255 is fully opaque and 0 invisible; 128 gives an opacity of about
    // 0.5.
    const int alpha = qBound(0, tz::IniFile::ReadInt(path, kKeyPad, QStringLiteral("Transparency"), 255), 255);
    setWindowOpacity(alpha / 255.0);

    // By default the keypad's window opens right below the target edit: its client area lies the window's top frame
    // (caption included) lower.
    const QPoint targetTopLeft = m_pTarget->mapToGlobal(QPoint(0, 0));
    const int topFrame = geometry().top() - frameGeometry().top();
    const int defX = targetTopLeft.x();
    // A target with its top at 200 and a height of 24, and a top frame of 30, give 254. A stored
    // place wins over this default.
    const int defY = targetTopLeft.y() + m_pTarget->height() + topFrame;
    m_nPosX = tz::IniFile::ReadInt(path, kKeyPad, QStringLiteral("WindowPositionX"), defX);
    m_nPosY = tz::IniFile::ReadInt(path, kKeyPad, QStringLiteral("WindowPositionY"), defY);
    m_nWidth = tz::IniFile::ReadInt(path, kKeyPad, QStringLiteral("WindowWidth"), 254);
    m_nHeight = tz::IniFile::ReadInt(path, kKeyPad, QStringLiteral("WindowHeight"), 330);
}

void CKeyPadDlg::ApplyLayout()
{
    // The geometry of a Qt window is its client area already.
    setGeometry(m_nPosX, m_nPosY, m_nWidth, m_nHeight);
    // Needed besides resizeEvent(), which skips the first size and is not called when the size
    // stays the same.
    ArrangeButtons();
}

QRect CKeyPadDlg::KeyRect(int id, const QSize& clientSize)
{
    // Keys are 2 pixels apart and 2 from the left and top edges. A client area of 254 by 330 gives
    // w = 60 and h = 64, so the search key lies at x = 2 + 3 * 62 = 188 and y = 2 + 2 * 66 = 134,
    // and is 60 wide and 2 * 64 + 2 = 130 high.
    const int w = (clientSize.width() - 12) / 4;
    const int h = (clientSize.height() - 8) / 5;
    for (const Cell& c : kCells) {
        if (c.id != id)
            continue;
        return QRect(2 + c.col * (w + 2), 2 + c.row * (h + 2), c.cols * w + (c.cols - 1) * 2, c.rows * h + (c.rows - 1) * 2);
    }
    // An id outside the grid gets an empty rectangle.
    return {};
}

void CKeyPadDlg::ArrangeButtons()
{
    for (auto& [id, b] : m_keys)
        b->setGeometry(KeyRect(id, size()));
}

// Writes the remembered values, not the live geometry, so a move or resize that was ignored is not
// saved.
void CKeyPadDlg::SaveLayout()
{
    const QString path = GetKeyboardIniPath();
    WritePrivateProfileInt(kKeyPad, m_nPosX, QStringLiteral("WindowPositionX"), path);
    WritePrivateProfileInt(kKeyPad, m_nPosY, QStringLiteral("WindowPositionY"), path);
    WritePrivateProfileInt(kKeyPad, m_nWidth, QStringLiteral("WindowWidth"), path);
    WritePrivateProfileInt(kKeyPad, m_nHeight, QStringLiteral("WindowHeight"), path);
}

QPushButton* CKeyPadDlg::Key(int id) const
{
    const auto it = m_keys.find(id);
    return it == m_keys.end() ? nullptr : it->second;
}

void CKeyPadDlg::keyPressEvent(QKeyEvent* e)
{
    // The keypad never closes or searches on Enter.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    // Escape passes on to the base class, which answers it with reject().
    QDialog::keyPressEvent(e);
}

void CKeyPadDlg::moveEvent(QMoveEvent* e)
{
    QDialog::moveEvent(e);
    // The first moves of the program's life are the window's own placing, not the user's.
    if (s_nMovesSeen < 3) {
        // Ignored moves leave the remembered place alone too, so the start-up placing cannot
        // replace the loaded one.
        ++s_nMovesSeen;
        return;
    }
    // The client area's place, as the window's own position includes its frame.
    const QPoint p = geometry().topLeft();
    // A move to the place already remembered, as after ApplyLayout(), writes nothing.
    if (p == QPoint(m_nPosX, m_nPosY))
        return;
    m_nPosX = p.x();
    m_nPosY = p.y();
    const QString path = GetKeyboardIniPath();
    WritePrivateProfileInt(kKeyPad, m_nPosX, QStringLiteral("WindowPositionX"), path);
    WritePrivateProfileInt(kKeyPad, m_nPosY, QStringLiteral("WindowPositionY"), path);
}

void CKeyPadDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // The first size event is not a user's resize, so it must not replace the stored size. The
    // keys are then placed by the direct calls to ArrangeButtons().
    if (m_bFirstSize) {
        m_bFirstSize = false;
        return;
    }
    m_nWidth = e->size().width();
    m_nHeight = e->size().height();
    const QString path = GetKeyboardIniPath();
    WritePrivateProfileInt(kKeyPad, m_nWidth, QStringLiteral("WindowWidth"), path);
    WritePrivateProfileInt(kKeyPad, m_nHeight, QStringLiteral("WindowHeight"), path);
    ArrangeButtons();
}
