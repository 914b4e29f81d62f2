/*
 * Carries out an export row by row and collects what was written and what failed. RunExport makes
 * one Exporter per call; its Run loop hands each row to ExportRow, which finds the stored path and
 * picks the face, copy, picture or CT branch by type name. Most failures are recorded and the run
 * goes on, while a false passed back up to Run ends it. The branches share one image object, the
 * result and the set of CT folders already used, so rows have to be handled one after another.
 * Message texts are made separately, from the recorded messages.
 */
#include "ExportRun.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "DicomPatch.h"
#include "DicomUid.h"
#include "ExportNaming.h"
#include "FaceThumbnail.h"
#include "IkDicom.h"
#include "IkMultiFrame.h"
#include "ImageFiles.h"
#include "ImageStore.h"
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

const quint32 kTagCharset = ik::MakeTag(0x0008, 0x0005);
const quint32 kTagPatientName = ik::MakeTag(0x0010, 0x0010);
const quint32 kTagSopInstance = ik::MakeTag(0x0008, 0x0018);

// Any value other than the three raster formats counts as DICOM here.
QString ExtensionOf(int format)
{
    switch (format) {
    case kExportBmp: return QStringLiteral("bmp");
    case kExportJpeg: return QStringLiteral("jpg");
    case kExportTiff: return QStringLiteral("tif");
    default: return QStringLiteral("dcm");
    }
}

// The stored path of a series is only a stem: slice 7 of "X" is "X_0007.dcm". Numbering starts at
// 0.
QString SliceSource(const QString& base, int i)
{
    return base + QStringLiteral("_%1.dcm").arg(i, 4, 10, QLatin1Char('0'));
}

// Serves a single run. The request and the callbacks are held by reference and must outlive the
// object.
class Exporter {
public:
    Exporter(EXPORT_REQUEST& rq, const EXPORT_CALLBACKS& cb) : m_rq(rq), m_cb(cb) {}

    EXPORT_RESULT Run()
    {
        m_ext = ExtensionOf(m_rq.format);
        // Hiding applies to DICOM alone. The branches below read m_hide and not the request's
        // flag, so a raster export with hide set still gets its normal names.
        m_hide = m_rq.format == kExportDicom && m_rq.hide;
        QDir().mkpath(m_rq.targetFolder);
        int done = 0;
        // A row that ends the run leaves the loop before rowDone, so it is not counted as done.
        // Each callback may be left empty and is tested before its call.
        for (size_t i = 0; i < m_rq.rows.size(); ++i) {
            if (Cancelled())
                break;
            if (m_cb.rowStarted)
                m_cb.rowStarted(int(i));
            if (!ExportRow(m_rq.rows[i]))
                break;
            if (m_cb.rowDone)
                m_cb.rowDone(++done);
        }
        // A run that ended on its own has nothing left that a cancel could stop.
        m_result.cancelled = !m_result.aborted && Cancelled() && done < int(m_rq.rows.size());
        return m_result;
    }

private:
    // Without an isCancelled callback the run cannot be cancelled.
    bool Cancelled() const { return m_cb.isCancelled && m_cb.isCancelled(); }

    // Each message is kept in the result; now also hands it to the tell callback at once, while
    // the run is still going. The storage index matters for ShareFailed, whose text is made from
    // it.
    void Tell(EXPORT_MESSAGE::Kind kind, const QString& detail, int storageIndex = -1, bool now = false,
              const QString& reason = QString())
    {
        EXPORT_MESSAGE m{kind, detail, storageIndex, reason};
        m_result.messages.push_back(m);
        if (now && m_cb.tell)
            m_cb.tell(m);
    }

    // For failures that cost one file or row: the result is no longer ok, but aborted stays false
    // and the run continues.
    void Failed(EXPORT_MESSAGE::Kind kind, const QString& detail, const QString& reason = QString())
    {
        m_result.ok = false;
        Tell(kind, detail, -1, false, reason);
    }

    // Plain joining, which relies on the separator that targetFolder ends with.
    QString Target(const QString& name) const { return m_rq.targetFolder + name; }

    // The patient's fields come from the request, and only date and type from the row, so the rows
    // of one run share chart number and name.
    EXPORT_NAME_FIELDS Fields(const EXPORT_ROW& row) const
    {
        return {m_rq.patientId, m_rq.patientName, row.studyDate, row.typeName};
    }

