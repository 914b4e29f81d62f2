// The worklist source of an order-intake run against wlmscpfs: one to three queries by the modality settings, and
// the worklist going before the reservation database.
#include "DeskTestCommon.h"

#include "common/WorklistPeer.h"

namespace {

// A desk with the worklist as its single source and a local peer offering three orders that differ
// in modality. Tests assert both ready and started, since without a running peer a query has
// nothing to answer it.
struct WorklistDesk : DeskOnDb {
    WorklistPeer peer;
    bool started = false;

    WorklistDesk()
    {
        for (const char* key : {"PanoModality", "CephModality"})
            f.SetIni("Worklist", key, "");
        f.SetIni("Worklist", "Auto Insert", "0");
        f.SetIni("LOCAL", "OCS(PACS,KIVO,DB,INI)", "PACS");
        WorklistStep s;
        s.stationAe = QStringLiteral("TZSTATION");
        s.startDate = QStringLiteral("20240615");
        s.sex = QStringLiteral("F");
        s.age = QStringLiteral("040Y");
        // Station, date, sex and age are shared by the three steps, so the modality alone decides
        // which of them a query finds.
        const std::pair<const char*, const char*> steps[] = {{"CR", "W-CR"}, {"PX", "W-PX"}, {"DX", "W-DX"}};
        std::vector<WorklistStep> all;
        for (const auto& [modality, accession] : steps) {
            s.modality = QLatin1String(modality);
            s.accession = QLatin1String(accession);
            s.patientId = QStringLiteral("P-") + QLatin1String(modality);
            s.name = QStringLiteral("Name ") + QLatin1String(modality);
            all.push_back(s);
        }
        started = peer.Add(all) && peer.Start();
        WORKLIST_NODE node;
        node.host = QStringLiteral("127.0.0.1");
        node.port = peer.Port();
        node.serverAe = peer.AeTitle();
        node.myAe = QStringLiteral("TZSTATION");
        // This modality is queried in every case; the pano and ceph settings add to it and do not
        // replace it.
        node.modality = QStringLiteral("CR");
        desk->SetWorklistNode(node);
    }
    QStringList StoredOrders()
    {
        CDBQuery q(main());
        QStringList out;
        // The sorted result can be compared directly with the expected lists, which are
        // alphabetical too. A failed query returns an empty list, which no case accepts.
        if (q.Open(QStringLiteral("SELECT PATIENT_APPLYNO FROM orderlist ORDER BY PATIENT_APPLYNO")))
            while (q.MoveNext())
                out << q.GetFieldValue(0);
        return out;
    }
};

} // namespace

TEST(OrderIntakeWorklist, OneQueryPerConfiguredModality)
{
    struct Case {
        const char* pano;
        const char* ceph;
        QStringList want;
    } cases[] = {
        {"", "", {"W-CR"}},
        {"PX", "", {"W-CR", "W-PX"}},
        {"", "DX", {"W-CR", "W-DX"}},
        {"PX", "DX", {"W-CR", "W-DX", "W-PX"}},
    };
    for (const Case& c : cases) {
        // A new desk for each case, because stored orders stay: W-PX from the second case would
        // otherwise turn up in the third, which expects W-CR and W-DX.
        WorklistDesk d;
        ASSERT_TRUE(d.ready);
        ASSERT_TRUE(d.started);
        d.f.SetIni("Worklist", "PanoModality", QLatin1String(c.pano));
        d.f.SetIni("Worklist", "CephModality", QLatin1String(c.ceph));
        d.f.search->OnBnClickedReserveSearch();
        EXPECT_EQ(d.StoredOrders(), c.want) << c.pano << '/' << c.ceph;
        QStringList listed = d.ListColumn(3);
        listed.sort();
        EXPECT_EQ(listed, c.want);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(d.f.boxes.calls().empty()) << d.f.boxes.calls().front().text.toStdString();
    }
}

TEST(OrderIntakeWorklist, TheWorklistGoesBeforeTheReservationDatabase)
{
    // One order number from both: the worklist's order is stored, the reservation's is then refused as taken.
    WorklistDesk d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(d.started);
    // The words stand in the reverse of the expected order, so a run that followed the setting's
    // order would store P-DB for W-CR.
    d.f.SetIni("LOCAL", "OCS(PACS,KIVO,DB,INI)", "DB,PACS");
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order("W-CR", "P-DB", "Kim")));
    d.f.search->OnBnClickedReserveSearch();
    EXPECT_EQ(DeskOnDb::Value(d.main(), "SELECT PATIENT_ID FROM orderlist WHERE PATIENT_APPLYNO = 'W-CR'"), "P-CR");
}
