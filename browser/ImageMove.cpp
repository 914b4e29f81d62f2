#include "ImageMove.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CONFIG_INFO.h"
#include "DicomPatch.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImageFiles.h"
#include "IniFile.h"
#include "Paths.h"
#include "PatientData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <set>

int IMAGE_MOVE_REQUEST::UnitsOf(const IMAGE_TABLE& record)
{
    return StoreJobUnitsOf(record);
}

int IMAGE_MOVE_REQUEST::Total() const
{
    return StoreJobTotal(records);
}

IMAGE_MOVE_REQUEST IMAGE_MOVE_REQUEST::FromConfig(const CONFIG_INFO& cfg, const QString& logPath)
{
    IMAGE_MOVE_REQUEST r;
    r.store = logPath.isEmpty() ? STORE_CONTEXT::FromConfig(cfg) : STORE_CONTEXT::FromConfig(cfg, logPath);
    const QString ini = r.store.iniPath.isEmpty() ? GetMainIniPath() : r.store.iniPath;
    r.chart.fileType = cfg.m_nFileType;
    r.chart.iPro = cfg.m_bIPro != 0;
    r.chart.drPad = cfg.m_bDrPad != 0;
    r.chart.iProSaveDriver =
        GetPrivateProfileString(QStringLiteral("Dicom_Setting"), QStringLiteral("I-Pro SaveDriver"), QStringLiteral("D:"), ini);
    r.chart.drPadPath = GetPrivateProfileString(QStringLiteral("Dicom_Setting"), QStringLiteral("Dr.Pad Path"), QString(), ini);
    r.chart.mainRoot = r.store.mainRoot;
    r.progressLabel = GetMultiString(18, 51);
    return r;
}

namespace {

// What one image has put in place so far, taken back when the image cannot move whole.
struct Placed {
    QStringList written;                              // new files
    std::vector<std::pair<QString, QString>> renamed; // (from, to)

    void Undo()
    {
        for (auto it = renamed.rbegin(); it != renamed.rend(); ++it)
            QFile::rename(it->second, it->first);
        for (const QString& path : written)
            QFile::remove(path);
        renamed.clear();
        written.clear();
    }
};

class Mover {
public:
    Mover(CDBConnection& db, IMAGE_MOVE_REQUEST& request, const ImageMoveProgress& progress,
          const ImageMoveMessage& message)
        : m_db(db), m_req(request), m_progress(progress), m_message(message)
    {
        const PATIENT_TABLE& t = request.target;
        m_identity = {t.PATIENT_NAME, t.PATIENT_ID, t.PATIENT_BIRTH_DATE, t.PATIENT_SEX, t.PATIENT_AGE};
    }

    IMAGE_MOVE_RESULT m_result;

    void Tell(STORE_JOB_MESSAGE::Kind kind, const QString& detail, int storageIndex = -1)
    {
        m_result.Tell(m_message, kind, detail, storageIndex);
    }

    void Step(int done) { m_result.Step(m_progress, m_req.progressLabel, done); }