    // False ends the run.
    bool ExportRow(const EXPORT_ROW& row)
    {
        QString root;
        int index = -1;
        // A share that fails ends the whole run, while an unknown storage number costs just this
        // row. The index is passed on so that the message can name the share.
        switch (m_rq.store.RootOf(row.storageNum, &root, &index)) {
        case STORE_CONTEXT::Root::ShareFailed:
            m_result.aborted = true;
            m_result.ok = false;
            Tell(EXPORT_MESSAGE::ShareFailed, QString(), index);
            return false;
        case STORE_CONTEXT::Root::Unknown:
            Failed(EXPORT_MESSAGE::UnknownStorage, row.fileName);
            return true;
        case STORE_CONTEXT::Root::Ok: break;
        }
        const QString source = tz::store::StoredPath(root, row.filePath, row.fileName);
        // An empty path means there is no file to go to; the row is reported as not loaded and the
        // run goes on.
        if (source.isEmpty()) {
            Failed(EXPORT_MESSAGE::NotLoaded, row.fileName);
            return true;
        }
        // Of the branches by type, only this one can end the run, so its result is passed on. The
        // others report their failures and the row counts as done.
        if (row.typeName == QLatin1String("CT_3D"))
            return ExportCtRow(row, source);
        // Older type tables name the face scans with an underscore.
        if (row.typeName == QLatin1String("3D-FACE") || row.typeName == QLatin1String("3D_FACE"))
            ExportFace(row, source);
        else if (row.typeName == QLatin1String("STL") || row.typeName == QLatin1String("OTHER"))
            CopyAsItIs(row, source);
        else
            ExportImage(row, source);
        return true;
    }

    // A copy in the export folder, with the store's read-only and hidden marks taken off; failures are counted.
    bool CopyOut(const QString& from, const QString& to, const QString& label)
    {
        if (!CopyFileOver(from, to)) {
            Failed(EXPORT_MESSAGE::NotWritten, label);
            return false;
        }
        ik::ClearFileAttributes(to);
        m_result.written << to;
        return true;
    }

    // Must be asked right before the row's file is written. Two rows with the same fields get
    // different names only because the first file is already on disk when the second one is looked
    // up.
    QString FreeName(const EXPORT_ROW& row, const QString& ext) const
    {
        return FreeExportFileName(m_rq.targetFolder, m_rq.saveFileType, Fields(row), ext, m_hide);
    }

    void ExportFace(const EXPORT_ROW& row, const QString& source)
    {
        // The stored name of a face scan has no extension; ".trd" is added for the source and for
        // the message, and given as extension for the new name.
        const QString target = Target(FreeName(row, QStringLiteral("trd")));
        if (!CopyOut(source + QStringLiteral(".trd"), target, row.fileName + QStringLiteral(".trd")))
            return;
        // A missing or failing tool leaves the model without its picture.
        const QString bitmap = FacePreviewPath(target);
        // Both tests are needed for the list of written files: the tool has to report success and
        // the bitmap has to be there. A failure here adds no message and leaves the result ok.
        if (CreateFacePreview(target, bitmap, m_rq.faceToolWaitMs) && QFileInfo::exists(bitmap))
            m_result.written << bitmap;
    }

    void CopyAsItIs(const EXPORT_ROW& row, const QString& source)
    {
        // The extension is what follows the last dot, so "a.b.stl" gives "stl". Without a dot the
        // whole stored name serves as the extension.
        const qsizetype dot = row.fileName.lastIndexOf(QLatin1Char('.'));
        const QString ext = dot >= 0 ? row.fileName.mid(dot + 1) : row.fileName;
        CopyOut(source, Target(FreeName(row, ext)), row.fileName);
    }

