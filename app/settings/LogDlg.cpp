/*
 * Shows access-log rows for a chosen period in a list, exports that list as a workbook, and builds
 * three audit reports from the same log. Nearly every log read goes through QueryRows or
 * CheckLogCount, which share one rule: the first failure is kept in an error text, later queries
 * are then skipped, and the button handlers refuse to save. Each report first lays down a fixed
 * template and then writes results into cells whose positions must match it. The access check runs
 * as a background job guarded by a running flag, takes its period beforehand, and returns to the
 * interface thread to save.
 */
#include "LogDlg.h"

#include "SettingsEnv.h"
#include "XlsxWorkbook.h"
#include "AuditData.h"
#include "CDBConnection.h"
#include "StaffData.h"
#include "Paths.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

namespace {

// Action codes as the log filter takes them, picked by the account check box when it is ticked
// alone. The checks below use code 1 from this group for logins. Code 21, which the reports also
// count, is in neither list, so a search with just one box ticked does not ask for it.
const QStringList kAccountTypes = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                   QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")};
// Codes picked by the privacy check box when it is ticked alone. The reports use 7 for exports and
// 15 for deletions out of this group.
const QStringList kPrivacyTypes = {QStringLiteral("7"),  QStringLiteral("8"),  QStringLiteral("9"),
                                   QStringLiteral("10"), QStringLiteral("11"), QStringLiteral("12"),
                                   QStringLiteral("13"), QStringLiteral("14"), QStringLiteral("15")};

// The first failure of a run of queries is kept in *error (when given): a report built on a query that did not run
// must not pass for one that found nothing.
void NoteFailure(QString* error, const QString& reason)
{
    // An empty *error means success to Failed() and to the callers, so a failure without a reason
    // must still leave some text here.
    if (error && error->isEmpty())
        *error = reason.isEmpty() ? senv::Text(19, 85) : reason;
}

// After a failure the rest of a report asks nothing more: each query would wait on the same server again.
bool Failed(const QString* error)
{
    return error && !error->isEmpty();
}

// Reads the rows for one filter. A null connection counts as a failure just like a query that did
// not run, and both return an empty vector, so a caller can tell "nothing found" from "not read"
// only by looking at *error. With a null error pointer the two cases look the same.
std::vector<LOG_ROW> QueryRows(CDBConnection* db, const LOG_FILTER& filter, QString* error)
{
    if (Failed(error))
        return {};
    std::vector<LOG_ROW> rows;
    QString reason;
    // The reason goes into a local text first, so that a later failure cannot overwrite the one
    // already kept in *error.
    if (!db || !ReadLogRows(*db, filter, &rows, &reason)) {
        NoteFailure(error, reason);
        return {};
    }
    return rows;
}

// Builds the filter shared by the period checks. OnBnClickedSearch passes an empty type list when
// both boxes or neither are ticked, and sets the order itself afterwards.
LOG_FILTER InPeriod(const QString& from, const QString& to, const QStringList& types)
{
    LOG_FILTER filter;
    filter.from = from;
    filter.to = to;
    filter.actionTypes = types;
    return filter;
}

// Takes the date from the first eight characters and ignores what follows: "20240305093000" gives
// 5 March 2024. Text that is too short, not numeric or out of range gives an invalid date, which
// callers must test for. A day the month does not have, such as "20240230", passes the range test
// but still comes out invalid, because QDate itself rejects it.
QDate DatePart(const QString& stamp)
{
    if (stamp.size() < 8)
        return QDate();
    bool ok = false;
    const int y = stamp.mid(0, 4).toInt(&ok);
    if (!ok)
        return QDate();
    const int m = stamp.mid(4, 2).toInt(&ok);
    if (!ok)
        return QDate();
    const int d = stamp.mid(6, 2).toInt(&ok);
    if (!ok || y < 1900 || m < 1 || m > 12 || d < 1 || d > 31)
        return QDate();
    return QDate(y, m, d);
}

// Full local time of a "yyyymmddhhmmss" stamp; invalid when it is no time.
QDateTime StampTime(const QString& stamp)
{
    const QDate date = DatePart(stamp);
    if (!date.isValid() || stamp.size() < 12)
        return QDateTime();
    bool okH = false, okM = false;
    const int h = stamp.mid(8, 2).toInt(&okH);
    const int mi = stamp.mid(10, 2).toInt(&okM);
    // Seconds are optional: a twelve-character stamp such as "202403050930" is read as 09:30:00.
    // Hours and minutes are required and checked through their own flags.
    const int s = stamp.size() >= 14 ? stamp.mid(12, 2).toInt() : 0;
    const QTime time(h, mi, s);
    if (!okH || !okM || !time.isValid())
        return QDateTime();
    return QDateTime(date, time);
}

// Minutes since midnight, so "20240305093000" gives 9 * 60 + 30 = 570. The date is ignored, so a
// difference between two results has meaning only after the caller has made sure both stamps are
// of the same day.
int MinutesOfDay(const QString& stamp)
{
    return stamp.mid(8, 2).toInt() * 60 + stamp.mid(10, 2).toInt();
}

QString Count(int n)
{
    return QStringLiteral("%1 건").arg(n);
}

} // namespace

