#pragma once
// CT captures as a CT capture program leaves them in the work folder of the real main view on a scratch database:
// slice folders "<chart>[<time>]" with their CaptureInfo.ini, raw or DICOM slices, projection twins, face scans.
#include "acquisition_import2d/ImportTestCommon.h"

#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "CtImport.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>

namespace ct {

// A slice of 16-bit samples that differs from every other slice.
inline QByteArray Slice(int width, int height, int index)
{
    return imp::RawImage(width, height, 37 * index + 5);
}

// Uncompressed CT slices "%04d.dcm" of the same samples, written by pydicom (an independent writer).
inline ::testing::AssertionResult WriteDicomSlices(const QString& folder, int count, int width, int height)
{
    QDir().mkpath(folder);
    QStringList args{folder, QString::number(count), QString::number(width), QString::number(height)};
    for (int i = 0; i < count; ++i) {
        const QString raw = QDir(folder).filePath(QStringLiteral("src_%1.bin").arg(i));
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly))
            return ::testing::AssertionFailure() << "cannot write " << raw.toStdString();
        f.write(Slice(width, height, i));
    }
    const ToolResult r = Python(QStringLiteral(R"(import sys, os, pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid
folder, n, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
for i in range(n):
    src = os.path.join(folder, 'src_%d.bin' % i)
    m = FileMetaDataset()
    m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'
    m.MediaStorageSOPInstanceUID = generate_uid()
    m.TransferSyntaxUID = ExplicitVRLittleEndian
    d = Dataset()
    d.file_meta = m
    d.SOPClassUID = m.MediaStorageSOPClassUID
    d.SOPInstanceUID = m.MediaStorageSOPInstanceUID
    d.Modality = 'CT'
    d.Rows, d.Columns = h, w
    d.SamplesPerPixel = 1
    d.PhotometricInterpretation = 'MONOCHROME2'
    d.BitsAllocated = d.BitsStored = 16
    d.HighBit = 15
    d.PixelRepresentation = 0
    d.PixelData = open(src, 'rb').read()
    d.is_little_endian, d.is_implicit_VR = True, False
    d.save_as(os.path.join(folder, '%04d.dcm' % i), write_like_original=False)
    os.remove(src)
)"),
                                args);
    if (r.code != 0)
        return ::testing::AssertionFailure() << r.out.toStdString();
    return ::testing::AssertionSuccess();
}

struct Row {
    QString sop, study, series, type, sub, path, name, imageNum, memo, projectIni, modality, examName;
};
// The image rows of a patient of a type that the fixture did not store, oldest first.
inline std::vector<Row> ReadNewRows(CDBConnection& db, const QString& patient, const QString& type)
{
    std::vector<Row> rows;
    CDBQuery q(db);
    EXPECT_TRUE(q.Open("SELECT SOPINSTANCE_UID, STUDY_UID, SERIES_UID, TYPE_CODE, TYPE_CODE_SUB, FILE_PATH, "
                       "FILE_NAME, IMAGE_NUM, MEMO, PROJECTINI, MODALITY, EXAMNAME FROM image WHERE PATIENT_ID = ? "
                       "AND TYPE_CODE = ? AND SOPINSTANCE_UID NOT LIKE '1.2.826.0.1.3680043.9.7777.%' "
                       "ORDER BY FILE_NAME, TYPE_CODE_SUB, SOPINSTANCE_UID",
                       {patient, type}))
        << q.GetErrorMessage().toStdString();
    while (q.MoveNext()) {
        Row r;
        QString* f[] = {&r.sop,  &r.study,    &r.series,     &r.type,       &r.sub,      &r.path,
                        &r.name, &r.imageNum, &r.memo,       &r.projectIni, &r.modality, &r.examName};
        for (int i = 0; i < 12; ++i)
            *f[i] = q.GetFieldValue(i);
        rows.push_back(r);
    }
    return rows;
}
// The store folder of a row.
inline QString StoreFolderOf(const QString& storePath, const Row& r)
{
    QString rel = r.path;
    rel.replace('\\', '/');
    return QDir(storePath).filePath(rel);
}
// The panel lists the image.
inline bool IsListed(CSelPatForm* form, const QString& uid)
{
    for (const IMAGE_TABLE& t : form->Images())
        if (t.SOPINSTANCE_UID == uid)
            return true;
    return false;
}

