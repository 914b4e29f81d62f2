#pragma once
// One application object per test process, shared by the tests that need an event loop or widgets.
#include <QApplication>

inline QApplication& PlatformTestApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    static int argc = 1;
    static char name[] = "tz_platform_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
