#pragma once
// Removal of old data: raw project files of old captures, files of images deleted some days ago, and images
// older than some years (files and rows).
#include "JobRunner.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

class CDBConnection;
struct CONFIG_INFO;

struct RetentionContext {
    // Storage table and main storage folder (a copy, so the worker never reads a record being reloaded).
    QString nfsPath;
    QStringList storageNo, storagePath, storageID, storagePwd, storageConnected;
    // The worker's job token; the exit pass keeps the fresh one it starts with, which nobody cancels.
    tz::CancelToken token;
    QDate today;
    // Capture programs running (the projects worker yields to them); null: never.
    std::function<bool()> captureRunning;
    // Sleeps ms milliseconds unless the token is cancelled meanwhile.
    std::function<void(int)> pause;
    bool waitForCapture = false;
    int rowsHandled = 0;
    int rowsSkipped = 0;

    static RetentionContext FromConfig(const CONFIG_INFO& cfg);
    bool Running() const { return !token.IsCancelled(); }
};

// Cut-off text: the date `days` before today, "yyyyMMdd", followed by "000000" when withTime.
QString RetentionCutoff(const QDate& today, int days, bool withTime);

// Storage folder (native) of a row's STORAGE_NUM: 0 is the main folder, others the first matching storage,
// connected when needed. Empty with *failed false when the number names no storage; empty with *failed
// true when the share cannot be connected.
QString ResolveRetentionStorage(RetentionContext& ctx, const QString& storageNum, bool* failed);

// Project clean-up. exitPass: the pass at program end (all kinds released, no pause, no token check).
bool RunProjectCleanup(CDBConnection& db, RetentionContext& ctx, int preserveDays, bool exitPass);
// Image retention: byYears false uses deleteimage and DELETE_DATE with limit days; true uses image and
// STUDY_DATE with limit years of 365 days.
bool RunImageRetention(CDBConnection& db, RetentionContext& ctx, int limit, bool byYears);
