// Printing images on a QPrinter (a system printer, or a PDF file). A print document wraps the painter of one job;
// the print operations start the pages they draw on.
#pragma once

#include "ImageKit.h"

#include <QPainter>
#include <QRectF>
#include <QString>
#include <vector>

class QPrinter;

namespace ik {

class PrintDocument {
public:
    PrintDocument() = default;
    ~PrintDocument();  // ends a job still open
    PrintDocument(const PrintDocument&) = delete;
    PrintDocument& operator=(const PrintDocument&) = delete;

    // Starts the job on the printer under that document name; false when the printer cannot start it (no
    // painter, the printer in its error state).
    bool Begin(QPrinter& printer, const QString& docName);
    // Ends the job: false when it was not started or the printer reports an error.
    bool End();
    bool IsActive() const { return m_printer != nullptr; }

    // Starts a page to draw on: the job's first page is open already, later ones are new pages. False when the
    // printer cannot give another page.
    bool StartPage();
    int PagesStarted() const { return m_pages; }
    // The printable area in painter coordinates (device pixels, origin at its top left corner).
    QRectF PageRect() const;
    QPainter& Painter() { return m_painter; }
    QPrinter* Printer() const { return m_printer; }

private:
    QPrinter* m_printer = nullptr;
    QPainter m_painter;
    int m_pages = 0;
};

// Where an image of width x height goes inside the box: as large as fits with its aspect kept, centred.
QRectF FitRect(const QRectF& box, int width, int height);

// One image as displayed (window and level, colour display), fitted to the printable area on a page of its own.
int PrintImage(PrintDocument& doc, Handle h);

// Several images, each fitted into its rectangle: left, top, width, height as fractions of the printable area.
// Images share a page while their rectangles do not overlap; one that overlaps a rectangle already drawn on the
// page starts a new page, so whole-page rectangles print one image per page. An invalid handle or an empty
// rectangle is skipped (reported; the others still print).
int PrintImages(PrintDocument& doc, const std::vector<Handle>& images, const std::vector<QRectF>& rects);

}  // namespace ik
