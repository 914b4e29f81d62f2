#pragma once
// Association settings for a DCMTK peer on this machine, as both dicomkit suites use them.
#include "DicomAssociation.h"

inline dicomkit::AssociationConfig Loopback(int port, const QString& called = QStringLiteral("STORESCP"))
{
    dicomkit::AssociationConfig c;
    c.peerAddress = QStringLiteral("127.0.0.1");
    c.peerPort = port;
    c.calledAeTitle = called;
    c.callingAeTitle = QStringLiteral("TESKCLIENT");
    return c;
}
