// The patient search on a clinic-sized database: 100,000 patients (Korean and Latin names, chart numbers, phones,
// birth dates, last studies spread over the years) with about three images each. Four searches, each timed over
// several runs (median; p95 too), ordered newest last study first:
//   name prefix "Kim*", chart number contains, phone contains, CT or panorama images in a study-date range.
// Three columns per search: (a) the data-access function SearchPatients with the conditions the search form builds,
// (b) the search form itself (typed fields, its search button, until the patient list is filled), (c) the peer: the
// mariadb client running the statement (a) sent, values inlined, as the server's general log recorded it. Its own
// start, log-in and exit cancel out: one process runs the statement once, another runs it several times in a row,
// and the difference per extra run is the statement alone (rows sent to the client and written out included).
// The floor: one round trip of "SELECT 1" on the program's own connection, the least any statement costs here.
// Goals: (a) <= 1.2 x (c), (b) <= 1.5 x (c); name prefix through the form <= 20 ms; chart number contains (a) <=
// 20 ms. The EXPLAIN of each statement is printed. Starts a database server of its own (tools/testdb.sh).
//   patient_search [runs] [patients]
#include "ProcessHeap.h"
#include "BenchStats.h"
#include "BenchDb.h"
#include "BenchClient.h"

#include "AppConfig.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CPatSearchForm.h"
#include "CSelPatForm.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "SearchKinds.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// ---------------------------------------------------------------- generated clinic

const char* const kHangulSurnames[] = {"김", "이", "박", "최", "정", "강", "조", "윤", "장", "임",
                                       "한", "오", "서", "신", "권", "황", "안", "송", "류", "전"};
const int kHangulSurnameWeights[] = {21, 15, 8, 5, 5, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1};
const char* const kHangulSyllables[] = {"민", "서", "준", "지", "현", "우", "예", "은", "도", "하", "수", "연",
                                        "유", "진", "영", "재", "성", "아", "윤", "건", "태", "희", "경", "호"};
const char* const kLatinSurnames[] = {
    "Kim",     "Lee",    "Park",   "Choi",    "Jung",    "Kang",   "Cho",      "Yoon",   "Jang",    "Lim",
    "Han",     "Oh",     "Seo",    "Shin",    "Kwon",    "Hwang",  "Ahn",      "Song",   "Smith",   "Johnson",
    "Williams", "Brown", "Jones",  "Garcia",  "Miller",  "Davis",  "Martinez", "Lopez",  "Wilson",  "Anderson",
    "Taylor",  "Thomas", "Moore",  "Martin",  "Jackson", "White",  "Harris",   "Clark",  "Lewis",   "Kimball",
    "Kimura",  "Nguyen", "Tran",   "Ivanov",  "Petrov",  "Muller", "Schmidt",  "Rossi",  "Dubois",  "Yilmaz",
    "Wang",    "Chen",   "Akhtar", "Okafor",  "Santos",  "Silva",  "Kowalski", "Novak",  "Hansen",  "Berg"};
const char* const kLatinGiven[] = {"Minsu", "Jiyeon", "Seojun", "Hayoon", "Doyun", "Eunji", "John", "Mary", "James",
                                   "Linda", "Robert", "Maria", "David", "Sarah", "Ahmed", "Olga", "Pierre", "Yuki",
                                   "Anh", "Lucas", "Sofia", "Emma", "Noah", "Mateo", "Ines", "Kenji", "Aylin"};

struct TypeWeight {
    const char* code;
    int weight;
};
// Panoramas and intra-oral sensors are the bulk of a dental clinic's images; CT and cephalo follow.
const TypeWeight kTypes[] = {{"03", 25}, {"05", 25}, {"06", 15}, {"01", 10}, {"04", 10},
                             {"02", 5},  {"07", 4},  {"08", 3},  {"09", 3}};

