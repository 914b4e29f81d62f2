// Transactions on one connection: what a scope commits stays, what it leaves uncommitted goes, other threads wait
// for it, and the archive-and-delete functions are all or nothing.
#include "DataTestCommon.h"

#include "CDBConnection.h"
#include "ImageData.h"
#include "PatientData.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs CDBTransaction scopes and the functions that move or delete rows, then counts what the
// tables hold. A row added by AddImage while a scope is open on db belongs to that scope and stays
// or goes with it. To make a delete fail partway, a trigger on image raises an error; the counts
// must then be those from before the call, and once the trigger is dropped the same call has to
// succeed. The last test follows an image from one patient to another and the match state that
// results.
class Transaction : public DataDb {
protected:
    // Inserts over db, so the row joins a transaction open there. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    void AddImage(const QString& uid, const QString& patient)
    {
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = uid;
        r.PATIENT_ID = patient;
        r.FILE_NAME = uid + QStringLiteral(".dcm");
        r.FILE_PATH = patient + QStringLiteral("\\20240101\\");
        r.STORAGE_NUM = QStringLiteral("0");
        r.TYPE_CODE = QStringLiteral("04");
        r.TYPE_CODE_SUB = QStringLiteral("01");
        r.STUDY_DATE = QStringLiteral("20240101");
        QString error;
        ASSERT_TRUE(InsertImage(db, r, &error)) << error.toStdString();
    }
    // Triggers are made over the native link: the ODBC driver splits a compound body at its semicolons.
    void RunNative(const QString& sql)
    {
        // A connection of its own, which stands outside any transaction on db. Creating or
        // dropping a trigger waits for open transactions that have used the table, so call this
        // only while none is open on db.
        CDBConnection native(DB_KIND_MYSQL);
        ASSERT_TRUE(tdb.Connect(native));
        EXPECT_TRUE(native.Execute(sql)) << native.GetDBErrorText().toStdString();
    }
    QString Count(const QString& table, const QString& where, const QStringList& params)
    {
        // Table and condition become part of the statement's text, so values belong in params, one
        // for each question mark in where.
        return Value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), params);
    }
};

