#pragma once
// What the toolbar's capture side asks of the acquisition work: its buttons and camera menu, its one-shot timers,
// the import of finished captures and the images its scanner source transfers. The acquisition library implements
// it and hands it to the toolbar at start-up; until then the capture buttons do nothing.
#include "TwainTypes.h"

class IToolbarAcquisition {
public:
    virtual ~IToolbarAcquisition() = default;
    // A capture button (kTbCT ... kTbCamera) or a camera menu command (kCmdIntraCamera, kCmdDigitalCamera).
    virtual void OnCaptureCommand(int commandId) = 0;
    // Ends the outside 3D viewers before a CT capture; true.
    virtual bool Close3DViewers() = 0;
    // Timer 1.
    virtual void ReCaptureIntra() = 0;
    // Timers 2 and 3 (3 only while the acquisition object exists).
    virtual void CaptureForCarestreamSensor() = 0;
    virtual bool HoldsAcquisitionObject() const = 0;
    // Message 1227: the finished 2D captures of the incoming folder are imported (before the patient reloads).
    virtual void SearchIncomeFolderForPanoCepIntraCamera() = 0;
    // One image of the toolbar's scanner source (a packed DIB, freed after the call); the result of the hand-over.
    virtual int CopyImage(TW_HANDLE dib, TW_IMAGEINFO& info) = 0;
};
