#pragma once
// DICOM pixel fixtures made at test time: pydicom (with numpy) writes our own files, GDCM's gdcmconv
// compresses them to JPEG 2000, and pydicom (with Pillow) decodes the same files as the independent reader.
#include "common/RunTool.h"

#include "ImageKit.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <cstring>
#include <utility>
#include <vector>

namespace dcmfix {

inline bool HaveGdcmconv() { return !QStandardPaths::findExecutable(QStringLiteral("gdcmconv")).isEmpty(); }

inline bool HavePydicom() {
    static const bool ok = Python(QStringLiteral("import pydicom, numpy, PIL")).code == 0;
    return ok;
}

// The pixel module and the stored values of a fixture. `values` is a numpy expression over the index
// arrays f (frame), y (row), x (column) and c (sample of a colour pixel); it gives the stored values.
struct Fixture {
    int rows = 24;
    int cols = 40;
    int frames = 1;
    int samples = 1;
    int bitsAllocated = 16;
    int bitsStored = 12;
    bool isSigned = false;
    QString photometric = QStringLiteral("MONOCHROME2");
    QString values = QStringLiteral("(x * 37 + y * 101) % 4096");
    QString extra;  // python statements on `ds` before it is saved
};

// Writes each fixture as an uncompressed (explicit little endian) file at its path, all in one python run (its
// start-up costs far more than the files); empty text on success, else the tool's output.
inline QString WriteAll(const std::vector<std::pair<QString, Fixture>>& files) {
    static const char* script =
        "import sys, json, numpy as np, pydicom\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
        "from pydicom.pixel_data_handlers.numpy_handler import pack_bits\n"
        "for job in json.loads(sys.argv[1]):\n"
        "    path,rows,cols,frames,spp,alloc,stored,signed,photo,expr,extra=job\n"
        "    f,y,x,c=np.meshgrid(np.arange(frames),np.arange(rows),np.arange(cols),np.arange(spp),indexing='ij')\n"
        "    v=np.broadcast_to(np.asarray(eval(expr),dtype=np.int64),f.shape)\n"
        "    meta=FileMetaDataset(); meta.MediaStorageSOPClassUID='1.2.840.10008.5.1.4.1.1.7'\n"
        "    meta.MediaStorageSOPInstanceUID=generate_uid(); meta.TransferSyntaxUID=ExplicitVRLittleEndian\n"
        "    ds=Dataset(); ds.file_meta=meta; ds.is_little_endian=True; ds.is_implicit_VR=False\n"
        "    ds.SOPClassUID=meta.MediaStorageSOPClassUID; ds.SOPInstanceUID=meta.MediaStorageSOPInstanceUID\n"
        "    ds.StudyInstanceUID=generate_uid(); ds.SeriesInstanceUID=generate_uid(); ds.Modality='PX'\n"
        "    ds.PatientName='Test^Pixels'; ds.PatientID='P1'; ds.StudyDate='20240102'; ds.StudyTime='101112'\n"
        "    ds.Rows=rows; ds.Columns=cols; ds.SamplesPerPixel=spp; ds.PhotometricInterpretation=photo\n"
        "    ds.BitsAllocated=alloc; ds.BitsStored=stored; ds.HighBit=stored-1; ds.PixelRepresentation=signed\n"
        "    if spp>1: ds.PlanarConfiguration=0\n"
        "    if frames>1: ds.NumberOfFrames=frames\n"
        "    if alloc==1: ds.PixelData=pack_bits(v.ravel())\n"
        "    else:\n"
        "        dt={8:(np.uint8,np.int8),16:(np.uint16,np.int16),32:(np.uint32,np.int32)}[alloc][signed]\n"
        "        ds.PixelData=v.astype(dt).tobytes()\n"
        "    exec(extra)\n"
        "    ds.save_as(path, write_like_original=False)\n";
    QJsonArray jobs;
    for (const auto& [path, s] : files)
        jobs.append(QJsonArray{path, s.rows, s.cols, s.frames, s.samples, s.bitsAllocated, s.bitsStored,
                               s.isSigned ? 1 : 0, s.photometric, s.values, s.extra});
    const ToolResult r =
        Python(QString::fromLatin1(script), {QString::fromUtf8(QJsonDocument(jobs).toJson(QJsonDocument::Compact))});
    bool all = r.code == 0;
    for (const auto& file : files) all = all && QFile::exists(file.first);
    return all ? QString() : r.out + QStringLiteral(" (exit %1)").arg(r.code);
}

inline QString Write(const QString& path, const Fixture& s) { return WriteAll({{path, s}}); }

// gdcmconv to JPEG 2000: lossless, or lossy at a compression rate. Empty text on success.
inline QString ToJpeg2000(const QString& source, const QString& target, bool lossy) {
    QStringList args{QStringLiteral("--j2k")};
    if (lossy) args << QStringLiteral("--lossy") << QStringLiteral("-r") << QStringLiteral("10");
    args << source << target;
    const ToolResult r = RunTool(QStringLiteral("gdcmconv"), args);
    return r.code == 0 && QFile::exists(target) ? QString() : r.out + QStringLiteral(" (exit %1)").arg(r.code);
}

// Rewrites the encapsulated pixel data of a file: each frame's codestream passes through `edit` (python
// statements changing the bytes object `b`), then is split into `fragments` fragments per frame, with or
// without a basic offset table.
struct Reencapsulation {
    QString source;
    QString target;
    int fragments = 1;
    bool offsetTable = false;
    QString edit;
};

// All in one python run; empty text on success.
inline QString ReencapsulateAll(const std::vector<Reencapsulation>& jobs) {
    static const char* script =
        "import sys, json, warnings, pydicom\n"
        "from pydicom.encaps import generate_pixel_data_frame, encapsulate\n"
        "warnings.simplefilter('ignore')\n"
        "for source,target,fragments,bot,edit in json.loads(sys.argv[1]):\n"
        "    ds=pydicom.dcmread(source); n=int(getattr(ds,'NumberOfFrames',1) or 1)\n"
        "    frames=[]\n"
        "    for b in generate_pixel_data_frame(ds.PixelData, n):\n"
        "        b=bytes(b)\n"
        "        exec(edit)\n"
        "        frames.append(b)\n"
        "    ds.PixelData=encapsulate(frames, fragments_per_frame=fragments, has_bot=bot)\n"
        "    ds.save_as(target)\n";
    QJsonArray list;
    for (const Reencapsulation& j : jobs)
        list.append(QJsonArray{j.source, j.target, j.fragments, j.offsetTable,
                               j.edit.isEmpty() ? QStringLiteral("pass") : j.edit});
    const ToolResult r =
        Python(QString::fromLatin1(script), {QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
    bool all = r.code == 0;
    for (const Reencapsulation& j : jobs) all = all && QFile::exists(j.target);
    return all ? QString() : r.out + QStringLiteral(" (exit %1)").arg(r.code);
}

inline QString Reencapsulate(const QString& source, const QString& target, int fragments, bool offsetTable,
                             const QString& edit = QString()) {
    return ReencapsulateAll({{source, target, fragments, offsetTable, edit}});
}

// The first frame of a file as pydicom decodes it: samples (channels interleaved) as numbers, optionally
// through the modality transform.
struct Decoded {
    bool ok = false;
    QString log;
    int rows = 0;
    int cols = 0;
    int channels = 1;
    double min = 0;
    double max = 0;
    std::vector<double> values;
};

// Each file decoded in one python run; a file pydicom cannot decode gives its error in its own log.
inline std::vector<Decoded> PydicomFirstFrames(const QStringList& paths, bool modality = false) {
    static const char* script =
        "import sys, json, warnings, traceback, numpy as np, pydicom\n"
        "from pydicom.pixel_data_handlers.util import apply_modality_lut\n"
        "warnings.simplefilter('ignore')\n"
        "for i,path in enumerate(json.loads(sys.argv[1])):\n"
        "    try:\n"
        "        ds=pydicom.dcmread(path); a=ds.pixel_array\n"
        "        if int(getattr(ds,'NumberOfFrames',1) or 1)>1: a=a[0]\n"
        "        if sys.argv[2]=='1': a=apply_modality_lut(a, ds)\n"
        "        a=np.ascontiguousarray(a, dtype='<f8'); a.tofile(path+'.pydicom%d.raw'%i)\n"
        "        print('@@'+json.dumps({'i':i,'rows':a.shape[0],'cols':a.shape[1],"
        "'channels':a.shape[2] if a.ndim>2 else 1,'min':float(a.min()),'max':float(a.max())}))\n"
        "    except Exception:\n"
        "        print('@@'+json.dumps({'i':i,'error':traceback.format_exc()}))\n";
    std::vector<Decoded> out(size_t(paths.size()));
    const ToolResult r = Python(QString::fromLatin1(script),
                                {QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact)),
                                 modality ? QStringLiteral("1") : QStringLiteral("0")});
    for (Decoded& d : out) d.log = r.out;
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1String("@@"))) continue;
        const QJsonObject o = QJsonDocument::fromJson(line.mid(2).toUtf8()).object();
        const int i = o.value(QStringLiteral("i")).toInt(-1);
        if (i < 0 || i >= paths.size()) continue;
        Decoded& d = out[size_t(i)];
        if (o.contains(QStringLiteral("error"))) {
            d.log = o.value(QStringLiteral("error")).toString();
            continue;
        }
        QFile f(paths[i] + QStringLiteral(".pydicom%1.raw").arg(i));
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        d.rows = o.value(QStringLiteral("rows")).toInt();
        d.cols = o.value(QStringLiteral("cols")).toInt();
        d.channels = o.value(QStringLiteral("channels")).toInt();
        d.min = o.value(QStringLiteral("min")).toDouble();
        d.max = o.value(QStringLiteral("max")).toDouble();
        d.values.resize(size_t(bytes.size()) / sizeof(double));
        std::memcpy(d.values.data(), bytes.constData(), d.values.size() * sizeof(double));
        d.ok = d.values.size() == size_t(d.rows) * size_t(d.cols) * size_t(d.channels);
    }
    return out;
}

