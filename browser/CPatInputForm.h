#pragma once
// Patient registration form.
#include "ViewPanels.h"

#include <QWidget>

class QComboBox;

class CPatInputForm : public QWidget, public IPatInputPanel {
    Q_OBJECT
public:
    explicit CPatInputForm(QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void SetStaffList(const QStringList& ids) override;
    QStringList StaffList() const override;
private:
    QComboBox* m_staff = nullptr;
};
