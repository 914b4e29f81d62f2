/*
 * Lists the project files of one folder and returns the user's pick as a result code plus a file
 * name. The folder must be set before the first showing, because the list is filled then and not
 * again. New work accepts with an empty name, opening or double-clicking a project accepts with
 * its name, and cancel leaves m_strChoice untouched, so the name counts only when DoModal returned
 * 1.
 */
#include "CR2GateDlg.h"

#include "DialogKeyFilter.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CR2GateDlg::CR2GateDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("111"));
    setWindowTitle(QStringLiteral("R2GATE"));
    auto* layout = new QVBoxLayout(this);
    auto* question = new QLabel(QStringLiteral("선택된 환자의 작업 내용을 기록한 프로젝트가 존재합니다\n"
                                               "새 작업 또는  프로젝트를 열어 가상 시술을 진행하시겠습니까?"),
                                this);
    question->setObjectName(QStringLiteral("question"));
    layout->addWidget(question);
    auto* hint = new QLabel(QStringLiteral("* R2GATE에서 열어 볼 프로젝트 파일을 선택해 주십시오."), this);
    hint->setObjectName(QStringLiteral("hint"));
    layout->addWidget(hint);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("1129"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    layout->addWidget(m_list);
    auto* buttons = new QHBoxLayout;
    m_new = new QPushButton(QStringLiteral("새작업"), this);
    m_new->setObjectName(QStringLiteral("1267"));
    m_open = new QPushButton(QStringLiteral("프로젝트 열기"), this);
    m_open->setObjectName(QStringLiteral("1268"));
    m_cancel = new QPushButton(QStringLiteral("취소"), this);
    m_cancel->setObjectName(QStringLiteral("1270"));
    for (QPushButton* b : {m_new, m_open, m_cancel})
        buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(m_new, &QPushButton::clicked, this, &CR2GateDlg::OnNewWork);
    connect(m_open, &QPushButton::clicked, this, &CR2GateDlg::OnOpenProject);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &CR2GateDlg::OnDoubleClick);
    InstallDialogKeyFilter(this);
}

int CR2GateDlg::DoModal()
{
    return exec() == QDialog::Accepted ? 1 : 2;
}

void CR2GateDlg::showEvent(QShowEvent* e)
{
    if (!m_bInitDone) {
        m_bInitDone = true;
        OnInitDialog();
    }
    QDialog::showEvent(e);
}

void CR2GateDlg::OnInitDialog()
{
    m_list->clear();
    // Without a usable folder the list stays empty and new work can still be chosen. The empty
    // name must not reach QDir, which takes it for the current folder.
    if (m_strFolder.isEmpty() || !QFileInfo(m_strFolder).isDir())
        return;
    // Project files only, sorted as a sorted list box sorts them: letter case aside.
    QStringList names = QDir(m_strFolder).entryList({QStringLiteral("*.proj")}, QDir::Files | QDir::Hidden);
    // Names equal but for case are ordered by code unit, so the result does not hang on the
    // directory's order: "b.proj", "a.proj", "A.proj" become "A.proj", "a.proj", "b.proj".
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a < b;
    });
    m_list->addItems(names);
}

void CR2GateDlg::OnNewWork()
{
    m_strChoice.clear();
    accept();
}

void CR2GateDlg::OnOpenProject()
{
    // A list's current item may be unselected, so being current is not enough to count as chosen.
    const QListWidgetItem* item = m_list->currentItem();
    // Nothing chosen yet: the dialog stays open for a choice.
    if (!item || !item->isSelected())
        return;
    m_strChoice = item->text();
    accept();
}

void CR2GateDlg::OnDoubleClick(QListWidgetItem* item)
{
    if (!item)
        return;
    // The clicked item itself is taken, whatever the selection says.
    m_strChoice = item->text();
    accept();
}
