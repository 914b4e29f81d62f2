// The order store: an order refreshes the stored patient of its chart number and goes into the main orderlist;
// the reservation database's orders are taken in through it.
#include "COrderDesk.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "DbBackend.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "PatientData.h"
#include "RegistrationRules.h"
#include "UiClock.h"

#include <QDate>
#include <QSet>

namespace {

// The steps of the store whose statements can fail.
enum class Step { ReadPatient, RefreshPatient, HasOrder, UpdateOrders, InsertOrder };

// The statements of those steps as the data functions run them, "?" standing for each bound value. Shown when a
// step fails; no value ever goes into them.
QString StatementText(Step step)
{
    switch (step) {
    case Step::ReadPatient:
        return QStringLiteral(
            "SELECT PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, "
            "PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, PATIENT_PHON1, "
            "PATIENT_PHON2, PATIENT_EXAMNAME, PATIENT_MATCH, LAST_STUDY_DATE, INPUT_DATE, MIGRATE_STATE, "
            "STUDY_INSTANCE_UID, PHYSICIAN_ID_SEQUENCE FROM patient WHERE PATIENT_ID = ?");
    case Step::RefreshPatient:
        return QStringLiteral(
            "UPDATE patient SET PATIENT_APPLYNO = COALESCE(NULLIF(?, ''), PATIENT_APPLYNO), "
            "PATIENT_NAME = COALESCE(NULLIF(?, ''), PATIENT_NAME), PATIENT_AGE = COALESCE(NULLIF(?, ''), PATIENT_AGE), "
            "PATIENT_SEX = COALESCE(NULLIF(?, ''), PATIENT_SEX), "
            "PATIENT_BIRTH_DATE = COALESCE(NULLIF(?, ''), PATIENT_BIRTH_DATE), "
            "PATIENT_ADDR = COALESCE(NULLIF(?, ''), PATIENT_ADDR), PATIENT_PID = COALESCE(NULLIF(?, ''), PATIENT_PID), "
            "PATIENT_IPDOPD = COALESCE(NULLIF(?, ''), PATIENT_IPDOPD), "
            "PATIENT_DOCTOR = COALESCE(NULLIF(?, ''), PATIENT_DOCTOR), "
            "PATIENT_PHON1 = COALESCE(NULLIF(?, ''), PATIENT_PHON1), "
            "PATIENT_PHON2 = COALESCE(NULLIF(?, ''), PATIENT_PHON2), "
            "PATIENT_EXAMNAME = COALESCE(NULLIF(?, ''), PATIENT_EXAMNAME), "
            "INPUT_DATE = COALESCE(NULLIF(?, ''), INPUT_DATE), PATIENT_SIGN = COALESCE(NULLIF(?, ''), PATIENT_SIGN), "
            "LAST_STUDY_DATE = ? WHERE PATIENT_ID = ?");
    case Step::HasOrder:
        return QStringLiteral("SELECT COUNT(*) FROM orderlist WHERE PATIENT_ID = ?");
    case Step::UpdateOrders:
        return QStringLiteral(
            "UPDATE orderlist SET PATIENT_NAME = ?, PATIENT_ENAME = ?, PATIENT_SEX = ?, PATIENT_AGE = ?, "
            "PATIENT_BIRTH_DATE = ?, PATIENT_ADDR = ?, PATIENT_PID = ?, PATIENT_IPDOPD = ?, PATIENT_DOCTOR = ?, "
            "PATIENT_PHON1 = ?, PATIENT_PHON2 = ?, PATIENT_EXAMNAME = ?, INPUT_DATE = ? WHERE PATIENT_ID = ?");
    case Step::InsertOrder:
        return QStringLiteral(
            "INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, "
            "PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, "
            "PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, INPUT_DATE) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    }
    return {};
}

const QString& NoConnectionText()
{
    static const QString text = QStringLiteral("No database connection");
    return text;
}

// Longer doctor names need the wide columns.
constexpr int kNarrowDoctorWidth = 32;

// The age from an eight-digit birth date that is a real day, as of today; false for any other birth date.
bool AgeFromBirthDate(const QString& birthDate, const QDate& today, int* age)
{
    if (!reg::IsAcceptableBirthDate(birthDate))
        return false;
    // As computed: a birth date after today gives a negative age, which the order carries as it is.
    *age = today.year() - birthDate.left(4).toInt();
    if (today.month() * 100 + today.day() < birthDate.right(4).toInt())
        --*age;
    return true;
}

} // namespace

COrderDesk::OrderStored COrderDesk::StoreOrder(PATIENT_TABLE order, QString* failure, bool* numberTaken)
{
    if (numberTaken)
        *numberTaken = false;
    const QDate today = UiNow().date();
    const QString todayText = today.toString(QStringLiteral("yyyyMMdd"));

    // The age comes first, so that the stored patient and the order both get the computed one.
    if (ParseLeadingInt(order.PATIENT_AGE) == 0) {
        int age = 0;
        if (AgeFromBirthDate(order.PATIENT_BIRTH_DATE, today, &age)) {
            order.PATIENT_AGE = QString::number(age);
        } else {
            order.PATIENT_BIRTH_DATE.clear();
            order.PATIENT_AGE.clear();
        }
    }
    // A value too long for its column would fail the whole order.
    const QStringList cut = FitOrderToColumns(&order);
    if (!cut.isEmpty())
        WriteDayLog(QStringLiteral("Order %1 of patient %2: cut to the column width: %3")
                        .arg(order.PATIENT_APPLYNO, order.PATIENT_ID, cut.join(QStringLiteral(", "))),
                    0);

    CDBConnection* db = MainDatabase();
    // Report A: the step's text, the statement, the server's error, each in a box of its own.
    const auto reportA = [this, failure](Step step, const QString& error) {
        if (failure) {
            *failure = StatementText(step) + QStringLiteral(": ") + error;
            return;
        }
        ::MessageBox(BoxOwner(), GetMultiString(20, 86));
        ::AfxMessageBox(StatementText(step));
        ::AfxMessageBox(error);
    };
    // Report B: the step's text, then the statement and the server's error in one box.
    const auto reportB = [this, failure](Step step, const QString& error) {
        if (failure) {
            *failure = StatementText(step) + QStringLiteral(": ") + error;
            return;
        }
        ::MessageBox(BoxOwner(), GetMultiString(20, 86));
        ::AfxMessageBox(StatementText(step) + error);
    };
    if (!db) {
        reportA(Step::ReadPatient, NoConnectionText());
        return OrderStored::Failed;
    }

    // The widening is checked once per desk; an order is stored whatever became of it.
    if (order.PATIENT_DOCTOR.size() > kNarrowDoctorWidth && !m_bDoctorColumnsWide.load()) {
        if (EnsureDoctorColumnsWide(*db))
            m_bDoctorColumnsWide = true;
    }

    QString error;
    // A chart number new to both tables, the usual order, is stored in one exchange; any other outcome takes the
    // steps below, which also report a failure as they always did.
    bool taken = false;
    const int fresh = InsertOrderOfNewPatient(*db, order, &error, &taken);
    if (fresh == DB_FOUND)
        return OrderStored::Inserted;
    if (fresh == DB_READ_ERROR && taken && numberTaken) {
        *numberTaken = true;
        if (failure)
            *failure = StatementText(Step::InsertOrder) + QStringLiteral(": ") + error;
        return OrderStored::Failed;
    }
    if (fresh == DB_READ_ERROR && !taken && !db->IsConnected()) {
        // The server cannot be reached: the steps below would wait for it once more.
        reportA(Step::ReadPatient, error);
        return OrderStored::Failed;
    }
    PATIENT_TABLE stored;
    const int found = ReadPatient(*db, order.PATIENT_ID, &stored, &error);
    if (found == DB_READ_ERROR) {
        reportA(Step::ReadPatient, error);
        return OrderStored::Failed;
    }
    if (found == DB_FOUND) {
        const int mayRename = tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("Worklist"),
                                                   QStringLiteral("UpdatePatientInfo"), 1);
        if (mayRename == 0 && stored.PATIENT_NAME != order.PATIENT_NAME) {
            if (failure) {
                *failure = QStringLiteral("patient %1 is stored with another name, which [Worklist] "
                                          "UpdatePatientInfo 0 keeps")
                               .arg(order.PATIENT_ID);
                return OrderStored::Refused;
            }
            ::MessageBox(BoxOwner(),
                         GetMultiString(19, 66)
                             + QStringLiteral("\r\nInput failed : ID - %1 / Name - %2")
                                   .arg(order.PATIENT_ID, order.PATIENT_NAME),
                         QString(), MB_ICONERROR);
            return OrderStored::Refused;
        }
        if (!RefreshPatientFromOrder(*db, order, todayText, &error))
            reportA(Step::RefreshPatient, error);
    }

    const int hasOrder = HasOrderOfPatient(*db, order.PATIENT_ID, &error);
    if (hasOrder < 0) {
        reportB(Step::HasOrder, error);
        return OrderStored::Failed;
    }
    if (hasOrder > 0) {
        if (!UpdateOrdersOfPatient(*db, order, &error)) {
            reportB(Step::UpdateOrders, error);
            return OrderStored::Failed;
        }
        return OrderStored::Updated;
    }
    // The patient table has no key on the number: a registration since the listener read the taken ones is
    // looked for here, on the less usual path the one-statement insert leaves to these steps.
    if (numberTaken && FindOrderNumberInUse(*db, order.PATIENT_APPLYNO, &error) == DB_FOUND) {
        *numberTaken = true;
        if (failure)
            *failure = StatementText(Step::InsertOrder) + QStringLiteral(": the order number is taken");
        return OrderStored::Failed;
    }
    if (!InsertOrderRecord(*db, order, &error, &taken)) {
        if (numberTaken && taken) {
            *numberTaken = true;
            if (failure)
                *failure = StatementText(Step::InsertOrder) + QStringLiteral(": ") + error;
            return OrderStored::Failed;
        }
        reportA(Step::InsertOrder, error);
        return OrderStored::Failed;
    }
    return OrderStored::Inserted;
}

namespace {

// Report C: a failed read of the reservation database.
void ShowReadError(QWidget* owner, const QString& error)
{
    ::MessageBox(owner, QStringLiteral("%1\r\n%2").arg(GetMultiString(20, 73), error), QStringLiteral("DB Error"));
}

} // namespace

bool COrderDesk::ImportOrderListToPatient(bool deleteAfter)
{
    CDBConnection* reservation = ReservationDatabase();
    if (!reservation)
        return false;
    std::vector<PATIENT_TABLE> orders;
    QString error;
    if (!ReadOrderRecords(*reservation, false, &orders, &error)) {
        ShowReadError(BoxOwner(), error);
        return false;
    }
    if (orders.empty())
        return false;

    // Only the rows read here, and only those handled: an order written meanwhile, or one whose store failed,
    // stays for the next run.
    QStringList handled;
    QSet<QString> failed;
    for (const PATIENT_TABLE& order : orders) {
        if (StoreOrder(order) == OrderStored::Failed)
            failed.insert(order.PATIENT_APPLYNO);
        else
            handled << order.PATIENT_APPLYNO;
    }
    if (!deleteAfter)
        return true;
    bool deleted = true;
    handled.removeDuplicates();
    for (const QString& applyNo : handled) {
        if (failed.contains(applyNo))
            continue;
        if (!DeleteOrder(*reservation, applyNo))
            deleted = false;
    }
    return deleted;
}

PATIENT_TABLE COrderDesk::GetPatientInfoFromDB(CHART_HANDOFF* keep)
{
    if (keep)
        *keep = CHART_HANDOFF();
    PATIENT_TABLE newest;
    CDBConnection* reservation = ReservationDatabase();
    if (!reservation)
        return newest;
    std::vector<PATIENT_TABLE> orders;
    QString error;
    if (!ReadOrderRecords(*reservation, true, &orders, &error)) {
        ShowReadError(BoxOwner(), error);
        return newest;
    }
    if (orders.empty())
        return newest;
    newest = orders.front();
    if (keep)
        keep->applyNo = newest.PATIENT_APPLYNO;
    else if (!newest.PATIENT_APPLYNO.isEmpty())
        DeleteOrder(*reservation, newest.PATIENT_APPLYNO);
    return newest;
}
