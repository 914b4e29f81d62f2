#pragma once
// A program folder of its own (TESK_ZIRURE_HOME) for as long as the object lives; the earlier value comes back
// afterwards.
#include "IniFile.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

class ProgramHome {
public:
    ProgramHome()
        : m_hadOld(qEnvironmentVariableIsSet("TESK_ZIRURE_HOME")), m_old(qgetenv("TESK_ZIRURE_HOME"))
    {
        qputenv("TESK_ZIRURE_HOME", QFile::encodeName(m_dir.path()));
    }
    ~ProgramHome()
    {
        if (m_hadOld)
            qputenv("TESK_ZIRURE_HOME", m_old);
        else
            qunsetenv("TESK_ZIRURE_HOME");
    }
    ProgramHome(const ProgramHome&) = delete;
    ProgramHome& operator=(const ProgramHome&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }
    // The program's main settings file in this folder.
    QString ini() const { return m_dir.filePath(QStringLiteral("ViriVedoza.ini")); }
    void Set(const QString& section, const QString& key, const QString& value) const
    {
        tz::IniFile::WriteString(ini(), section, key, value);
    }
    // Replaces the whole main settings file with text (UTF-8); false when it cannot be written.
    bool WriteIni(const QString& text) const
    {
        QFile f(ini());
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text.toUtf8()) == text.toUtf8().size();
    }
    QString Get(const QString& section, const QString& key, const QString& def = QString()) const
    {
        return tz::IniFile::ReadString(ini(), section, key, def);
    }

private:
    QTemporaryDir m_dir;
    bool m_hadOld;
    QByteArray m_old;
};
