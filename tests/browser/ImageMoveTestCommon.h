/*
 * Gives a test everything one image move needs and the means to look at the outcome. A MoveStore
 * sets up its folder and configuration on construction; a test then checks ready(), adds patients,
 * image rows and files, and turns them into an IMAGE_MOVE_REQUEST with Request(). Afterwards
 * Column() and Match() read the database and FilesBelow() the disk. StoredImage() and Target()
 * supply rows for the two sides of the move, and their values have to agree with the relative
 * paths handed to MakeDicom() or Write().
 */
#pragma once
// Shared by the move tests: a store in the scratch database's program folder, patients and image rows in the
// database, DICOM files made with ImageMagick and img2dcm, and dcmdump read-backs.
#include "viewer_e2e/BrowserTestCommon.h"

#include "CONFIG_INFO.h"
#include "ImageMove.h"
#include "ImageSettings.h"
#include "Paths.h"
#include "common/DcmDumpTags.h"
#include "common/RunTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <map>

struct MoveStore {
    SchemaDb bdb;
    CONFIG_INFO cfg;
    QString root;

    MoveStore()
    {
        root = bdb.tdb.home() + QStringLiteral("/store");
        QDir().mkpath(root);
        cfg.m_strImagePath = root;
        cfg.m_strIniPath = bdb.tdb.home() + QStringLiteral("/ViriVedoza.ini");
        cfg.m_nAuthority = 1;
        tz::ImageSettings::Reload();
    }
    bool ready() const { return bdb.ready; }
    QString Path(const QString& rel) const { return root + QLatin1Char('/') + rel; }
    QString LogPath() const { return bdb.tdb.home() + QStringLiteral("/Log/move.txt"); }

    bool AddPatient(const PATIENT_TABLE& p) { return InsertPatient(bdb.db, p, QStringLiteral("2024-01-01 10:00:00")); }

    // A DICOM file at rel made by img2dcm from a gradient JPEG, with an old patient and the given pixel spacing.
    bool MakeDicom(const QString& rel, const QString& spacing = QStringLiteral("0.1\\0.1"))
    {
        const QString path = Path(rel);
        QDir().mkpath(QFileInfo(path).path());
        // The JPEG lies beside the result, so it must be gone before a test lists the folder.
        const QString jpg = path + QStringLiteral(".src.jpg");
        if (RunTool("convert", {"-size", "64x48", "gradient:black-white", "-depth", "8", jpg}).code != 0)
            return false;
        // These patient values differ from those of Target(), so a read-back can tell an updated
        // header from an untouched one.
        QStringList args{jpg, path, "-k", "PatientName=OLD^PAT", "-k", "PatientID=P1", "-k", "PatientBirthDate=19700101",
                         "-k", "PatientSex=M", "-k", "PatientAge=054Y", "-k", "StudyDescription=Check"};
        // A null string leaves the attribute out of the file altogether, while an empty one still
        // writes it without a value.
        if (!spacing.isNull())
            args << "-k" << ("PixelSpacing=" + spacing);
        // The result is kept until the JPEG is removed, so a failed conversion leaves no source
        // file behind either.
        const bool ok = RunTool("img2dcm", args).code == 0;
        QFile::remove(jpg);
        return ok;
    }
    void Write(const QString& rel, const QByteArray& bytes = "raw") const { WriteFile(Path(rel), bytes); }

    IMAGE_MOVE_REQUEST Request(const std::vector<IMAGE_TABLE>& records, const PATIENT_TABLE& target) const
    {
        IMAGE_MOVE_REQUEST r;
        r.records = records;
        r.target = target;
        r.store = STORE_CONTEXT::FromConfig(cfg, LogPath());
        r.chart.fileType = cfg.m_nFileType;
        // Read from r.store, so the store context has to be filled first.
        r.chart.mainRoot = r.store.mainRoot;
        r.progressLabel = QStringLiteral("Moving");
        return r;
    }
    QString Column(const QString& column, const QString& uid)
    {
        // A placeholder can stand only for a value, so the column name goes into the SQL text and
        // the UID is bound.
        return bdb.Value(QStringLiteral("SELECT %1 FROM image WHERE SOPINSTANCE_UID = ?").arg(column), {uid});
    }
    QString Match(const QString& id)
    {
        return bdb.Value(QStringLiteral("SELECT PATIENT_MATCH FROM patient WHERE PATIENT_ID = ?"), {id});
    }
    // Every file below a folder of the store, relative to it, sorted.
    QStringList FilesBelow(const QString& rel) const
    {
        QStringList out;
        const QString base = Path(rel);
        QDir d(base);
        // A missing folder gives the same empty list as an empty one.
        if (!d.exists())
            return out;
        for (const QFileInfo& fi : d.entryInfoList(QDir::Files | QDir::Hidden))
            out << fi.fileName();
        out.sort();
        return out;
    }
};

// A stored 2D image of patient P1 in "P1\20240101\".
inline IMAGE_TABLE StoredImage(const QString& uid, const QString& name, const QString& type = QStringLiteral("04"))
{
    IMAGE_TABLE r = MakeImageRow(QStringLiteral("P1"), uid, name, type, QStringLiteral("00"), QStringLiteral("20240101"));
    // The database form of the folder: backslashes with one at the end, and no file name. On disk
    // the same place is "P1/20240101/" below the root.
    r.FILE_PATH = QStringLiteral("P1\\20240101\\");
    return r;
}

inline PATIENT_TABLE Target(const QString& id = QStringLiteral("P2"), const QString& name = QStringLiteral("NEW^PAT"))
{
    PATIENT_TABLE p = MakePatient(id, name);
    p.PATIENT_SEX = QStringLiteral("F");
    p.PATIENT_AGE = QStringLiteral("44");
    p.PATIENT_BIRTH_DATE = QStringLiteral("19800215");
    return p;
}
