#pragma once
// The registration form on a scratch database with the program's schema, a clock the test sets, and the main INI
// of the scratch program folder.
#include "viewer_e2e/BrowserTestCommon.h"

#include "AppConfig.h"
#include "CPatInputForm.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "OrderData.h"
#include "UiClock.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

// The time every "now" of the form reads; the test moves it.
struct SetClock {
    QDateTime now;
    explicit SetClock(const QDateTime& t) : now(t)
    {
        SetUiClock([this] { return now; });
    }
    ~SetClock() { SetUiClock({}); }
};

// What one registration types into the form.
struct TypedPatient {
    QString id = QStringLiteral("12345678");
    QString name = QStringLiteral("Hong");
    QString year = QStringLiteral("1980");
    QString month = QStringLiteral("03");
    QString day = QStringLiteral("07");
};

struct FormOnDb {
    // 2026-12-13 22:40:05.123 local time.
    SetClock clock{QDateTime(QDate(2026, 12, 13), QTime(22, 40, 5, 123))};
    SchemaDb bdb;
    RecordBoxes boxes;
    std::unique_ptr<CPatInputForm> form;

    // The Korean layout unless a test writes another language and makes the form again.
    FormOnDb()
    {
        SetIni(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey), QStringLiteral("KOREA"));
        Make();
    }
    // A new form (as at the next start), reading the INI again.
    void Make()
    {
        form.reset();
        form = std::make_unique<CPatInputForm>();
        form->SetDatabase(&bdb.db);
    }
    static void SetIni(const QString& section, const QString& key, const QString& value)
    {
        tz::IniFile::WriteString(GetMainIniPath(), section, key, value);
    }
    void Type(const TypedPatient& p) const
    {
        form->m_editChartNo->setText(p.id);
        form->m_editName->setText(p.name);
        form->m_comboYear->setEditText(p.year);
        form->m_comboMonth->setEditText(p.month);
        form->m_comboDay->setEditText(p.day);
    }
    // The exam box with its entries: the first stands for "no exam".
    void SetExamEntries(const QStringList& entries) const
    {
        ClearComboBox(form->m_comboExam);
        form->m_comboExam->addItems(entries);
        form->m_comboExam->setCurrentIndex(0);
    }
    QString Result() const { return form->m_editResult->toPlainText(); }
    // A text as the result box shows it.
    static QString Shown(QString text) { return text.replace(QLatin1String("\r\n"), QLatin1String("\n")); }
    // The order of the current clock's order number; PATIENT_APPLYNO empty when there is none.
    PATIENT_TABLE OrderNow()
    {
        PATIENT_TABLE order;
        const QDate d = clock.now.date();
        const QTime t = clock.now.time();
        const QString applyNo = QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(),
                                                  t.hour(), t.minute(), t.second(), t.msec()).mid(1);
        if (ReadOrder(bdb.db, applyNo, &order) != DB_FOUND)
            order.PATIENT_APPLYNO.clear();
        return order;
    }
    bool AddPatient(const QString& id, const QString& name)
    {
        return InsertPatient(bdb.db, MakePatient(id, name), QString());
    }
    // The next registration gets an order number of its own.
    void Tick() { clock.now = clock.now.addMSecs(1); }
};
