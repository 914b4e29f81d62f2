#pragma once
// The search form over a selected-patient panel on a scratch database, with a fixed clock and the main INI of the
// scratch program folder.
#include "SelPatTestCommon.h"

#include "CPatSearchForm.h"
#include "CListCtrlPat.h"
#include "UiClock.h"
#include "common/WaitUntil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>

struct FixedClock {
    explicit FixedClock(const QDateTime& now) { SetUiClock([now] { return now; }); }
    ~FixedClock() { SetUiClock({}); }
};

struct SearchFormOnDb {
    FixedClock clock{QDateTime(QDate(2024, 6, 15), QTime(9, 30))};
    PanelOnDb panel;
    RecordBoxes boxes;
    std::unique_ptr<CPatSearchForm> search;

    SearchFormOnDb() { Make(); }
    // A new form (as at the next start), reading the INI again.
    void Make()
    {
        search.reset();
        search = std::make_unique<CPatSearchForm>();
        search->SetDatabase(&panel.bdb.db);
        search->SetSelPatForm(&panel.form);
    }
    static void SetIni(const QString& section, const QString& key, const QString& value)
    {
        tz::IniFile::WriteString(GetMainIniPath(), section, key, value);
    }
    // The search button's step, up to its outcome on screen (its query runs as a job).
    void Search()
    {
        search->OnBnClickedSearch();
        EXPECT_TRUE(testwait::WaitUntil([this] { return !search->IsSearchRunning(); }, 60000))
            << "the search did not end";
    }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(search->Control(id)); }
    QDateEdit* Date(int id) const { return qobject_cast<QDateEdit*>(search->Control(id)); }
    QCheckBox* StudyBox() const { return qobject_cast<QCheckBox*>(search->Control(1011)); }
    QComboBox* Sex() const { return qobject_cast<QComboBox*>(search->Control(1002)); }
    // The chart numbers of the patient list, top to bottom.
    QStringList Listed() const
    {
        QStringList ids;
        CListCtrlPat* list = panel.form.PatientList();
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            ids << list->topLevelItem(r)->text(0);
        return ids;
    }
    bool AddPatient(const QString& id, const QString& name, const QString& birth, const QString& age,
                    const QString& inputDttm)
    {
        PATIENT_TABLE p = MakePatient(id, name);
        p.PATIENT_BIRTH_DATE = birth;
        p.PATIENT_AGE = age;
        return InsertPatient(panel.bdb.db, p, inputDttm);
    }
};
