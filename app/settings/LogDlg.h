#pragma once
// Access-log viewer: lists rows of the log table for a period, filtered by the two groups of action types, newest
// first, and saves the list as an .xlsx workbook. Also holds the three privacy-audit reports (their buttons stay
// hidden). Works on the caller's open connection, which it neither opens nor closes.
// Use: LogDlg dlg(&view->m_db); dlg.exec();
#include "JobRunner.h"

#include <QDate>
#include <QDialog>
#include <QString>

#include <atomic>
#include <memory>

class CDBConnection;
class QCheckBox;
class QDateEdit;
class QGroupBox;
class QLineEdit;
class QTreeWidget;
class XlsxWorkbook;

class LogDlg : public QDialog
{
    Q_OBJECT
public:
    explicit LogDlg(CDBConnection* db, QWidget* parent = nullptr);
    ~LogDlg() override;

    struct Period
    {
        QString from; // "yyyymmdd000000"
        QString to;   // "yyyymmdd235959"
    };
    Period GetPeriod() const;

    // Search button 1396. A query that cannot run is told with its reason; the list stays empty.
    void OnBnClickedSearch();
    // Excel button 1476.
    void OnBnClickedExcelSave();
    void AddLogRow(int index, const QString& userId, const QString& date, const QString& ip, const QString& contents);
    int RowCount() const;
    QString RowText(int row, int column) const;

    // Report buttons 1480, 1481, 1482.
    void OnBnClickedDownloadLedger();
    void OnBnClickedMonthlyReport();
    void OnBnClickedAccessCheck();
    bool IsAccessCheckRunning() const { return m_bReportRunning.load(); }
    // Waits for a running access-record check (tests and the destructor).
    void WaitForAccessCheck();

    // The report contents, without asking for a file. A query that cannot run leaves its reason in *error (the
    // first one only; the queries after it are not tried), and the contents are then not to be saved.
    void FillDownloadLedger(XlsxWorkbook& book, QString* error = nullptr) const;
    void FillMonthlyReport(XlsxWorkbook& book, const QDateTime& now, QString* error = nullptr) const;
    void WriteAccessCheckReport(XlsxWorkbook& book, QString* error = nullptr) const;
    // The same for a period taken beforehand: the worker never reads the date pickers.
    void WriteAccessCheckReport(XlsxWorkbook& book, const Period& period, QString* error = nullptr) const;
    void FillLogList(XlsxWorkbook& book) const;

    // The checks. An empty hour text means "not given". With *error already set they ask nothing and count 0.
    QString CheckLogHours(const Period& period, const QString& hourA, const QString& hourB, const QString& actionType,
                          bool asNumber, QString* error = nullptr) const;
    QString CheckLogCount(const Period& period, int actionType, int threshold, bool asNumber,
                          QString* error = nullptr) const;
    QString CheckMultiIpLogins(bool asNumber, QString* error = nullptr) const;
    QString CheckDeleteBursts(QString* error = nullptr) const;

    // "정상" for 0, else "비정상(n회)".
    static QString ResultText(int count);
    // The object id of a log text ending in "(object_id : ID)"; empty when there is none.
    static QString ObjectIdOf(const QString& contents);

    // Report templates: the layout each workbook starts from.
    static void BuildLedgerTemplate(XlsxWorkbook& book);
    static void BuildMonthlyTemplate(XlsxWorkbook& book);
    static void BuildAccessCheckTemplate(XlsxWorkbook& book);

    QDateEdit* m_dateFrom = nullptr; // 1473
    QDateEdit* m_dateTo = nullptr;   // 1474

protected:
    // Asks where to save; empty when the user cancels. Tests answer without a window.
    virtual QString AskSavePath(const QString& proposed);
    // Shows a message box.
    virtual void ShowMessage(const QString& text);
    // Tells that the log could not be read, with the database's reason, instead of showing an empty result.
    void ShowQueryFailure(const QString& reason);

private:
    void SaveBook(XlsxWorkbook& book, const QString& proposed);

    CDBConnection* m_pDB = nullptr;
    QTreeWidget* m_list = nullptr;   // 1475
    QLineEdit* m_count = nullptr;    // 1479
    QCheckBox* m_account = nullptr;  // 1477
    QCheckBox* m_privacy = nullptr;  // 1478
    QGroupBox* m_reports = nullptr;  // 1483
    tz::JobHandle m_reportJob;  // the access-record check
    std::atomic<bool> m_bReportRunning{false};
};
