// The worklist search of the real main window (button 1015 of the search form) against wlmscpfs, with and without
// the Specific Character Set in its answers: a Korean name written with "ISO 2022 IR 149", "ISO_IR 192", as raw
// CP949 and as raw UTF-8 bytes is listed and stored right wherever the bytes say how to read them, and otherwise in
// the interface's own encoding (CP949 for Korean, UTF-8 for the rest). The query asks for one modality inside the
// scheduled step, and the server finds nothing in it to warn about.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CPatSearchForm.h"
#include "UiClock.h"
#include "common/WorklistPeer.h"

#include <QPushButton>
#include <QTreeWidget>

namespace {
using namespace e2e;

struct Clock {
    explicit Clock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~Clock() { SetUiClock({}); }
};

const QString kName = QString::fromUtf8("김민수");

// Today's step of this station for the name's accession number.
WorklistStep Step(const QString& accession, const QString& charset, const QByteArray& rawName = {})
{
    WorklistStep s;
    s.stationAe = QStringLiteral("TZSTATION");
    s.startDate = QStringLiteral("20240615");
    s.modality = QStringLiteral("PX");
    s.patientId = QStringLiteral("P-") + accession;
    s.accession = accession;
    s.charset = charset;
    if (rawName.isEmpty())
        s.name = kName;
    s.rawName = rawName;
    return s;
}

QString StoredName(CDBConnection& db, const QString& accession)
{
    CDBQuery q(db);
    if (!q.Open(QStringLiteral("SELECT PATIENT_NAME FROM orderlist WHERE PATIENT_APPLYNO = ?"), {accession}) ||
        !q.MoveNext())
        return QStringLiteral("<none>");
    return q.GetFieldValue(0);
}

TEST(WorklistCharsetEndToEnd, KoreanNamesReadRightWithAndWithoutTheServersCharacterSet)
{
    Clock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 30)));
    EndToEnd e;
    ASSERT_TRUE(e.bdb.ready);
    RecordBoxes boxes;
    const QString ini = GetMainIniPath();
    tz::IniFile::WriteString(ini, "Worklist", "Server IP", "127.0.0.1");
    tz::IniFile::WriteString(ini, "Worklist", "Server AETitle", "WLMSCP");
    tz::IniFile::WriteString(ini, "Worklist", "My AETitle", "TZSTATION");
    tz::IniFile::WriteString(ini, "Worklist", "Modality", "PX");
    tz::IniFile::WriteString(ini, "Worklist", "PanoModality", "");
    tz::IniFile::WriteString(ini, "Worklist", "CephModality", "");
    tz::IniFile::WriteString(ini, "Worklist", "Auto Insert", "0");
    tz::IniFile::WriteString(ini, "LOCAL", "OCS(PACS,KIVO,DB,INI)", "PACS");
    ASSERT_TRUE(e.Build());
    auto* search = dynamic_cast<CPatSearchForm*>(e.view->Panels().patSearch);
    ASSERT_NE(search, nullptr);
    auto* button = qobject_cast<QPushButton*>(search->Control(1015));
    ASSERT_NE(button, nullptr);

    const std::vector<WorklistStep> steps = {
        Step(QStringLiteral("W2022"), QStringLiteral("\\ISO 2022 IR 149")),
        Step(QStringLiteral("WLONE"), QStringLiteral("ISO 2022 IR 149")),   // one value: plain KS X 1001 bytes
        Step(QStringLiteral("WUTF8"), QStringLiteral("ISO_IR 192")),
        Step(QStringLiteral("WR949"), QString(), QByteArray("\xB1\xE8\xB9\xCE\xBC\xF6")),
        Step(QStringLiteral("WRUTF"), QString(), kName.toUtf8()),
    };
    // A step of another modality, which the query's modality leaves out.
    WorklistStep other = Step(QStringLiteral("WCR"), QStringLiteral("ISO_IR 192"));
    other.modality = QStringLiteral("CR");

    struct Case {
        const char* language;
        bool serverCharset;  // wlmscpfs -csk: each file's own character set goes with its answer
        QStringList readRight;
    } cases[] = {
        {"KOREA", true, {"W2022", "WLONE", "WR949", "WUTF8"}},
        {"KOREA", false, {"W2022", "WLONE", "WR949"}},
        {"USA", true, {"W2022", "WLONE", "WRUTF", "WUTF8"}},
        {"USA", false, {"WRUTF", "WUTF8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + (c.serverCharset ? " -csk" : " plain"));
        ASSERT_TRUE(e.bdb.db.Execute(QStringLiteral("DELETE FROM orderlist")));
        tz::IniFile::WriteString(ini, "LOCAL", kLanguageKey, QLatin1String(c.language));
        WorklistPeer peer;
        std::vector<WorklistStep> all = steps;
        all.push_back(other);
        QString why;
        ASSERT_TRUE(peer.Add(all, &why)) << why.toStdString();
        QStringList options{QStringLiteral("-v")};
        if (c.serverCharset)
            options << QStringLiteral("-csk");
        ASSERT_TRUE(peer.Start(options));
        e.view->m_Cfg.m_nWorklistPort = peer.Port();

        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());

        EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text.toStdString();
        QTreeWidget* list = search->ReserveList();
        std::map<QString, QString> listed;
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            listed[list->topLevelItem(r)->text(3)] = list->topLevelItem(r)->text(1);
        EXPECT_EQ(listed.size(), steps.size());
        EXPECT_EQ(listed.count(QStringLiteral("WCR")), 0u) << "a step of another modality was listed";
        for (const WorklistStep& s : steps) {
            const QString stored = StoredName(e.bdb.db, s.accession);
            EXPECT_EQ(listed[s.accession], stored) << s.accession.toStdString();
            if (c.readRight.contains(s.accession))
                EXPECT_EQ(stored, kName) << s.accession.toStdString();
            else
                EXPECT_NE(stored, kName) << s.accession.toStdString() << " has no way to tell its encoding";
        }
        // Every key of the query belongs to the worklist model: no key left out, no warning status.
        const QString log = peer.Peer().Output();
        EXPECT_TRUE(log.contains(QStringLiteral("Checking the search mask"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Unsupported"))) << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("WarningUnsupportedOptionalKeys"))) << log.toStdString();
        tz::ClearRecordedMessageBoxes();
    }
}

}  // namespace
