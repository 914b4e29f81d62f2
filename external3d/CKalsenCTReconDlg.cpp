/*
 * Puts a yes, no or cancel question and turns the answer into a return code and a mode. The
 * constructor builds the controls with Korean texts, and the first showing replaces them with
 * those of GetMultiString. Yes and No store the mode and then accept, while Cancel rejects and
 * leaves the mode as it was, so m_nReconMode is an answer only after DoModal has returned 1.
 */
#include "CKalsenCTReconDlg.h"

#include "AppConfig.h"
#include "DialogKeyFilter.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The keys that would end the dialog without an answer from one of its buttons.
bool Swallowed(const QEvent* e)
{
    // The cast below holds for key events only, so the type is tested first.
    if (e->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<const QKeyEvent*>(e)->key();
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Alt;
}

} // namespace

CKalsenCTReconDlg::CKalsenCTReconDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("109"));
    setWindowTitle(QStringLiteral("재구성 선택"));
    auto* layout = new QVBoxLayout(this);
    m_line1 = new QLabel(QStringLiteral("선택한 영상을 다시 재구성합니다."), this);
    m_line1->setObjectName(QStringLiteral("1183"));
    m_line1->setAlignment(Qt::AlignCenter);
    m_line2 = new QLabel(QStringLiteral("MAR을 적용하시겠습니까 ?"), this);
    m_line2->setObjectName(QStringLiteral("1184"));
    m_line2->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_line1);
    layout->addWidget(m_line2);
    auto* buttons = new QHBoxLayout;
    m_yes = new QPushButton(QStringLiteral("예"), this);
    m_yes->setObjectName(QStringLiteral("1140"));
    m_no = new QPushButton(QStringLiteral("아니오"), this);
    m_no->setObjectName(QStringLiteral("1141"));
    m_cancel = new QPushButton(QStringLiteral("취소"), this);
    m_cancel->setObjectName(QStringLiteral("3"));
    for (QPushButton* b : {m_yes, m_no, m_cancel}) {
        buttons->addWidget(b);
        // A focused button gets a key before the dialog does, and an auto-default button clicks
        // itself on Enter, so the keys are caught here as well as in keyPressEvent.
        b->installEventFilter(this);
    }
    m_yes->setDefault(true);
    layout->addLayout(buttons);

    connect(m_yes, &QPushButton::clicked, this, &CKalsenCTReconDlg::OnBnClickedYes);
    connect(m_no, &QPushButton::clicked, this, &CKalsenCTReconDlg::OnBnClickedNo);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    InstallDialogKeyFilter(this);
}

int CKalsenCTReconDlg::DoModal()
{
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CKalsenCTReconDlg::showEvent(QShowEvent* e)
{
    // A show event comes each time the dialog is shown; the flag lets the texts be loaded once,
    // before the first showing.
    if (!m_bInitDone) {
        m_bInitDone = true;
        OnInitDialog();
    }
    QDialog::showEvent(e);
}

void CKalsenCTReconDlg::OnInitDialog()
{
    setWindowTitle(GetMultiString(9, 0));
    m_line1->setText(GetMultiString(9, 1));
    m_line2->setText(GetMultiString(9, 2));
    m_yes->setText(GetMultiString(9, 3));
    m_no->setText(GetMultiString(9, 4));
    m_cancel->setText(GetMultiString(9, 5));
}

bool CKalsenCTReconDlg::eventFilter(QObject* watched, QEvent* e)
{
    if (Swallowed(e))
        return true;
    return QDialog::eventFilter(watched, e);
}

void CKalsenCTReconDlg::keyPressEvent(QKeyEvent* e)
{
    // Passed on, Esc would make QDialog reject and Enter would click the default button, Yes.
    if (Swallowed(e))
        return;
    QDialog::keyPressEvent(e);
}

void CKalsenCTReconDlg::OnBnClickedYes()
{
    m_nReconMode = 1;
    accept();
}

void CKalsenCTReconDlg::OnBnClickedNo()
{
    m_nReconMode = 0;
    accept();
}
