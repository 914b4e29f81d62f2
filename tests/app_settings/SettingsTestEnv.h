/*
 * Builds the shared fixture: SetUp starts the application, checks the folder and turns message box
 * recording on, and TearDown turns it off again. Read, Write and FileBytes all resolve their file
 * through Ini(), so a test touches only INI files below m_home. gtest creates a new fixture object
 * for each test, which is why no settings carry over from one to the next.
 */
#pragma once
// Widget tests of the settings dialogs: one QApplication, a temporary program folder per test, recorded message
// boxes, and small INI helpers.
#include "IniFile.h"
#include "MessageBox.h"
#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

// gtest finds PrintTo by argument-dependent lookup, so it must stand in the namespace of QString.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

inline QApplication* EnsureApp()
{
    return &TestApp();
}

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureApp();
        // A fatal failure here skips the test body, but gtest still runs TearDown.
        ASSERT_TRUE(m_home.isValid());
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
    }
    void TearDown() override
    {
        tz::ClearRecordedMessageBoxes();
        tz::SetMessageBoxRecording(false);
    }
    QString Home() const { return m_home.path(); }
    QString Ini(const QString& name = QStringLiteral("ViriVedoza.ini")) const { return m_home.filePath(name); }
    // The default "<absent>" lets a test tell a missing key from an empty value.
    QString Read(const QString& section, const QString& key, const QString& file = QStringLiteral("ViriVedoza.ini"),
                 const QString& def = QStringLiteral("<absent>")) const
    {
        return tz::IniFile::ReadString(Ini(file), section, key, def);
    }
    void Write(const QString& section, const QString& key, const QString& value,
               const QString& file = QStringLiteral("ViriVedoza.ini")) const
    {
        tz::IniFile::WriteString(Ini(file), section, key, value);
    }
    QByteArray FileBytes(const QString& file = QStringLiteral("ViriVedoza.ini")) const
    {
        QFile f(Ini(file));
        // A missing file and an empty one both give an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Saves a picture of the widget below the build folder for a look by eye; the save must succeed.
    static void Grab(QWidget* w, const QString& name)
    {
        w->adjustSize();
        const QString dir = QStringLiteral(TZ_BINARY_DIR "/test-grabs");
        QDir().mkpath(dir);
        const QPixmap pix = w->grab();
        EXPECT_FALSE(pix.isNull());
        EXPECT_GT(pix.width(), 50);
        EXPECT_TRUE(pix.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    ProgramHome m_home;
};
