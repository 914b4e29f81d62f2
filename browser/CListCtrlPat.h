#pragma once
// Patient list of the selected-patient panel: one owned PATIENT_TABLE per row, seven columns with a check box in
// the first, widths kept in [LAYOUT], sort by a clicked column, and clicks, double clicks, arrow keys and mouse
// buttons turned into the browser's messages to its owner.
#include "SharedRecords.h"
#include "WindowMessage.h"

#include <QFont>
#include <QTreeWidget>
#include <functional>
#include <array>
#include <memory>
#include <vector>

class CListCtrlPat : public QTreeWidget {
    Q_OBJECT
public:
    static constexpr int kColumns = 7;

    explicit CListCtrlPat(QWidget* parent = nullptr);
    ~CListCtrlPat() override;

    // Columns, widths from [LAYOUT] of iniPath, icons, colours, the [DISPLAY] "PatientList Text Size" font. The
    // owner gets the messages (null: the parent widget).
    void InitColumns(const QString& iniPath, QWidget* owner);

    // Adds a copy of the record ("''" in the name becomes "'"), or overwrites the listed record with the same
    // PATIENT_ID (that row then becomes the only selected one). index -1 appends; otherwise the row is inserted at
    // that position, which must lie within the rows (0 on an empty list). True.
    bool AddPatient(const PATIENT_TABLE& record, int index);
    // Appends many patients as AddPatient(record, -1) one by one would (a chart number already listed, or listed
    // again later in records, keeps its row and takes the later record), in one insertion into the view; progress
    // gets the number of records taken so far.
    void AppendPatients(const std::vector<PATIENT_TABLE>& records, const std::function<void(int)>& progress = {});
    // Rewrites the first selected row and its record (age column from the birth date, check box kept); false when
    // no row is selected.
    bool UpdateSelectedPatient(const PATIENT_TABLE& record);
    // Removes the first row whose chart number is the record's, and its record. True.
    bool RemovePatientRow(const PATIENT_TABLE& record);
    // Removes the record with that order number and its row.
    void RemoveByApplyNo(const QString& applyNo);
    // Frees every record, empties the list, forgets the sort (column -1, all directions descending-next).
    void ClearPatients();

    // Selected rows: 0 none, 1 one (its record copied into *record when given), 2 several.
    int GetSelectedPatient(PATIENT_TABLE* record = nullptr) const;
    // The record of the one selected row, null when none or several; owned by the list.
    PATIENT_TABLE* SelectedRecord() const;
    // With exactly one row selected: WM_SELECT_PATIENT with its record to the owner.
    void NotifySelectedPatient();
    // WM_SELECT_PATIENT with the last clicked record again, when it is still listed; false otherwise.
    bool ResendCurrentPatient();

    // Records by their array index (the row's item data), rows by record.
    int RecordCount() const { return int(m_records.size()); }
    PATIENT_TABLE* Record(int arrayIndex) const;
    // The item data of a row (the array index of its record); -1 outside the rows.
    int RecordIndexOfRow(int row) const;
    // The record a row shows (through its item data); null outside the rows.
    PATIENT_TABLE* RecordOfRow(int row) const;
    // First row whose chart-number column equals patientId, -1 when none.
    int FindRow(const QString& patientId) const;
    // Array index of the first record whose PATIENT_ID equals patientId, -1 when none.
    int FindRecord(const QString& patientId) const;
    // Selects only that row, focuses it and scrolls it into view.
    void SelectOnlyRow(int row);

    // Cell texts of the seven columns.
    static QString SexText(const PATIENT_TABLE& record);
    static QString AgeText(const PATIENT_TABLE& record);  // "%5s"

    // Writes the seven widths to [LAYOUT] (the header's "end of drag").
    void SaveColumnWidths();

    // The end of an image drag that began in another widget (which kept the mouse): a release at that screen point
    // inside the list's rows area sends WM_PATIENTLIST_LBUTTONUP to the owner, with the row under that point in
    // m_nDropRow meanwhile (-1 below the last row).
    void ImageDragReleasedAt(const QPoint& global);
    int m_nDropRow = -1;

    // ---- match state ----
    // The row that shows the record at arrayIndex gets the ticked (match) or empty box and that column-6 text;
    // the row is redrawn. False when no row shows that record.
    bool ShowMatchState(int arrayIndex, bool match, const QString& stateText);
    // Whether a row shows the ticked box; false outside the rows.
    bool RowShowsMatch(int row) const;

    int m_nSortColumn = -1;
    std::array<bool, kColumns> m_bSortAsc{};
    bool m_bMouseOutside = false;
    // Array index of the last clicked record; follows it through inserts and removals (-1 once it is removed), and
    // survives ClearPatients.
    int m_nClickedRecord = -1;
    // Set by the owner while images are dragged from the image list: the list then tracks whether the mouse is in.
    bool m_bImageDragWatch = false;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void enterEvent(QEnterEvent* e) override;

private:
    void WriteRow(QTreeWidgetItem* item, const PATIENT_TABLE& record, bool ageFromBirth);
    void OnHeaderClicked(int column);
    QWidget* Owner() const;
    void Send(UINT message, const PATIENT_TABLE* record = nullptr);
    // Selects and makes current that row only, without scrolling.
    void MakeOnlySelected(QTreeWidgetItem* item);
    // Frees the record at that array index and moves every later row's item data down by one.
    void ForgetRecord(int arrayIndex);

    std::vector<std::unique_ptr<PATIENT_TABLE>> m_records;
    QString m_strIniPath;
    QWidget* m_pOwner = nullptr;
    QFont m_font;
    int m_nPressedRow = -1;
    // A divider drag in progress on the header: pressed, and whether a section changed size since.
};
