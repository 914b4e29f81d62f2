/*
 * Shows a progress text and bar and lets the user cancel. The setters hand their widget work to
 * RunOnGuiThread so that a worker can drive the window, while the getters read the widgets
 * directly and belong on the GUI thread. The timer started by SetTimer reaches OnTimer through
 * timerEvent and moves the text along with m_nStep. Both cancel paths meet in OnCancel, which
 * raises m_bCancel and closes the window.
 */
#include "CLoadingDlg.h"
#include "DialogKeyFilter.h"
#include "AppConfig.h"
#include "WindowMessage.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace {
constexpr int kAnimTimerId = 1000;
}

CLoadingDlg::CLoadingDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("LoadingDlg");
    setWindowTitle(QStringLiteral("Loading..."));
    auto* lay = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setObjectName("1135");
    m_progress = new QProgressBar(this);
    m_progress->setObjectName("1076");
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_extra = new QLabel(this);
    m_extra->setObjectName("1136");
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName("2");
    lay->addWidget(m_text);
    lay->addWidget(m_progress);
    lay->addWidget(m_extra);
    lay->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &CLoadingDlg::OnCancel);
    m_text->setText(GetMultiString(20, 0));
    m_cancel->setText(GetMultiString(18, 84));
    setMinimumWidth(320);
    InstallDialogKeyFilter(this);
}

CLoadingDlg::~CLoadingDlg() = default;

void CLoadingDlg::SetMessage(const QString& text)
{
    // The lambda captures by reference, as in the other setters, so it relies on the call
    // finishing before SetMessage returns.
    tz::RunOnGuiThread([&] { m_text->setText(text); });
}

QString CLoadingDlg::Message() const
{
    return m_text->text();
}

void CLoadingDlg::SetProgressRange(quint16 count)
{
    // A count of 0 makes both ends 0, which QProgressBar shows as a busy indicator.
    tz::RunOnGuiThread([&] { m_progress->setRange(0, count); });
}

void CLoadingDlg::SetProgressPos(int pos)
{
    // QProgressBar ignores a value outside its range, so it is clamped first: with a range of 0 to
    // 50, 60 becomes 50.
    tz::RunOnGuiThread([&] { m_progress->setValue(qBound(m_progress->minimum(), pos, m_progress->maximum())); });
}

int CLoadingDlg::ProgressMinimum() const { return m_progress->minimum(); }
int CLoadingDlg::ProgressMaximum() const { return m_progress->maximum(); }
int CLoadingDlg::ProgressValue() const { return m_progress->value(); }

void CLoadingDlg::SetTimer(int id, int periodMs)
{
    if (id != kAnimTimerId)
        return;
    // Qt timers must be started and stopped in their object's thread. The old timer goes first, so
    // a repeated call changes the period instead of adding a second timer.
    tz::RunOnGuiThread([&] {
        if (m_animTimer)
            killTimer(m_animTimer);
        m_animTimer = startTimer(periodMs);
    });
}

void CLoadingDlg::KillTimer(int id)
{
    if (id != kAnimTimerId)
        return;
    tz::RunOnGuiThread([&] {
        if (m_animTimer)
            killTimer(m_animTimer);
        m_animTimer = 0;
    });
}

void CLoadingDlg::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_animTimer && m_animTimer)
        OnTimer(kAnimTimerId);
    else
        QDialog::timerEvent(e);
}

void CLoadingDlg::OnTimer(int id)
{
    if (id != kAnimTimerId)
        return;
    switch (m_nStep.load()) {
    case 1:
        m_text->setText(QStringLiteral("Saving."));
        break;
    case 2:
        m_text->setText(QStringLiteral("Saving.."));
        break;
    case 3:
        m_text->setText(QStringLiteral("Saving...."));
        // The increment after the switch turns this 0 into 1, so the steps run 1, 2, 3, 1. The
        // initial 0 matches no case, and the first tick leaves the text alone.
        m_nStep = 0;
        break;
    default:
        break;
    }
    ++m_nStep;
}

void CLoadingDlg::OnCancel()
{
    m_bCancel = 1;
    KillTimer(kAnimTimerId);
    // The base class is named because this class's reject() calls OnCancel; a plain reject() would
    // recurse without end.
    QDialog::reject();
}

void CLoadingDlg::reject()
{
    // Only the Cancel button ends the window this way; Escape is filtered before it gets here.
    OnCancel();
}
