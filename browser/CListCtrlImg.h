#pragma once
// Image list of the selected-patient panel: one owned IMAGE_TABLE per row (row i shows record i, item data i),
// number, kind, exam name, study date-time and memo; column sort, widths in [LAYOUT], the image popup menu, and
// double clicks and sorts told to its owner.
#include "JobRunner.h"
#include "SharedRecords.h"
#include "StoreContext.h"
#include "WindowMessage.h"

#include <QPointer>
#include <QTreeWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CSelPatForm;
class QDateTime;
class QMenu;
struct IMAGE_INFO;
class CImageViewWnd;
struct CONFIG_INFO;
class CDBConnection;
struct IMAGE_DELETE_REQUEST;
struct IMAGE_DELETE_RESULT;
struct HEADER_REWRITE_REQUEST;
struct HEADER_REWRITE_RESULT;

// Popup and message-map commands of the list.
inline constexpr int kCmdImgEditMemo = 32811;
inline constexpr int kCmdImgEditStudyDate = 32907;
inline constexpr int kCmdImgEditExamName = 32908;
inline constexpr int kCmdImgReconstruct = 32820;
inline constexpr int kCmdImgCDRecording = 32887;
inline constexpr int kCmdImgSendDicom = 32971;
inline constexpr int kCmdImgDelete = 32955;
inline constexpr int kCmdImg2DCDRecording = 32980;
inline constexpr int kCmdImgLaunchDAriv = 32827;
inline constexpr int kCmdImgLaunchTeskCeph = 32981;
inline constexpr int kCmdImgSend3DFace = 33033;

