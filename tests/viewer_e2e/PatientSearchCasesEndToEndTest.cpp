// What the search form lists for typed texts, in the real main view: chart numbers by a middle part, a prefix or a
// typed '*', names, the characters LIKE treats specially typed as plain ones, a quote, Hangul committed by the input
// method, two fields together, a study-date range; newest last study first; every listed age from the birth date.
#include "SearchFormE2E.h"

#include "CListCtrlPat.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QInputMethodEvent>
#include <QLineEdit>

namespace {

using e2e::Click;
using e2e::FixedClock;
using e2e::SearchForm;

// Typed as the user types it: keys for Latin text, the input method's commit for the rest.
void Type(QWidget* field, const QString& text)
{
    auto* edit = qobject_cast<QLineEdit*>(field);
    ASSERT_NE(edit, nullptr);
    Click(edit);
    bool latin = true;
    for (const QChar c : text)
        latin = latin && c.unicode() < 0x80;
    if (latin) {
        QTest::keyClicks(edit, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

struct Seeded {
    const char* id;
    const char* name;
    const char* lastStudy;  // LAST_STUDY_DTTM
};

// Every last study differs, so the order of a result is one order.
const Seeded kPatients[] = {
    {"A-100%5", "Percent Kim", "2024-01-05 10:00:00"}, {"B_1005", "Under Lee", "2024-01-04 10:00:00"},
    {"C1005X", "O'Brien Park", "2024-01-03 10:00:00"}, {"D21005", "김민수", "2024-01-06 10:00:00"},
    {"E9999", "Kimura Yuki", "2024-01-02 10:00:00"},   {"F10059", "Zoe 10_5", "2024-01-07 10:00:00"},
};

}  // namespace

TEST(PatientSearchCasesEndToEnd, TypedTextsListTheSamePatientsInTheSameOrder)
{
    FixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(9, 0)));
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    for (const Seeded& s : kPatients) {
        PATIENT_TABLE p = MakePatient(QString::fromUtf8(s.id), QString::fromUtf8(s.name));
        p.PATIENT_AGE = QStringLiteral("7");  // stale: the birth date gives 44 on the clock's day
        ASSERT_TRUE(InsertPatient(e.bdb.db, p, QString::fromLatin1(s.lastStudy))) << s.id;
    }
    ASSERT_TRUE(InsertImage(e.bdb.db, MakeImageRow("D21005", "1.2.3.4.21005", "d.dcm", "03", "00", "20240106")));
    ASSERT_TRUE(InsertImage(e.bdb.db, MakeImageRow("F10059", "1.2.3.4.10059", "f.dcm", "03", "00", "20240301")));

    CPatSearchForm* search = SearchForm(e);
    ASSERT_NE(search, nullptr);
    QCoreApplication::processEvents();  // the form's start-up step
    CListCtrlPat* patients = e.tabs->SelPatForm()->PatientList();

    const struct {
        const char* what;
        const char* chart;
        const char* name;
        const char* studyDay;  // "yyyyMMdd": the study-date range of that one day
        QStringList listed;    // chart numbers, top row first
    } cases[] = {
        {"chart number by a middle part", "1005", "", "", {"F10059", "D21005", "B_1005", "C1005X"}},
        {"chart number by its last characters", "005X", "", "", {"C1005X"}},
        {"a typed % is a plain character", "0%5", "", "", {"A-100%5"}},
        {"a typed _ is a plain character", "_1", "", "", {"B_1005"}},
        {"a leading * in the chart number", "*05X", "", "", {"C1005X"}},
        {"a chart number prefix by *", "C1*", "", "", {"C1005X"}},
        {"a quote in the name", "", "O'Brien", "", {"C1005X"}},
        {"Hangul by a part of the name", "", "민수", "", {"D21005"}},
        {"a name prefix by *", "", "Kim*", "", {"E9999"}},
        {"a name by a middle part", "", "Kim", "", {"A-100%5", "E9999"}},
        {"chart number and name together", "100", "Kim", "", {"A-100%5"}},
        {"a name with _ typed", "", "10_5", "", {"F10059"}},
        {"chart number part within a study day", "1005", "", "20240106", {"D21005"}},
        {"nothing matches", "zzz", "", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.chart)
            Type(search->Control(1017), QString::fromUtf8(c.chart));
        if (*c.name)
            Type(search->Control(1008), QString::fromUtf8(c.name));
        if (*c.studyDay) {
            auto* use = qobject_cast<QCheckBox*>(search->Control(1011));
            ASSERT_NE(use, nullptr);
            Click(use);
            ASSERT_TRUE(use->isChecked());
            const QDate day = QDate::fromString(QString::fromLatin1(c.studyDay), QStringLiteral("yyyyMMdd"));
            qobject_cast<QDateEdit*>(search->Control(1010))->setDate(day);
            qobject_cast<QDateEdit*>(search->Control(1012))->setDate(day);
        }
        Click(search->Control(1018));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !search->IsSearchRunning(); }, 60000));
        QStringList shown;
        for (int row = 0; row < patients->topLevelItemCount(); ++row)
            shown << patients->topLevelItem(row)->text(0);
        EXPECT_EQ(shown, c.listed);
        for (int row = 0; row < patients->topLevelItemCount(); ++row) {
            const QString id = patients->topLevelItem(row)->text(0);
            QString name;
            for (const Seeded& s : kPatients) {
                if (id == QString::fromUtf8(s.id))
                    name = QString::fromUtf8(s.name);
            }
            EXPECT_EQ(patients->topLevelItem(row)->text(1), name) << id.toStdString();
            // The age of the clock's day, in the list and in the table.
            EXPECT_EQ(patients->topLevelItem(row)->text(4), "   44") << id.toStdString();
            EXPECT_EQ(e.bdb.Value("SELECT PATIENT_AGE FROM patient WHERE PATIENT_ID = ?", {id}), "44")
                << id.toStdString();
        }
        // The fields are emptied after every search.
        EXPECT_TRUE(qobject_cast<QLineEdit*>(search->Control(1017))->text().isEmpty());
        EXPECT_TRUE(qobject_cast<QLineEdit*>(search->Control(1008))->text().isEmpty());
    }
}

TEST(PatientSearchCasesEndToEnd, ListedRowsDrawLeftAlignedAndCentredAsTheViewDrawsThem)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    for (const Seeded& s : kPatients)
        ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient(QString::fromUtf8(s.id), QString::fromUtf8(s.name)),
                                  QString::fromLatin1(s.lastStudy)));
    CPatSearchForm* search = SearchForm(e);
    ASSERT_NE(search, nullptr);
    QCoreApplication::processEvents();
    CListCtrlPat* patients = e.tabs->SelPatForm()->PatientList();
    Type(search->Control(1017), QStringLiteral("0"));
    Click(search->Control(1018));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !search->IsSearchRunning(); }, 60000));
    ASSERT_GE(patients->topLevelItemCount(), 5);
    const QImage listed = patients->viewport()->grab().toImage();
    // The same rows with the alignment stated in every cell.
    for (int row = 0; row < patients->topLevelItemCount(); ++row) {
        for (int c = 0; c < CListCtrlPat::kColumns; ++c)
            patients->topLevelItem(row)->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
    }
    const QImage stated = patients->viewport()->grab().toImage();
    listed.save(e2e::ShotFolder() + "/patient_search_rows.png");
    EXPECT_EQ(listed, stated);
}
