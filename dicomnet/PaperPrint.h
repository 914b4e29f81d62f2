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
