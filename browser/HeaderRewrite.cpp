/*
 * Puts new header texts into the stored files of a list of images and then brings the matching
 * database rows into line. RunHeaderRewrite builds one Rewriter and feeds it the records in order;
 * for each, RewriteOne finds the storage root, RewriteFiles patches the files and UpdateRow
 * follows only if all of them succeeded. Progress, messages and UID lists gather in the Rewriter's
 * m_result, which is handed back at the end. A share that cannot be connected or a cancel ends the
 * run, while other failures cost only the image concerned.
 */
#include "HeaderRewrite.h"

#include "CDBConnection.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

int HEADER_REWRITE_REQUEST::UnitsOf(const IMAGE_TABLE& record)
{
    return StoreJobUnitsOf(record);
}

int HEADER_REWRITE_REQUEST::Total() const
{
    return StoreJobTotal(records);
}

// An exam name goes out even when empty, which clears the element, whereas an empty patient field
// is omitted and the file keeps its old value.
std::vector<DicomPatch::ElementText> HEADER_REWRITE_REQUEST::Elements() const
{
    switch (kind) {
    case HeaderRewriteKind::ExamName:
        return {{0x0008, 0x1030, examName}};
    case HeaderRewriteKind::StudyDate:
        return {{0x0008, 0x0020, studyDate}, {0x0008, 0x0030, studyTime}};
    case HeaderRewriteKind::PatientData:
        break;
    }
    // Only what the patient record holds; a value that is no valid age or date is left out rather than written.
    std::vector<DicomPatch::ElementText> out;
    auto add = [&out](quint16 g, quint16 e, const QString& v) {
        if (!v.trimmed().isEmpty())
            out.push_back({g, e, v.trimmed()});
    };
    add(0x0010, 0x0020, patient.PatientID);
    add(0x0010, 0x0010, patient.PatientName);
    add(0x0010, 0x0040, patient.PatientSex);
    add(0x0010, 0x1010, DicomPatch::AgeString(patient.PatientAge));
    add(0x0010, 0x0030, DicomPatch::ValidDate(patient.PatientBirthDate));
    add(0x0008, 0x0090, patient.ReferringPhysicianName);
    return out;
}

namespace {

// Carries the state of one run. It keeps references to the request and both callbacks, so these
// must outlive it; the element list is built once in the constructor, and later changes to the
// request's texts would not reach the files.
class Rewriter {
public:
    Rewriter(CDBConnection* db, HEADER_REWRITE_REQUEST& request, const HeaderRewriteProgress& progress,
             const HeaderRewriteMessage& message)
        : m_db(db), m_req(request), m_progress(progress), m_message(message), m_elements(request.Elements())
    {
    }

    HEADER_REWRITE_RESULT m_result;
    bool m_shareFailed = false;

    void Tell(STORE_JOB_MESSAGE::Kind kind, const QString& detail, int storageIndex = -1)
    {
        m_result.Tell(m_message, kind, detail, storageIndex);
    }

    void Step(int done) { m_result.Step(m_progress, m_req.progressLabel, done); }

    // False when the run must end.
    bool RewriteOne(const IMAGE_TABLE& r)
    {
        using Kind = HEADER_REWRITE_MESSAGE::Kind;
        // The progress count this record must end on, however many files were stepped through.
        // With 10 done and a volume of 200 units it is 210, and an image whose storage is unknown
        // jumps straight there.
        const int end = m_result.done + HEADER_REWRITE_REQUEST::UnitsOf(r);
        QString root;
        int index = -1;
        bool whole = false;
        switch (m_req.store.RootOf(r.STORAGE_NUM, &root, &index)) {
        // Returns before the record enters any UID list: it counts neither as rewritten nor as
        // kept.
        case STORE_CONTEXT::Root::ShareFailed:
            Tell(Kind::ShareFailed, QString(), index);
            return false;
        case STORE_CONTEXT::Root::Unknown:
            Tell(Kind::ReadFailed, QStringLiteral("STORAGE_NUM %1: %2").arg(r.STORAGE_NUM, r.FILE_NAME));
            break;
        case STORE_CONTEXT::Root::Ok:
            whole = RewriteFiles(root, r);
            break;
        }
        if (m_result.done != end)
            Step(end);
        // The row keeps its old values even if some of the files already took the new ones.
        // Patient data has no row to keep, hence no RowKept message for it.
        if (!whole) {
            m_result.keptUids << r.SOPINSTANCE_UID;
            if (m_req.kind != HeaderRewriteKind::PatientData)
                Tell(Kind::RowKept, tz::ToWindowsPath(r.FILE_PATH) + r.FILE_NAME);
            return true;
        }
        // Recorded before the row is tried, so a UID here but not in updatedUids marks an image
        // whose files are new and whose row update failed.
        m_result.rewrittenUids << r.SOPINSTANCE_UID;
        UpdateRow(r);
        return true;
    }

private:
    // True when every file of the image took the new values. A failed file is told once per image; the others are
    // still tried.
    bool RewriteFiles(const QString& root, const IMAGE_TABLE& r)
    {
        using Kind = HEADER_REWRITE_MESSAGE::Kind;
        IMAGE_FILES files;
        QString why;
        if (!ResolveImageFiles(root, r, &files, &why)) {
            Tell(Kind::ReadFailed, why);
            return false;
        }
        // Starts true, so an image with nothing to rewrite, such as a face without its DICOM file,
        // counts as whole and its row is still updated.
        bool all = true;
        bool told = false;
        for (const IMAGE_FILE& f : files.files) {
            if (f.role != FileRole::Dicom && f.role != FileRole::Slice)
                continue;
            // A face is its scan; a DICOM file under its bare name is there only sometimes.
            if (files.kind == ImageKind::Face && !StoredFileExists(f.path))
                continue;
            // Preset to true, so a failure is told as a read failure unless the rewrite reports
            // that it got as far as writing.
            bool readFailed = true;
            const DicomPatch::Result w = RewriteFile(f.path, &readFailed);
            if (!w.ok) {
                all = false;
                if (!told)
                    Tell(readFailed ? Kind::ReadFailed : Kind::WriteFailed, w.error);
                told = true;
            }
            Step(m_result.done + 1);
        }
        return all;
    }

