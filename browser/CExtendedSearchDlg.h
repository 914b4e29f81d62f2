#pragma once
// Extended search dialog (template 222): all images, or any of nine image kinds, for the patient search. The choice
// goes to section ExtendedSearch of the main INI; the search form's button 1022 shows whether a filter is on.
#include "SearchKinds.h"

#include <QDialog>

class QPushButton;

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

private:
    QWidget* m_pMarkButton = nullptr;
};
