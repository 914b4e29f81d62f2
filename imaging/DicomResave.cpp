#include "DicomResave.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cstdio>
#include <mutex>

namespace DicomPatch {

namespace {

OFFilename Native(const QString& path) { return OFFilename(QFile::encodeName(path).constData()); }

Result Load(const QString& source, DcmFileFormat& ff)
{
    const QFileInfo fi(source);
    if (!fi.isFile() || fi.size() == 0)
        return {false, QStringLiteral("file missing or empty: %1").arg(source)};
    const OFCondition c = ff.loadFile(Native(source), EXS_Unknown, EGL_noChange, 4096);
    if (c.bad())
        return {false, QStringLiteral("cannot read %1 as DICOM: %2").arg(source, QString::fromLatin1(c.text()))};
    if (!ff.getDataset() || ff.getDataset()->card() == 0)
        return {false, QStringLiteral("no DICOM data set in %1").arg(source)};
    // Values above 4096 bytes are read on demand: take them in before the source can be renamed over.
    if (ff.loadAllDataIntoMemory().bad())
        return {false, QStringLiteral("cannot read the values of %1").arg(source)};
    return {true, QString()};
}

// A complete new file replaces the destination, or the destination stays as it was.
Result Save(DcmFileFormat& ff, const QString& destination, E_TransferSyntax xfer)
{
    const QString tmp = destination + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    const OFCondition c = ff.saveFile(Native(tmp), xfer, EET_UndefinedLength, EGL_recalcGL, EPD_noChange, 0, 0,
                                      EWM_updateMeta);
    if (c.bad()) {
        QFile::remove(tmp);
        return {false, QStringLiteral("cannot write %1: %2").arg(destination, QString::fromLatin1(c.text()))};
    }
    if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(destination).constData()) != 0) {
        QFile::remove(tmp);
        return {false, QStringLiteral("cannot replace %1").arg(destination)};
    }
    return {true, QString()};
}

} // namespace

void RegisterChildPrivateTag()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DcmDataDictionary& dict = dcmDataDict.wrlock();
        // The dictionary owns the entry; one with the same tag and creator is replaced and deleted.
        dict.addEntry(new DcmDictEntry(0x0029, 0x1000, DcmVR(EVR_UT), "PrivateText", 1, 1, "private", OFTrue,
                                       "IsChild"));
        dcmDataDict.wrunlock();
    });
}

Result ResaveWithChildTag(const QString& source, const QString& destination)
{
    // Before the load: an implicit-VR element takes its VR from the dictionary as it is read.
    RegisterChildPrivateTag();
    DcmFileFormat ff;
    Result r = Load(source, ff);
    if (!r.ok)
        return r;
    DcmDataset* ds = ff.getDataset();
    E_TransferSyntax xfer = ds->getOriginalXfer();
    if (xfer == EXS_LittleEndianImplicit) {
        ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        if (ds->canWriteXfer(EXS_LittleEndianExplicit, xfer))
            xfer = EXS_LittleEndianExplicit;
    }
    return Save(ff, destination, xfer);
}

Result WritePatientNameUtf8(const QString& source, const QString& destination, const QString& name)
{
    DcmFileFormat ff;
    Result r = Load(source, ff);
    if (!r.ok)
        return r;
    DcmDataset* ds = ff.getDataset();
    OFString charset;
    ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
    // The new character set must hold for every text of the data set, not only the name.
    // The default repertoire is ASCII, which UTF-8 holds as it is; DCMTK converts from none of its spellings.
    const QString declared = QString::fromLatin1(charset.c_str()).trimmed();
    const bool ascii = declared.isEmpty() || declared == QLatin1String("ISO_IR 6") || declared == QLatin1String("ISO 2022 IR 6");
    if (!ascii && !declared.contains(QLatin1String("ISO_IR 192")) && ds->convertToUTF8().bad())
        return {false, QStringLiteral("cannot convert the texts of %1 to UTF-8").arg(source)};
    if (ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192").bad() ||
        ds->putAndInsertString(DCM_PatientName, name.toUtf8().constData()).bad())
        return {false, QStringLiteral("cannot set the patient name of %1").arg(source)};
    return Save(ff, destination, ds->getOriginalXfer());
}

} // namespace DicomPatch
