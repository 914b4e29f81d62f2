#pragma once
// The viewer menu's hand-offs to the cephalometric programs (TeskCeph, DAriv) and the TMJ retake: the selected
// panes' images with their load records and the patient panel's patient, written into the program's argument file
// and exported as pictures into the folder the program reads.
#include <QString>

class CImageViewWnd;
class CSelPatForm;
struct CONFIG_INFO;

// Installs the viewer's TeskCeph, DAriv and retake commands on the program's grid, served with the patient panel.
void InstallCephLaunch(CImageViewWnd* grid, CSelPatForm* panel);

// The TeskCeph program (native): the registry's "ExcutePath", else [3D] "TeskCephPath" of the main settings file,
// else the default below the program folder's drive root.
QString TeskCephProgramPath(const QString& mainIni);
// The DAriv program (native): the first DAriv entry of the viewer list, else [3D] "DARIV_PATH"; empty when neither.
QString DarivProgramPath(const CONFIG_INFO& cfg, const QString& mainIni);

// Command 32977: argument.txt and the bitmaps into TeskCeph's folder, then TeskCeph started.
void RunViewerTeskCeph(CImageViewWnd* grid, CSelPatForm* panel);
// Command 32832: test.txt into DAriv's folder and the pictures into TempDown, then DAriv started in its folder.
void RunViewerDAriv(CImageViewWnd* grid, CSelPatForm* panel);
