#pragma once
// Search tab window (left panel of the main view): the search form and the registration form one above the
// other, two tab buttons that switch between them, and the HL7 order listener started with the window.
#include "OrderListener.h"
#include "WindowMessage.h"

#include <QFont>
#include <QWidget>

#include <array>
#include <memory>

class CPatSearchForm;
class CPatInputForm;
class CTabButton;
class CViriVedozaView;
class QAbstractButton;
class QTabBar;

class CSWSearchWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstTabCommand = 10000;
    explicit CSWSearchWnd(QWidget* parent = nullptr);
    ~CSWSearchWnd() override;

    CPatSearchForm* SearchForm() const { return m_pSearch; }
    CPatInputForm* InputForm() const { return m_pInput; }
    // Page 0 (search) or 1 (registration); page 1 proposes the next free chart number while [SETTING]
    // AutoInsertID is not 0, on every call.
    void SelectSearchTab(int nTab);
    // WM_COMMAND with a command id of 10000 or more switches the page (id - 10000) and answers 0.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Rewrites the search form's reservation-list row of the order number (the registration form and the HL7
    // listener call it).
    void UpdateReserveItem(const QString& id, const QString& name, const QString& examName, const QString& applyNo);

    QAbstractButton* TabButton(int n) const;
    // The hidden tab control that follows the buttons.
    QTabBar* TabCtrl() const { return m_tabCtrl; }
    // The font of the buttons and the tab control for an interface language index (0 KOREA ... 11 VIETNAM).
    static QFont SearchTabFont(int languageIndex);
    // A listener was started and is held.
    bool HasOrderListener() const { return m_pListener != nullptr; }
    // Stops and releases the listener (its destructor waits for its work); the view calls it before it closes
    // the database connections, the destructor at the latest.
    void StopOrderListener();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void OnCreate();
    void OnSize();

    QTabBar* m_tabCtrl = nullptr;
    QFont m_font;
    CPatSearchForm* m_pSearch = nullptr;
    CPatInputForm* m_pInput = nullptr;
    std::array<CTabButton*, 2> m_btnSearchTab{};
    std::unique_ptr<IOrderListener> m_pListener;
    bool m_bCreated = false;
};
