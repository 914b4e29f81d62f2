/*
 * Checks that ReadOrdersByInputDate picks orders by date, sorts them and reports a failed read.
 * Rows go in through a plain INSERT, so the reader is tested without help from any writer of the
 * application. The first test covers the date range, the sort order and the copied texts, and the
 * second removes the table before reading. Both work on the connection that the DataDb fixture
 * provides.
 */
#include "DataTestCommon.h"

#include "OrderData.h"

namespace {

class OrderData : public DataDb {
protected:
    void Order(const char* applyNo, const char* id, const char* name, const char* exam, const char* date)
    {
        Run("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID, PATIENT_NAME, PATIENT_EXAMNAME, INPUT_DATE) "
            "VALUES (?, ?, ?, ?, ?)",
            {applyNo, id, QString::fromUtf8(name), exam, date});
    }
};

TEST_F(OrderData, OrdersOfARangeHighestOrderNumberFirstWithTheirFourTexts)
{
    Order("2024030109000000", "0012", "김철수", "PANO", "20240301");
    Order("2024030209000000", "1234", "Lee", "CT", "20240302");
    Order("2024030309000000", "5678", "Park", "CEPH", "20240303");
    // Lies after the March ranges and before the May one, so a read that dropped either bound
    // would return it.
    Order("2024040109000000", "9999", "Late", "PANO", "20240401");
    const struct {
        const char* from;
        const char* to;
        QStringList applyNos;
    } cases[] = {
        {"20240301", "20240303", {"2024030309000000", "2024030209000000", "2024030109000000"}},
        {"20240302", "20240302", {"2024030209000000"}},
        {"20240303", "20240301", {}},  // used as given: a reversed range finds nothing
        {"20240501", "20240531", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        std::vector<ORDER_ROW> rows;
        QString error;
        ASSERT_TRUE(ReadOrdersByInputDate(db, c.from, c.to, &rows, &error)) << error.toStdString();
        QStringList got;
        for (const ORDER_ROW& r : rows)
            got << r.applyNo;
        EXPECT_EQ(got, c.applyNos);
    }
    std::vector<ORDER_ROW> rows;
    ASSERT_TRUE(ReadOrdersByInputDate(db, "20240301", "20240301", &rows));
    // An ASSERT, because the lines below index rows[0].
    ASSERT_EQ(rows.size(), 1u);
    // The id is text: read as a number, it would lose its leading zeros.
    EXPECT_EQ(rows[0].patientId, "0012");
    EXPECT_EQ(rows[0].name, QString::fromUtf8("김철수"));
    EXPECT_EQ(rows[0].examName, "PANO");
}

TEST_F(OrderData, AFailedReadIsAFailureAndLeavesTheCallersRows)
{
    Run("DROP TABLE orderlist");
    db.SetRetryCount(0);
    // Two blank rows stand for an earlier result of the caller; a failed read must not clear them.
    std::vector<ORDER_ROW> rows(2);
    QString error;
    EXPECT_FALSE(ReadOrdersByInputDate(db, "20240101", "20241231", &rows, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(rows.size(), 2u);
}

} // namespace
