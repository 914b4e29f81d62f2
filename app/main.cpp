#include "CViriVedozaApp.h"

#include "ImageKit.h"

#include "LogFile.h"
#include "ProcessHeap.h"

#include <QString>

#include <cstdio>

namespace {

QtMessageHandler g_defaultHandler = nullptr;

// Debug and information lines are for whoever reads the day log, not for the terminal the clinic started us from.
void RouteMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    static thread_local bool inside = false;
    if ((type == QtDebugMsg || type == QtInfoMsg) && !inside) {
        inside = true;
        WriteDayLog(text, 1);
        inside = false;
        return;
    }
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    if (g_defaultHandler)
        g_defaultHandler(type, context, text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();
    g_defaultHandler = qInstallMessageHandler(RouteMessages);
    // Before the first picture is read: Qt's readers refuse what the kit's frame limit refuses.
    ik::ApplyImageAllocationLimit();
    CViriVedozaApp app(argc, argv);
    if (!app.InitInstance()) {
        app.ExitInstance();
        return 0;
    }
    const int rc = app.exec();
    app.ExitInstance();
    return rc;
}
