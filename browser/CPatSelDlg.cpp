#include "CPatSelDlg.h"

#include <QPainter>
#include <QTreeWidget>

CPatSelDlg::CPatSelDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PatSelDlg"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("1129"));
}

CPatSelDlg::~CPatSelDlg() = default;

void CPatSelDlg::AddPatientRow(const QString& id, const QString& name, const QString& sex, const QString& birthDate,
                               const QString& age, const QString& pid, const QString& lastStudyDate,
                               const QString& address, const QString& doctor, const QString& phone1,
                               const QString& phone2, const QString& examName)
{
    m_queue << id << name << sex << birthDate << age << pid << lastStudyDate << address << doctor << phone1 << phone2
            << examName;
}

void CPatSelDlg::OnInitDialog() { m_bInitDone = true; }
void CPatSelDlg::OnBnClickedOk() { accept(); }
void CPatSelDlg::OnNMDblclkPatientList(int) {}
void CPatSelDlg::TakeRow(int) {}
bool CPatSelDlg::eventFilter(QObject* watched, QEvent* e) { return QDialog::eventFilter(watched, e); }
void CPatSelDlg::showEvent(QShowEvent* e)
{
    if (!m_bInitDone)
        OnInitDialog();
    QDialog::showEvent(e);
}
void CPatSelDlg::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(219, 224, 209));
}
