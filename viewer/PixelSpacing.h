#pragma once
// An image's pixel spacing in its database row: read before the measuring tools and the implant library use it,
// written by the length calibration. Spacings are integers in 1/100000 mm per pixel.
class CDBConnection;
class CMedImage;
class QWidget;

// Spacing from the image row, else the file header's; sets the calibrated flags. Nothing without an image or a
// connected database. A failed query is shown in a message box over messageParent.
void DownloadQueryImageInfo(CMedImage* image, CDBConnection* db, QWidget* messageParent = nullptr);
// Writes both spacings of the image into its row (three decimals).
void UpdateQueryImageInfo(CMedImage* image, CDBConnection* db, QWidget* messageParent = nullptr);