QString Quoted(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

QString Digits(std::mt19937& rng, int count)
{
    QString s;
    for (int i = 0; i < count; ++i)
        s += QChar(u'0' + char16_t(rng() % 10));
    return s;
}

int Weighted(std::mt19937& rng, const int* weights, int count)
{
    int total = 0;
    for (int i = 0; i < count; ++i)
        total += weights[i];
    int pick = int(rng() % unsigned(total));
    for (int i = 0; i < count; ++i) {
        if (pick < weights[i])
            return i;
        pick -= weights[i];
    }
    return count - 1;
}

QDate RandomDay(std::mt19937& rng, const QDate& from, const QDate& to)
{
    const qint64 span = from.daysTo(to);
    return span <= 0 ? from : from.addDays(qint64(rng() % quint64(span + 1)));
}

// Writes the multi-row inserts of the clinic into a script file for the client: one transaction, 2,000 rows a
// statement. The stored ages match the birth dates today, so the search writes no age back.
bool WriteSeedScript(const QString& path, int patients, int* images)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::mt19937 rng(20240517);
    const QDate today = QDate::currentDate();
    const QDate firstInput(2008, 1, 2);
    QStringList patientRows, imageRows;
    auto flush = [&f](QStringList& rows, const char* head) {
        if (rows.isEmpty())
            return;
        f.write(head);
        f.write(rows.join(QStringLiteral(",\n")).toUtf8());
        f.write(";\n");
        rows.clear();
    };
    const char* const patientHead =
        "INSERT INTO patient (PATIENT_ID, PATIENT_NAME, PATIENT_SEX, PATIENT_AGE, PATIENT_BIRTH_DATE, PATIENT_PID, "
        "PATIENT_DOCTOR, PATIENT_PHON1, PATIENT_PHON2, PATIENT_MATCH, LAST_STUDY_DATE, LAST_STUDY_DTTM, INPUT_DATE, "
        "INPUT_DTTM) VALUES\n";
    const char* const imageHead =
        "INSERT INTO image (SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, IMAGE_NUM, FILE_NAME, "
        "FILE_PATH, STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, STUDY_TIME, MODALITY, EXAMNAME) VALUES\n";
    f.write("SET autocommit = 0;\nSET unique_checks = 0;\n");
    const int imageCountWeights[] = {10, 20, 20, 20, 12, 8, 4, 3, 2, 1};  // 0..9 images, about 2.9 on average
    int typeWeights[std::size(kTypes)];
    for (size_t i = 0; i < std::size(kTypes); ++i)
        typeWeights[i] = kTypes[i].weight;
    int imageSerial = 0;
    for (int n = 0; n < patients; ++n) {
        // Chart numbers: eight digits, zero-filled, issued in order since the clinic opened.
        const QString id = QStringLiteral("%1").arg(10000 + n, 8, 10, QLatin1Char('0'));
        QString name;
        if (rng() % 10 < 6) {
            name = QString::fromUtf8(kHangulSurnames[Weighted(rng, kHangulSurnameWeights,
                                                              int(std::size(kHangulSurnameWeights)))]);
            name += QString::fromUtf8(kHangulSyllables[rng() % std::size(kHangulSyllables)]);
            name += QString::fromUtf8(kHangulSyllables[rng() % std::size(kHangulSyllables)]);
        } else {
            name = QString::fromLatin1(kLatinSurnames[rng() % std::size(kLatinSurnames)]) + QLatin1Char(' ')
                   + QString::fromLatin1(kLatinGiven[rng() % std::size(kLatinGiven)]);
        }
        const QDate birth = RandomDay(rng, QDate(1935, 1, 1), QDate(2020, 12, 31));
        int age = today.year() - birth.year();
        if (birth.month() * 100 + birth.day() > today.month() * 100 + today.day())
            --age;
        const QString phone1 = QStringLiteral("010-") + Digits(rng, 4) + QLatin1Char('-') + Digits(rng, 4);
        const QString phone2 = rng() % 10 < 4 ? QStringLiteral("02-") + Digits(rng, 3) + QLatin1Char('-') + Digits(rng, 4)
                                              : QString();
        const QDate input = RandomDay(rng, firstInput, today);
        const int count = Weighted(rng, imageCountWeights, int(std::size(imageCountWeights)));
        QDate last;
        QString lastTime;
        for (int k = 0; k < count; ++k) {
            const QDate day = RandomDay(rng, input, today);
            const QString time = QStringLiteral("%1%2%3")
                                     .arg(8 + rng() % 11, 2, 10, QLatin1Char('0'))
                                     .arg(rng() % 60, 2, 10, QLatin1Char('0'))
                                     .arg(rng() % 60, 2, 10, QLatin1Char('0'));
            if (!last.isValid() || day > last || (day == last && time > lastTime)) {
                last = day;
                lastTime = time;
            }
            const TypeWeight& t = kTypes[Weighted(rng, typeWeights, int(std::size(typeWeights)))];
            ++imageSerial;
            const QString sop = QStringLiteral("1.2.826.0.1.3680043.9.7777.1.%1").arg(imageSerial);
            imageRows << QStringLiteral("(%1, %2, %3, %4, 1, %5, %6, %7, '0', '%8', '00', %9, %10, %11, %12)")
                             .arg(Quoted(sop), Quoted(QStringLiteral("1.2.826.0.1.3680043.9.7777.2.%1.%2").arg(n).arg(
                                                   day.toString(QStringLiteral("yyyyMMdd")))),
                                  Quoted(sop + QStringLiteral(".1")), Quoted(id))
                             .arg(k + 1)
                             .arg(Quoted(QStringLiteral("%1_%2.dcm").arg(id).arg(k + 1)),
                                  Quoted(QStringLiteral("%1\\%2\\").arg(day.toString(QStringLiteral("yyyyMMdd")), id)),
                                  QLatin1String(t.code), Quoted(day.toString(QStringLiteral("yyyyMMdd"))),
                                  Quoted(time), Quoted(QLatin1String(t.code[1] == '6' ? "XC" : "DX")),
                                  Quoted(QStringLiteral("Exam %1").arg(rng() % 7)));
            if (imageRows.size() >= 2000)
                flush(imageRows, imageHead);
        }
        const QString lastDate = last.isValid() ? Quoted(last.toString(QStringLiteral("yyyyMMdd"))) : QStringLiteral("NULL");
        const QString lastDateTime = last.isValid()
                                         ? Quoted(last.toString(QStringLiteral("yyyy-MM-dd ")) + lastTime.left(2)
                                                  + QLatin1Char(':') + lastTime.mid(2, 2) + QLatin1Char(':') + lastTime.mid(4, 2))
                                         : QStringLiteral("NULL");
        patientRows << QStringLiteral("(%1, %2, %3, %4, %5, %6, %7, %8, %9, %10, %11, %12, %13, %14)")
                           .arg(Quoted(id), Quoted(name), Quoted(QLatin1String(rng() % 2 ? "M" : "F")),
                                Quoted(QString::number(age)), Quoted(birth.toString(QStringLiteral("yyyyMMdd"))),
                                Quoted(birth.toString(QStringLiteral("yyMMdd")) + Digits(rng, 7)),
                                Quoted(QStringLiteral("Dr %1").arg(QLatin1String(kLatinSurnames[rng() % 8]))),
                                Quoted(phone1), phone2.isEmpty() ? QStringLiteral("NULL") : Quoted(phone2))
                           .arg(Quoted(QLatin1String(count > 0 ? "Y" : "N")), lastDate, lastDateTime,
                                Quoted(input.toString(QStringLiteral("yyyyMMdd"))),
                                Quoted(input.toString(QStringLiteral("yyyy-MM-dd 09:00:00"))));
        if (patientRows.size() >= 2000)
            flush(patientRows, patientHead);
    }
    flush(patientRows, patientHead);
    flush(imageRows, imageHead);
    f.write("COMMIT;\nANALYZE TABLE patient, image;\n");
    *images = imageSerial;
    return true;
}

