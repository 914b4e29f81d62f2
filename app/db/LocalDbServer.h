#pragma once
// The program's own database server: started when the configured server is this machine and
// nothing answers on the configured port.
#include <QString>

// Called once at start-up before the login. Returns true when a server answers (already running or
// started now); false with a reason in *error otherwise. Does nothing (true) for a remote server.
bool EnsureLocalDatabaseServer(QString* error);

// Folder of the local server's data, below the program folder.
QString LocalDbDataFolder();

// Whether host names this machine ("127.0.0.1", "localhost", "::1", or an address of this host).
bool IsLocalDbHost(const QString& host);

// Whether something accepts TCP connections on host:port within timeoutMs.
bool IsDbPortAnswering(const QString& host, int port, int timeoutMs = 1000);

// Makes, unless a usable one is there, the prepared data folder a first start copies in place of running
// mariadb-install-db: what that tool makes and nothing else. For a build or install step next to the program; a first
// start finding none makes its own below the program folder.
bool PrepareLocalDbTemplate(const QString& folder, QString* error);

// Stops the server this process started (no-op when it started none).
void StopLocalDatabaseServer();