LogDlg::LogDlg(CDBConnection* db, QWidget* parent)
    : QDialog(parent)
    , m_pDB(db)
{
    setObjectName(QStringLiteral("LogDlg"));
    setWindowTitle(QStringLiteral("Log"));
    // Controls carry their numeric id as object name. The report buttons are found again by these
    // names further down, so an id changed in one place must be changed in the other.
    auto name = [](QWidget* w, int id) { w->setObjectName(QString::number(id)); return w; };

    m_dateFrom = new QDateEdit(QDate::currentDate(), this);
    m_dateTo = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* d : {m_dateFrom, m_dateTo}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    name(m_dateFrom, 1473);
    name(m_dateTo, 1474);
    m_count = new QLineEdit(QStringLiteral("30"), this);
    name(m_count, 1479);
    m_account = new QCheckBox(senv::Text(23, 86), this);
    m_privacy = new QCheckBox(senv::Text(23, 87), this);
    name(m_account, 1477);
    name(m_privacy, 1478);
    m_account->setChecked(true);
    m_privacy->setChecked(true);
    auto* search = new QPushButton(senv::Text(4, 32), this);
    auto* excel = new QPushButton(senv::Text(23, 89), this);
    name(search, 1396);
    name(excel, 1476);
    connect(search, &QPushButton::clicked, this, &LogDlg::OnBnClickedSearch);
    connect(excel, &QPushButton::clicked, this, &LogDlg::OnBnClickedExcelSave);

    m_list = new QTreeWidget(this);
    name(m_list, 1475);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setAlternatingRowColors(true);
    m_list->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("일시"), QStringLiteral("접속IP"), QStringLiteral("내역")});
    const int widths[] = {50, 130, 130, 400};
    for (int i = 0; i < 4; ++i)
        m_list->setColumnWidth(i, widths[i]);

    auto* filter = new QGroupBox(QStringLiteral("Display Content"), this);
    name(filter, 1485);
    auto* fl = new QVBoxLayout(filter);
    fl->addWidget(m_account);
    fl->addWidget(m_privacy);

    m_reports = new QGroupBox(QStringLiteral("문서 저장"), this);
    name(m_reports, 1483);
    auto* rl = new QHBoxLayout(m_reports);
    // The labels are plain char literals decoded with fromUtf8, which needs the source text to
    // reach the program as UTF-8.
    const std::pair<int, const char*> reportButtons[] = {
        {1480, "개인정보 다운로드 점검 대장"}, {1481, "월별 접속기록 점검 및 조치결과서"}, {1482, "개인정보처리시스템 접속기록 점검"}};
    for (const auto& [id, text] : reportButtons) {
        auto* b = new QPushButton(QString::fromUtf8(text), m_reports);
        name(b, id);
        rl->addWidget(b);
    }
    // The lookup is by object name among the children of the group box. An id that does not match
    // the table above gives a null button, and its connection is then not made.
    connect(m_reports->findChild<QPushButton*>(QStringLiteral("1480")), &QPushButton::clicked, this, &LogDlg::OnBnClickedDownloadLedger);
    connect(m_reports->findChild<QPushButton*>(QStringLiteral("1481")), &QPushButton::clicked, this, &LogDlg::OnBnClickedMonthlyReport);
    connect(m_reports->findChild<QPushButton*>(QStringLiteral("1482")), &QPushButton::clicked, this, &LogDlg::OnBnClickedAccessCheck);
    m_reports->hide(); // the reports are not offered in normal use

    auto* close = new QPushButton(QStringLiteral("닫기"), this);
    name(close, 1);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(senv::Text(4, 36), this), 0, 0);
    top->addWidget(m_dateFrom, 0, 1);
    top->addWidget(new QLabel(QStringLiteral("~"), this), 0, 2);
    top->addWidget(m_dateTo, 0, 3);
    auto* countLabel = new QLabel(senv::Text(23, 88), this);
    name(countLabel, 1486);
    top->addWidget(countLabel, 1, 0);
    top->addWidget(m_count, 1, 1);
    top->addWidget(filter, 0, 4, 2, 1);
    top->addWidget(search, 0, 5);
    top->addWidget(excel, 1, 5);
    auto* v = new QVBoxLayout(this);
    v->addLayout(top);
    v->addWidget(m_list, 1);
    v->addWidget(m_reports);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(close);
    v->addLayout(bottom);
    resize(780, 520);
}

