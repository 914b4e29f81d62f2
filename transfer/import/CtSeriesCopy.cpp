/*
 * Copies the slices of one CT study from a folder into a destination folder, writing the patient's
 * ID and, where needed, new UIDs into each copy. Copies are named by an import stamp and a running
 * number, and that naming ties the functions together: the copy gives the numbers without gaps,
 * the later UID renewal finds the files again by counting, and the clean-up deletes by the start
 * of the name. Both the copy and the renewal form their UIDs through the same helper class, so the
 * scheme is kept in one place.
 */
#include "CtSeriesCopy.h"

#include "DicomPatch.h"
#include "DicomUid.h"
#include "FormatAnsi.h"
#include "ImageKit.h"
#include "ImportUids.h"
#include "JobRunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <optional>
#include <vector>

namespace {

using DicomPatch::ElementText;

constexpr quint16 kPatientGroup = 0x0010;
// Longest Patient ID a LO element holds.
constexpr int kMaxPatientId = 64;

// Hidden and system files are listed as well, and the count and the copy share this filter so that
// they look at the same entries.
QDir::Filters FileFilter() { return QDir::Files | QDir::Hidden | QDir::System; }

// The walk copies names ending in exactly "dcm" or "DCM"; the count takes any case.
bool EndsDcmAnyCase(const QString& name) { return name.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive); }
bool EndsDcmCopied(const QString& name)
{
    if (!EndsDcmAnyCase(name))
        return false;
    // "a.dcm" and "a.DCM" pass; "a.Dcm" is counted by CountDicomEntries but not copied.
    const QString ext = name.right(3);
    return ext == QLatin1String("dcm") || ext == QLatin1String("DCM");
}

struct SliceHeader {
    QString studyUid, seriesNumber, sopUid;
};

// The values come back in the order in which the tags are listed, so the indexes below must follow
// that list. On failure the header is left untouched.
bool ReadSliceHeader(const QString& path, SliceHeader* h)
{
    std::vector<ElementText> v{{0x0020, 0x000D, {}}, {0x0020, 0x0011, {}}, {0x0008, 0x0018, {}}};
    if (!DicomPatch::ReadElementTexts(path, v).ok)
        return false;
    h->studyUid = v[0].value;
    h->seriesNumber = v[1].value;
    h->sopUid = v[2].value;
    return true;
}

// New UIDs of a series: one study, one series per Series Number. The series UID is kept, not formed again per
// slice: where the child form would be too long, ChildUid hands out a fresh UID at every call.
class RenewedUids {
public:
    explicit RenewedUids(QString study) : m_study(std::move(study)) {}
    // The three UIDs of slice n.
    void Add(std::vector<ElementText>* values, const QString& seriesNumber, int n)
    {
        // Series are told apart by the number read from the text, so two texts that DicomNumberOf
        // reads alike share one series UID.
        const QString key = QString::number(DicomNumberOf(seriesNumber));
        auto it = m_series.find(key);
        if (it == m_series.end())
            it = m_series.insert(key, ChildUid(m_study, seriesNumber));
        values->push_back({0x0020, 0x000D, m_study});
        values->push_back({0x0020, 0x000E, *it});
        // Slices count from 0 in file names but from 1 in UIDs: slice 0 gets the child "1" of its
        // series.
        values->push_back({0x0008, 0x0018, ChildUid(*it, QString::number(n + 1))});
    }

private:
    QString m_study;
    QHash<QString, QString> m_series;
};

// With n = 7 and "dcm" the name is the stamp followed by "_0007.dcm". Four digits are the least,
// so 12345 is written in full. RenewCtSeriesUids relies on getting the same name for the same n.
QString SliceName(const QString& stamp, int n, const QString& ext)
{
    return stamp + QString::asprintf("_%04d.", n) + ext;
}

} // namespace

