#pragma once
// A chart program has an X-ray taken without Tesk-Zirure's screens: "cbct", "pano", "panorama", "cephalo" or
// "ceph", a patient file and an image output folder. The patient goes into the capture hand-off file, the TWAIN
// output is pointed at the chart program's folder when one is given, the installed unit's capture program starts
// and the bridge waits until it ends.
#include "BridgeState.h"
#include "CommandLine.h"

#include <QString>

enum class CaptureCallEnd {
    Ended,          // the command is over: the process ends
    ProgramMissing  // no capture program to start: the bridge window stays until the user closes it
};

// True for the five modality words.
bool IsCaptureWord(const QString& lowerWord);
CaptureCallEnd CallCaptureProgram(BridgeState& state, const bridge::CommandLine& line);
