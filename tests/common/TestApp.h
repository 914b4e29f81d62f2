#pragma once
// The one application object of a test process, for the tests that need an event loop or widgets.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

// The names every copy of the program shares on a machine (the per-user runtime folder with its locks and
// mailslots, the main window's message socket) are this test process's own unless the test set them, so test
// programs that run side by side never meet there.
inline void UseOwnRuntimeNames()
{
    static QTemporaryDir runtime;
    if (!runtime.isValid())
        return;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    if (qEnvironmentVariableIsEmpty("TESK_ZIRURE_SOCKET"))
        qputenv("TESK_ZIRURE_SOCKET", QFile::encodeName(runtime.filePath(QStringLiteral("tesk-zirure.sock"))));
}

inline QApplication& TestApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    UseOwnRuntimeNames();
    static int argc = 1;
    static char name[] = "tz_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
