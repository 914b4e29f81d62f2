// Exam-name, study-date and patient-data rewrites of the image list's images.
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "CChangeStudyDateDlg.h"
#include "CDBConnection.h"
#include "CMsgDlg.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "HeaderRewrite.h"
#include "ImageInfo.h"
#include "MessageBox.h"

#include <QDateTime>

namespace {

constexpr int kExamNameColumn = 2;
constexpr int kStudyDateColumn = 3;

// A missing configuration counts as refused. The test sits in the two OnEdit handlers, while
// ChangeStudyDate and ChangeExamName do not repeat it, so another way into those two has to do its
// own check.
bool Refused(const CONFIG_INFO* cfg)
{
    return !cfg || cfg->m_nAuthority == 0 || cfg->m_nAuthority == 2;
}

// The record's study date and time as a local date-time; invalid when they form none.
QDateTime StoredDateTime(const IMAGE_TABLE& r)
{
    const QString d = r.STUDY_DATE.trimmed(), t = r.STUDY_TIME.trimmed();
    // The length test ensures that the fixed cuts below take full fields. "20240315" with "093005"
    // gives 2024-03-15 09:30:05, and characters after the sixth of the time are ignored. A month
    // or day that is no number becomes 0, which isValid rejects.
    if (d.size() < 8 || t.size() < 6)
        return {};
    const QDate date(d.left(4).toInt(), d.mid(4, 2).toInt(), d.mid(6, 2).toInt());
    const QTime time(t.left(2).toInt(), t.mid(2, 2).toInt(), t.mid(4, 2).toInt());
    if (!date.isValid() || !time.isValid() || date.year() < 1900)
        return {};
    return QDateTime(date, time);
}

} // namespace

void CListCtrlImg::OnEditStudyDate()
{
    if (Refused(m_pConfig)) {
        ::MessageBox(this, GetMultiString(20, 25), GetMultiString(20, 24));
        return;
    }
    ChangeStudyDate();
}

void CListCtrlImg::OnEditExamName()
{
    if (Refused(m_pConfig)) {
        ::AfxMessageBox(GetMultiString(20, 25));
        return;
    }
    ChangeExamName();
}

// Shared by the three rewrites: it fills in the store settings, starts the job and returns whether
// the job handle is valid. m_pConfig is dereferenced without a test, so callers must have checked
// it. The records in the request are copies, and the listed rows change in the callback given as
// after.
bool CListCtrlImg::StartHeaderRewrite(std::shared_ptr<HEADER_REWRITE_REQUEST> request, bool popup,
                                      std::function<void(const HEADER_REWRITE_RESULT&)> after)
{
    request->store = STORE_CONTEXT::FromConfig(*m_pConfig);
    CDBConnection* db = m_pDB;
    // Both lambdas hold the same result object: the job body writes it and the finishing part
    // reads it. The job body captures no list pointer, just the database pointer, the request and
    // the result, so it does not touch rows or widgets.
    auto result = std::make_shared<HEADER_REWRITE_RESULT>();
    m_rewriteJob = StartStoreJob(
        QStringLiteral("header-rewrite"), request->store, request->progressLabel, request->Total(), popup,
        [db, request, result](const StoreJobProgress& progress, const StoreJobMessageSink& message,
                              const tz::CancelToken& token) {
            *result = RunHeaderRewrite(db, *request, progress, message, &token);
        },
        [this, request, result, after] {
            // The connected flags were updated on the request's own store context during the job,
            // so they are carried back here. The configuration pointer is read again because time
            // has passed since the start.
            if (m_pConfig)
                request->store.CopyConnectedFlagsTo(*m_pConfig);
            if (after)
                after(*result);
            viewport()->update();
        });
    return m_rewriteJob.IsValid();
}

// Common gate of the exam-name and study-date changes. No selected row or no configuration ends
// quietly, and a running rewrite is reported to the user. A true result also assures the callers
// that rows.back() exists and that StartHeaderRewrite may use m_pConfig.
bool CListCtrlImg::RewriteMayStart(const std::vector<int>& rows)
{
    if (rows.empty() || !m_pConfig)
        return false;
    if (IsRewriting()) {
        ::MessageBox(this, GetMultiString(20, 106), GetMultiString(20, 3));
        return false;
    }
    return true;
}

