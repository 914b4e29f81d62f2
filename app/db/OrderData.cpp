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