    void ExportImage(const EXPORT_ROW& row, const QString& source)
    {
        m_image.ReleaseImage(false);
        const QString name = FreeName(row, m_ext);
        m_image.Reset();
        if (!m_image.LoadImageFile(source, row.filePath)) {
            Failed(EXPORT_MESSAGE::NotLoaded, row.fileName, m_image.m_strMessage);
            m_image.ReleaseImage(false);
            return;
        }
        // Done before the picture itself is written, under the same base name. The raw file is
        // therefore copied and listed even when the picture fails afterwards.
        if (m_rq.multilayerExport != 0)
            CopyMultiLayerRaw(source, name);
        // The name goes into the dataset as UTF-8, and ISO_IR 192 is the DICOM term that declares
        // this encoding. The two inserts belong together: a reader would decode the name wrongly
        // under another character set.
        if (!m_rq.koreanLanguage) {
            m_image.m_Info.PatientName = m_rq.patientName;
            m_image.InsertDicomStringUtf8(kTagCharset, ik::kVrCS, QStringLiteral("ISO_IR 192"), true);
            m_image.InsertDicomStringUtf8(kTagPatientName, ik::kVrPN, m_rq.patientName, true);
        }
        const QString target = Target(name);
        if (m_image.ExportImageFile(target, m_rq.printHospitalName, m_rq.hospitalName, m_rq.savePatientInfo != 0,
                                    m_hide, false))
            m_result.written << target;
        else
            Failed(EXPORT_MESSAGE::NotWritten, name);
        m_image.ReleaseImage(false);
    }

    // The raw layers beside a multi-layer image: the first file (by name) that begins with the stored name's first 17
    // characters and ends with ".raw".
    void CopyMultiLayerRaw(const QString& source, const QString& name)
    {
        const QFileInfo fi(source);
        // Hidden files have to be asked for, since the store marks its files hidden and entryList
        // would leave them out. Sorting by name makes the first match the same one on each run.
        const QStringList raws = QDir(fi.absolutePath())
                                     .entryList({QStringLiteral("*.raw")}, QDir::Files | QDir::Hidden, QDir::Name);
        const QString prefix = fi.fileName().left(17);
        for (const QString& raw : raws) {
            if (!raw.startsWith(prefix))
                continue;
            // The raw file takes the picture's name up to its last dot: "12_Kim.jpg" gives
            // "12_Kim.raw". When no raw file matches, nothing is copied and nothing is reported.
            CopyOut(fi.absoluteDir().filePath(raw),
                    Target(name.left(name.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".raw")), raw);
            return;
        }
    }

    // ---- CT series ----

    // The row's folder below the target; a second series of this run never lands in the first one's folder.
    QString CtSubfolder(const QString& base)
    {
        QString folder = QStringLiteral("CT_") + SafeNameComponent(base);
        // The second series of chart 12 goes to CT_12_2 and the third to CT_12_3. Only folders of
        // this run are compared; one left by an earlier run is used again. Each call takes a new
        // folder, so it may be made once per series only.
        for (int n = 2; m_usedCtFolders.contains(folder); ++n)
            folder = QStringLiteral("CT_%1_%2").arg(SafeNameComponent(base)).arg(n);
        m_usedCtFolders.insert(folder);
        QDir().mkpath(m_rq.targetFolder + folder);
        return m_rq.targetFolder + folder + QLatin1Char('/');
    }

    bool ExportCtRow(const EXPORT_ROW& row, const QString& base)
    {
        // Text that is no number reads as 0 and a negative count is raised to 0, so the slice
        // loops simply do not run.
        const int n = std::max(0, row.imageNum.trimmed().toInt());
        if (m_cb.ctBegin)
            m_cb.ctBegin(n);
        bool go = true;
        if (m_rq.format == kExportDicom && m_rq.multiFrame)
            ExportMultiFrame(row, n, base);
        else
            go = ExportSlices(row, n, base);
        // Reached on success and on failure alike, so each ctBegin gets its ctEnd before go can
        // end the run.
        if (m_cb.ctEnd)
            m_cb.ctEnd();
        return go;
    }