LogDlg::~LogDlg()
{
    // The check reads through this dialog (its connection pointer): it ends before the dialog goes. It runs a few
    // queries and has no point to stop at; its result is dropped once the dialog is gone.
    m_reportJob.Cancel();
    m_reportJob.Wait(-1);
}

// Turns the two dates into full-day bounds: 5 March 2024 in both pickers gives "20240305000000"
// and "20240305235959". The fixed width with leading zeros makes the texts sort in time order. It
// reads widgets, so it belongs on the interface thread.
LogDlg::Period LogDlg::GetPeriod() const
{
    const QDate a = m_dateFrom->date();
    const QDate b = m_dateTo->date();
    return {QString::asprintf("%04d%02d%02d000000", a.year(), a.month(), a.day()),
            QString::asprintf("%04d%02d%02d235959", b.year(), b.month(), b.day())};
}

void LogDlg::OnBnClickedSearch()
{
    // Cleared before the query, so a failed search leaves an empty list and not the rows of the
    // search before.
    m_list->clear();
    const Period p = GetPeriod();
    LOG_FILTER filter = InPeriod(p.from, p.to, {});
    const bool account = m_account->isChecked();
    const bool privacy = m_privacy->isChecked();
    // Only a single ticked box narrows the types. Both ticked and none ticked lead to the same
    // filter with an empty type list.
    if (account && !privacy)
        filter.actionTypes = kAccountTypes;
    else if (privacy && !account)
        filter.actionTypes = kPrivacyTypes;
    filter.order = LOG_FILTER::NewestFirst;
    // Text that is not a number becomes 0, which the loop below turns into one row.
    const int count = m_count->text().trimmed().toInt();
    QString error;
    const std::vector<LOG_ROW> rows = QueryRows(m_pDB, filter, &error);
    if (!error.isEmpty()) {
        ShowQueryFailure(error);
        return;
    }
    int index = 0;
    for (const LOG_ROW& r : rows) {
        // The limit is applied while filling the list, after the rows have been read. With 30 the
        // rows 0 to 29 are added; with 0 or a negative number row 0 still passes, because the test
        // starts at index 1.
        if (index > 0 && index >= count)
            break; // the first row is always shown
        AddLogRow(index++, r.user_id, r.date, r.ip, r.contents);
    }
}

// Puts one row into the list at the given place. The stamp is cut by position, so "20240305093000"
// is shown as "2024.03.05.093000"; a short stamp leaves the later parts empty instead of failing.
void LogDlg::AddLogRow(int index, const QString& userId, const QString& date, const QString& ip, const QString& contents)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, userId);
    item->setText(1, QStringLiteral("%1.%2.%3.%4").arg(date.mid(0, 4), date.mid(4, 2), date.mid(6, 2), date.mid(8, 6)));
    item->setText(2, ip);
    item->setText(3, contents);
    // The index is clamped to the present row count: a negative one inserts at the top and one
    // that is too large appends.
    m_list->insertTopLevelItem(qBound(0, index, m_list->topLevelItemCount()), item);
}

int LogDlg::RowCount() const
{
    return m_list->topLevelItemCount();
}

// A row that does not exist gives an empty text, so callers need no range check of their own.
QString LogDlg::RowText(int row, int column) const
{
    const QTreeWidgetItem* item = m_list->topLevelItem(row);
    return item ? item->text(column) : QString();
}

// Copies what the list shows at the moment, without asking the database again, so the workbook has
// the same row limit and date format as the screen.
void LogDlg::FillLogList(XlsxWorkbook& book) const
{
    const char* const headings[] = {"ID", "일시", "접속 IP", "내역"};
    const double widths[] = {12, 20, 16, 60};
    for (int c = 0; c < 4; ++c) {
        book.SetHeading(c + 1, 1, QString::fromUtf8(headings[c]));
        book.SetColumnWidth(c + 1, widths[c]);
    }
    // Workbook columns and rows count from 1 and row 1 holds the headings, so list row 0 goes to
    // workbook row 2.
    for (int i = 0; i < RowCount(); ++i)
        for (int c = 0; c < 4; ++c)
            book.SetCellValue(c + 1, i + 2, RowText(i, c));
}

void LogDlg::OnBnClickedExcelSave()
{
    if (RowCount() == 0)
        return;
    XlsxWorkbook book(QStringLiteral("Log"));
    FillLogList(book);
    SaveBook(book, QDir::homePath() + QStringLiteral("/리스트.xlsx"));
}

