#pragma once
// What every command of the chart bridge shares: its log, its settings files and the dialog's work texts.
#include <QDate>
#include <QString>

// "<program folder>/Log/[MM_DD]_Bridge.txt" of a date: one file a calendar day, reused every year.
QString BridgeLogPath(const QDate& date);
// Appends "[hh:mm:ss.zzz] text" and CR LF to the UTF-16LE log (byte-order mark first); an empty text writes only
// CR LF. The file is created owner-only; one that cannot be opened is passed over.
void WriteBridgeLog(const QString& path, const QString& text);

// The settings files of the program folder.
QString BridgeIniPath();     // QMZBridge.ini
QString ChartcallIniPath();  // Chartcall.ini
QString BridgeMainIniPath(); // ViriVedoza.ini
// The text of a key, default empty, at most 260 characters.
QString GetIniString(const QString& section, const QString& key, const QString& file);
// True when the path names a file or a folder.
bool FileExists(const QString& path);

// The dialog's work texts and the log of this run.
struct BridgeState {
    QString PVS;              // the picture file's values, kept across its rewrite
    QString BVS;
    QString TYPENR;           // VDDS type number of the last type looked up
    QString vddsPatientId;    // the patient of a picture request
    QString lastSavedImage;   // the last picture a download saved
    QString logPath;
    int show = 1;             // the window shows itself when it paints

    void Log(const QString& text) const { WriteBridgeLog(logPath, text); }
};
