#pragma once
// The screen a view lends its session until the program's panels replace it: the work's messages are shown as
// boxes, and there is no panel to find a patient on or to show progress in.
#include "Session.h"

class CViewScreen : public CQuietScreen {
public:
    // Any thread: a box of the application, shown on the GUI thread.
    int ShowMessage(const QString& text, const QString& caption, unsigned type) override;
};
