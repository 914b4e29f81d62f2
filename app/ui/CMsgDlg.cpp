/*
 * Shows a short modal message that accepts itself on a timer, with an OK button to close it
 * sooner. The constructor only builds the labels and the button; the texts go in at the first
 * showEvent, through OnInitDialog, which also starts the timer. From then on timerEvent passes
 * each tick to OnTimer, which accepts the dialog at the tick limit.
 */
#include "CMsgDlg.h"
#include "DialogKeyFilter.h"
#include "AppConfig.h"
#include "MessageBox.h"

#include <QLabel>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

CMsgDlg::CMsgDlg(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent), m_strTitle(title), m_strText(text)
{
    setObjectName("MsgDlg");
    auto* lay = new QVBoxLayout(this);
    m_line1 = new QLabel(this);
    m_line1->setObjectName("1102");
    m_line2 = new QLabel(this);
    m_line2->setObjectName("1103");
    m_single = new QLabel(this);
    m_single->setObjectName("1104");
    for (QLabel* l : {m_line1, m_line2, m_single}) {
        l->setAlignment(Qt::AlignCenter);
        lay->addWidget(l);
    }
    m_ok = new QPushButton(this);
    m_ok->setObjectName("1");
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    lay->addWidget(m_ok, 0, Qt::AlignHCenter);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(280);
    InstallDialogKeyFilter(this);
}

void CMsgDlg::ShowSelfClosing(QWidget* parent, const QString& title, const QString& text)
{
    if (tz::RecordInsteadOfShowing(tz::MessageBoxCall{text, title, MB_OK}))
        return;
    CMsgDlg dlg(title, text, parent);
    dlg.exec();
}

// Only stores the texts, so it has to be called before the first show; a later call does not
// change the labels.
void CMsgDlg::SetMessage(const QString& title, const QString& text)
{
    m_strTitle = title;
    m_strText = text;
}

void CMsgDlg::OnInitDialog()
{
    m_ok->setText(GetMultiString(0, 7));
    setWindowTitle(m_strTitle);
    QString text = m_strText;
    // With the line ends made equal, "A\r\nB" gives the two lines "A" and "B". An empty text still
    // gives one empty line, so lines[0] exists.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() == 1) {
        m_line1->hide();
        m_line2->hide();
        m_single->setText(lines[0]);
        m_single->show();
    } else if (lines.size() == 2) {
        m_line1->setText(lines[0]);
        m_line2->setText(lines[1]);
        m_line1->show();
        m_line2->show();
        m_single->hide();
    } else {
        // Three or more lines: the first in the upper line, the rest joined below, so nothing is lost.
        m_line1->setText(lines[0]);
        m_line2->setText(lines.mid(1).join(QLatin1Char('\n')));
        m_single->hide();
    }
    m_timerId = startTimer(1000);
}

void CMsgDlg::showEvent(QShowEvent* e)
{
    if (!m_bInitDone) {
        m_bInitDone = true;
        OnInitDialog();
    }
    QDialog::showEvent(e);
}

void CMsgDlg::timerEvent(QTimerEvent* e)
{
    // The id Qt hands out varies, so OnTimer is given the fixed id 1 instead.
    if (e->timerId() == m_timerId)
        OnTimer(1);
    else
        QDialog::timerEvent(e);
}

void CMsgDlg::OnTimer(int id)
{
    if (id != 1)
        return;
    ++m_nTicks;
    if (m_nTicks >= m_nTickLimit) {
        // m_timerId is 0 when OnTimer is called directly before the window was shown; there is
        // then no timer to stop.
        if (m_timerId) {
            killTimer(m_timerId);
            m_timerId = 0;
        }
        accept();
    }
}