// Runs the save dialog and returns the chosen path. Virtual, so a subclass can supply a path
// without opening a window; an empty text is the agreed sign for "cancelled".
QString LogDlg::AskSavePath(const QString& proposed)
{
    QFileDialog dlg(this);
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("xlsx"));
    dlg.setNameFilter(QStringLiteral("xlsx 파일 (*.xlsx)"));
    dlg.selectFile(proposed);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return QString();
    return dlg.selectedFiles().first();
}

void LogDlg::ShowMessage(const QString& text)
{
    senv::ShowMessage(this, text);
}

void LogDlg::ShowQueryFailure(const QString& reason)
{
    ShowMessage(senv::LocalText("접속 기록을 읽지 못했습니다.\n", "The access log could not be read.\n") + reason);
}

// Common end of every export. Cancelling is not an error and ends without a message; a failed
// write is told with the path and the workbook's own reason.
void LogDlg::SaveBook(XlsxWorkbook& book, const QString& proposed)
{
    const QString path = AskSavePath(proposed);
    if (path.isEmpty())
        return;
    if (!book.SaveAs(path))
        ShowMessage(senv::LocalText("파일을 저장할 수 없습니다.\n", "The file could not be saved.\n") + path + QStringLiteral("\n")
                    + book.LastError());
}

// ---- checks ---------------------------------------------------------------------------------------------------

QString LogDlg::ResultText(int count)
{
    return count == 0 ? QStringLiteral("정상") : QStringLiteral("비정상(%1회)").arg(count);
}

QString LogDlg::ObjectIdOf(const QString& contents)
{
    // The last parenthesis is used, so parentheses earlier in the log text do not disturb the
    // result.
    const int open = contents.lastIndexOf(QLatin1Char('('));
    if (open < 0)
        return QString();
    // Skips the parenthesis and the 12 characters of "object_id : ", then drops the closing
    // parenthesis: "(object_id : A17)" gives "A17". The label is skipped by length and not
    // compared, so a change to the log text's wording must be matched here.
    QString id = contents.mid(open + 1 + 12);
    id.chop(1);
    return id;
}

// Counts log rows of one action type by hour or by weekend. Which of the two hour texts are given
// selects the test, so an empty text is a choice of mode and not the same as "0".
QString LogDlg::CheckLogHours(const Period& period, const QString& hourA, const QString& hourB, const QString& actionType,
                              bool asNumber, QString* error) const
{
    const auto rows = QueryRows(m_pDB, InPeriod(period.from, period.to, {actionType}), error);
    const bool hasA = !hourA.isEmpty(), hasB = !hourB.isEmpty();
    const int a = hourA.toInt(), b = hourB.toInt();
    int count = 0;
    for (const LOG_ROW& r : rows) {
        const QDate date = DatePart(r.date);
        if (!date.isValid())
            continue;
        const int hour = r.date.mid(8, 2).toInt();
        bool hit;
        // Hour A alone means before it, hour B alone means from it onward, both mean the range
        // with B left out, and neither means Saturday or Sunday. With A = 9 a login at 08:59
        // counts and one at 09:00 does not; with 4 and 6 the times from 04:00 to 05:59 count.
        if (hasA && !hasB)
            hit = hour < a;
        else if (hasB && !hasA)
            hit = hour >= b;
        else if (hasA && hasB)
            hit = hour >= a && hour < b;
        else
            hit = date.dayOfWeek() >= 6;
        if (hit)
            ++count;
    }
    return asNumber ? QString::number(count) : ResultText(count);
}

// Counts rows through CountLogRows instead of reading them. As a number, a count below the
// threshold is returned as "0" and not as itself: with a threshold of 100, 99 rows give "0" and
// 100 rows give "100". A threshold of 0 therefore returns the plain count.
QString LogDlg::CheckLogCount(const Period& period, int actionType, int threshold, bool asNumber, QString* error) const
{
    int count = 0;
    QString reason;
    if (Failed(error))
        return asNumber ? QStringLiteral("0") : ResultText(0);
    if (m_pDB)
        count = CountLogRows(*m_pDB, InPeriod(period.from, period.to, {QString::number(actionType)}), &reason);
    // A negative count is how the query reports failure. It is set back to 0 so that it cannot
    // reach a cell or a sum.
    if (!m_pDB || count < 0) {
        NoteFailure(error, reason);
        count = 0;
    }
    if (asNumber)
        return count >= threshold ? QString::number(count) : QStringLiteral("0");
    return count >= threshold ? QStringLiteral("비정상(%1회)").arg(count) : QStringLiteral("정상");
}

