#pragma once
// Retaking a TMJ capture of the image a viewer pane shows: the image is copied where the TMJ capture program picks
// it up, then the capture hand-off starts that program for the patient selected in the panel.
#include <QString>

class CImageViewWnd;
class CSelPatForm;

// <program folder>/Temp/Recapture.dcm.
QString RecapturePath();

// Command 32831.
void RunRetake(CImageViewWnd* grid, CSelPatForm* panel);