class CListCtrlImg : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 5;

    explicit CListCtrlImg(QWidget* parent = nullptr);
    ~CListCtrlImg() override;

    // Columns (and "Send PACS" when [Dicom_Setting] SendFlag is set), widths from [LAYOUT] of iniPath, icons,
    // colours. The owner gets the messages (null: the parent widget).
    void InitColumns(const QString& iniPath, QWidget* owner);
    void SetContext(CDBConnection* db, CONFIG_INFO* config) { m_pDB = db; m_pConfig = config; }
    CDBConnection* Database() const { return m_pDB; }
    CONFIG_INFO* Config() const { return m_pConfig; }

    // Appends a copy of the record and its row (number, icon, texts); a cephalometric record whose tracing file
    // exists under the record's own storage gets icon 3 and that path (native) in PROJECTINI.
    void AddImage(const IMAGE_TABLE& record);
    // Frees every record and row; the sort is forgotten.
    void RemoveAllImages();

    // Answers over the rows and their selection: 1 with *record filled; 0 the list has no rows; -1 no matching
    // image (GetCTImage: the list has no "01"/"02" row; or index past the rows); -2 none selected (GetCTImage:
    // no selected CT row); -3 several (GetCTImage: several selected CT rows). index >= 0 takes that row whatever
    // its type; -1 asks for the selection. GetCTImage gives the selected CT row.
    int GetImage(int index, IMAGE_TABLE* record) const;
    int GetCTImage(int index, IMAGE_TABLE* record) const;
    // The first record with that FILE_NAME, null when none; owned by the list.
    IMAGE_TABLE* FindImageByFileName(const QString& fileName) const;
    // The first record with that SOP instance UID, -1 when none.
    int FindRowByUid(const QString& sopInstanceUid) const;

    int RecordCount() const { return int(m_records.size()); }
    IMAGE_TABLE* Record(int row) const;
    const std::vector<std::unique_ptr<IMAGE_TABLE>>& Records() const { return m_records; }
    // Copies of the records, in row order (what a worker takes).
    std::vector<IMAGE_TABLE> RecordCopies() const;
    // Copies of the records of the given rows (rows without a record skipped), in that order.
    std::vector<IMAGE_TABLE> RecordCopies(const std::vector<int>& rows) const;
    // Selected rows in row order.
    std::vector<int> SelectedRows() const;
    // Selects only that row, focuses it and scrolls it into view (the strip's click).
    void SelectOnlyRow(int row);

    // The number text of zero-based row n: "   %1d", "  %2d", " %3d" or "%4d" of n + 1 by n.
    static QString NumberText(int n);
    // The automatic-tracing path of a cephalometric record under root (its own storage's folder): FILE_NAME with
    // its ".dcm" extension made ".auto", in the record's folder; empty for a name without that extension or a
    // stored part that would leave the root.
    static QString TracingPath(const QString& root, const IMAGE_TABLE& record);

    // The popup menu for the current selection (null: no menu). Entries carry the command ids above; a chosen
    // entry runs OnCommand. Remembers the reconstruction row (-1 when the entry is not offered).
    QMenu* BuildPopupMenu(QWidget* parent);
    // Runs a command of the message map: a handler installed with SetCommandHandler first, else the list's own
    // (memo, DICOM send, delete; the reconstruction and CD requests); other commands do nothing until installed.
    void OnCommand(int id);
    void SetCommandHandler(int id, std::function<void()> handler) { m_handlers[id] = std::move(handler); }
    // The strip's memo and delete of one row (row of the list, or the record with uid when not empty). When set,
    // these replace the list's own (EditMemoOfImage, DeleteImageAtRow).
    std::function<void(int row, const QString& uid)> m_fnEditMemoOfImage;
    std::function<void(int row)> m_fnDeleteImageAtRow;
    void EditMemoOfImage(int row, const QString& uid);
    void DeleteImageAtRow(int row);

    // ======== memo and DICOM send (CListCtrlImg_Memo.cpp) ========
    // Command 32811: one memo for every selected row.
    void OnEditMemo();
    // The memo of one image: row (uid empty) or the first record with that SOP instance UID. False when row < 0,
    // the dialog was cancelled or the update failed; true when done or when no record has uid.
    bool EditMemoOfRow(int row, const QString& uid);
    // The memo editor (CDlgImageMemo): true with *text when the user confirmed. Tests replace it.
    std::function<bool(QWidget* parent, const QString& caption, QString* text)> m_fnRunMemoDialog;
    // Command 32971: the selected rows' copies into the viewer's send list, then the viewer sends them.
    void OnSendDicom();
    // The viewer grid whose send list the DICOM send fills (the panel gives it; null: no send).
    void SetSendGrid(CImageViewWnd* grid);
    CImageViewWnd* SendGrid() const;

    // ======== image deletion (CListCtrlImg_Delete.cpp) ========
    // Command 32955 and the panel's Delete key: the selected rows, after the rights check and the confirmation,
    // deleted by a job; one deletion at a time.
    void OnDeleteImage();
    void DeleteSelectedImages();
    // The strip's delete of the image in that row, whatever the selection.
    void DeleteImageOfRow(int row);
    bool IsDeleting() const { return m_deleteJob.IsValid() && !m_deleteJob.IsSettled(); }
    tz::JobHandle m_deleteJob;

    // ======== moving images to another patient (CListCtrlImg_Move.cpp) ========
    // The selected rows to target (a copy kept by the job), after the panel's confirmation; one move at a time.
    void StartMoveImages(const PATIENT_TABLE& target);
    bool IsMoving() const { return m_moveJob.IsValid() && !m_moveJob.IsSettled(); }
    tz::JobHandle m_moveJob;

    // ======== exam-name, study-date and patient-data rewrite (CListCtrlImg_Rewrite.cpp) ========
    // Commands 32907 and 32908: refused below full rights (authority 0 or 2), else ChangeStudyDate / ChangeExamName.
    void OnEditStudyDate();
    void OnEditExamName();
    // The dialog on the GUI thread, then a job over copies of the selected rows; the rows, records and cells of
    // images whose files were all rewritten follow.
    void ChangeExamName();
    void ChangeStudyDate();
    // Every file of every listed image gets the non-empty patient fields of patient (name, ID, sex, age, birth date,
    // referring physician), by a job. At its end, on the GUI thread, each listed record's PATIENT_ID becomes
    // patient.PatientID and done runs (at once when there is nothing to rewrite). False, done not run, when another
    // rewrite runs.
    bool RewritePatientInfo(const IMAGE_INFO& patient, std::function<void()> done = {});
    bool IsRewriting() const { return m_rewriteJob.IsValid() && !m_rewriteJob.IsSettled(); }
    tz::JobHandle m_rewriteJob;
    // The study-date dialog (CChangeStudyDateDlg): true with *chosen when the user changed the date-time and
    // confirmed. Tests replace it.
    std::function<bool(QWidget* parent, const QString& caption, const QDateTime& initial, QDateTime* chosen)>
        m_fnRunStudyDateDialog;

    // ======== 2D CD recording (CListCtrlImg_Media.cpp) ========
    // Command 32980: the viewer kit refreshed, the image's storage reached, then the CD/DVD/USB dialog for the
    // selected image's patient.
    void OnRecord2DCD();
    void Record2DCD();

    // ======== ceph hand-off, pixel spacing look-up, program start (CListCtrlImg_Ceph.cpp) ========
    // Commands 32827 and 32981 and the toolbar's linked-program buttons.
    void LaunchDAriv();
    void LaunchTeskCeph();
    // The stored pixel spacing of an image as text: "x\y" as stored; with scaled "%f\%f" of both divided by 10;
    // "0" when none is known (no connection, no row, a failed query, or "0" for either axis).
    QString DownloadQueryImageInfo(const QString& sopInstanceUid, bool scaled) const;
    // Starts an outside program with an argument vector (no shell) in workDir (empty: ours), not waited for. 0 when
    // it started, nonzero when not. m_fnExecuteProgram, when set, replaces the start (tests).
    int ExecuteProgram(const QString& program, const QStringList& arguments, const QString& workDir = QString());
    std::function<int(const QString& program, const QStringList& arguments, const QString& workDir)>
        m_fnExecuteProgram;

    // Told where (global position) the left button went up after a press on a row, before WM_IMAGEDRAG_END goes
    // out; the panel sets it so that its patient list can take the drop.
    std::function<void(const QPoint& global)> m_fnDragReleasedAt;

    // Writes the five widths to [LAYOUT].
    void SaveColumnWidths();

    // ======== self-closing result boxes ========
    // Timer 1 closes the window titled (20,61), timer 2 the one titled (19,13), each then stopping itself; other
    // ids only run until killed. Setting a running id again restarts it. GUI thread.
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }
    void OnTimer(int id);

    // ======== 3D-face upload (command 33033, installed by the program) ========
    // The last upload's values, written on the GUI thread when it starts; its job works on a copy of its own.
    QString m_strFaceBasePath;
    QString m_strHospitalID;
    QString m_strFaceUserName;
    QString m_strFaceUserGender;
    QString m_strFaceUserBirth;
    QString m_strFaceUserTel;
    QString m_strFaceCaptureDate;
    QString m_strFaceCaptureTime;
    // The last upload's job.
    tz::JobHandle m_faceUploadJob;

    int m_nSortColumn = -1;
    std::array<bool, kColumns> m_bSortAsc{};
    int m_nReconRow = -1;
    int m_nDblClickRow = -1;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void OnHeaderClicked(int column);
    QWidget* Owner() const;
    // The selected-patient panel that owns the list (the owner, or a parent of it); null when none.
    CSelPatForm* Panel() const;
    // The folder of the record's storage ("0": the main image root), native; empty when unknown.
    QString StorageRootOf(const IMAGE_TABLE& record) const;
    // A job over stored files with the toolbar's progress from "<label> ( 0 / total )" (and, with waitCursor, the
    // wait cursor). work runs on the job's thread with the progress and message callbacks for its run; messages are
    // shown over the list as they come (their texts from storeForTexts). At its end, on the GUI thread, the cursor and
    // the progress go and after runs. An invalid handle, cursor and progress already gone, when it could not start.
    tz::JobHandle StartStoreJob(
        const QString& name, const STORE_CONTEXT& storeForTexts, const QString& label, int total, bool waitCursor,
        std::function<void(const StoreJobProgress&, const StoreJobMessageSink&, const tz::CancelToken&)> work,
        std::function<void()> after);
    // GetImage and GetCTImage by the shared rule (ImageListAnswer).
    int Answer(int index, bool ctOnly, IMAGE_TABLE* record) const;
    static int RowIcon(const QTreeWidgetItem* item);
    void SetRowIcon(QTreeWidgetItem* item, int icon);
    void SendToOwner(UINT message, const IMAGE_TABLE* record);

    // ======== image deletion (CListCtrlImg_Delete.cpp) ========
    // The checks and the confirmation on the GUI thread, then the job on copies of those rows' records.
    void StartImageDelete(const std::vector<int>& rows, bool fromThumbnail);
    // The job's end on the GUI thread: messages, connected flags, and the panel shown again.
    void FinishImageDelete(const IMAGE_DELETE_REQUEST& request, const IMAGE_DELETE_RESULT& result);

    bool m_bDragPressed = false;
    // A plain press on one of several selected rows keeps them selected so they can be dragged together; the
    // release makes that row the only one, unless it was let go elsewhere.
    QTreeWidgetItem* m_pDeferredClickItem = nullptr;
    QPointF m_deferredPressAt;

    std::vector<std::unique_ptr<IMAGE_TABLE>> m_records;
    std::map<int, std::function<void()>> m_handlers;
    std::map<int, int> m_timers;  // our timer id -> Qt's
    QString m_strIniPath;
    QWidget* m_pOwner = nullptr;
    CDBConnection* m_pDB = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;

    // ---- memo and DICOM send ----
    // Runs the memo editor (the hook or CDlgImageMemo) with the caption and the text; true with the edited text on
    // OK. Memos and exam names share it.
    bool AskMemo(const QString& caption, QString* text);
    // Stores the memo of one row; on success the record and the cell follow, on failure the error is shown.
    bool WriteMemoOfRow(int row, const QString& uid, const QString& text);
    // Held weakly: the grid may go before the list at shutdown.
    QPointer<CImageViewWnd> m_pSendGrid;

    // ---- rewrites ----
    // Rows to change and no rewrite running ((20,106) told when one is).
    bool RewriteMayStart(const std::vector<int>& rows);
    // Starts the job of a header rewrite with the toolbar's progress (and, for the popup commands, the wait cursor);
    // after runs on the GUI thread at its end. False when the job could not start.
    bool StartHeaderRewrite(std::shared_ptr<HEADER_REWRITE_REQUEST> request, bool popup,
                            std::function<void(const HEADER_REWRITE_RESULT&)> after);
};
