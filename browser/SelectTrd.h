#pragma once
// The 3D-face chooser (dialog 277): one of the patient's face scans, picked before the program's own 3D viewer
// opens a CT. "3D-FACE" ends with IDOK and the chosen scan in m_strFileName, m_strFilePath and m_strStoragePath;
// "CT" ends with IDYES (the CT alone); "CANCEL", Esc or the window's close end with IDCANCEL (nothing opens).
#include "ListViewLook.h"
#include "SharedRecords.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class CDBConnection;
class CImageWnd;
class CMedImage;
class QFrame;
class QPushButton;
class QTreeWidget;
struct CONFIG_INFO;

class SelectTrd : public QDialog {
    Q_OBJECT
public:
    static constexpr int kColumns = kImportListColumns;

    explicit SelectTrd(QWidget* parent = nullptr);
    ~SelectTrd() override;

    // Runs the dialog modally with the inputs set; IDOK, IDCANCEL or IDYES.
    int DoModal();
    // The start of a run (done by the first show of each run; tests may call it): "3D-FACE" disabled, the preview
    // empty, the columns and rows made afresh.
    void OnInitDialog();
    // The patient's face scans ("10") by study date, time and file name; a failed read says so and leaves the
    // list empty.
    void FillFaceList();
    // A click on list row `row`; outside the rows nothing changes.
    void OnNMClickList(int row);
    // The row's scan becomes the choice and its ".bmp" is shown (not loaded again when it is already shown).
    void ShowFacePreview(int row);
    void OnBnClickedOk();
    void OnBnClickedCancel();
    void OnBnClickedCT();

    // The storage folder of a STORAGE_NUM in its stored form: "0" the main image root, another number the
    // STORAGE_PATH of the storage with that STORAGE_NO; empty when the configuration names none.
    static QString StorageFolderOf(const CONFIG_INFO* config, const QString& storageNum);

    // ---- inputs, set by the opener before each run ----
    CDBConnection* m_pDB = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;
    PATIENT_TABLE m_Patient;

    // ---- outputs: the last row clicked (kept from run to run until another row is clicked) ----
    QString m_strFileName;
    QString m_strFilePath;
    QString m_strStoragePath;
    // The bitmap in the preview (native path); empty when none.
    QString m_strPreviewFile;

    // Called with the path of each bitmap load the preview starts (tests count them).
    std::function<void(const QString& path)> m_fnOnPreviewLoad;

    QTreeWidget* List() const { return m_listFace; }
    QPushButton* OkButton() const { return m_btnOk; }
    QPushButton* CancelButton() const { return m_btnCancel; }
    QPushButton* CtButton() const { return m_btnCT; }
    CImageWnd* Preview() const { return m_wndPreview; }
    CMedImage* PreviewImage() const { return m_image.get(); }

public slots:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Unbinds the preview's image and blanks the pane.
    void ClearPreview();

    QTreeWidget* m_listFace = nullptr;  // 1404
    QFrame* m_staticFrame = nullptr;    // 1405: only the preview's place
    CImageWnd* m_wndPreview = nullptr;
    std::unique_ptr<CMedImage> m_image;
    QPushButton* m_btnOk = nullptr;      // IDOK "3D-FACE"
    QPushButton* m_btnCancel = nullptr;  // IDCANCEL "CANCEL"
    QPushButton* m_btnCT = nullptr;      // 1000 "CT"
    bool m_bInitDone = false;
};
