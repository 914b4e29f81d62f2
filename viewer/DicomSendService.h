#pragma once
// What the viewer's DICOM send asks of the DICOM output. The sending work installs one implementation at start-up;
// until then every send is refused with a message.
#include "SharedRecords.h"

#include <vector>

class QWidget;

class IDicomSender {
public:
    virtual ~IDicomSender() = default;
    // Sends every record to the configured storage node, with its own progress and messages; owner is the window
    // its messages belong to. The records are the caller's copies: the sender keeps its own for as long as it runs.
    virtual void SendAll(QWidget* owner, const std::vector<IMAGE_TABLE>& records) = 0;
};

// The installed implementation; never null.
IDicomSender& DicomSender();
// Installs one (null: back to the refusing one). The caller keeps it alive.
void SetDicomSender(IDicomSender* sender);