    // Returns nothing, as a failed multi-frame file does not end the run. The list index stands in
    // the name where single slices carry their slice number.
    void ExportMultiFrame(const EXPORT_ROW& row, int n, const QString& base)
    {
        const QString name = CtExportFileName(m_rq.saveFileType, Fields(row), QStringLiteral("dcm"), row.listIndex,
                                              m_hide);
        const QString folder = CtSubfolder(m_hide ? row.studyDate : m_rq.patientId);
        ik::MultiFrameWriter writer(folder + name);
        for (int i = 0; i < n; ++i) {
            CMedImage slice;
            const QString path = SliceSource(base, i);
            if (!slice.LoadImageFileQuick(path)) {
                m_result.ok = false;
                // Recorded through Tell and not Failed, because this message is to be shown at
                // once.
                Tell(EXPORT_MESSAGE::FrameLoadFailed, path, -1, true, slice.m_strMessage);
                break;
            }
            // Has to come before AddFrame: the first frame brings the dataset of the whole file,
            // so changes made later would not reach it.
            if (i == 0)
                PrepareFirstFrame(slice);
            if (writer.AddFrame(slice.m_hImage) != 0) {
                m_result.ok = false;
                Tell(EXPORT_MESSAGE::FrameAppendFailed, writer.Error(), -1, true);
                break;
            }
            if (m_cb.ctStep)
                m_cb.ctStep(i + 1, n);
        }
        // The file keeps the frames that were taken.
        if (writer.FrameCount() > 0) {
            // Only a file that was finished is listed as written. If the very first slice fails,
            // no frame was taken and this step is skipped.
            if (writer.Finish() == 0) {
                m_result.written << folder + name;
            } else {
                m_result.ok = false;
                Tell(EXPORT_MESSAGE::FrameAppendFailed, writer.Error(), -1, true);
            }
        }
    }

    // The file's dataset is the first frame's: a new instance, the identity hidden or the name as the export has it.
    void PrepareFirstFrame(CMedImage& slice)
    {
        // The joined file is a new object, and DICOM wants each SOP instance to have a UID of its
        // own; the first slice's UID would make the two look like one.
        CMedImage::InsertDicomStringToHandle(&slice.m_hImage, kTagSopInstance, ik::kVrUI,
                                             QString::fromLatin1(tz::NewUid()), true);
        // The name is written in the other branch only, since writing it here would put back the
        // identity just hidden.
        if (m_hide) {
            DicomPatch::HideIdentity(ik::DicomDataset(slice.m_hImage));
        } else if (!m_rq.koreanLanguage) {
            slice.m_Info.PatientName = m_rq.patientName;
            CMedImage::InsertDicomStringUtf8ToHandle(&slice.m_hImage, kTagCharset, ik::kVrCS,
                                                     QStringLiteral("ISO_IR 192"));
            CMedImage::InsertDicomStringUtf8ToHandle(&slice.m_hImage, kTagPatientName, ik::kVrPN, m_rq.patientName);
        }
    }

    // False ends the run.
    bool ExportSlices(const EXPORT_ROW& row, int n, const QString& base)
    {
        const bool dicom = m_rq.format == kExportDicom;
        // Made once per row, so the slices of a series share it and two series never do. It stays
        // empty for raster formats, for hidden exports and when no new series was asked for.
        m_seriesUid = dicom && m_rq.ctNewSeries && !m_hide ? QString::fromLatin1(tz::NewUid()) : QString();
        QString folder;
        // A cancel leaves the loop but still returns true; Run then sees the cancel itself before
        // it starts the next row.
        for (int i = 0; i < n && !Cancelled(); ++i) {
            m_image.ReleaseImage(false);
            const QString name = CtExportFileName(m_rq.saveFileType, Fields(row), m_ext, i, m_hide);
            const QString slice = SliceSource(base, i);
            if (i == 0) {
                m_image.Reset();
                m_image.LoadImageFile(slice, QString());
                // DICOM pads text values to an even length with one blank, so a single trailing
                // blank is taken off: "KIM " becomes "KIM".
                if (m_image.m_Info.PatientName.endsWith(QLatin1Char(' ')))
                    m_image.m_Info.PatientName.chop(1);
                // The folder is named after the ID in the first slice. The chart number of the
                // request steps in when that ID is blank, and a hidden export uses the study date
                // instead.
                QString id = m_image.m_Info.PatientID.trimmed();
                if (id.isEmpty())
                    id = m_rq.patientId;
                folder = CtSubfolder(m_hide ? row.studyDate : id);
            }
            const QString target = folder + name;
            if (dicom) {
                if (!ExportDicomSlice(slice, target))
                    return false;
            } else {
                ExportRasterSlice(row, slice, target);
            }
            if (m_cb.ctStep)
                m_cb.ctStep(i + 1, n);
        }
        m_image.ReleaseImage(false);
        return true;
    }

