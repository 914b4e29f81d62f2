#pragma once
// Puts this folder's commands in place at start-up: the viewer's DICOM send (32816), Image > Save (32889) and the
// toolbar's Draw > Save (32804), Image > Export (32808), the magnifier's DICOM Print (32983), Image > Print (32903)
// and Ctrl+P, and the image list's send (32971, through the viewer's DICOM sender).
class CImageViewWnd;

// Installs the commands on one grid; the grid keeps them for its life.
void InstallDicomOutput(CImageViewWnd* grid);
// Installs the image list's sender (once per program; later calls change nothing).
void InstallDicomSender();
