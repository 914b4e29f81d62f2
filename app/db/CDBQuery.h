#pragma once
// One statement issued on a CDBConnection; rows come back as text by column position.
// The connection must outlive every query built on it.
#include "DbBackend.h"

class CDBConnection;

class CDBQuery {
public:
    CDBQuery();                                  // unbound: every Open/Execute fails
    explicit CDBQuery(CDBConnection& connection);
    ~CDBQuery();
    CDBQuery(const CDBQuery&) = delete;
    CDBQuery& operator=(const CDBQuery&) = delete;

    // Values in params replace the "?" markers of the statement, in order, as bound data.
    bool Open(const QString& sql, const QStringList& params = {});
    bool Execute(const QString& sql, const QStringList& params = {});
    bool MoveNext();
    QString GetFieldValue(int column) const;
    // The value of the current row handed over rather than copied, for a reader that takes each value once;
    // the column then reads as empty.
    QString TakeFieldValue(int column);
    QString GetFieldName(int column) const;
    int GetIntValue() const;
    QString GetCntValue() const;
    quint32 GetRecordCount() const;
    bool IsConnected() const;
    QString GetErrorMessage() const;
    // The last Open or Execute failed because a row with the same unique key exists (by the server's error code).
    bool IsDuplicateKeyError() const;
    void Close();

    int GetKind() const { return m_nKind; }
    bool IsBound() const { return m_bBound; }

private:
    int m_nKind;
    std::unique_ptr<CDBBackendResult> m_pResult;
    bool m_bBound = false;
};
