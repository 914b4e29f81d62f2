// The one-line memo editor.
#include "CDlgImageMemo.h"

#include "AppConfig.h"

#include <QLineEdit>
#include <QPushButton>

namespace {
// Template 194 in dialog units (x * 1.5, y * 1.625 pixels).
int Dx(int units) { return int(units * 1.5 + 0.5); }
// Adding 0.5 before the cut to int rounds to the nearest pixel: 14 units give 22.75, so 23.
int Dy(int units) { return int(units * 1.625 + 0.5); }
} // namespace

CDlgImageMemo::CDlgImageMemo(QWidget* parent) : QDialog(parent)
{
    setFixedSize(Dx(220), Dy(56));
    m_pEdit = new QLineEdit(this);
    m_pEdit->setObjectName(QString::number(kIdEdit));
    m_pEdit->setAlignment(Qt::AlignCenter);  // one line, centred, scrolls sideways as typed
    m_pEdit->setGeometry(Dx(7), Dy(8), Dx(206), Dy(14));
    m_pOk = new QPushButton(this);
    m_pOk->setObjectName(QStringLiteral("1"));
    m_pOk->setGeometry(Dx(106), Dy(32), Dx(50), Dy(14));
    // Return pressed in the edit therefore ends the dialog through accept().
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(this);
    m_pCancel->setObjectName(QStringLiteral("2"));
    m_pCancel->setGeometry(Dx(163), Dy(32), Dx(50), Dy(14));
    connect(m_pOk, &QPushButton::clicked, this, &CDlgImageMemo::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CDlgImageMemo::reject);
    setWindowTitle(QStringLiteral("메모 편집"));
}

// Runs at every exec(), so one dialog object can be used again with a new title and text. The
// button captions are set only here, not in the constructor.
void CDlgImageMemo::InitDialog()
{
    setWindowTitle(m_strTitle);
    m_pEdit->setText(m_strMemo);
    m_pOk->setText(GetMultiString(0, 7));
    m_pCancel->setText(GetMultiString(0, 8));
    m_pEdit->setFocus();
}

int CDlgImageMemo::exec()
{
    InitDialog();
    return QDialog::exec();
}

// The text must be copied before the base call ends the dialog, since the caller reads GetMemo()
// afterwards. Cancel skips this, so the memo keeps the text given to SetText().
void CDlgImageMemo::accept()
{
    m_strMemo = m_pEdit->text();
    QDialog::accept();
}