// Reads the patient, study, SOP instance and modality from the chosen files. Face scans are
// skipped without counting as failures, and true means that at least one file could be read.
bool ReadCtReference(const QStringList& chosen, CT_SERIES_REFERENCE* ref, QStringList* failed)
{
    bool any = false;
    for (const QString& path : chosen) {
        const QFileInfo fi(path);
        if (fi.suffix().contains(QLatin1String("trd"), Qt::CaseInsensitive))
            continue;
        std::vector<ElementText> v{{0x0010, 0x0020, {}}, {0x0010, 0x0010, {}}, {0x0020, 0x000D, {}},
                                   {0x0008, 0x0018, {}}, {0x0008, 0x0060, {}}};
        if (!DicomPatch::ReadElementTexts(path, v).ok) {
            if (failed)
                *failed << fi.fileName();
            continue;
        }
        any = true;
        // Each readable file overwrites the one before, so ref ends up describing the last of
        // them; it is left untouched if none could be read.
        if (ref)
            *ref = {path, v[0].value, v[1].value, v[2].value, v[3].value, v[4].value};
    }
    return any;
}

int CountDicomEntries(const QString& folder)
{
    // QDir takes an empty path as the current directory, whose files must not be counted.
    if (folder.isEmpty())
        return 0;
    int n = 0;
    for (const QString& name : QDir(folder).entryList(FileFilter(), QDir::Name))
        if (EndsDcmAnyCase(name))
            ++n;
    return n;
}

// Checks the whole request first and sets error if it is refused. After that, trouble with a
// single file only puts its name in unreadable or notSaved and the walk goes on. A cancel is
// noticed between files, and slices already written stay in the destination.
CT_COPY_RESULT CopyCtSeries(const CT_COPY_REQUEST& request, const std::function<void(int examined)>& progress,
                            const tz::CancelToken* token)
{
    CT_COPY_RESULT result;
    // The ID goes into the files as local 8-bit text: one that does not fit the buffer or the element is refused
    // before anything is made, never cut.
    char idText[256];
    if (request.patientId.trimmed().isEmpty()) {
        result.error = QStringLiteral("no Patient ID");
        return result;
    }
    // Both limits are needed: 64 counts characters, while the buffer counts bytes, and one
    // character may take several bytes.
    if (request.patientId.size() > kMaxPatientId ||
        !FormatAnsi256(idText, "%s", request.patientId.toLocal8Bit().constData())) {
        result.error = QStringLiteral("Patient ID too long (%1 characters, at most %2)")
                           .arg(request.patientId.size())
                           .arg(kMaxPatientId);
        return result;
    }
    const QString patientId = QString::fromLocal8Bit(idText);
    if (!IsImportStamp(request.stamp)) {
        result.error = QStringLiteral("not an import stamp: %1").arg(request.stamp);
        return result;
    }
    if (request.sourceFolder.isEmpty() || !QFileInfo(request.sourceFolder).isDir()) {
        result.error = QStringLiteral("source folder not found: %1").arg(request.sourceFolder);
        return result;
    }
    if (request.destFolder.isEmpty() || !QDir().mkpath(request.destFolder)) {
        result.error = QStringLiteral("cannot make the folder %1").arg(request.destFolder);
        return result;
    }
    const QDir dest(request.destFolder);
    const QDir source(request.sourceFolder);

    bool asked = false;
    std::optional<RenewedUids> renewed;
    // The names are listed once, before the first write, and their sorted order decides the slice
    // numbers.
    for (const QString& name : source.entryList(FileFilter(), QDir::Name)) {
        if (token && token->IsCancelled()) {
            result.cancelled = true;
            break;
        }
        if (!EndsDcmCopied(name))
            continue;
        const QString path = source.filePath(name);
        SliceHeader header;
        if (!ReadSliceHeader(path, &header)) {
            result.unreadable << name;
            continue;
        }
        // Counts every readable slice, also those of other studies that are not copied, so
        // examined can exceed written.
        ++result.examined;
        if (header.studyUid == request.studyUid) {
            // The question is put once, for the first slice of the wanted study, and its answer
            // holds for the whole series. Asking per slice could leave one copy with a mix of old
            // and new UIDs.
            if (!asked) {
                asked = true;
                if (request.alreadyStored && request.alreadyStored(header.sopUid)) {
                    result.renewedUids = true;
                    QString study = request.newStudyUid ? request.newStudyUid() : QString();
                    // A missing or malformed UID from the callback is replaced by one made from
                    // the stamp.
                    if (!tz::IsValidUid(study))
                        study = NewImportStudyUid(request.stamp);
                    renewed.emplace(study);
                }
            }
            std::vector<ElementText> values{{kPatientGroup, 0x0020, patientId}};
            if (request.otherPatient)
                values.push_back({kPatientGroup, 0x0010, request.patientName});
            if (renewed)
                renewed->Add(&values, header.seriesNumber, result.written);
            // Stored slices always end in ".dcm": the viewer opens "_NNNN.dcm" on a file system that minds case.
            const QString target = dest.filePath(SliceName(request.stamp, result.written, QStringLiteral("dcm")));
            // The number moves on only after a successful write. If the third slice fails, the
            // fourth takes "_0002", so the stored names have no gap.
            if (DicomPatch::RewriteElements(path, target, values).ok)
                ++result.written;
            else
                result.notSaved << name;
        }
        if (progress)
            progress(result.examined);
    }
    return result;
}