    // False when the move must end (a share that cannot be connected).
    bool MoveOne(const IMAGE_TABLE& r)
    {
        const int start = m_result.done;
        const int end = start + IMAGE_MOVE_REQUEST::UnitsOf(r);
        const bool moved = Place(r, start);
        (moved ? m_result.movedUids : m_result.keptUids) << r.SOPINSTANCE_UID;
        if (m_shareFailed)
            return false;
        Step(end);
        return true;
    }

private:
    bool Place(const IMAGE_TABLE& r, int done)
    {
        using Kind = IMAGE_MOVE_MESSAGE::Kind;
        STORE_CONTEXT& store = m_req.store;
        QString root;
        int index = -1;
        switch (store.RootOf(r.STORAGE_NUM, &root, &index)) {
        case STORE_CONTEXT::Root::Ok:
            break;
        case STORE_CONTEXT::Root::ShareFailed:
            m_shareFailed = true;
            Tell(Kind::ShareFailed, QString(), index);
            return false;
        case STORE_CONTEXT::Root::Unknown:
            // Never resolved against another image's root.
            Tell(Kind::ImageStays, QStringLiteral("STORAGE_NUM %1: %2").arg(r.STORAGE_NUM, r.FILE_NAME));
            return false;
        }
        const QString newPath = MovedFilePath(m_req.target.PATIENT_ID, r.FILE_PATH);
        IMAGE_FILES src, dst;
        QString why;
        if (newPath.isEmpty() || !ResolveImageFiles(root, r, &src, &why) ||
            !ResolveMovedImageFiles(root, r, newPath, &dst, &why) || src.files.size() != dst.files.size()) {
            Tell(Kind::ImageStays, why.isEmpty() ? r.FILE_PATH + r.FILE_NAME : why);
            return false;
        }
        const bool ct = src.kind == ImageKind::CtVolume;
        const bool face = src.kind == ImageKind::Face;

        // Never overwrite a file that is already in the target's folder.
        for (size_t k = 0; k < src.files.size(); ++k) {
            if (QFileInfo::exists(dst.files[k].path) &&
                (QFileInfo::exists(src.files[k].path) || dst.files[k].role == FileRole::Dicom ||
                 dst.files[k].role == FileRole::Slice)) {
                Tell(Kind::ImageStays, QStringLiteral("exists: ") + dst.files[k].path);
                return false;
            }
        }

        CreateFolderPath(root, newPath);
        if (!QFileInfo(dst.folder).isDir()) {
            Tell(Kind::ImageStays, QStringLiteral("cannot make ") + dst.folder);
            return false;
        }
        const QString suffix = face ? QStringLiteral(".trd") : QString();
        const QString fromTo = tz::ToWindowsPath(src.stored + suffix) + QStringLiteral(" to ") +
                               tz::ToWindowsPath(dst.stored + suffix);
        if (store.fileType == 0) {
            QDir().mkpath(tz::JoinPath(root, QStringLiteral("Log")));
            store.Log(QStringLiteral("[MoveFile_Server]") + fromTo);
        } else {
            store.Log(QStringLiteral("[MoveFile_Client]") + fromTo);
        }

        Placed placed;
        QStringList sources; // removed once the row points at the new folder
        auto stays = [&](bool tell) {
            placed.Undo();
            RemoveEmptyParentFolders(root, newPath);
            if (tell)
                Tell(Kind::ImageStays, r.FILE_PATH + r.FILE_NAME);
            return false;
        };

        // (a) the DICOM files with the target's identity, then the companions.
        QString movedDicom;
        for (size_t k = 0; k < src.files.size(); ++k) {
            const IMAGE_FILE& from = src.files[k];
            const IMAGE_FILE& to = dst.files[k];
            if (from.role != FileRole::Dicom && from.role != FileRole::Slice)
                continue;
            // A face is its scan and preview; a file under the bare name is taken only when there is one.
            if (face && !QFileInfo::exists(from.path))
                continue;
            bool readFailed = true;
            const DicomPatch::Result w = DicomPatch::RewritePatientIdentity(from.path, to.path, m_identity, &readFailed);
            if (!w.ok) {
                Tell(readFailed ? Kind::ReadFailed : Kind::WriteFailed, w.error);
                if (readFailed && from.role == FileRole::Dicom && m_req.copyUnreadableMig &&
                    from.path.contains(QLatin1String("mig_"), Qt::CaseInsensitive) && CopyFileOver(from.path, to.path)) {
                    // Goes across as it is; no chart copy is made of a file that cannot be read.
                    placed.written << to.path;
                    sources << from.path;
                    continue;
                }
                // A CT moves whole or not at all; a 2D image's own message says it all.
                return stays(ct);
            }
            placed.written << to.path;
            sources << from.path;
            if (from.role == FileRole::Dicom)
                movedDicom = to.path;
            else
                Step(++done);
        }
        for (size_t k = 0; k < src.files.size(); ++k) {
            const IMAGE_FILE& from = src.files[k];
            if (from.role != FileRole::Companion || !QFileInfo::exists(from.path))
                continue;
            if (!QFile::copy(from.path, dst.files[k].path)) {
                QFile::remove(dst.files[k].path);
                return stays(true);
            }
            placed.written << dst.files[k].path;
            sources << from.path;
        }

        // (b) on the machine that holds the store: the raws, then the project file.
        if (store.fileType == 0 && !r.PROJECTINI.trimmed().isEmpty()) {
            for (const FileRole role : {FileRole::Raw, FileRole::ProjectIni}) {
                for (size_t k = 0; k < src.files.size(); ++k) {
                    const IMAGE_FILE& from = src.files[k];
                    if (from.role != role || !QFileInfo::exists(from.path))
                        continue;
                    if (!QFile::rename(from.path, dst.files[k].path))
                        return stays(true);
                    placed.renamed.emplace_back(from.path, dst.files[k].path);
                }
            }
        }

        // (c) the row, in one statement, once every file is in place.
        QString error;
        if (const RowWrite w = MoveImageRowChecked(m_db, r.SOPINSTANCE_UID, newPath, m_req.target.PATIENT_ID, &error);
            w != RowWrite::Done) {
            // A row that may still be moved finds its files in both places.
            if (w == RowWrite::NotDone) {
                placed.Undo();
                RemoveEmptyParentFolders(root, newPath);
            }
            Tell(Kind::RowFailed, error);
            return false;
        }

        // (d) only now the sources go.
        for (const QString& path : sources)
            RemoveStoredFile(path);
        RemoveEmptyParentFolders(root, r.FILE_PATH);

        // (e) the chart programs' copies of a 2D image.
        if (!ct && !face && !movedDicom.isEmpty() && m_req.chart.Any()) {
            const CHART_EXPORT_RESULT exported = ExportChartImages(
                movedDicom, m_req.target, r.TYPE_CODE, m_req.chart, [&store](const QString& line) { store.Log(line); });
            m_result.chartFiles << exported.written;
        }
        return true;
    }