    // The two ways differ on failure: a slice that fails as part of a new series returns false and
    // ends the run, while one that only fails to be patched is reported and the next slice
    // follows.
    bool ExportDicomSlice(const QString& slice, const QString& target)
    {
        if (m_rq.ctNewSeries) {
            if (!m_rq.koreanLanguage)
                m_image.m_Info.PatientName = m_rq.patientName;
            if (!m_image.ExportCtSeries(slice, target, m_hide, m_seriesUid)) {
                m_result.aborted = true;
                m_result.ok = false;
                Tell(EXPORT_MESSAGE::CtSliceFailed, slice);
                return false;
            }
        } else {
            // The request's name and birth date are set only when the identity is to stay visible.
            if (!m_hide) {
                m_image.m_Info.PatientBirthDate = m_rq.patientBirthDate;
                m_image.m_Info.PatientName = m_rq.patientName;
            }
            if (!m_image.PatchDicomFilePatientInfo(slice, target, m_hide)) {
                Failed(EXPORT_MESSAGE::NotWritten, slice);
                return true;
            }
        }
        ik::ClearFileAttributes(target);
        m_result.written << target;
        return true;
    }

    // Each slice is loaded and written by itself, so one that fails is reported and the rest of
    // the series still goes out.
    void ExportRasterSlice(const EXPORT_ROW& row, const QString& slice, const QString& target)
    {
        m_image.Reset();
        if (!LoadStoredPicture(&m_image, slice, row.filePath, m_rq.store.fileType, m_rq.store.tempDown)) {
            Failed(EXPORT_MESSAGE::NotLoaded, slice, m_image.m_strMessage);
        } else if (m_image.ExportImageFile(target, m_rq.printHospitalName, m_rq.hospitalName, false, false, false)) {
            m_result.written << target;
        } else {
            Failed(EXPORT_MESSAGE::NotWritten, target);
        }
        m_image.ReleaseImage(false);
    }

    // Not const, because connecting a share sets its flag in the request's store.
    EXPORT_REQUEST& m_rq;
    const EXPORT_CALLBACKS& m_cb;
    EXPORT_RESULT m_result;
    CMedImage m_image;
    QString m_ext;
    bool m_hide = false;
    QString m_seriesUid;
    // Lives as long as the run, unlike m_seriesUid, which is made anew for each series of slices.
    QSet<QString> m_usedCtFolders;
};

} // namespace

EXPORT_RESULT RunExport(EXPORT_REQUEST& request, const EXPORT_CALLBACKS& callbacks)
{
    return Exporter(request, callbacks).Run();
}

bool CreateFacePreview(const QString& model, const QString& bitmap, int waitMs)
{
    return RunFaceThumbnailTool(model, bitmap, 600, 480, waitMs);
}

namespace {

QString WithReason(const QString& text, const QString& reason)
{
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

} // namespace

QString ExportMessageText(const EXPORT_MESSAGE& m, const STORE_CONTEXT& store)
{
    // Kinds differ in what they use: ShareFailed needs the storage index, FrameAppendFailed
    // ignores its detail, and NotWritten gives the bare file name or path.
    switch (m.kind) {
    case EXPORT_MESSAGE::ShareFailed: return store.ShareFailureText(m.storageIndex);
    case EXPORT_MESSAGE::CtSliceFailed: return GetMultiString(20, 71) + QLatin1Char('\n') + m.detail;
    case EXPORT_MESSAGE::FrameLoadFailed: return WithReason(QStringLiteral("image load fail"), m.reason);
    case EXPORT_MESSAGE::FrameAppendFailed: return QStringLiteral("image append fail or already file exist");
    case EXPORT_MESSAGE::UnknownStorage: return GetMultiString(20, 109) + QLatin1Char(' ') + m.detail;
    case EXPORT_MESSAGE::NotLoaded:
        return WithReason(GetMultiString(20, 71) + QStringLiteral(": ") + m.detail, m.reason);
    case EXPORT_MESSAGE::NotWritten: return m.detail;
    }
    return m.detail;
}

QString ExportFailureText(const EXPORT_RESULT& r, const STORE_CONTEXT& store)
{
    // The files that failed, below the text, so the user knows which to look at.
    QStringList lines;
    // Only these three kinds are listed. The multi-frame messages were already handed out during
    // the run, and the two kinds that abort it are no part of this text.
    for (const EXPORT_MESSAGE& m : r.messages)
        if (m.kind == EXPORT_MESSAGE::UnknownStorage || m.kind == EXPORT_MESSAGE::NotLoaded ||
            m.kind == EXPORT_MESSAGE::NotWritten)
            lines << ExportMessageText(m, store);
    return GetMultiString(20, 64) + lines.join(QLatin1Char('\n'));
}
