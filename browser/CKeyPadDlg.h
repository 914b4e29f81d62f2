#pragma once
// On-screen keypad of the patient search form (dialog 228) for touch screens: digits, ".", "-" and "*" into the
// form's target edit, back, clear, search and close. A modeless, semi-transparent window whose place, size,
// transparency and key text size live in Keyboard.ini; it remembers where the user moves it and how large he
// makes it.
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QSize>

#include <map>
#include <vector>

class CPatSearchForm;
class QLineEdit;
class QPushButton;

class CKeyPadDlg : public QDialog {
    Q_OBJECT
public:
    // parent: the widget whose window the keypad stays above (and which owns it); the keypad is a tool window of
    // its own, never placed inside the parent.
    explicit CKeyPadDlg(QWidget* parent = nullptr);
    ~CKeyPadDlg() override;

    void AppendChar(QChar c);
    void OnBnClickedBack();
    void OnBnClickedClear();
    void OnBnClickedSearch();
    void OnBnClickedClose();

    // Reads Transparency and the geometry from Keyboard.ini (defaults from the target edit); nothing without a
    // target.
    void LoadLayout();
    // Places the window by the geometry read and arranges the keys.
    void ApplyLayout();
    void ArrangeButtons();
    // Writes the four geometry keys.
    void SaveLayout();

    // Where key `id` (a control id of the template) lies in a client area of that size; an empty rectangle for an
    // id that is no key.
    static QRect KeyRect(int id, const QSize& clientSize);
    QPushButton* Key(int id) const;
    // The seventeen key ids: the digits 1..9 and 0, then back, search, star, clear, close, dot, minus.
    static const std::vector<int>& KeyIds();

    int m_nPosX = 0;
    int m_nPosY = 0;
    int m_nWidth = 254;
    int m_nHeight = 330;
    CPatSearchForm* m_pOwnerForm = nullptr;
    QLineEdit* m_pTarget = nullptr;
    bool m_bShown = false;
    bool m_bFirstSize = true;

    // Moves of any keypad seen in this program's life; the first three write nothing (the window's own placing).
    static int s_nMovesSeen;

public slots:
    // Escape and the window's close button end here, as the close key does.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // ---- keypad ----
    void OnInitDialog();

    std::map<int, QPushButton*> m_keys;
    QFont m_keyFont;
};
