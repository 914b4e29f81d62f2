#pragma once
// Shared by the selected-patient panel's tests: a recording stand-in for the 3D services, a panel on a scratch
// database with a configuration of its own, and rows seeded through the data-access functions.
#include "viewer_e2e/BrowserTestCommon.h"

#include "Browser3D.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "AppConfig.h"
#include "ImageSettings.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QStringList>

// Records every request it gets; the dialogs answer with the values set.
struct Recording3D final : IBrowser3D {
    QStringList calls;
    std::vector<CT_RECON_REQUEST> ctRequests;
    int ctChoice = 1;
    int panoChoice = 2;
    bool preparing = false;
    Recording3D() { SetBrowser3D(this); }
    ~Recording3D() override { SetBrowser3D(nullptr); }
    bool IsPreparing3D() const override { return preparing; }
    void Open3DViewer(QWidget*, const PATIENT_TABLE& p, const IMAGE_TABLE& r, bool copy, int kind, int faces) override
    {
        calls << QStringLiteral("open %1 %2 %3 %4 %5").arg(p.PATIENT_ID, r.FILE_NAME).arg(copy).arg(kind).arg(faces);
    }
    void Open3DViewerDefault(QWidget*, const PATIENT_TABLE& p, const IMAGE_TABLE& r) override
    {
        calls << QStringLiteral("default %1 %2").arg(p.PATIENT_ID, r.FILE_NAME);
    }
    void Stop3DModuleWatch() override { calls << QStringLiteral("stop"); }
    int RunCTReconDialog(QWidget*) override
    {
        calls << QStringLiteral("ct dialog");
        return ctChoice;
    }
    int RunPanoReconDialog(QWidget*) override
    {
        calls << QStringLiteral("pano dialog");
        return panoChoice;
    }
    void StartCTRecon(QWidget*, const CT_RECON_REQUEST& r) override
    {
        calls << QStringLiteral("ct %1 %2").arg(r.record.FILE_NAME).arg(r.choice);
        ctRequests.push_back(r);
    }
    void StartPanoRecon(QWidget*, const IMAGE_TABLE& r, int choice) override
    {
        calls << QStringLiteral("pano %1 %2").arg(r.FILE_NAME).arg(choice);
    }
    void StartFaceDownload(const IMAGE_TABLE& r) override { calls << QStringLiteral("face ") + r.FILE_NAME; }
};

// The settings snapshot reads the program folder's INI; after a change the test reloads it.
inline void SetIni(const ProgramHome& home, const QString& section, const QString& key, const QString& value)
{
    home.Set(section, key, value);
    tz::ImageSettings::Reload();
}

// A panel with a configuration of its own (image root in the program folder), without a grid. The scratch
// database brings its own program folder.
struct PanelOnDb {
    SchemaDb bdb;
    CONFIG_INFO cfg;
    CSelPatForm form;
    // A file or folder in the program folder.
    static QString Path(const QString& name) { return tz::ProgramFolder() + QLatin1Char('/') + name; }
    // Writes a main-settings value and reloads the settings snapshot.
    static void Set(const QString& section, const QString& key, const QString& value)
    {
        tz::IniFile::WriteString(GetMainIniPath(), section, key, value);
        tz::ImageSettings::Reload();
    }
    PanelOnDb()
    {
        tz::ImageSettings::Reload();
        cfg.m_strImagePath = Path(QStringLiteral("store"));
        QDir().mkpath(cfg.m_strImagePath);
        cfg.m_bHidePatientInfo = 1;
        cfg.m_nAuthority = 1;
        form.SetContext(&bdb.db, &cfg);
    }
    // Inserts one image row (its image_type pair must exist for the joined queries to list it).
    bool AddImage(const IMAGE_TABLE& row) { return InsertImage(bdb.db, row); }
    bool AddImageType(const QString& code, const QString& sub, const QString& name)
    {
        return bdb.db.Execute(QStringLiteral("DELETE FROM image_type WHERE TYPE_CODE = ? AND TYPE_CODE_SUB = ?"),
                              {code, sub})
               && bdb.db.Execute(QStringLiteral("INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, "
                                             "TYPE_NAME_SUB, TYPE_POS1, TYPE_POS2) VALUES (?, ?, ?, '', '', '')"),
                              {code, sub, name});
    }
    QStringList LoadedFiles() const
    {
        QStringList out;
        for (const IMAGE_TABLE& r : form.Images())
            out << r.FILE_NAME;
        return out;
    }
};

inline IMAGE_TABLE Row(const QString& uid, const QString& file, const QString& type, const QString& sub,
                       const QString& date, const QString& time = QStringLiteral("101500"))
{
    IMAGE_TABLE r = MakeImageRow(QStringLiteral("P1"), uid, file, type, sub, date);
    r.STUDY_TIME = time;
    return r;
}

// The instance UIDs of rows, in their order.
inline QStringList Uids(const std::vector<IMAGE_TABLE>& records)
{
    QStringList out;
    for (const IMAGE_TABLE& r : records)
        out << r.SOPINSTANCE_UID;
    return out;
}
