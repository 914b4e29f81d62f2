#pragma once
// The manager's two windows: the modal source selection and a source's own modeless scan window. They only show
// and report; the manager does the work.
#include "SaneSource.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;

namespace twainmgr {

struct DeviceEntry {
    QString name; // the SANE device name, e.g. "test:0"
    QString vendor;
    QString model;
    QString type;
};

// "Select Source", modal: the index of the chosen device, or -1 when cancelled.
int ChooseSource(QWidget* parent, const std::vector<DeviceEntry>& devices, const QString& preselected);

// The source's window: a combo for each offered option, Scan, Close and a line of status. Closing it in any way
// asks the manager to close the source; the window itself stays until the manager takes it down.
class SourceWindow : public QDialog {
public:
    struct Handlers {
        std::function<void()> scan;
        std::function<void()> close;
        std::function<void(const QString& option, const QVariant& value)> choose;
    };
    SourceWindow(QWidget* parent, const QString& title, Handlers handlers);

    // The offered options in this order; an option missing now has its row hidden.
    void ShowChoices(const QStringList& order, const std::vector<OptionChoices>& choices);
    void SetStatus(const QString& text);
    // While a scan waits for its transfer, neither a new scan nor other options can be had.
    void SetBusy(bool busy);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QComboBox* ComboFor(const OptionChoices& choice);

    Handlers m_handlers;
    QFormLayout* m_form = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_scan = nullptr;
    QPushButton* m_close = nullptr;
    bool m_busy = false;
};

} // namespace twainmgr
