#pragma once
// A frame whose view runs on a scratch database with the program's schema, and the view's day log read back.
#include "UiTestCommon.h"

#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "IniFile.h"

#include "common/DayLog.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

// A program folder, a scratch database and a frame whose view uses that database.
struct ViewFixture {
    SchemaDb sdb;
    QTemporaryDir store;
    std::unique_ptr<CMainFrame> frame;

    explicit ViewFixture(const QString& factsPath = QString())
        : sdb(factsPath)
    {
        if (!sdb.ready)
            return;
        sdb.Exec("update setting set IMAGE_PATH=?, HOSPITAL_NAME='Clinic' where SET_ID='0'", {store.path()});
    }
    QString home() const { return sdb.tdb.home(); }
    void Set(const QString& s, const QString& k, const QString& v) { WritePrivateProfileString(s, k, v, GetMainIniPath()); }
    QString Get(const QString& s, const QString& k) { return GetPrivateProfileString(s, k, "<none>", GetMainIniPath()); }
    CViriVedozaView* Load(const QString& reservationDb = QString())
    {
        frame = std::make_unique<CMainFrame>();
        frame->m_findOutside3DModule = [] { return false; };
        const QString mainDb = sdb.tdb.database;
        frame->m_prepareView = [mainDb, reservationDb](CViriVedozaView* v) {
            v->m_strMainDatabase = mainDb;
            v->m_strSecondDatabase = mainDb + "_second";
            v->m_strReservationDatabase = reservationDb.isEmpty() ? mainDb + "_reservation" : reservationDb;
        };
        EXPECT_TRUE(frame->LoadFrame());
        return qobject_cast<CViriVedozaView*>(frame->centralWidget());
    }
};
