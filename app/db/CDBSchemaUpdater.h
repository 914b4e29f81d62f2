#pragma once
// Probes the schema of the main database and brings an older one up to date.
#include <QString>
#include <map>

class CDBConnection;

// What the upgrade moves while it runs (the dialog's progress bar, or a test recorder).
class IDbProgress {
public:
    virtual ~IDbProgress() = default;
    virtual void SetRange(int lower, int upper) = 0;
    virtual void SetPos(int pos) = 0;
    virtual void SetStep(int step) = 0;
    virtual void StepIt() = 0;
};

class CDBSchemaUpdater {
public:
    explicit CDBSchemaUpdater(CDBConnection* connection, const QString& database = QStringLiteral("virivedoza"));

    // Index of the first probe that finds its change missing (0..kProbeCount-1), -1 when all pass or no connection.
    int CheckSchema();
    // Runs scripts m_nFirstMissing..kProbeCount-1; false without connection, progress or a missing change.
    bool RunUpgrade(IDbProgress* progress);
    // Refills LAST_STUDY_DATE / LAST_STUDY_DTTM of every patient that has images.
    bool RefreshLastStudyDate();

    static constexpr int kProbeCount = 20;
    QString ProbeText(int index) const;
    QString ScriptText(int index) const;
    int m_nFirstMissing = -1;
    int m_nRefreshDelayMs = 2000;

private:
    void BuildTables();
    bool ProbePasses(class CDBQuery& query, int index);

    CDBConnection* m_pConnection;
    QString m_strDatabase;
    std::map<int, QString> m_mapProbe;
    std::map<int, QString> m_mapScript;
    IDbProgress* m_pProgress = nullptr;
};

// Checks the schema of database on the connection and runs the missing upgrades at once, without a window (a
// new installation's first start). Returns the first missing probe found, -1 when the schema was current.
int UpgradeSchemaNow(CDBConnection* connection, const QString& database, int refreshDelayMs = 2000);