TEST_F(Transaction, CommitKeepsAndRollbackOrScopeEndDiscards)
{
    {
        CDBTransaction t(db);
        ASSERT_TRUE(t.IsOpen()) << t.Error().toStdString();
        AddImage(QStringLiteral("1.1"), QStringLiteral("P1"));
        EXPECT_TRUE(t.Commit()) << t.Error().toStdString();
        // A commit ends the transaction before its scope does; that the row is still there
        // afterwards shows the scope's end undoes nothing.
        EXPECT_FALSE(t.IsOpen());
    }
    {
        CDBTransaction t(db);
        ASSERT_TRUE(t.IsOpen());
        AddImage(QStringLiteral("1.2"), QStringLiteral("P1"));
        t.Rollback();
    }
    {
        CDBTransaction t(db);
        ASSERT_TRUE(t.IsOpen());
        AddImage(QStringLiteral("1.3"), QStringLiteral("P1"));
        // left without a commit
    }
    // Of the three rows only 1.1 was committed: 1.2 went with the explicit rollback, 1.3 with the
    // end of its scope.
    EXPECT_EQ(Count("image", "PATIENT_ID = ?", {"P1"}), "1");
    EXPECT_EQ(Value("SELECT SOPINSTANCE_UID FROM image WHERE PATIENT_ID = ?", {"P1"}), "1.1");
    // The connection is back to committing each statement on its own.
    AddImage(QStringLiteral("1.4"), QStringLiteral("P1"));
    // A second connection sees committed rows only. It must count 1.1 and 1.4; had db stayed
    // inside a transaction, 1.4 would be missing and the count would be 1.
    CDBConnection other(TZ_DATA_TEST_KIND);
    ASSERT_TRUE(tdb.Connect(other));
    CDBQuery q(other);
    ASSERT_TRUE(q.Open(QStringLiteral("SELECT COUNT(*) FROM image WHERE PATIENT_ID = ?"), {"P1"}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "2");
}

TEST_F(Transaction, OtherThreadsStatementsWaitUntilItEnds)
{
    std::atomic<bool> otherDone{false};
    // Declared outside the scope because it can be joined only after the transaction ends: a join
    // inside would wait for a thread that is itself waiting for the transaction.
    std::thread other;
    {
        CDBTransaction t(db);
        ASSERT_TRUE(t.IsOpen());
        AddImage(QStringLiteral("2.1"), QStringLiteral("P2"));
        // Started after the ASSERT on IsOpen, so an early return can't destroy a thread that is
        // still joinable, which would end the program.
        other = std::thread([this, &otherDone] {
            CDBQuery q(db);
            q.Execute(QStringLiteral("UPDATE image SET MEMO = 'other' WHERE SOPINSTANCE_UID = '2.1'"));
            otherDone = true;
        });
        // Gives the other thread time to reach its statement. A slow start can't make the check
        // fail; it only makes it prove less.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(otherDone.load()) << "a statement of another thread ran inside the transaction";
        t.Rollback();
    }
    other.join();
    EXPECT_TRUE(otherDone.load());
    // The other thread's update came after the rollback: it found no row.
    EXPECT_EQ(Count("image", "SOPINSTANCE_UID = ?", {"2.1"}), "0");
}

TEST_F(Transaction, ImageDeleteThatFailsLeavesNoArchiveCopy)
{
    AddImage(QStringLiteral("3.1"), QStringLiteral("P3"));
    // The removal fails after the copy was made: the copy must go with it.
    RunNative(QStringLiteral("CREATE TRIGGER keep_image BEFORE DELETE ON image FOR EACH ROW "
                       "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'"));
    QString error;
    // The trigger's message has to reach the caller through error, and the row must be in image
    // and not in deleteimage, as before the call.
    EXPECT_EQ(DeleteImageRow(db, QStringLiteral("3.1"), 3, &error), DB_READ_ERROR);
    EXPECT_TRUE(error.contains("kept")) << error.toStdString();
    EXPECT_EQ(Count("image", "SOPINSTANCE_UID = ?", {"3.1"}), "1");
    EXPECT_EQ(Count("deleteimage", "SOPINSTANCE_UID = ?", {"3.1"}), "0");
    RunNative(QStringLiteral("DROP TRIGGER keep_image"));
    // The same call now succeeds, so the failed one left the connection usable and no half-made
    // copy in the way.
    EXPECT_EQ(DeleteImageRow(db, QStringLiteral("3.1"), 3, &error), DB_FOUND) << error.toStdString();
    EXPECT_EQ(Count("image", "SOPINSTANCE_UID = ?", {"3.1"}), "0");
    EXPECT_EQ(Count("deleteimage", "SOPINSTANCE_UID = ?", {"3.1"}), "1");
}

TEST_F(Transaction, PatientDeleteThatFailsLeavesEveryRow)
{
    PATIENT_TABLE p;
    p.PATIENT_ID = QStringLiteral("P4");
    p.PATIENT_NAME = QStringLiteral("Four");
    QString error;
    ASSERT_TRUE(InsertPatient(db, p, QStringLiteral("20240101120000"), &error)) << error.toStdString();
    AddImage(QStringLiteral("4.1"), QStringLiteral("P4"));
    AddImage(QStringLiteral("4.2"), QStringLiteral("P4"));
    // Only 4.2 is refused, so the removal of 4.1 may already have gone through when the error
    // comes; it has to be undone too, along with any archive copies.
    RunNative(QStringLiteral("CREATE TRIGGER keep_image4 BEFORE DELETE ON image FOR EACH ROW "
                       "BEGIN IF OLD.SOPINSTANCE_UID = '4.2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'; "
                       "END IF; END"));
    EXPECT_EQ(DeletePatient(db, QStringLiteral("P4"), 0, &error), DB_READ_ERROR);
    EXPECT_EQ(Count("patient", "PATIENT_ID = ?", {"P4"}), "1");
    EXPECT_EQ(Count("image", "PATIENT_ID = ?", {"P4"}), "2");
    EXPECT_EQ(Count("deletepatient", "PATIENT_ID = ?", {"P4"}), "0");
    EXPECT_EQ(Count("deleteimage", "PATIENT_ID = ?", {"P4"}), "0");
    RunNative(QStringLiteral("DROP TRIGGER keep_image4"));
    EXPECT_EQ(DeletePatient(db, QStringLiteral("P4"), 0, &error), DB_FOUND) << error.toStdString();
    EXPECT_EQ(Count("patient", "PATIENT_ID = ?", {"P4"}), "0");
    // Both images are archived along with the patient's removal, not just deleted.
    EXPECT_EQ(Count("deleteimage", "PATIENT_ID = ?", {"P4"}), "2");
}

TEST_F(Transaction, MoveRowAndMatchStates)
{
    for (const char* id : {"P5", "P6"}) {
        PATIENT_TABLE p;
        p.PATIENT_ID = QString::fromLatin1(id);
        QString error;
        ASSERT_TRUE(InsertPatient(db, p, QStringLiteral("20240101120000"), &error)) << error.toStdString();
    }
    AddImage(QStringLiteral("5.1"), QStringLiteral("P5"));
    QString error;
    // Patient and path change in one call; the next check reads both from the same row, so a
    // half-done move would show.
    ASSERT_TRUE(MoveImageRow(db, QStringLiteral("5.1"), QStringLiteral("P6\\20240101\\"), QStringLiteral("P6"), &error))
        << error.toStdString();
    EXPECT_EQ(Value("SELECT CONCAT(PATIENT_ID, '|', FILE_PATH) FROM image WHERE SOPINSTANCE_UID = ?", {"5.1"}),
              "P6|P6\\20240101\\");
    // The state follows from the images a patient has: P5 lost its only one and becomes N, P6
    // gained it and becomes Y.
    ASSERT_TRUE(RecomputePatientMatch(db, QStringLiteral("P5"), &error));
    ASSERT_TRUE(RecomputePatientMatch(db, QStringLiteral("P6"), &error));
    QString match;
    EXPECT_EQ(ReadPatientMatch(db, QStringLiteral("P5"), &match), DB_FOUND);
    EXPECT_EQ(match, "N");
    EXPECT_EQ(ReadPatientMatch(db, QStringLiteral("P6"), &match), DB_FOUND);
    EXPECT_EQ(match, "Y");
    // An unknown patient is told apart from a failed read by its own result code.
    EXPECT_EQ(ReadPatientMatch(db, QStringLiteral("nobody"), &match), DB_NOT_FOUND);
    // Sets the state as given, without looking at the images: P6 becomes N though 5.1 is still its
    // own.
    ASSERT_TRUE(SetPatientMatchState(db, QStringLiteral("P6"), QStringLiteral("N"), QStringLiteral("M1"), &error));
    EXPECT_EQ(Value("SELECT CONCAT(PATIENT_MATCH, '|', MIGRATE_STATE) FROM patient WHERE PATIENT_ID = ?", {"P6"}),
              "N|M1");
    std::vector<IMAGE_TABLE> rows;
    ASSERT_TRUE(ReadPatientImageRows(db, QStringLiteral("P6"), &rows, &error));
    // Must hold before rows[0] is read.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].SOPINSTANCE_UID, "5.1");
}

} // namespace