// ---------------------------------------------------------------- the searches

struct Search {
    const char* title;
    PATIENT_SEARCH criteria;                        // what the form builds from the fields below
    QString chartNo, name, phone;                   // typed into 1017, 1008, 1009
    QString from, to;                               // 1011 ticked and pickers 1010 / 1012 when set ("yyyyMMdd")
    QStringList kinds;                              // [ExtendedSearch] keys set; none: "All Image"
    bool prefixGoal = false;                        // (b) held to the name prefix's time goal
    bool containsGoal = false;                      // (a) held to the chart number contains time goal
};

// The chart-number condition is always part of the form's statement: "%" when the box is empty.
PATIENT_CONDITION AnyChartNumber() { return {PatientColumn::Id, QStringLiteral("%"), TextMatch::Pattern}; }

std::vector<Search> Searches()
{
    std::vector<Search> list;
    {
        Search s{"name prefix \"Kim*\"", {}, {}, QStringLiteral("Kim*"), {}, {}, {}, {}};
        s.criteria.conditions = {AnyChartNumber(), {PatientColumn::Name, s.name, TextMatch::Star}};
        s.prefixGoal = true;
        list.push_back(s);
    }
    {
        Search s{"chart number contains \"4321\"", {}, QStringLiteral("4321"), {}, {}, {}, {}, {}};
        s.criteria.conditions = {{PatientColumn::Id, s.chartNo, TextMatch::Contains}};
        s.containsGoal = true;
        list.push_back(s);
    }
    {
        Search s{"phone contains \"5678\"", {}, {}, {}, QStringLiteral("5678"), {}, {}, {}};
        s.criteria.conditions = {AnyChartNumber(), {PatientColumn::Phone, s.phone, TextMatch::Contains}};
        list.push_back(s);
    }
    {
        Search s{"CT or panorama, March 2024", {}, {}, {}, {}, QStringLiteral("20240301"), QStringLiteral("20240331"),
                 {QStringLiteral("CT"), QStringLiteral("Panorama")}};
        s.criteria.byImages = true;
        s.criteria.imageTypeCodes = {QStringLiteral("01"), QStringLiteral("03")};
        s.criteria.imageDateFrom = s.from;
        s.criteria.imageDateTo = s.to;
        s.criteria.conditions = {AnyChartNumber()};
        list.push_back(s);
    }
    return list;
}