// Looks, one staff member at a time, for three logins from three different addresses on the same
// day within 60 minutes. It takes no period and sets none in its filter, so the dates chosen in
// the dialog have no effect on it.
QString LogDlg::CheckMultiIpLogins(bool asNumber, QString* error) const
{
    int findings = 0;
    QStringList staff;
    QString reason;
    if (!Failed(error) && (!m_pDB || !ReadStaffIds(*m_pDB, &staff, &reason)))
        NoteFailure(error, reason);
    struct Slot { QString date, ip; };
    for (const QString& id : staff) {
        // Tested at the head of each round, so a failed query for one member ends the whole check
        // before the next member is asked for.
        if (Failed(error))
            break;
        LOG_FILTER logins;
        logins.userId = id;
        logins.actionTypes = {QStringLiteral("1")};
        logins.order = LOG_FILTER::OldestFirst;
        const auto rows = QueryRows(m_pDB, logins, error);
        size_t next = 0;
        Slot A, B, C;
        bool shift = false;
        while (next < rows.size()) {
            const LOG_ROW& r = rows[next++];
            if (!shift) {
                A = {r.date, r.ip};
                if (next < rows.size()) {
                    B = {rows[next].date, rows[next].ip};
                    ++next;
                }
            } else {
                A = B;
                B = C;
            }
            if (A.ip == B.ip)
                continue;
            if (next >= rows.size())
                continue;
            C = {rows[next].date, rows[next].ip};
            ++next;
            // All three addresses must differ; A and B were already compared above.
            if (C.ip == A.ip || C.ip == B.ip)
                continue;
            if (C.date.left(8) != A.date.left(8)) {
                shift = true;
                continue;
            }
            // The day was compared just before, so minutes of the day can be subtracted. Logins at
            // 09:00, 09:20 and 09:50 from three addresses give 590 - 540 = 50 and make one
            // finding.
            if (MinutesOfDay(C.date) - MinutesOfDay(A.date) <= 60) {
                ++findings;
                shift = false;
            }
        }
    }
    return asNumber ? QString::number(findings) : ResultText(findings);
}

// Runs of deletions within 60 minutes of the run's first deletion; every deletion past the twentieth of a run is
// one finding. Time stamps are compared in full, so deletions on different days never share a run.
QString LogDlg::CheckDeleteBursts(QString* error) const
{
    // No user is set in the filter and none is compared below, so a run is made of the deletions
    // of all users together. The oldest-first order is needed because each stamp is measured from
    // the start of its run.
    LOG_FILTER deletions;
    deletions.actionTypes = {QStringLiteral("15")};
    deletions.order = LOG_FILTER::OldestFirst;
    const auto rows = QueryRows(m_pDB, deletions, error);
    int findings = 0;
    QDateTime runStart;
    int counter = 0;
    for (const LOG_ROW& r : rows) {
        const QDateTime t = StampTime(r.date);
        if (!t.isValid())
            continue;
        if (!runStart.isValid()) {
            runStart = t;
            counter = 0;
            continue;
        }
        // Whole minutes, cut off and not rounded: 3659 seconds give 60 and stay in the run, 3660
        // give 61 and start a new one.
        const qint64 minutes = runStart.secsTo(t) / 60;
        if (minutes >= 0 && minutes <= 60) {
            // The counter leaves out the deletion that started the run, so it reaches 19 at the
            // twentieth deletion and 20 at the twenty-first, which is the first finding. A run of
            // 25 deletions gives 5.
            if (++counter > 19)
                ++findings;
        } else {
            runStart = t;
            counter = 0;
        }
    }
    return ResultText(findings);
}

// ---- report templates -----------------------------------------------------------------------------------------

void LogDlg::BuildLedgerTemplate(XlsxWorkbook& book)
{
    // Title, subject line and column headings. The headings take row 5, and FillDownloadLedger
    // starts its rows right below, at row 6.
    book.SetHeading(1, 1, QStringLiteral("개인정보 다운로드 점검 대장"));
    book.SetCellValue(1, 3, QStringLiteral("점검 대상 : 영상 내보내기 기록"));
    const char* const headings[] = {"번호", "사용자 ID", "일시", "접속 IP", "영상 ID", "처리 내용", "건수"};
    const double widths[] = {8, 16, 18, 16, 40, 16, 8};
    for (int c = 0; c < 7; ++c) {
        book.SetHeading(c + 1, 5, QString::fromUtf8(headings[c]));
        book.SetColumnWidth(c + 1, widths[c]);
    }
}

