#include "OrderData.h"

#include "CDBQuery.h"

bool ReadOrdersByInputDate(CDBConnection& db, const QString& from, const QString& to, std::vector<ORDER_ROW>* orders,
                           QString* error)
{
    std::vector<ORDER_ROW> found;
    const bool ok = ReadRows(
        db,
        QStringLiteral("SELECT PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_EXAMNAME FROM orderlist "
                       "WHERE INPUT_DATE >= ? AND INPUT_DATE <= ? ORDER BY PATIENT_APPLYNO DESC"),
        {from, to},
        [&found](const CDBQuery& q) {
            found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3)});
        },
        error);
    if (ok && orders)
        *orders = std::move(found);
    return ok;
}

bool InsertOrder(CDBConnection& db, const PATIENT_TABLE& o, QString* error, bool* duplicateKey)
{
    if (duplicateKey)
        *duplicateKey = false;
    CDBQuery q(db);
    if (q.Execute(QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_SEX, "
                                 "PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, "
                                 "PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, INPUT_DATE) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                  {o.PATIENT_APPLYNO, o.PATIENT_ID, o.PATIENT_NAME, o.PATIENT_SEX, o.PATIENT_AGE,
                   o.PATIENT_BIRTH_DATE, o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD, o.PATIENT_DOCTOR,
                   o.PATIENT_PHON1, o.PATIENT_PHON2, o.PATIENT_EXAMNAME, o.INPUT_DATE}))
        return true;
    if (error)
        *error = q.GetErrorMessage();
    if (duplicateKey)
        *duplicateKey = q.IsDuplicateKeyError();
    return false;
}

int ReadOrder(CDBConnection& db, const QString& applyNo, PATIENT_TABLE* order, QString* error)
{
    return ReadOneRow(
        db,
        QStringLiteral("SELECT PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_ENAME, PATIENT_SEX, PATIENT_AGE, "
                       "PATIENT_BIRTH_DATE, PATIENT_ADDR, PATIENT_PID, PATIENT_IPDOPD, PATIENT_DOCTOR, "
                       "PATIENT_PHON1, PATIENT_PHON2, PATIENT_EXAMNAME, INPUT_DATE FROM orderlist "
                       "WHERE PATIENT_APPLYNO = ?"),
        {applyNo},
        [order](const CDBQuery& q) {
            if (!order)
                return;
            order->Clear();
            QString* fields[] = {&order->PATIENT_APPLYNO, &order->PATIENT_ID,     &order->PATIENT_NAME,
                                 &order->PATIENT_ENAME,   &order->PATIENT_SEX,    &order->PATIENT_AGE,
                                 &order->PATIENT_BIRTH_DATE, &order->PATIENT_ADDR, &order->PATIENT_PID,
                                 &order->PATIENT_IPDOPD,  &order->PATIENT_DOCTOR, &order->PATIENT_PHON1,
                                 &order->PATIENT_PHON2,   &order->PATIENT_EXAMNAME, &order->INPUT_DATE};
            for (int i = 0; i < 15; ++i)
                *fields[i] = q.GetFieldValue(i);
        },
        error);
}
