// The image type of files registered without one ("00"/"00", Unknown): a database made before it gets its row from
// the upgrade, once however often the upgrade runs, with every other row kept; the patient's joined image list then
// holds the images of that type.
#include "common/TestDb.h"

#include "common/ProgramSchema.h"

#include "ImageData.h"

#include <gtest/gtest.h>

namespace {

struct OlderDatabase {
    const char* name;
    const char* undo;  // statements (separated by ';') that take the database back to its older layout
    int firstMissing;  // the probe that finds the first missing change
};

// The rows of a select, their first `columns` fields joined by '|'.
QStringList Rows(CDBConnection& db, const QString& sql, int columns)
{
    QStringList rows;
    CDBQuery q(db);
    EXPECT_TRUE(q.Open(sql)) << sql.toStdString();
    while (q.MoveNext()) {
        QStringList fields;
        for (int i = 0; i < columns; ++i)
            fields << q.GetFieldValue(i);
        rows << fields.join('|');
    }
    return rows;
}

QStringList PatientImages(CDBConnection& db)
{
    std::vector<IMAGE_TABLE> images;
    EXPECT_TRUE(ReadPatientImages(db, "P1", ImageGroup::All, false, &images));
    QStringList out;
    for (const IMAGE_TABLE& i : images)
        out << i.FILE_NAME + '|' + i.TYPE_NAME;
    return out;
}

}  // namespace

TEST(UnknownTypeSchema, AnOlderDatabaseGetsTheRowOnceAndKeepsEveryOther)
{
    const OlderDatabase cases[] = {
        {"made just before the unknown type", "", CDBSchemaUpdater::kProbeCount - 1},
        {"older still, without the dose columns",
         "ALTER TABLE image DROP kVp, DROP mA, DROP exposure_time, DROP xray_dose;"
         "ALTER TABLE deleteimage DROP kVp, DROP mA, DROP exposure_time, DROP xray_dose",
         16},
        // The table's key does not keep a second run from doubling the row here.
        {"a type table without its key", "ALTER TABLE image_type DROP PRIMARY KEY", CDBSchemaUpdater::kProbeCount - 1},
    };
    for (const OlderDatabase& c : cases) {
        SCOPED_TRACE(c.name);
        TestDb tdb;
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        CDBConnection db{DB_KIND_MYSQL};
        ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
        QString error;
        ASSERT_TRUE(CreateProgramSchema(db, tdb.database, &error)) << error.toStdString();
        // The database as it was before: no "00" row, an image of each kind stored already, a site's own type.
        ASSERT_TRUE(db.Execute("DELETE FROM image_type WHERE TYPE_CODE = '00'"));
        for (const QString& undo : QString::fromLatin1(c.undo).split(';', Qt::SkipEmptyParts))
            ASSERT_TRUE(db.Execute(undo)) << undo.toStdString() << ": " << db.GetDBErrorText().toStdString();
        ASSERT_TRUE(db.Execute("INSERT INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB) VALUES "
                               "('13', '00', 'SITE_KIND', 'own')"));
        ASSERT_TRUE(db.Execute("INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES ('P1', 'Kim')"));
        ASSERT_TRUE(db.Execute("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME, TYPE_CODE, TYPE_CODE_SUB, "
                               "STUDY_DATE, STUDY_TIME) VALUES ('1.1', 'P1', 'pano.dcm', '03', '00', '20240101', "
                               "'101010'), ('1.2', 'P1', 'odd.dcm', '00', '00', '20240102', '101010')"));
        const QString typesSql = "SELECT TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB, TYPE_POS1, TYPE_POS2 FROM "
                                 "image_type ORDER BY TYPE_CODE, TYPE_CODE_SUB";
        const QStringList typesBefore = Rows(db, typesSql, 6);
        const QString imagesSql = "SELECT SOPINSTANCE_UID, TYPE_CODE, TYPE_CODE_SUB FROM image ORDER BY 1";
        const QStringList imagesBefore = Rows(db, imagesSql, 3);
        ASSERT_EQ(PatientImages(db), QStringList{"pano.dcm|PANORAMA"});

        CDBSchemaUpdater updater(&db, tdb.database);
        updater.m_nRefreshDelayMs = 0;
        ASSERT_EQ(updater.CheckSchema(), c.firstMissing);
        NullProgress p;
        ASSERT_TRUE(updater.RunUpgrade(&p));
        EXPECT_EQ(updater.CheckSchema(), -1);
        const QString unknownSql = "SELECT TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB FROM image_type "
                                   "WHERE TYPE_CODE = '00'";
        EXPECT_EQ(Rows(db, unknownSql, 4), QStringList{"00|00|Unknown|"});
        QStringList typesAfter = Rows(db, typesSql, 6);
        typesAfter.removeFirst();  // the new row sorts first
        EXPECT_EQ(typesAfter, typesBefore);
        EXPECT_EQ(Rows(db, imagesSql, 3), imagesBefore);
        EXPECT_EQ(PatientImages(db), (QStringList{"pano.dcm|PANORAMA", "odd.dcm|Unknown"}));

        // Every script once more, as when a later probe sends the upgrade back over this one.
        updater.m_nFirstMissing = 0;
        ASSERT_TRUE(updater.RunUpgrade(&p));
        ASSERT_TRUE(updater.RunUpgrade(&p));
        EXPECT_EQ(Rows(db, unknownSql, 4), QStringList{"00|00|Unknown|"});
        const QStringList typesAgain = Rows(db, typesSql, 6);
        for (const QString& kept : typesBefore)
            EXPECT_TRUE(typesAgain.contains(kept)) << kept.toStdString();
        EXPECT_EQ(PatientImages(db), (QStringList{"pano.dcm|PANORAMA", "odd.dcm|Unknown"}));
    }
}

// A new database gets the row with the others of the upgrade.
TEST(UnknownTypeSchema, ANewDatabaseHasTheRow)
{
    TestDb tdb;
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    CDBConnection db{DB_KIND_MYSQL};
    ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    ASSERT_TRUE(CreateBaseSchema(db));
    ASSERT_GE(UpgradeSchemaNow(&db, tdb.database, 0), 0);
    EXPECT_EQ(Rows(db, "SELECT TYPE_CODE_SUB, TYPE_NAME FROM image_type WHERE TYPE_CODE = '00'", 2),
              QStringList{"00|Unknown"});
}
