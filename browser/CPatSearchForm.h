#pragma once
// Patient search form: worklist polling, the periodic patient-list refresh and the new-exam list.
#include "ViewPanels.h"

#include <QWidget>

class QTimer;
class QListWidget;

class CPatSearchForm : public QWidget, public IPatSearchPanel {
    Q_OBJECT
public:
    explicit CPatSearchForm(QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void StartWorklistTimer(int seconds) override;
    void StopWorklistTimer() override;
    bool IsWorklistTimerActive() const override;
    int WorklistIntervalMs() const override;
    void StartRefreshThread(int seconds) override;
    bool IsRefreshActive() const override;
    int RefreshIntervalMs() const override;
    void ShowOrders(const QString& applyNumbers) override;
    QStringList ListedOrders() const override;
    int WorklistPolls() const { return m_nWorklistPolls; }
    int RefreshCount() const { return m_nRefreshes; }
signals:
    void worklistPoll();
    void refreshList();
private:
    QTimer* m_worklistTimer = nullptr;
    QTimer* m_refreshTimer = nullptr;
    QListWidget* m_list = nullptr;
    int m_nWorklistPolls = 0;
    int m_nRefreshes = 0;
};
