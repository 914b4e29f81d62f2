#pragma once
// An environment variable changed for as long as the object lives; the earlier value (or its absence) comes back
// afterwards.
#include <QByteArray>
#include <QFile>
#include <QString>

class EnvVar {
public:
    explicit EnvVar(const char* name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
    EnvVar(const char* name, const QString& value) : EnvVar(name) { Set(value); }
    ~EnvVar()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;
    void Set(const QString& value) { qputenv(m_name, QFile::encodeName(value)); }
    void Unset() { qunsetenv(m_name); }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};