// Fixed headings of the monthly report. FillMonthlyReport writes into the cells under or beside
// them by number, for example the account totals in row 8 under row 7, so a heading that moves
// must take its value cell with it.
void LogDlg::BuildMonthlyTemplate(XlsxWorkbook& book)
{
    auto h = [&book](int c, int r, const char* t) { book.SetHeading(c, r, QString::fromUtf8(t)); };
    h(1, 1, "월별 접속기록 점검 및 조치결과서");
    h(1, 6, "1. 계정 현황");
    h(1, 7, "전체 계정");
    h(4, 7, "관리자 계정");
    h(6, 7, "일반 계정");
    h(1, 10, "90일 이상 미사용 계정");
    h(5, 10, "180일 이상 미사용 계정");
    h(1, 13, "2. 계정 삭제");
    h(4, 13, "삭제된 계정");
    h(1, 17, "3. 접속기록 점검");
    h(6, 18, "결과");
    h(1, 19, "관리자 권한 변경");
    h(1, 20, "대량 다운로드");
    h(1, 21, "대량 조회 및 처리");
    h(1, 22, "여러 곳에서의 동시 접속");
    h(1, 33, "4. 영상 내보내기");
    h(2, 33, "내보내기");
    h(3, 33, "점검");
    h(4, 33, "조치");
    for (int c = 1; c <= 6; ++c)
        book.SetColumnWidth(c, 18);
}

// Fixed part of the access check: columns 1 to 3 of each line. Column 4, the result, is filled by
// WriteAccessCheckReport.
void LogDlg::BuildAccessCheckTemplate(XlsxWorkbook& book)
{
    auto h = [&book](int c, int r, const char* t) { book.SetHeading(c, r, QString::fromUtf8(t)); };
    auto t = [&book](int c, int r, const char* text) { book.SetCellValue(c, r, QString::fromUtf8(text)); };
    h(1, 1, "개인정보처리시스템 접속기록 점검");
    h(1, 12, "구분");
    h(2, 12, "점검 항목");
    h(3, 12, "기준");
    h(4, 12, "결과");
    // The row numbers are repeated in WriteAccessCheckReport, and the rule texts only describe the
    // limits passed there. A changed limit or row has to be changed in both places.
    const struct { int row; const char* group; const char* item; const char* rule; } lines[] = {
        {13, "접속 시간", "업무 시간 전 접속", "09시 이전"},
        {14, "접속 시간", "업무 시간 후 접속", "18시 이후"},
        {15, "접속 시간", "새벽 시간 접속", "04시~06시"},
        {16, "접속 시간", "휴일 접속", "토요일, 일요일"},
        {17, "접속 시간", "점심 시간 접속", "13시~14시"},
        {20, "권한", "관리자 권한 변경", "1회 이상"},
        {22, "조회", "대량 조회", "100회 이상"},
        {23, "다운로드", "영상 내보내기", "10회 이상"},
        {25, "조회", "과다 조회", "1000회 이상"},
        {26, "처리", "대량 처리", "100회 이상"},
        {27, "다운로드", "대량 다운로드", "100회 이상"},
        {28, "출력", "대량 출력", "100회 이상"},
        {30, "접속", "여러 곳에서의 동시 접속", "60분 이내 3곳"},
        {39, "다운로드", "대량 다운로드", "100회 이상"},
        {40, "삭제", "대량 삭제", "60분 이내 20회 초과"},
        {41, "삭제", "비업무 시간 삭제", "04시~06시, 휴일"},
    };
    for (const auto& l : lines) {
        t(1, l.row, l.group);
        t(2, l.row, l.item);
        t(3, l.row, l.rule);
    }
    book.SetColumnWidth(1, 14);
    book.SetColumnWidth(2, 28);
    book.SetColumnWidth(3, 22);
    book.SetColumnWidth(4, 16);
}

// ---- reports --------------------------------------------------------------------------------------------------

void LogDlg::FillDownloadLedger(XlsxWorkbook& book, QString* error) const
{
    BuildLedgerTemplate(book);
    LOG_FILTER exports;
    // Only the action type is set, so the ledger is not limited to the period chosen in the
    // dialog.
    exports.actionTypes = {QStringLiteral("7")};
    const auto rows = QueryRows(m_pDB, exports, error);
    int row = 6;
    int number = 1;
    for (const LOG_ROW& r : rows) {
        book.SetCellValue(1, row, QString::number(number++));
        book.SetCellValue(2, row, r.user_id);
        book.SetCellValue(3, row, r.date);
        book.SetCellValue(4, row, r.ip);
        book.SetCellValue(5, row, ObjectIdOf(r.contents));
        book.SetCellValue(6, row, QStringLiteral("영상 내보내기"));
        book.SetCellValue(7, row, QStringLiteral("1"));
        ++row;
    }
}

