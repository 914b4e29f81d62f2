#pragma once
// The image move dialog (template 108): two patients side by side, each with a chart-number look-up, the list of
// his stored images and a preview. The arrow buttons give the selected (or all) images of one side to the patient of
// the other; the move runs as a job while the dialog stays open with its controls disabled.
#include "ImageMove.h"
#include "JobRunner.h"
#include "ListViewLook.h"
#include "SharedRecords.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class CColorEdit;
class CDBConnection;
class CImageWnd;
class CMedImage;
class CViriVedozaView;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
struct CONFIG_INFO;

// One side's image list: arrow keys move the selection first, then the dialog previews it.
using CMoveImageList = ArrowPreviewList;

class CImageMoveDlg : public QDialog {
    Q_OBJECT
public:
    enum Column {
        kColNumber = 0,
        kColTypeName = 1,
        kColExamName = 2,
        kColStudyDate = 3,
        kColMemo = 4,
        kColFilePath = 5,
        kColFileName = 6,
        kColTypeCode = 7,
        kColStorageNum = 8,
        kColumns = 9,
    };
    enum Control {
        IDC_STATIC_LEFT_ID = 1203,
        IDC_EDIT_LEFT_ID = 1204,
        IDC_BTN_SEARCH_LEFT = 1205,
        IDC_STATIC_RIGHT_ID = 1182,
        IDC_EDIT_RIGHT_ID = 1061,
        IDC_BTN_SEARCH_RIGHT = 1034,
        IDC_LIST_LEFT = 1206,
        IDC_BTN_MOVE_ALL_TO_LEFT = 1036,
        IDC_BTN_MOVE_TO_LEFT = 1035,
        IDC_BTN_MOVE_TO_RIGHT = 1037,
        IDC_BTN_MOVE_ALL_TO_RIGHT = 1038,
        IDC_LIST_RIGHT = 1050,
        IDC_FRAME_LEFT_PREVIEW = 1207,
        IDC_PROGRESS = 1208,
        IDC_FRAME_RIGHT_PREVIEW = 1053,
        IDC_STATIC_STATUS = 1135,
    };
    // Edit backgrounds: after a successful look-up, and at the start or after a failed one.
    static constexpr QRgb kFound = 0xFFB5E61D;     // 181, 230, 29
    static constexpr QRgb kNotFound = 0xFFFFAEC9;  // 255, 174, 201

    CImageMoveDlg();
    ~CImageMoveDlg() override;

    // The chart number of the left side, shown and listed when the dialog starts (not looked up).
    void SetPresetText(const QString& text) { m_patLeft.PATIENT_ID = text; }
    // Runs the dialog modally; it ends only through the window's close (never while a move runs).
    int DoModal();
    bool OnInitDialog();

    // ---- look-up and lists ----
    // Looks up the side's chart number ("*" any run of characters) and lists that patient's images.
    void FindPatient(bool left);
    void FillImageList(bool left);
    void AddImageRecord(bool left, const IMAGE_TABLE& record);
    void ShowPreview(bool left, int row, Qt::KeyboardModifiers modifiers);
    void ShowPreview(bool left, int row);
    void PreviewFocusedSelection();
    void EnableControls(bool enable);

    // ---- arrow buttons ----
    void OnBnClickedMoveAllToLeft();
    void OnBnClickedMoveToLeft();
    void OnBnClickedMoveToRight();
    void OnBnClickedMoveAllToRight();
    // The start of a move (direction 1: left to right, 0: right to left): its checks, then the worker as a job.
    void MoveImages(int direction);
    bool IsBusy() const { return m_bBusy; }
    // The worker's request for a direction: the source side's selected records, the target, the configuration.
    IMAGE_MOVE_REQUEST MakeRequest(int direction) const;

    // ---- rows ----
    int RowCount(bool left) const;
    QString Text(bool left, int row, int column) const;
    std::vector<int> SelectedRows(bool left) const;
    const std::vector<IMAGE_TABLE>& Records(bool left) const { return left ? m_arrLeftImages : m_arrRightImages; }

    // ---- set by the caller before DoModal ----
    CDBConnection* m_pDB = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;
    QString m_strLogPath;

    // ---- state ----
    PATIENT_TABLE m_patLeft;
    PATIENT_TABLE m_patRight;
    // The side's record was filled by a look-up (a preset chart number alone is no move target).
    bool m_bLeftFound = false;
    bool m_bRightFound = false;
    QString m_strPreviewPath;
    bool m_bLeftIdFocus = false;
    bool m_bRightIdFocus = false;
    int m_nMoveDirection = 1;
    IMAGE_MOVE_RESULT m_lastResult;  // of the last finished move

    // Called with each file path a preview loads (tests count the loads).
    std::function<void(const QString& path)> m_fnOnPreviewLoad;
    // Called on the worker's thread before the move starts (tests hold a run here).
    std::function<void()> m_fnOnMoveStarted;

    // ---- controls ----
    CMoveImageList* List(bool left) const { return left ? m_listLeft : m_listRight; }
    CColorEdit* IdEdit(bool left) const { return left ? m_editLeftId : m_editRightId; }
    CImageWnd* Preview(bool left) const { return left ? m_wndLeftPreview : m_wndRightPreview; }
    CMedImage* PreviewImage(bool left) const { return left ? m_imgLeft.get() : m_imgRight.get(); }
    QPushButton* Button(int id) const;
    QProgressBar* Progress() const { return m_progress; }
    QLabel* Status() const { return m_staticStatus; }

public slots:
    // The window's close: refused while a move runs.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildControls();
    void ClearPreview(bool left);
    void AddRows(bool left, const std::vector<IMAGE_TABLE>& images, int* number);
    void SelectAll(bool left);
    void EndMove(const IMAGE_MOVE_RESULT& result, const STORE_CONTEXT& store);

    std::vector<IMAGE_TABLE> m_arrLeftImages;
    std::vector<IMAGE_TABLE> m_arrRightImages;
    CMoveImageList* m_listLeft = nullptr;    // 1206
    CMoveImageList* m_listRight = nullptr;   // 1050
    CImageWnd* m_wndLeftPreview = nullptr;
    CImageWnd* m_wndRightPreview = nullptr;
    std::unique_ptr<CMedImage> m_imgLeft;
    std::unique_ptr<CMedImage> m_imgRight;
    CColorEdit* m_editLeftId = nullptr;      // 1204
    CColorEdit* m_editRightId = nullptr;     // 1061
    QLabel* m_staticLeftId = nullptr;        // 1203
    QLabel* m_staticRightId = nullptr;       // 1182
    QPushButton* m_btnSearchLeft = nullptr;  // 1205
    QPushButton* m_btnSearchRight = nullptr; // 1034
    QPushButton* m_btnMoveAllToLeft = nullptr;   // 1036
    QPushButton* m_btnMoveToLeft = nullptr;      // 1035
    QPushButton* m_btnMoveToRight = nullptr;     // 1037
    QPushButton* m_btnMoveAllToRight = nullptr;  // 1038
    QFrame* m_frameLeftPreview = nullptr;    // 1207
    QFrame* m_frameRightPreview = nullptr;   // 1053
    QProgressBar* m_progress = nullptr;      // 1208
    QLabel* m_staticStatus = nullptr;        // 1135
    tz::JobHandle m_job;
    bool m_bBusy = false;
};

// The view's move command: the dialog over the view's connection and configuration, the chart number preset on the
// left.
void RunImageMoveDialog(CViriVedozaView* view, const QString& presetId);
