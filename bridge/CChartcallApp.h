#pragma once
// The bridge program: maps the channel to Tesk-Zirure, prepares the image kit and runs its only window, whose set-up
// carries out the command of the command line.
#include "IpcChannel.h"

#include <QStringList>

class CChartcallApp {
public:
    // argv[0] is the program, the rest the chart program's arguments. Returns the exit code (0).
    int InitInstance(const QString& program, const QStringList& arguments);

private:
    tz::IpcChannel m_channel;
};