struct Fixture : imp::Import {
    QString work;  // the store's work folder

    void SetUp() override
    {
        imp::Import::SetUp();
        work = QFileInfo(incoming).absolutePath();
    }

    // A capture's CaptureInfo.ini keys ("section/key" -> value) in folder.
    static void Keys(const QString& folder, const std::vector<std::pair<QString, QString>>& keys,
                     const QString& file = QStringLiteral("CaptureInfo.ini"))
    {
        QDir().mkpath(folder);
        for (const auto& [where, value] : keys) {
            const int slash = where.indexOf('/');
            tz::IniFile::WriteString(QDir(folder).filePath(file), where.left(slash), where.mid(slash + 1), value);
        }
    }
    // The settings of a volume of width x height x slices with voxel size voxel.
    static std::vector<std::pair<QString, QString>> Volume(int width, int height, int slices, const char* voxel = "0.25")
    {
        return {{"CT settings/KVP", "90"},          {"CT settings/MA", "10"},
                {"CT settings/DSD", "600"},         {"CT settings/DSO", "400"},
                {"CT settings/Exposure_time", "14.5"},
                {"Recon Settings/Window_Center", "1000"}, {"Recon Settings/Window_Width", "4000"},
                {"Recon Settings/Rescale_Intercept", "-1000"}, {"Recon Settings/Rescale_slope", "1"},
                {"Recon Settings/Voxel_X", voxel},  {"Recon Settings/Voxel_Y", voxel},
                {"Recon Settings/Voxel_Z", voxel},  {"Recon Settings/Volume_X", QString::number(width)},
                {"Recon Settings/Volume_Y", QString::number(height)},
                {"Recon Settings/Volume_Z", QString::number(slices)}};
    }
    // Raw slices "%04d.raw" and the capture file, last, as the capture program leaves them.
    QString RawCapture(const QString& name, int width, int height, int slices,
                       std::vector<std::pair<QString, QString>> extra = {})
    {
        const QString folder = QDir(incoming).filePath(name);
        for (int i = 0; i < slices; ++i)
            imp::Write(QDir(folder).filePath(QString::asprintf("%04d.raw", i)), Slice(width, height, i));
        auto keys = Volume(width, height, slices);
        keys.insert(keys.end(), extra.begin(), extra.end());
        Keys(folder, keys);
        return folder;
    }
    // The projection twin of a capture: frames "%04d.raw" and, with info, its CaptureInfo.ini with ImageCount.
    QString ProjTwin(const QString& name, int frames, bool info)
    {
        const QString folder = QDir(projRoot).filePath(name);
        for (int j = 0; j < frames; ++j)
            imp::Write(QDir(folder).filePath(QString::asprintf("%04d.raw", j)), Slice(8, 8, 100 + j));
        if (info)
            Keys(folder, {{"CT settings/ImageCount", QString::number(frames)}});
        return folder;
    }

    using Row = ct::Row;
    std::vector<Row> NewRows(const QString& patient, const QString& type) { return ReadNewRows(e.bdb.db, patient, type); }
    QString StoreFolder(const Row& r) const { return StoreFolderOf(e.store.path(), r); }
    bool Listed(const QString& uid) const { return IsListed(e.tabs->SelPatForm(), uid); }
    QStringList Boxes() const
    {
        QStringList out;
        for (const auto& b : tz::RecordedMessageBoxes())
            out << b.text;
        return out;
    }
};

} // namespace ct
