#pragma once
// The remote-support tool: "TeamViewerQS.exe" in the program folder, brought up to date from the support server
// before it starts. The tool and its version note come only over HTTPS with a verified certificate from the
// configured server ([RemoteSupport] "Server"; no server, no download); a new tool is written to a temporary file
// and replaces the old one only when its SHA-256 equals the version note's [info] "sha256".
#include <QString>

struct RemoteSupportOutcome {
    int installedMajor = 0;     // of the tool found before, 0 when missing or without a version
    int availableMajor = 0;     // [info] available_version of the version note (12 when absent)
    bool noteFetched = false;
    bool toolFetched = false;   // downloaded and its hash verified
    bool toolReplaced = false;
    bool started = false;
    QString error;              // why a download, check or start failed (empty when nothing failed)
};

// The whole command, synchronous (the toolbar runs it as a job). iniPath: the main configuration file.
RemoteSupportOutcome RunRemoteSupport(const QString& programFolder, const QString& iniPath);
