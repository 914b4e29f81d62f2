#pragma once
// The one-line text editor of an image row's memo (and, for the image list, its exam name). The caller sets the
// caption and the text, runs the dialog and on Accepted takes GetMemo(). Knows nothing of the database.
#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class CDlgImageMemo : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIdEdit = 1114;

    explicit CDlgImageMemo(QWidget* parent = nullptr);
    void SetTitle(const QString& title) { m_strTitle = title; }
    void SetText(const QString& text) { m_strMemo = text; }
    QString GetMemo() const { return m_strMemo; }

    // The edit (1114) and the two buttons, for callers that drive the dialog.
    QLineEdit* Edit() const { return m_pEdit; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

    int exec() override;
    void accept() override;  // takes the edit's text first

private:
    void InitDialog();
    QString m_strTitle;
    QString m_strMemo;
    QLineEdit* m_pEdit = nullptr;
    QPushButton* m_pOk = nullptr;
    QPushButton* m_pCancel = nullptr;
};
