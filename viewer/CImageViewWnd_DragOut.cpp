// The drag of a consultation image out of the board, to the cephalometric program.
#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "CephHandOver.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "PointerLoop.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWindow>

#include <cstdlib>
#include <memory>

namespace {

void LogDragOut(const QString& text)
{
    WriteProgramLog(QStringLiteral("[viewer] drag out: ") + text);
}

} // namespace

// Returns the consultation cell under a point in client coordinates, or -1. The loop does not stop
// at the first hit, so where rectangles 3 and 7 both contain the point, 7 is returned.
int CImageViewWnd::DragOutTarget(const std::array<QRect, 19>& rects, const QPoint& client)
{
    int target = -1;
    for (int i = 0; i < 19; ++i)
        if (rects[size_t(i)].contains(client))
            target = i;
    return target;
}

bool CImageViewWnd::IsOverOwnWindow(const QPoint& global)
{
    return QApplication::widgetAt(global) || QGuiApplication::topLevelAt(global);
}

// Runs a whole drag before returning: the picture goes to the clipboard, a pointer loop follows
// the mouse, and the release point decides between a cell of the board, another of our windows and
// the outside receiver.
void CImageViewWnd::DragImageOut(CMedImage* image)
{
    if (!image)
        return;
    QImage pixels;
    {
        std::unique_ptr<QImage> bitmap(image->CreateGdiplusBitmap());
        if (!bitmap || bitmap->isNull())
            return;
        pixels = bitmap->convertToFormat(QImage::Format_ARGB32);
    }
    const int w = pixels.width();
    const int h = pixels.height();
    const QString failure = CephPutOnClipboard(CephArgbBytes(pixels));
    if (!failure.isEmpty()) {
        MessageBox(this, failure);
        return;
    }
    const int spacing = CephHandOverSpacing(image->m_bHasPixelSpacing, image->m_nPixelSpacingX);

    QGuiApplication::setOverrideCursor(QCursor(CephDragCursorPixmap(pixels), 0, 0));
    if (isVisible())
        grabMouse();
    const QPoint start = QCursor::pos();

    CephReceiver receiver;
    QPointer<CImageViewWnd> self(this);
    bool left = false;
    PointerLoop drag;
    drag.onMove = [&](const QPoint& at) {
        // The drag counts as begun once either axis has moved more than 10 pixels: (11, 0) is
        // enough, (10, 10) is not. The flag lets this test pass only once per drag.
        if (left || (std::abs(at.x() - start.x()) <= 10 && std::abs(at.y() - start.y()) <= 10))
            return false;
        left = true;
        // Our own windows take none of these messages; anywhere else is the receiver's.
        if (IsOverOwnWindow(at))
            return false;
        if (!receiver.Send(WM_CEPH_DRAG_ENTER, 0, 0))
            LogDragOut(receiver.LastError());
        return false;
    };
    QPoint releasedAt;
    const bool released = drag.Run(this, &releasedAt) == PointerLoop::Released;
    // The override cursor belongs to the application, so it is restored even if the grid was
    // destroyed while the loop ran. Members may be touched only after the check of self.
    QGuiApplication::restoreOverrideCursor();
    if (!self)
        return;
    if (QWidget::mouseGrabber() == this)
        releaseMouse();
    if (!released)
        return;

    // The cells are tested first because they also lie in our own window, where the next test
    // would end the drag.
    const int target = DragOutTarget(m_ConsultRects, mapFromGlobal(releasedAt));
    if (target >= 0) {
        if (m_onDragOutDrop)
            m_onDragOutDrop(target);
        OnDropOnCell(target);
        return;
    }
    if (IsOverOwnWindow(releasedAt))
        return;
    // Size, spacing and format go ahead of the drop message, which closes the sequence.
    const std::pair<UINT, quintptr> sequence[] = {
        {WM_CEPH_DRAG_WIDTH, quintptr(w)},
        {WM_CEPH_DRAG_HEIGHT, quintptr(h)},
        {WM_CEPH_DRAG_SPACING, quintptr(spacing)},
        {WM_CEPH_DRAG_FORMAT, quintptr(kCephDragPixelFormat)},
        {WM_CEPH_DRAG_DROP, 0},
    };
    for (const auto& [message, wParam] : sequence)
        if (!receiver.Send(message, wParam, 0)) {
            // No receiver (or it stopped answering): the rest would make no sense to it.
            LogDragOut(receiver.LastError());
            return;
        }
}
