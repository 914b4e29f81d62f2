#include "CImageWnd.h"

#include <QTimer>
// One image pane.
CImageWnd::CImageWnd(QWidget* parent, QObject* notify) : QWidget(parent), m_pNotify(notify) { setObjectName("ImageWnd"); }
CImageWnd::~CImageWnd() = default;
void CImageWnd::SetImage(CMedImage* image, bool, bool) { m_pImage = image; update(); }
void CImageWnd::SetImageCell(CMedImage* image, int) { m_pImage = image; }
void CImageWnd::DrawFrame() {}
void CImageWnd::SetCursors(const std::array<QCursor, 16>& cursors) { m_Cursors = cursors; }
void CImageWnd::SetStyle(int, int, int, int, const QString&, QRgb, QRgb, QRgb, int, int) {}
void CImageWnd::SetMagnifierSettings(int, double, int, int) {}
void CImageWnd::SetTool(int tool, bool) { m_nTool = tool; m_nMouseMode = kMouseDraw; }
void CImageWnd::RestoreMouseMode() {}
void CImageWnd::ResetImage() {}
void CImageWnd::ClearAnnotations() {}
void CImageWnd::DeleteSelection() {}
void CImageWnd::NotifySelect(bool) {}
void CImageWnd::NotifyChanged() {}
bool CImageWnd::event(QEvent* e) { return QWidget::event(e); }
void CImageWnd::paintEvent(QPaintEvent*) {}
void CImageWnd::resizeEvent(QResizeEvent*) {}
void CImageWnd::mousePressEvent(QMouseEvent*) {}
void CImageWnd::mouseMoveEvent(QMouseEvent*) {}
void CImageWnd::mouseReleaseEvent(QMouseEvent*) {}
void CImageWnd::mouseDoubleClickEvent(QMouseEvent*) {}
void CImageWnd::wheelEvent(QWheelEvent*) {}
void CImageWnd::keyPressEvent(QKeyEvent*) {}