    // Patches one stored file, in place unless the store's file type is 1. The caller picks the
    // message kind by readFailed, so the exits before RewriteElements must leave it true.
    DicomPatch::Result RewriteFile(const QString& stored, bool* readFailed)
    {
        if (m_req.store.fileType != 1)
            return DicomPatch::RewriteElements(stored, stored, m_elements, readFailed);
        // The work copy is read, the store is written; the copy never stays behind.
        *readFailed = true;
        const QString name = QFileInfo(stored).fileName();
        const QString tempDir = tz::ToNativePath(m_req.store.tempDown);
        if (tempDir.isEmpty() || !IsSafeComponent(name))
            return {false, QStringLiteral("no work folder for %1").arg(stored)};
        QDir().mkpath(tempDir);
        const QString copy = QDir(tempDir).filePath(name);
        // QFile::copy refuses an existing target, so a leftover of the same name has to go first.
        if (StoredFileExists(copy))
            RemoveStoredFile(copy);
        if (!QFile::copy(stored, copy)) {
            // A copy that broke off may have left part of a file behind.
            RemoveStoredFile(copy);
            return {false, QStringLiteral("cannot copy %1 to %2").arg(stored, copy)};
        }
        const DicomPatch::Result w = DicomPatch::RewriteElements(copy, stored, m_elements, readFailed);
        // QFile::copy carries the permissions over, so a read-only stored file yields a read-only
        // copy; its attributes are cleared before it is removed.
        ClearStoredFileAttributes(copy);
        RemoveStoredFile(copy);
        return w;
    }

    void UpdateRow(const IMAGE_TABLE& r)
    {
        using Kind = HEADER_REWRITE_MESSAGE::Kind;
        if (m_req.kind == HeaderRewriteKind::PatientData)
            return;
        QString error;
        bool ok = false;
        // A null database is reported like a failed statement. It sets its own error text, and the
        // message below asks the connection for one only when it exists.
        if (!m_db)
            error = QStringLiteral("no database");
        else if (m_req.kind == HeaderRewriteKind::ExamName)
            ok = WriteImageColumn(*m_db, ImageColumn::ExamName, r.SOPINSTANCE_UID, m_req.examName, &error);
        else
            ok = SetImageStudyDateTime(*m_db, r.SOPINSTANCE_UID, m_req.studyDate, m_req.studyTime, &error);
        if (ok)
            m_result.updatedUids << r.SOPINSTANCE_UID;
        else
            Tell(Kind::StatementFailed, error.isEmpty() && m_db ? m_db->GetDBErrorText() : error);
    }

    CDBConnection* m_db;
    HEADER_REWRITE_REQUEST& m_req;
    const HeaderRewriteProgress& m_progress;
    const HeaderRewriteMessage& m_message;
    const std::vector<DicomPatch::ElementText> m_elements;
};

} // namespace

// The total must be set before the first Step, which announces 0 of it before any file is touched.
// An empty request returns at once, with no progress call and reachedEnd true.
HEADER_REWRITE_RESULT RunHeaderRewrite(CDBConnection* db, HEADER_REWRITE_REQUEST& request,
                                       const HeaderRewriteProgress& progress, const HeaderRewriteMessage& message,
                                       const tz::CancelToken* cancel)
{
    Rewriter rewriter(db, request, progress, message);
    HEADER_REWRITE_RESULT& result = rewriter.m_result;
    result.total = request.Total();
    if (request.records.empty()) {
        result.reachedEnd = true;
        // The result is a reference into the Rewriter, so a plain return would copy all its lists.
        return std::move(result);
    }
    rewriter.Step(0);
    bool ended = true;
    for (const IMAGE_TABLE& r : request.records) {
        // A cancel is looked at only between images, so it cannot separate an image's files from
        // its row.
        if ((cancel && cancel->IsCancelled()) || !rewriter.RewriteOne(r)) {
            ended = false;
            break;
        }
    }
    result.reachedEnd = ended;
    return std::move(result);
}
