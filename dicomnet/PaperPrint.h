#pragma once
// Printing on an office printer: the selected panes' images (fitted, or one image at its true size in millimetres)
// and the consultation board as a screen picture. Both run on the GUI thread.
#include <functional>

class CImageViewWnd;
class QPrinter;
class QWidget;

// Image > Print (32903), and Ctrl+P outside the consultation board.
void OnImagePrint(CImageViewWnd* viewer);
// Ctrl+P on the consultation board.
void PrintConsultScreen(CImageViewWnd* viewer);

// The printer dialog step: shows the dialog for the printer as set up (default printer, orientation) and returns
// false on Cancel. Null restores the system's print dialog; tests install their own (a PDF file printer).
using PrinterDialogHook = std::function<bool(QPrinter& printer, QWidget* owner)>;
void SetPrinterDialogHook(PrinterDialogHook hook);

class QRectF;
class QString;

// Where a picture of width x height pixels (plus what a page composition added) goes to print at its true size:
// left, top, width, height as fractions of a printable area of pageWidthMm x pageHeightMm, centred. The size is
// taken in whole millimetres (fractions cut off); an empty rectangle when either side comes to 0 or less.
QRectF TrueSizeRect(double spacingMm, int width, int height, int addedWidth, int addedHeight, double pageWidthMm,
                    double pageHeightMm);
// The screen picture of the consultation print: <program folder>/TempDown/ConsultPrint.jpg.
QString ConsultPrintFile();
