#pragma once
// Patient choice dialog (dialog 200): the patients a registration-form look-up found, one row each; OK or a
// double-click on a row hands that patient back as twelve texts.
#include <QDialog>
#include <QStringList>

class QPushButton;
class QTreeWidget;

class CPatSelDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPatSelDlg(QWidget* parent = nullptr);
    ~CPatSelDlg() override;

    // Queues one patient before the dialog is shown: chart number, name, sex, birth date, age, resident number,
    // last study date, address, doctor, home phone, mobile phone, exam name.
    void AddPatientRow(const QString& id, const QString& name, const QString& sex, const QString& birthDate,
                       const QString& age, const QString& pid, const QString& lastStudyDate, const QString& address,
                       const QString& doctor, const QString& phone1, const QString& phone2, const QString& examName);
    // Fills the list from the queue (run by the first show; tests may call it directly).
    void OnInitDialog();
    void OnBnClickedOk();
    // A double-click on row `row`; outside the rows (negative, or not below the row count) nothing happens.
    void OnNMDblclkPatientList(int row);
    QTreeWidget* List() const { return m_list; }
    QPushButton* OkButton() const { return m_okButton; }
    QPushButton* CancelButton() const { return m_cancelButton; }
    int QueuedPatients() const { return int(m_queue.size() / 12); }

    // The chosen patient, valid after IDOK (all empty when OK found no selected row).
    QString m_strID, m_strName, m_strSex, m_strAge, m_strBirthDate, m_strAddress, m_strPID, m_strDoctor,
        m_strPhone1, m_strPhone2, m_strLastStudyDate, m_strExamName;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void TakeRow(int row);

    QStringList m_queue;
    QTreeWidget* m_list = nullptr;  // 1129
    QPushButton* m_okButton = nullptr;      // 1
    QPushButton* m_cancelButton = nullptr;  // 2
    bool m_bInitDone = false;
};
