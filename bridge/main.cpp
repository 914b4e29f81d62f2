// qmzbridge: a dental chart program starts it with one command; it does that one job and ends.
#include "CChartcallApp.h"
#include "ImageKit.h"
#include "JobRunner.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // Chart programs may run it where no display is open: it then works without a window.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before the first picture is read: Qt's readers refuse what the kit's frame limit refuses.
    ik::ApplyImageAllocationLimit();
    QApplication app(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString program = argc > 0 ? QString::fromLocal8Bit(argv[0]) : QStringLiteral("qmzbridge");
    const int code = CChartcallApp().InitInstance(program, arguments);
    tz::JobRunner::Instance().Shutdown(2000);
    return code;
}