inline Decoded PydicomFirstFrame(const QString& path, bool modality = false) {
    return PydicomFirstFrames({path}, modality).front();
}

// The samples an image of the kit holds, as the file stores them (signed values without their offset),
// channels interleaved.
inline std::vector<double> KitSamples(ik::Handle h) {
    std::vector<double> out;
    int w = 0, hh = 0;
    if (!ik::ImageInfo(h, &w, &hh, nullptr)) return out;
    const size_t n = size_t(w) * size_t(hh);
    const uint8_t* p = ik::PixelData(h);
    switch (ik::ImageFormat(h)) {
    case ik::PixelFormat::Gray16: {
        const auto* q = reinterpret_cast<const uint16_t*>(p);
        const int offset = ik::PixelOffset(h);
        for (size_t i = 0; i < n; ++i) out.push_back(double(int(q[i]) - offset));
        break;
    }
    case ik::PixelFormat::Gray8:
        out.assign(p, p + n);
        break;
    case ik::PixelFormat::Rgb24:
        out.assign(p, p + n * 3);
        break;
    case ik::PixelFormat::Rgba32:
        for (size_t i = 0; i < n; ++i) out.insert(out.end(), p + i * 4, p + i * 4 + 3);
        break;
    }
    return out;
}

}  // namespace dcmfix