// Fills the monthly template. It is given the current time so that the idle days can be worked out
// for a fixed moment, and it calls GetPeriod, so it has to run on the interface thread. After a
// failure it still writes its cells, with zeros, and the caller must test *error before saving.
void LogDlg::FillMonthlyReport(XlsxWorkbook& book, const QDateTime& now, QString* error) const
{
    BuildMonthlyTemplate(book);
    int s = 0, b = 0, n = 0, unused90 = 0, unused180 = 0, deleted = 0;
    if (!m_pDB)
        NoteFailure(error, QString());
    if (m_pDB) {
        std::vector<STAFF_ACTIVITY> staff;
        QString reason;
        if (!ReadStaffActivity(*m_pDB, &staff, &reason))
            NoteFailure(error, reason);
        for (const STAFF_ACTIVITY& member : staff) {
            const QString& authority = member.staff_authority;
            // Each member counts once, by the first letter that matches in the order S, B, N: an
            // authority holding both S and B counts as S. A member with none of the three is
            // missing from the total as well.
            if (authority.contains(QLatin1Char('S')))
                ++s;
            else if (authority.contains(QLatin1Char('B')))
                ++b;
            else if (authority.contains(QLatin1Char('N')))
                ++n;
            // A member without a readable login date stays in the account totals but is left out
            // of the idle counts.
            const QDate login = DatePart(member.staff_login_date);
            if (!login.isValid())
                continue;
            // Full days from midnight of the login day: a login on 1 January 2024 seen on 1 April
            // 2024 at 10:00 gives 91.
            const qint64 days = QDateTime(login, QTime(0, 0)).secsTo(now) / 86400;
            if (days >= 90 && days <= 180)
                ++unused90;
            if (days >= 180)
                ++unused180;
        }
        deleted = CountDeletedStaff(*m_pDB, &reason);
        if (deleted < 0) {
            NoteFailure(error, reason);
            deleted = 0;
        }
    }
    book.SetCellValue(1, 8, Count(s + b + n));
    book.SetCellValue(4, 8, Count(s));
    book.SetCellValue(6, 8, Count(b + n));
    book.SetCellValue(1, 11, Count(unused90));
    book.SetCellValue(5, 11, Count(unused180));
    book.SetCellValue(4, 14, Count(deleted));

    const Period p = GetPeriod();
    // The threshold works on each type separately, before the sums below. With 60 rows of type 7
    // against 100 and 1200 rows of type 11 against 1000, cell (6, 20) shows 0 + 1200 = 1200.
    auto num = [&](int type, int threshold) { return CheckLogCount(p, type, threshold, true, error).toInt(); };
    book.SetCellValue(6, 19, CheckLogCount(p, 21, 1, true, error) + QStringLiteral("건"));
    book.SetCellValue(6, 20, QStringLiteral("%1건").arg(num(7, 100) + num(11, 1000)));
    book.SetCellValue(6, 21, QStringLiteral("%1건").arg(num(9, 100) + num(11, 1000) + num(7, 100) + num(10, 100)));
    book.SetCellValue(6, 22, CheckMultiIpLogins(true, error) + QStringLiteral("건"));
    // Threshold 0, so even a small number of exports is written as it is.
    const QString exports = CheckLogCount(p, 7, 0, true, error) + QStringLiteral("건");
    for (int c = 2; c <= 4; ++c)
        book.SetCellValue(c, 34, exports);
}

// Reads the period from the date pickers, so this form is for the interface thread; a worker uses
// the one that is given a period.
void LogDlg::WriteAccessCheckReport(XlsxWorkbook& book, QString* error) const
{
    WriteAccessCheckReport(book, GetPeriod(), error);
}

