#pragma once
// The implant and crown library dialog: lists the pictures of one library folder with their sizes, shows the
// chosen one in true size, composes a crown over an implant into a new picture of the user's folder, and returns
// the chosen picture as an IMPLANT_ITEM. Controls carry their dialog ids as object names.
#include "SharedRecords.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <array>
#include <vector>

class CDlgImplantResource;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class CImplantDlg : public QDialog {
    Q_OBJECT
public:
    // Command ids of the buttons and of the list's popup.
    static constexpr int kIdAddToList = 1225, kIdDone = 1226, kIdDelete = 1231, kIdPopupDelete = 32824;

    explicit CImplantDlg(QWidget* parent = nullptr);
    ~CImplantDlg() override;

    // Set before the dialog runs: the target image's millimetres per pixel and the crown overlap fraction.
    float m_fPixelSpacing = 0.1f;
    float m_fOverlap = 0.1f;
    const IMPLANT_ITEM& Result() const { return m_Result; }

    // Runs the initialisation once (exec does it; tests may call it to drive the dialog without running it).
    void OnInitDialog();
    int exec() override;

    // ---- handlers ----
    bool OnCommand(int id);
    void OnAddToList();
    void OnDone();
    void OnDeleteEntries();
    void OnFolderChange();
    void OnTemplateChange();
    void ApplyTemplates();
    void OnCrownCheck();
    void OnImplantCheck();
    void OnSizeEdit(int editId);
    void OnColumnClick(int column);
    void OnListClick(int row);
    void LoadTemplates(const QString& folder);
    void LoadFolder(const QString& folder);
    void ShowRow(int row);
    void SelectOnly(int row);

    CDlgImplantResource* Preview() const { return m_pPreview; }
    QString ChosenFolder() const;
    // The full path of a row's picture (kept with the row); empty for no row.
    QString RowPath(int row) const;
    int m_nHighestNumber = 0;
    int m_nReadOnly = 1;
    int m_nSortColumn = -1;
    std::array<bool, 8> m_bSortAscending{};
    QString m_strBase;
    QStringList m_Folders;
    std::vector<IMPLANT_ITEM> m_CrownTemplates;
    std::vector<IMPLANT_ITEM> m_ImplantTemplates;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void AddRow(const IMPLANT_ITEM& item);
    void SetPartEdits(QLineEdit* w, QLineEdit* h, QCheckBox* box, float width, float height);
    void OnPartCheck(bool crown);
    void OnListRightClick(const QPoint& pos);
    QLineEdit* SizeEdit(int id) const;

    bool m_bInitialized = false;
    IMPLANT_ITEM m_Result;
    QTableWidget* m_pList = nullptr;
    CDlgImplantResource* m_pPreview = nullptr;
    QLabel* m_pPreviewPlace = nullptr;  // static 1219: the preview takes its place
    QLineEdit* m_pTitle = nullptr;
    QLineEdit* m_pCrownW = nullptr;
    QLineEdit* m_pCrownH = nullptr;
    QLineEdit* m_pImplantW = nullptr;
    QLineEdit* m_pImplantH = nullptr;
    QComboBox* m_pFolder = nullptr;
    QComboBox* m_pCrownTemplate = nullptr;
    QComboBox* m_pImplantTemplate = nullptr;
    QCheckBox* m_pCrownPart = nullptr;
    QCheckBox* m_pImplantPart = nullptr;
    QPushButton* m_pAdd = nullptr;
    QPushButton* m_pDelete = nullptr;
    QPushButton* m_pDone = nullptr;
    QGroupBox* m_pGroup = nullptr;
    QLabel* m_pTitleLabel = nullptr;
    QLabel* m_pSizeLabel = nullptr;
};
