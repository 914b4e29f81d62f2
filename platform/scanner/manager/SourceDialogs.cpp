/*
 * Shows the two dialogs and turns what the user does in them into a row index or a handler call.
 * ChooseSource runs its own modal loop and is done when it returns. SourceWindow stays open: its
 * buttons and combos call the handlers, and the owner answers by calling ShowChoices with what the
 * device now reports. That refill runs with the combo's signals blocked, so it does not come back
 * as a new choice. Whether a combo can be used follows from its "settable" property and the busy
 * flag together, which lets ShowChoices and SetBusy come in either order.
 */
#include "SourceDialogs.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace twainmgr {

namespace {

// With vendor and model both empty the join leaves a single space, which the trim removes, so the
// bare device name is shown. Vendor "A", model "B" and name "test:0" give "A B (test:0)".
QString Describe(const DeviceEntry& d)
{
    const QString product = QStringList{d.vendor, d.model}.join(QLatin1Char(' ')).trimmed();
    return product.isEmpty() ? d.name : QStringLiteral("%1 (%2)").arg(product, d.name);
}

} // namespace

// Rows are added in the order of the devices and the list is not sorted, so a row number is also
// an index into the vector. Sorting the list would break the result.
int ChooseSource(QWidget* parent, const std::vector<DeviceEntry>& devices, const QString& preselected)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("TwainSelectSource"));
    dialog.setWindowTitle(QStringLiteral("Select Source"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(devices.empty() ? QStringLiteral("No scanner sources were found.")
                                                 : QStringLiteral("Sources:"),
                                 &dialog));
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("sourceList"));
    for (const DeviceEntry& d : devices) {
        auto* item = new QListWidgetItem(Describe(d), list);
        item->setData(Qt::UserRole, d.name);
        // The first match wins when a name occurs twice.
        if (d.name == preselected && !list->currentItem())
            list->setCurrentItem(item);
    }
    if (!list->currentItem() && list->count() > 0)
        list->setCurrentRow(0);
    layout->addWidget(list);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // Set by hand once, because the row was selected before the signal below is connected. With an
    // empty list OK stays disabled and only cancelling is left.
    ok->setEnabled(list->currentItem() != nullptr);
    QObject::connect(list, &QListWidget::currentItemChanged, ok,
                     [ok](QListWidgetItem* current) { ok->setEnabled(current != nullptr); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, [&dialog] { dialog.accept(); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog] { dialog.accept(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, [&dialog] { dialog.reject(); });
    layout->addWidget(buttons);

    if (dialog.exec() != QDialog::Accepted || !list->currentItem())
        return -1;
    return list->currentRow();
}

// Qt::Window gives the dialog a frame of its own while the parent still owns it. Each handler may
// be empty and is tested before its call.
SourceWindow::SourceWindow(QWidget* parent, const QString& title, Handlers handlers)
    : QDialog(parent, Qt::Window), m_handlers(std::move(handlers))
{
    setObjectName(QStringLiteral("TwainSourceDialog"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    m_form = new QFormLayout;
    layout->addLayout(m_form);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    auto* row = new QHBoxLayout;
    m_scan = new QPushButton(QStringLiteral("Scan"), this);
    m_scan->setObjectName(QStringLiteral("scanButton"));
    m_scan->setDefault(true);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    row->addStretch();
    row->addWidget(m_scan);
    row->addWidget(m_close);
    layout->addLayout(row);

    connect(m_scan, &QPushButton::clicked, this, [this] {
        if (m_handlers.scan)
            m_handlers.scan();
    });
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (m_handlers.close)
            m_handlers.close();
    });
}

// The option name doubles as the object name, so the child lookup is the map from option to combo.
// A new row goes to the end of the form, so rows stand in the order in which their options first
// appeared.
QComboBox* SourceWindow::ComboFor(const OptionChoices& choice)
{
    if (auto* combo = findChild<QComboBox*>(choice.name, Qt::FindDirectChildrenOnly))
        return combo;
    auto* combo = new QComboBox(this);
    combo->setObjectName(choice.name);
    m_form->addRow(choice.title + QLatin1Char(':'), combo);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, combo](int index) {
        // An index of -1 means that nothing is selected, which is no choice to report.
        if (index >= 0 && m_handlers.choose)
            m_handlers.choose(combo->objectName(), combo->itemData(index));
    });
    return combo;
}

void SourceWindow::ShowChoices(const QStringList& order, const std::vector<OptionChoices>& choices)
{
    for (const QString& name : order) {
        const OptionChoices* choice = nullptr;
        for (const OptionChoices& c : choices)
            if (c.name == name)
                choice = &c;
        if (!choice) {
            // The row is hidden, not removed, so an option that comes back finds its combo in the
            // old place.
            if (auto* combo = findChild<QComboBox*>(name, Qt::FindDirectChildrenOnly))
                m_form->setRowVisible(combo, false);
            continue;
        }
        QComboBox* combo = ComboFor(*choice);
        // Without this, clear and setCurrentIndex would report a choice, which sets the device
        // option and refreshes the window again from inside this loop.
        const QSignalBlocker blocker(combo);
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        // A combo whose list stands is left alone: it may be the one whose change brought us here.
        if (shown != choice->labels) {
            combo->clear();
            for (qsizetype i = 0; i < choice->labels.size(); ++i)
                combo->addItem(choice->labels[i], choice->values.value(i));
        }
        // Filling an empty combo selects its first row, so the index is put right afterwards; -1
        // leaves the combo with no selection.
        if (combo->currentIndex() != choice->current)
            combo->setCurrentIndex(choice->current);
        // Remembered on the combo so that SetBusy can restore the right state once the scan is
        // over.
        combo->setProperty("settable", choice->settable);
        combo->setEnabled(choice->settable && !m_busy);
        m_form->setRowVisible(combo, true);
    }
}

void SourceWindow::SetStatus(const QString& text)
{
    m_status->setText(text);
}

// Close stays enabled, so the user can leave while a transfer is still pending.
void SourceWindow::SetBusy(bool busy)
{
    m_busy = busy;
    m_scan->setEnabled(!busy);
    for (QComboBox* combo : findChildren<QComboBox*>(QString(), Qt::FindDirectChildrenOnly))
        combo->setEnabled(!busy && combo->property("settable").toBool());
}

// Ignoring the event keeps the window on screen until its owner deletes it.
void SourceWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    if (m_handlers.close)
        m_handlers.close();
}

// Escape arrives here. The base method is not called, as it would hide the dialog.
void SourceWindow::reject()
{
    if (m_handlers.close)
        m_handlers.close();
}

} // namespace twainmgr
