#pragma once
// The tooth picker of one stored image: one button per tooth of the permanent or the deciduous dentition, at most
// five chosen in click order; Apply writes their FDI numbers, joined by ",", into the image row's EXAMNAME.
#include <QDialog>
#include <QList>
#include <QString>
#include <vector>

class CDBConnection;
class QCheckBox;
class QPushButton;

class IntraOralNumber : public QDialog {
    Q_OBJECT
public:
    static constexpr int kFirstToothId = 20000;
    static constexpr int kIdDeciduous = 1194;
    static constexpr int kMaxSelected = 5;

    IntraOralNumber(const QString& sopInstanceUid, QWidget* parent);
    void SetDatabase(CDBConnection* db) { m_pDb = db; }

    // FDI number of button i of a dentition (32 permanent, 20 deciduous buttons); -1 outside.
    static int ToothNumber(bool deciduous, int i);
    static int ToothCount(bool deciduous) { return deciduous ? 20 : 32; }

    bool IsDeciduous() const;
    // Button indexes in click order.
    const QList<int>& Selection() const { return m_Selection; }
    // The button with id kFirstToothId + i of the dentition shown; null when there is none.
    QPushButton* ToothButton(int i) const;
    QCheckBox* DeciduousBox() const { return m_pDeciduous; }
    QPushButton* ApplyButton() const { return m_pApply; }
    // The text Apply writes (set when Apply ran).
    QString ExamName() const { return m_strExamName; }

    // Handlers (the buttons call them; tests may too).
    void OnToothButton(int id);
    void OnApply();
    void OnDeciduous();

private:
    void CreateToothButtons(bool deciduous);
    void DestroyToothButtons();
    QString SelectionText() const;

    QString m_strUid;
    CDBConnection* m_pDb = nullptr;
    QString m_strExamName;
    std::vector<QPushButton*> m_Buttons;
    QList<int> m_Selection;
    QPushButton* m_pApply = nullptr;
    QPushButton* m_pCancel = nullptr;
    QCheckBox* m_pDeciduous = nullptr;
};
