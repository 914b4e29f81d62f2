#pragma once
// Test helper: the program's tables at their newest layout in the connection's current database, made as the
// program makes them (the creation script, then every schema upgrade).
#include "CDBConnection.h"
#include "CDBSchemaUpdater.h"
#include "DbCreate.h"

class NullProgress : public IDbProgress {
public:
    void SetRange(int, int) override {}
    void SetPos(int) override {}
    void SetStep(int) override {}
    void StepIt() override {}
};

inline bool CreateProgramSchema(CDBConnection& db, const QString& database, QString* error = nullptr)
{
    if (!CreateBaseSchema(db, error))
        return false;
    CDBSchemaUpdater up(&db, database);
    up.m_nRefreshDelayMs = 0;
    if (up.CheckSchema() >= 0) {
        NullProgress p;
        if (!up.RunUpgrade(&p)) {
            if (error)
                *error = QStringLiteral("the schema upgrade did not run");
            return false;
        }
    }
    return true;
}
