/*
 * Prints images onto the pages of one open printer job. Both print functions check the job and the
 * handles, obtain a picture of each image and only then start a page, so an image that fails
 * before that point costs no paper. Begin must succeed before anything is drawn, and End or the
 * destructor closes the job. The print functions put their failures in the shared error list and
 * also return the code.
 */
#include "IkPrint.h"

#include <QPrinter>

#include <algorithm>

namespace ik {

namespace {

void Fail(int code, int line, const QString& text) { ReportError(code, QStringLiteral("print"), line, text); }

// The picture handed to the printer: the image as the viewer shows it, at its own pixel size.
QImage PrintPicture(Handle h)
{
    // ToQImage copies the stored pixels, so the fallback shows no window or level.
    QImage picture = RenderDisplayImage(h);
    if (picture.isNull())
        picture = ToQImage(h);
    return picture;
}

void Draw(PrintDocument& doc, const QRectF& box, const QImage& picture)
{
    const QRectF target = FitRect(box, picture.width(), picture.height());
    if (target.isEmpty())
        return;
    QPainter& painter = doc.Painter();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Whole source rectangle: the printer gets the picture's own pixels and scales them itself.
    painter.drawImage(target, picture);
}

// Shared area, not a touching edge: pictures side by side stay on one page.
bool Overlaps(const QRectF& a, const QRectF& b)
{
    const QRectF common = a.intersected(b);
    // The tolerance absorbs rounding of fractions: a right edge of 0.1 + 0.2 lies about 5e-17 past
    // a left edge of 0.3, and that does not count as overlap.
    return common.width() > 1e-9 && common.height() > 1e-9;
}

}  // namespace

PrintDocument::~PrintDocument()
{
    if (m_printer)
        End();
}

bool PrintDocument::Begin(QPrinter& printer, const QString& docName)
{
    if (m_printer)
        return false;
    printer.setDocName(docName);
    if (printer.printerState() == QPrinter::Error || !m_painter.begin(&printer)) {
        Fail(kErrFileOpen, __LINE__, QStringLiteral("the printer did not start the document"));
        return false;
    }
    // Set only once the painter has begun, so a failed Begin leaves the document inactive. The
    // printer is not owned and must stay alive until End has run.
    m_printer = &printer;
    m_pages = 0;
    return true;
}

bool PrintDocument::End()
{
    if (!m_printer)
        return false;
    // The painter ends first because that sends out the last page; only then does the printer
    // state cover the whole job.
    const bool ended = m_painter.end();
    const bool ok = ended && m_printer->printerState() != QPrinter::Error;
    if (!ok)
        Fail(kErrFileWrite, __LINE__, QStringLiteral("the printer reported an error"));
    m_printer = nullptr;
    return ok;
}

bool PrintDocument::StartPage()
{
    if (!m_printer)
        return false;
    // The first page exists as soon as the painter begins, so newPage would leave it blank. From
    // the second call on newPage runs, and a refused page is not counted.
    if (m_pages > 0 && !m_printer->newPage()) {
        Fail(kErrFileWrite, __LINE__, QStringLiteral("the printer gave no new page"));
        return false;
    }
    ++m_pages;
    return true;
}

QRectF PrintDocument::PageRect() const
{
    if (!m_printer)
        return {};
    QRectF page = m_printer->pageRect(QPrinter::DevicePixel);
    // Without full-page mode the painter's origin is the printable area's corner already.
    if (!m_printer->fullPage())
        page.moveTopLeft(QPointF(0, 0));
    return page;
}

QRectF FitRect(const QRectF& box, int width, int height)
{
    if (width <= 0 || height <= 0 || box.width() <= 0 || box.height() <= 0)
        return {};
    // The smaller ratio keeps both sides inside: 400 x 400 in a box of 200 x 100 at the origin
    // gives min(0.5, 0.25), so 100 x 100 placed at x = 50, y = 0.
    const double scale = std::min(box.width() / width, box.height() / height);
    const QSizeF size(width * scale, height * scale);
    return QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
}

int PrintImage(PrintDocument& doc, Handle h)
{
    if (!doc.IsActive()) {
        Fail(kErrBadArgument, __LINE__, QStringLiteral("no print document"));
        return kErrBadArgument;
    }
    if (!ImageIsValid(h)) {
        Fail(kErrBadHandle, __LINE__, QString());
        return kErrBadHandle;
    }
    const QImage picture = PrintPicture(h);
    if (picture.isNull()) {
        Fail(kErrMemory, __LINE__, QStringLiteral("no picture of the image"));
        return kErrMemory;
    }
    if (!doc.StartPage())
        return kErrFileWrite;
    Draw(doc, doc.PageRect(), picture);
    return kErrNone;
}

int PrintImages(PrintDocument& doc, const std::vector<Handle>& images, const std::vector<QRectF>& rects)
{
    if (!doc.IsActive()) {
        Fail(kErrBadArgument, __LINE__, QStringLiteral("no print document"));
        return kErrBadArgument;
    }
    if (images.size() != rects.size()) {
        Fail(kErrBadArgument, __LINE__, QStringLiteral("%1 images, %2 rectangles").arg(images.size()).arg(rects.size()));
        return kErrBadArgument;
    }
    int result = kErrNone;
    std::vector<QRectF> onPage;  // what the current page holds, as fractions
    bool pageOpen = false;
    for (size_t i = 0; i < images.size(); ++i) {
        const QRectF& r = rects[i];
        if (!ImageIsValid(images[i])) {
            Fail(kErrBadHandle, __LINE__, QStringLiteral("picture %1").arg(i));
            result = kErrBadHandle;
            continue;
        }
        // Written as a negation so that NaN is refused too.
        if (!(r.width() > 0) || !(r.height() > 0)) {
            Fail(kErrBadArgument, __LINE__, QStringLiteral("picture %1: empty rectangle").arg(i));
            result = kErrBadArgument;
            continue;
        }
        const QImage picture = PrintPicture(images[i]);
        if (picture.isNull()) {
            Fail(kErrMemory, __LINE__, QStringLiteral("picture %1: no picture of the image").arg(i));
            result = kErrMemory;
            continue;
        }
        const bool clash = std::any_of(onPage.begin(), onPage.end(), [&r](const QRectF& o) { return Overlaps(o, r); });
        // The first picture drawn by this call starts a page even if the job has pages already.
        // Later ones are compared with the current page only.
        if (!pageOpen || clash) {
            if (!doc.StartPage())
                return kErrFileWrite;
            pageOpen = true;
            onPage.clear();
        }
        onPage.push_back(r);
        const QRectF page = doc.PageRect();
        const QRectF box(page.left() + r.left() * page.width(), page.top() + r.top() * page.height(),
                         r.width() * page.width(), r.height() * page.height());
        Draw(doc, box, picture);
    }
    return result;
}

}  // namespace ik
