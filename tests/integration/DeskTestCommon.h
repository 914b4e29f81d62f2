#pragma once
// The order desk of a search form on scratch databases: the main database (with the program's schema) and a
// reservation database (with its own), a selected-patient panel, a fixed clock (2024-06-15 09:30), recorded message
// boxes and a program folder of its own. Orders and patients are seeded through the data-access functions.
#include "browser/SearchFormTestCommon.h"

#include "COrderDesk.h"
#include "CDBQuery.h"
#include "DbCreate.h"
#include "OrderData.h"
#include "PatientData.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

#include <memory>
#include <utility>
#include <vector>

// ---- chart patient files ----
using Keys = std::vector<std::pair<QString, QString>>;

// One section as a chart program writes it: the header, then "key=value" lines with CR LF.
inline QString Section(int n, const Keys& keys)
{
    QString s = QString::asprintf("[Patient Info = %02d]\r\n", n);
    for (const auto& [k, v] : keys)
        s += k + QLatin1Char('=') + v + QStringLiteral("\r\n");
    return s;
}

// Writes the file, its folder made first.
inline bool Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
inline bool Put(const QString& path, const QString& text) { return Put(path, text.toUtf8()); }

struct DeskOnDb {
    // Declared first so that it outlives the form and its desk.
    std::unique_ptr<CDBConnection> reservationDb = std::make_unique<CDBConnection>(DB_KIND_MYSQL);
    SearchFormOnDb f;
    bool ready = false;
    COrderDesk* desk = nullptr;

    DeskOnDb()
    {
        const QString name = f.panel.bdb.tdb.CreateDatabase();
        ready = f.panel.bdb.ready && !name.isEmpty() && f.panel.bdb.tdb.Connect(*reservationDb, name)
                && CreateReservationSchema(*reservationDb);
        MakeDesk();
    }
    ~DeskOnDb() { f.search.reset(); }

    // A new form with its desk (as at the next start).
    void MakeDesk()
    {
        f.Make();
        f.search->SetReservationDatabase(reservationDb.get());
        auto d = std::make_unique<COrderDesk>(f.search.get());
        desk = d.get();
        f.search->SetOrderDesk(std::move(d));
    }

    CDBConnection& main() { return f.panel.bdb.db; }
    CDBConnection& reservation() { return *reservationDb; }

    // An order with the given key fields; the rest as an order of a chart system would carry them.
    static PATIENT_TABLE Order(const QString& applyNo, const QString& id, const QString& name,
                               const QString& inputDate = QStringLiteral("20240615"))
    {
        PATIENT_TABLE o;
        o.PATIENT_APPLYNO = applyNo;
        o.PATIENT_ID = id;
        o.PATIENT_NAME = name;
        o.PATIENT_SEX = QStringLiteral("F");
        o.PATIENT_AGE = QStringLiteral("44");
        o.PATIENT_BIRTH_DATE = QStringLiteral("19800101");
        o.PATIENT_EXAMNAME = QStringLiteral("PANO");
        o.INPUT_DATE = inputDate;
        return o;
    }
    static bool AddOrder(CDBConnection& db, const PATIENT_TABLE& o) { return InsertOrderRecord(db, o); }

    // A value of the first row of a statement, "<none>" without a row.
    static QString Value(CDBConnection& db, const QString& sql, const QStringList& params = {})
    {
        CDBQuery q(db);
        if (!q.Open(sql, params) || !q.MoveNext())
            return QStringLiteral("<none>");
        return q.GetFieldValue(0);
    }
    static int Count(CDBConnection& db, const QString& sql, const QStringList& params = {})
    {
        return Value(db, sql, params).toInt();
    }

    QTreeWidget* List() const { return f.search->ReserveList(); }
    // Column c of every reservation-list row, top to bottom.
    QStringList ListColumn(int c) const
    {
        QStringList out;
        for (int r = 0; r < List()->topLevelItemCount(); ++r)
            out << List()->topLevelItem(r)->text(c);
        return out;
    }
    // The reservation date range of the pickers.
    void SetRange(const QDate& from, const QDate& to)
    {
        QSignalBlocker a(f.Date(1013)), b(f.Date(1016));
        f.Date(1013)->setDate(from);
        f.Date(1016)->setDate(to);
    }
};