void LogDlg::WriteAccessCheckReport(XlsxWorkbook& book, const Period& p, QString* error) const
{
    // The template comes first, then column 4 row by row. Every check gets the same error text, so
    // after the first failure the rest ask nothing and fill in results for a count of 0, which
    // must not be saved.
    BuildAccessCheckTemplate(book);
    const QString login = QStringLiteral("1");
    // Rows 13 to 17 use the modes of CheckLogHours in turn: before 9, from 18, 4 to 6, weekend,
    // and 13 to 14.
    book.SetCellValue(4, 13, CheckLogHours(p, QStringLiteral("9"), QString(), login, false, error));
    book.SetCellValue(4, 14, CheckLogHours(p, QString(), QStringLiteral("18"), login, false, error));
    book.SetCellValue(4, 15, CheckLogHours(p, QStringLiteral("4"), QStringLiteral("6"), login, false, error));
    book.SetCellValue(4, 16, CheckLogHours(p, QString(), QString(), login, false, error));
    book.SetCellValue(4, 17, CheckLogHours(p, QStringLiteral("13"), QStringLiteral("14"), login, false, error));
    book.SetCellValue(4, 20, CheckLogCount(p, 21, 1, false, error));
    book.SetCellValue(4, 22, CheckLogCount(p, 11, 100, false, error));
    book.SetCellValue(4, 23, CheckLogCount(p, 7, 10, false, error));
    book.SetCellValue(4, 25, CheckLogCount(p, 11, 1000, false, error));
    book.SetCellValue(4, 26, CheckLogCount(p, 10, 100, false, error));
    book.SetCellValue(4, 27, CheckLogCount(p, 7, 100, false, error));
    book.SetCellValue(4, 28, CheckLogCount(p, 9, 100, false, error));
    book.SetCellValue(4, 30, CheckMultiIpLogins(false, error));
    book.SetCellValue(4, 39, CheckLogCount(p, 7, 100, false, error));
    book.SetCellValue(4, 40, CheckDeleteBursts(error));
    const QString del = QStringLiteral("15");
    // Taken as numbers, since the texts of ResultText could not be added; the sum is turned into
    // text once.
    const int night = CheckLogHours(p, QStringLiteral("4"), QStringLiteral("6"), del, true, error).toInt();
    const int weekend = CheckLogHours(p, QString(), QString(), del, true, error).toInt();
    book.SetCellValue(4, 41, ResultText(night + weekend));
}

// Builds the ledger at once on the interface thread. A workbook whose query failed is dropped, and
// the user sees the reason instead of a save dialog.
void LogDlg::OnBnClickedDownloadLedger()
{
    XlsxWorkbook book(QStringLiteral("대장"));
    QString error;
    FillDownloadLedger(book, &error);
    if (!error.isEmpty()) {
        ShowQueryFailure(error);
        return;
    }
    SaveBook(book, tz::ToNativePath(QStringLiteral("C:\\개인정보 다운로드 점검 대장.xlsx")));
}

void LogDlg::OnBnClickedMonthlyReport()
{
    XlsxWorkbook book(QStringLiteral("결과서"));
    QString error;
    FillMonthlyReport(book, QDateTime::currentDateTime(), &error);
    if (!error.isEmpty()) {
        ShowQueryFailure(error);
        return;
    }
    SaveBook(book, tz::ToNativePath(QStringLiteral("C:\\월별 접속기록 점검 및 조치결과서.xlsx")));
}

void LogDlg::OnBnClickedAccessCheck()
{
    // Test and set in one atomic step, so a second click while a report is under way gets the
    // message and starts nothing.
    if (m_bReportRunning.exchange(true)) {
        ShowMessage(QStringLiteral("이미 저장 중입니다."));
        return;
    }
    // The checks run on a job; the save dialog comes back to the interface thread. The period is read here,
    // since widgets belong to the interface thread and the user may change the dates while the job runs.
    const Period period = GetPeriod();
    // Shared by the worker and the completion handler, so the workbook lives until the last of
    // them is done with it, after this method has long returned.
    auto book = std::make_shared<XlsxWorkbook>(QStringLiteral("점검"));
    m_reportJob = tz::JobRunner::Instance().Start(QStringLiteral("access check report"),
        [this, period, book](tz::JobContext&) {
            QString error;
            WriteAccessCheckReport(*book, period, &error);
            // The error text is the job's whole result; empty means the workbook is complete and
            // may be saved.
            return QVariant(error);
        },
        this,
        [this, book](const QVariant& result) {
            const QString error = result.toString();
            if (error.isEmpty())
                SaveBook(*book, tz::ToNativePath(QStringLiteral("C:\\개인정보처리시스템 접속기록.xlsx")));
            else
                ShowQueryFailure(error);
            // Cleared only after the save dialog or the message has been closed, so no second
            // check can start while the user is still choosing a file.
            m_bReportRunning = false;
        });
    // Without a job the handler that clears the flag would not run, and every later click would be
    // refused.
    if (!m_reportJob.IsValid())
        m_bReportRunning = false;  // not started: nothing will come back
}

// Returns once the completion handler has cleared the flag, which includes saving. That handler
// may open the save dialog from inside processEvents, and the wait then lasts until the user
// closes it. With no check running it returns at once.
void LogDlg::WaitForAccessCheck()
{
    // The result comes back through the event loop, so it runs while waiting.
    while (m_bReportRunning.load()) {
        // A short wait on the job keeps the loop from spinning, and the event processing after it
        // lets the result be delivered. Waiting for the job alone would not clear the flag.
        m_reportJob.Wait(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}
