#pragma once
// Search panel (left): the search and registration forms.
#include <QWidget>

class CPatSearchForm;
class CPatInputForm;

class CSWSearchWnd : public QWidget {
    Q_OBJECT
public:
    explicit CSWSearchWnd(QWidget* parent = nullptr);
    CPatSearchForm* SearchForm() const { return m_pSearch; }
    CPatInputForm* InputForm() const { return m_pInput; }
private:
    CPatSearchForm* m_pSearch = nullptr;
    CPatInputForm* m_pInput = nullptr;
};
