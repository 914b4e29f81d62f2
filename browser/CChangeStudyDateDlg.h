#pragma once
// The study-date editor of the image list (template 112): one date-time picker, the change and cancel buttons. The
// caller sets the caption and the initial date-time, runs the dialog and on Accepted takes Chosen(). Pressing change
// with the value left as it was cancels.
#include <QDateTime>
#include <QDialog>
#include <QString>

class QDateTimeEdit;
class QLabel;
class QPushButton;

class CChangeStudyDateDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIdStatic = 1044;
    static constexpr int kIdPicker = 1269;
    static constexpr int kIdChange = 1157;
    static constexpr int kIdCancel = 1032;

    explicit CChangeStudyDateDlg(QWidget* parent = nullptr);
    void SetTitle(const QString& title) { m_strTitle = title; }
    void SetInitial(const QDateTime& initial) { m_initial = initial; }
    QDateTime Chosen() const { return m_chosen; }

    QDateTimeEdit* Picker() const { return m_pPicker; }
    QPushButton* ChangeButton() const { return m_pChange; }
    QPushButton* CancelButton() const { return m_pCancel; }

    int exec() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void InitDialog();
    void OnChange();

    QString m_strTitle;
    QDateTime m_initial;
    QDateTime m_chosen;
    QLabel* m_pStatic = nullptr;
    QDateTimeEdit* m_pPicker = nullptr;
    QPushButton* m_pChange = nullptr;
    QPushButton* m_pCancel = nullptr;
};
