#pragma once
// The implant-planning program's project chooser: the case folder already holds saved projects, so the user picks
// new work, one of the projects, or cancel. Controls carry their ids as object names: "1129" the project list,
// "1267" new work, "1268" open project, "1270" cancel.
#include <QDialog>
#include <QString>

class QListWidget;
class QListWidgetItem;
class QPushButton;

class CR2GateDlg : public QDialog {
    Q_OBJECT
public:
    explicit CR2GateDlg(QWidget* parent = nullptr);
    // The case folder whose "*.proj" files the list shows (native); set before the dialog is shown.
    void SetProjectFolder(const QString& folder) { m_strFolder = folder; }
    // 1 (IDOK) after new work or an opened project, 2 (IDCANCEL) after cancel.
    int DoModal();
    // The chosen project's file name; empty for new work.
    QString GetSelectedText() const { return m_strChoice; }

    QString m_strFolder;
    QString m_strChoice;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void OnInitDialog();
    void OnNewWork();
    void OnOpenProject();
    void OnDoubleClick(QListWidgetItem* item);

    QListWidget* m_list = nullptr;
    QPushButton* m_new = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_bInitDone = false;
};