// The statement the connection sent for one run of (a), values inlined, from the server's general log.
QString LoggedStatement(CDBConnection& db, const std::function<bool()>& run)
{
    CDBQuery q(db);
    if (!q.Open(QStringLiteral("SELECT CONNECTION_ID()")) || !q.MoveNext())
        return QString();
    return LoggedExecute(db, run, QStringLiteral("SELECT"), q.GetFieldValue(0));
}

// Fills the form's fields as the user does and runs its search button.
void TypeAndSearch(CPatSearchForm& form, const Search& s)
{
    static_cast<QLineEdit*>(form.Control(1017))->setText(s.chartNo);
    static_cast<QLineEdit*>(form.Control(1008))->setText(s.name);
    static_cast<QLineEdit*>(form.Control(1009))->setText(s.phone);
    auto* box = static_cast<QCheckBox*>(form.Control(1011));
    box->setChecked(!s.from.isEmpty());
    form.OnBnClickedUseStudyDate();
    if (!s.from.isEmpty()) {
        static_cast<QDateEdit*>(form.Control(1010))->setDate(QDate::fromString(s.from, QStringLiteral("yyyyMMdd")));
        static_cast<QDateEdit*>(form.Control(1012))->setDate(QDate::fromString(s.to, QStringLiteral("yyyyMMdd")));
    }
    form.OnBnClickedSearch();
    // The query runs as a job: the rows are listed once it ends.
    if (form.IsSearchRunning()) {
        QEventLoop loop;
        QObject::connect(&form, &CPatSearchForm::SearchFinished, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The kind filter of the search as the extended search dialog leaves it in the main INI.
void WriteKindFilter(CPatSearchForm& form, const Search& s)
{
    const QString ini = GetMainIniPath();
    const QString section = QLatin1String(kIniExtendedSearch);
    tz::IniFile::WriteString(ini, section, QLatin1String(kIniAllImage), s.kinds.isEmpty() ? QStringLiteral("1")
                                                                                           : QStringLiteral("0"));
    for (int i = 0; i < kSearchKindCount; ++i) {
        const QString key = QLatin1String(SearchKinds()[i].iniKey);
        tz::IniFile::WriteString(ini, section, key, s.kinds.contains(key) ? QStringLiteral("1") : QStringLiteral("0"));
    }
    form.LoadExtendedSearchFilter();
}

// The run below which 95 of 100 runs lie (the nearest rank).
double Percentile95(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(std::ceil(0.95 * double(v.size())));
    return v[std::min(v.size(), std::max<size_t>(rank, 1)) - 1];
}

void PrintVerdict(const char* what, double value, double goal, bool* ok)
{
    const bool pass = value <= goal;
    std::printf("    %-40s %8.2f  (goal <= %.2f)  %s\n", what, value, goal, pass ? "PASS" : "FAIL");
    *ok = *ok && pass;
}

}  // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const int patients = argc > 2 ? std::max(100, std::atoi(argv[2])) : 100000;
    tz::SetMessageBoxRecording(true);

    BenchDb bench;
    if (!bench.Open())
        return 1;
    CDBConnection& db = bench.db;
    const TestDb& tdb = *bench.tdb;
    QString error;

    QTemporaryDir dir;
    Client client{tdb, dir.filePath(QStringLiteral("client.cnf"))};
    if (!bench.WriteClientOptions(client.optionFile))
        return 1;

    // Seeding.
    {
        QElapsedTimer t;
        t.start();
        const QString script = dir.filePath(QStringLiteral("seed.sql"));
        int images = 0;
        if (!WriteSeedScript(script, patients, &images) || client.Run(QString(), nullptr, {}, script) < 0) {
            std::fprintf(stderr, "seeding failed\n");
            return 1;
        }
        std::printf("seeded %d patients and %d images in %.1f s\n\n", patients, images, t.elapsed() / 1000.0);
    }

    // The floor: the least a statement costs on the program's connection.
    const double floorMs = ConnectionFloorMs(db, std::max(runs, 9) * 5);
    if (floorMs < 0)
        return 1;
    std::printf("floor: \"SELECT 1\" round trip on the program's connection %.3f ms\n\n", floorMs);
    const auto runClient = [&client](const QString& script) { return client.Run(script); };
    constexpr int kClientCopies = 8;

    CONFIG_INFO config;
    CSelPatForm panel;
    panel.SetContext(&db, &config);
    panel.resize(900, 700);
    CPatSearchForm form;
    form.SetDatabase(&db);
    form.SetSelPatForm(&panel);
    QCoreApplication::processEvents();  // the form's start-up step

    bool ok = true;
    for (const Search& s : Searches()) {
        std::printf("== %s\n", s.title);
        std::vector<PATIENT_TABLE> rows;
        const QString statement = LoggedStatement(db, [&] { return SearchPatients(db, s.criteria, &rows, &error); });
        if (statement.isEmpty()) {
            std::fprintf(stderr, "the search failed or was not logged: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("  statement: %s\n", qPrintable(statement));
        QByteArray explain;
        if (client.Run(QStringLiteral("EXPLAIN ") + statement, &explain, {QStringLiteral("--table")}) < 0)
            return 1;
        std::printf("%s", explain.constData());

        // Same rows from the client as from the program.
        QByteArray listed;
        if (client.Run(statement, &listed) < 0)
            return 1;
        const int clientRows = int(listed.count('\n'));
        if (clientRows != int(rows.size())) {
            std::fprintf(stderr, "the client found %d rows, SearchPatients %d\n", clientRows, int(rows.size()));
            return 1;
        }

        std::vector<double> ours, viaForm, viaClient;
        bool formBuilt = true;
        WriteKindFilter(form, s);
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            if (!SearchPatients(db, s.criteria, &rows, &error)) {
                std::fprintf(stderr, "SearchPatients failed: %s\n", qPrintable(error));
                return 1;
            }
            ours.push_back(t.nsecsElapsed() / 1e6);

            if (formBuilt) {
                panel.FillPatientList({});
                t.restart();
                TypeAndSearch(form, s);
                const double ms = t.nsecsElapsed() / 1e6;
                const int shown = panel.PatientList()->RecordCount();
                if (shown == 0 && !rows.empty()) {
                    formBuilt = false;
                } else {
                    if (shown != int(rows.size())) {
                        std::fprintf(stderr, "the form listed %d patients, SearchPatients found %d\n", shown,
                                     int(rows.size()));
                        return 1;
                    }
                    viaForm.push_back(ms);
                }
                QCoreApplication::processEvents();
            }

            const double c = ClientScriptAloneMs(runClient, statement, kClientCopies);
            if (c < 0)
                return 1;
            viaClient.push_back(c);
        }
        const double a = Median(ours), c = Median(viaClient);
        std::printf("  rows %zu   (a) SearchPatients %8.2f ms (p95 %.2f)   (b) form %s   (c) mariadb client %8.2f ms"
                    "   floor %.3f ms\n",
                    rows.size(), a, Percentile95(ours),
                    formBuilt ? qPrintable(QStringLiteral("%1 ms (p95 %2)")
                                               .arg(Median(viaForm), 8, 'f', 2)
                                               .arg(Percentile95(viaForm), 0, 'f', 2))
                              : "form search not built",
                    c, floorMs);
        std::printf("    (a) / floor %.1f   (c) / floor %.1f\n", a / floorMs, c / floorMs);
        PrintVerdict("(a) / (c)", c > 0 ? a / c : 1e9, 1.2, &ok);
        if (formBuilt)
            PrintVerdict("(b) / (c)", c > 0 ? Median(viaForm) / c : 1e9, 1.5, &ok);
        if (s.prefixGoal && formBuilt)
            PrintVerdict("(b) name prefix through the form, ms", Median(viaForm), 20.0, &ok);
        if (s.containsGoal)
            PrintVerdict("(a) chart number contains, ms", a, 20.0, &ok);
        std::printf("\n");
    }
    std::printf("%s\n", ok ? "all goals met" : "some goals missed");
    return ok ? 0 : 2;
}
