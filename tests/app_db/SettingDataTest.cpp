/*
 * Checks the reads of the settings row and of the storage list against the tables of a test
 * database. The tests change the tables with raw SQL through the fixture's Run, call a reader on
 * the same db and compare the fields. The outcomes are kept apart: the single row answers found,
 * not found or read error, while the list answers true or false, and an empty list still counts as
 * success.
 */
#include "DataTestCommon.h"

#include "SettingData.h"

namespace {

using SettingData = DataDb;

TEST_F(SettingData, SettingRowZeroReadsBackWithNullsAsEmpty)
{
    // The creation script leaves row '0' with empty texts.
    SETTING_ROW row;
    QString error;
    ASSERT_EQ(ReadSettingRow(db, &row, &error), DB_FOUND) << error.toStdString();
    EXPECT_EQ(row.HOSPITAL_NAME, "");
    EXPECT_EQ(row.IMAGE_PATH, "");

    // Quotes, backslashes, % and _ go in as bound values, so the checks below show whether they
    // come back unaltered. The NULL in CON_NFS_ID must come back as an empty text.
    Run("UPDATE setting SET HOSPITAL_NAME = ?, CON_NFS_PATH = ?, CON_NFS_ID = ?, CON_NFS_PASS = ?, IMAGE_PATH = ? "
        "WHERE SET_ID = '0'",
        {"서울 '치과' \"의원\"", "\\\\server\\share\\", DbNull(), "p%ss_w0rd\\", "E:\\DICOM"});
    // A second row must not be picked up: the next read still has to give the values of row '0',
    // not 'other'.
    Run("INSERT INTO setting (SET_ID, HOSPITAL_NAME) VALUES ('1', 'other')");
    ASSERT_EQ(ReadSettingRow(db, &row, &error), DB_FOUND) << error.toStdString();
    EXPECT_EQ(row.HOSPITAL_NAME, "서울 '치과' \"의원\"");
    EXPECT_EQ(row.CON_NFS_PATH, "\\\\server\\share\\");
    EXPECT_EQ(row.CON_NFS_ID, "");
    EXPECT_EQ(row.CON_NFS_PASS, "p%ss_w0rd\\");
    EXPECT_EQ(row.IMAGE_PATH, "E:\\DICOM");
}

TEST_F(SettingData, MissingRowZeroIsNotFoundEvenWithOtherRows)
{
    Run("DELETE FROM setting");
    // '00' and ' 0' are near misses: a lookup that compared SET_ID as a number would match them
    // and fail this test.
    Run("INSERT INTO setting (SET_ID, HOSPITAL_NAME) VALUES ('00', 'a'), ('1', 'b'), (' 0', 'c')");
    SETTING_ROW row;
    // Filled beforehand to show that a read that finds nothing leaves the caller's record alone.
    row.HOSPITAL_NAME = QStringLiteral("kept");
    QString error;
    EXPECT_EQ(ReadSettingRow(db, &row, &error), DB_NOT_FOUND);
    EXPECT_EQ(row.HOSPITAL_NAME, "kept");
    EXPECT_TRUE(error.isEmpty());
}

TEST_F(SettingData, StorageRowsInStorageNumberOrder)
{
    // Starts with one blank element, so the emptiness check below proves that old contents are
    // dropped.
    std::vector<STORAGE_ROW> rows{{}};
    QString error;
    ASSERT_TRUE(ReadStorageRows(db, &rows, &error)) << error.toStdString();
    EXPECT_TRUE(rows.empty()); // no storage is a good, empty answer

    // Inserted as 2, 1, 3, so rows returned in insertion order would fail the checks below, which
    // expect 1, 2, 3.
    const struct {
        const char* no;
        const char* nick;
        const char* path;
        const char* pwd; // nullptr: NULL
    } storages[] = {
        {"2", "두번째", "\\\\nas2\\images\\", "pw'2"},
        {"1", "first", "\\\\nas1\\images\\", nullptr},
        {"3", "50%_off", "D:\\store", "back\\slash"},
    };
    for (const auto& s : storages)
        Run("INSERT INTO storagemgr (STORAGE_NO, STORAGE_NICKNAME, STORAGE_PATH, STORAGE_ID, STORAGE_PWD, "
            "STORAGE_LOCALPATH) VALUES (?, ?, ?, ?, ?, ?)",
            {s.no, QString::fromUtf8(s.nick), s.path, "user", s.pwd ? QString::fromUtf8(s.pwd) : DbNull(), "L"});
    ASSERT_TRUE(ReadStorageRows(db, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].STORAGE_NO, "1");
    EXPECT_EQ(rows[0].STORAGE_PWD, "");
    EXPECT_EQ(rows[0].STORAGE_PATH, "\\\\nas1\\images\\");
    EXPECT_EQ(rows[1].STORAGE_NO, "2");
    EXPECT_EQ(rows[1].STORAGE_NICKNAME, "두번째");
    EXPECT_EQ(rows[1].STORAGE_PWD, "pw'2");
    EXPECT_EQ(rows[2].STORAGE_NICKNAME, "50%_off");
    EXPECT_EQ(rows[2].STORAGE_PWD, "back\\slash");
    EXPECT_EQ(rows[2].STORAGE_ID, "user");
    EXPECT_EQ(rows[2].STORAGE_LOCALPATH, "L");
}

TEST_F(SettingData, FailingStatementsAreFailuresNotEmptyResults)
{
    Run("DROP TABLE setting");
    Run("DROP TABLE storagemgr");
    db.SetRetryCount(0);
    SETTING_ROW row;
    QString error;
    EXPECT_EQ(ReadSettingRow(db, &row, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
    // Cleared so that the last check cannot pass on the message left by the first read.
    error.clear();
    std::vector<STORAGE_ROW> rows;
    EXPECT_FALSE(ReadStorageRows(db, &rows, &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