// Gives new UIDs to slices already copied, rewriting each file in place. It expects the numbers 0
// to count - 1 under the stamp, as CopyCtSeries leaves them. A slice that fails is noted and the
// rest are still done, so false can mean that only some files were changed.
bool RenewCtSeriesUids(const QString& folder, const QString& stamp, int count, const QString& studyUid,
                       QStringList* failed)
{
    const QDir dir(folder);
    bool all = !folder.isEmpty() && IsImportStamp(stamp) && tz::IsValidUid(studyUid);
    if (!all)
        return false;
    RenewedUids renewed(studyUid);
    for (int n = 0; n < count; ++n) {
        const QString path = dir.filePath(SliceName(stamp, n, QStringLiteral("dcm")));
        SliceHeader header;
        std::vector<ElementText> values;
        bool ok = ReadSliceHeader(path, &header);
        if (ok) {
            renewed.Add(&values, header.seriesNumber, n);
            ok = DicomPatch::RewriteElements(path, path, values).ok;
        }
        if (!ok) {
            all = false;
            if (failed)
                *failed << QFileInfo(path).fileName();
        }
    }
    return all;
}

// Deletes the files whose first 17 characters equal the prefix, going down through subfolders, and
// then each folder that is left empty. A prefix of another length matches no longer name.
bool DeleteFilesByPrefix(const QString& folder, const QString& prefix)
{
    if (folder.isEmpty() || prefix.isEmpty())
        return false;
    QString path = folder;
    // Trailing slashes go so that the link test below looks at the folder's own entry; a lone "/"
    // is kept.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QFileInfo self(path);
    if (self.isSymLink() || !self.isDir())
        return false;
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        // Links are tested before folders because isDir follows a link, and the walk would
        // otherwise descend into a folder outside this tree.
        if (e.isSymLink()) {
            // The link itself, never what it points to.
            if (e.fileName().left(17) == prefix)
                QFile::remove(e.filePath());
        } else if (e.isDir()) {
            DeleteFilesByPrefix(e.filePath(), prefix);
        } else if (e.fileName().left(17) == prefix) {
            // Windows refuses to delete a read-only file, so the attributes are cleared first.
            ik::ClearFileAttributes(e.filePath());
            QFile::remove(e.filePath());
        }
    }
    // rmdir removes only an empty folder, so one that still holds other files stays and the result
    // is false.
    return QDir().rmdir(path);
}
