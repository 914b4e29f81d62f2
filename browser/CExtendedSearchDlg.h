#pragma once
// Extended search dialog (template 222): all images, or any of nine image kinds, for the patient search. The choice
// goes to section ExtendedSearch of the main INI; the search form's button 1022 shows whether a filter is on.
#include "SearchKinds.h"

#include <QDialog>
#include <QPushButton>

#include <map>

// A push button of the dialog's button kit: besides its check state it draws a "pressed" look (sunken) and a
// "greyed" look (inactive text) the dialog sets directly. Never flat; the face lightens by 30 per colour channel
// while the mouse is over it.
class CSearchKitButton : public QPushButton {
    Q_OBJECT
public:
    explicit CSearchKitButton(const QString& text, QWidget* parent = nullptr);
    void SetPressedLook(bool on);
    void SetGreyed(bool on);
    bool PressedLook() const { return m_bPressedLook; }
    bool Greyed() const { return m_bGreyed; }
    // The face colour while the mouse is over the button.
    static QColor HoverColor(const QColor& face);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    bool m_bPressedLook = false;
    bool m_bGreyed = false;
};

class CExtendedSearchDlg : public QDialog {
    Q_OBJECT
public:
    // pParent: the search form; its control 1022 carries the filter mark (may be null in tests).
    explicit CExtendedSearchDlg(QWidget* pParent = nullptr, QWidget* markButton = nullptr);

    // Kind buttons greyed (bEnable false: unchecked too), or from the INI (bRestore false) or the remembered flags.
    void SetKindButtons(bool bEnable, bool bRestore);
    void OnBnClickedAll();
    // The handler of kind button i (0..8, the order of SearchKinds()).
    void OnBnClickedKind(int i);
    // Apply: writes the choice and ends with Accepted.
    void OnOK();

    QPushButton* Button(int id) const;   // 1282 ALL, the nine kind ids, 1 Apply, 2 Cancel
    // The look the kit button draws: pressed and greyed, apart from its check state.
    bool IsPressedLook(int id) const;
    bool IsGreyed(int id) const;

    int m_nKindFlags[kSearchKindCount] = {};
    QString m_strIniPath;

private:
    // ---- extended search dialog ----
    void OnInitDialog();
    void InitButtonStyles();
    CSearchKitButton* Kit(int id) const;
    CSearchKitButton* KindButton(int i) const { return Kit(SearchKinds()[i].buttonId); }
    // The text of the search form's mark button.
    void SetMark(const QString& mark);

    QWidget* m_pMarkButton = nullptr;
    std::map<int, CSearchKitButton*> m_buttons;
};
