#pragma once
// One application object per test process, for the tests that touch widgets.
#include <QApplication>

inline QApplication& CoreTestApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    static int argc = 1;
    static char name[] = "tz_app_core_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