    CDBConnection& m_db;
    IMAGE_MOVE_REQUEST& m_req;
    const ImageMoveProgress& m_progress;
    const ImageMoveMessage& m_message;
    DicomPatch::PatientIdentity m_identity;
    bool m_shareFailed = false;
};

} // namespace

IMAGE_MOVE_RESULT RunImageMove(CDBConnection& db, IMAGE_MOVE_REQUEST& request, const ImageMoveProgress& progress,
                               const ImageMoveMessage& message, const tz::CancelToken* cancel)
{
    Mover mover(db, request, progress, message);
    IMAGE_MOVE_RESULT& result = mover.m_result;
    result.total = request.Total();
    if (request.records.empty())
        return result;
    // IDs stand in paths as one folder name; anything else moves nothing.
    if (!IsSafeComponent(request.target.PATIENT_ID)) {
        mover.Tell(IMAGE_MOVE_MESSAGE::Kind::ImageStays, QStringLiteral("ID ") + request.target.PATIENT_ID);
        for (const IMAGE_TABLE& r : request.records)
            result.keptUids << r.SOPINSTANCE_UID;
        return std::move(result);
    }
    mover.Step(0);
    bool ended = true;
    for (const IMAGE_TABLE& r : request.records) {
        if (cancel && cancel->IsCancelled()) {
            ended = false;
            break;
        }
        if (!mover.MoveOne(r)) {
            ended = false;
            break;
        }
    }
    result.reachedEnd = ended;

    // Match states of the patients the images left and of the target, also after an early end.
    std::vector<QString> patients;
    for (const IMAGE_TABLE& r : request.records)
        if (std::find(patients.begin(), patients.end(), r.PATIENT_ID) == patients.end())
            patients.push_back(r.PATIENT_ID);
    patients.push_back(request.target.PATIENT_ID);
    for (const QString& id : patients) {
        QString error;
        if (!RecomputePatientMatch(db, id, &error))
            mover.Tell(IMAGE_MOVE_MESSAGE::Kind::MatchFailed, error);
    }
    return std::move(result);
}