void CListCtrlImg::ChangeExamName()
{
    const std::vector<int> rows = SelectedRows();
    if (!RewriteMayStart(rows))
        return;
    const QString caption = GetMultiString(19, 59);
    // The last selected row supplies the starting text, and AskMemo works on the same string, so
    // name holds the entered text afterwards and goes to every image in the request.
    QString name = topLevelItem(rows.back())->text(kExamNameColumn);
    if (!AskMemo(caption, &name))
        return;

    auto request = std::make_shared<HEADER_REWRITE_REQUEST>();
    request->kind = HeaderRewriteKind::ExamName;
    request->examName = name;
    request->progressLabel = GetMultiString(19, 29);
    // The dialog was modal, yet the rows are taken again: only the images still selected are changed.
    request->records = RecordCopies(SelectedRows());
    if (request->records.empty())
        return;
    // name is captured by value because the callback runs after this method has returned. Rows are
    // updated from updatedUids even when the run stopped early, so images already rewritten show
    // their new name; the closing notice needs reachedEnd.
    StartHeaderRewrite(request, true, [this, name](const HEADER_REWRITE_RESULT& result) {
        // The list may have been refilled or sorted meanwhile: records are found again by their image.
        for (const QString& uid : result.updatedUids) {
            const int row = FindRowByUid(uid);
            if (IMAGE_TABLE* r = Record(row)) {
                r->EXAMNAME = name;
                if (QTreeWidgetItem* item = topLevelItem(row))
                    item->setText(kExamNameColumn, name);
            }
        }
        if (result.reachedEnd)
            CMsgDlg::ShowSelfClosing(this, GetMultiString(19, 30), GetMultiString(19, 31));
    });
}

void CListCtrlImg::ChangeStudyDate()
{
    const std::vector<int> rows = SelectedRows();
    if (!RewriteMayStart(rows))
        return;
    // A stored date-time that forms no date starts the dialog at now.
    QDateTime initial = Record(rows.back()) ? StoredDateTime(*Record(rows.back())) : QDateTime();
    // Now is cut to whole seconds, for example 14:05:09.730 to 14:05:09. With milliseconds left
    // in, the comparison with the chosen time below could report a change where the user made
    // none.
    if (!initial.isValid()) {
        const QDateTime now = QDateTime::currentDateTime();
        initial = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    }
    const QString caption = GetMultiString(19, 59);
    QDateTime chosen;
    // A dialog function that has been set takes the place of the real dialog. Returning false
    // cancels, as closing the dialog without accepting does.
    if (m_fnRunStudyDateDialog) {
        if (!m_fnRunStudyDateDialog(this, caption, initial, &chosen))
            return;
    } else {
        CChangeStudyDateDlg dlg(this);
        dlg.SetTitle(caption);
        dlg.SetInitial(initial);
        if (dlg.exec() != QDialog::Accepted)
            return;
        chosen = dlg.Chosen();
    }
    if (!chosen.isValid() || chosen == initial)
        return;

    auto request = std::make_shared<HEADER_REWRITE_REQUEST>();
    request->kind = HeaderRewriteKind::StudyDate;
    // The same compact form that StoredDateTime reads: 2024-03-15 09:30:05 becomes "20240315" and
    // "093005". The callback stores these two strings in the record, while the cell gets the
    // separately formatted text.
    request->studyDate = chosen.toString(QStringLiteral("yyyyMMdd"));
    request->studyTime = chosen.toString(QStringLiteral("HHmmss"));
    request->progressLabel = GetMultiString(18, 89);
    request->records = RecordCopies(SelectedRows());
    if (request->records.empty())
        return;
    const QString date = request->studyDate, time = request->studyTime;
    const QString cell = chosen.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    StartHeaderRewrite(request, true, [this, date, time, cell](const HEADER_REWRITE_RESULT& result) {
        for (const QString& uid : result.updatedUids) {
            const int row = FindRowByUid(uid);
            if (IMAGE_TABLE* r = Record(row)) {
                r->STUDY_DATE = date;
                r->STUDY_TIME = time;
                if (QTreeWidgetItem* item = topLevelItem(row))
                    item->setText(kStudyDateColumn, cell);
            }
        }
        if (result.reachedEnd)
            CMsgDlg::ShowSelfClosing(this, GetMultiString(19, 30), GetMultiString(18, 90));
    });
}

// False means that another rewrite is running, and done is then not called. In the other cases the
// result is true and done is called: at once when there is nothing to write, after the job, or
// directly when the job could not be started.
bool CListCtrlImg::RewritePatientInfo(const IMAGE_INFO& patient, std::function<void()> done)
{
    if (IsRewriting())
        return false;
    auto request = std::make_shared<HEADER_REWRITE_REQUEST>();
    request->kind = HeaderRewriteKind::PatientData;
    request->patient = patient;
    request->progressLabel = GetMultiString(19, 32);
    request->records = RecordCopies();
    if (request->Total() == 0 || !m_pConfig || request->Elements().empty()) {
        if (done)
            done();
        return true;
    }
    // An empty chart number leaves the records' PATIENT_ID as it is; otherwise the trimmed one
    // goes into all the list's records once the job has finished, whatever its result says.
    const QString id = patient.PatientID.trimmed();
    if (!StartHeaderRewrite(request, false, [this, id, done](const HEADER_REWRITE_RESULT&) {
            // The chart number may have changed; the rows are the caller's.
            if (!id.isEmpty())
                for (const auto& r : Records())
                    r->PATIENT_ID = id;
            if (done)
                done();
        })) {
        if (done)
            done();
    }
    return true;
}
