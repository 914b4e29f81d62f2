#include "CImageViewWnd.h"
#include "CONFIG_INFO.h"
#include "CImageWnd.h"

// Window, layouts, geometry and painting.
CImageViewWnd::CImageViewWnd(QWidget* parent) : QWidget(parent), m_pOwnConfig(std::make_unique<CONFIG_INFO>()) {
    setObjectName("ImageViewWnd");
}
CImageViewWnd::~CImageViewWnd() = default;
void CImageViewWnd::SetView(CViriVedozaView* view) { m_pView = view; }
CONFIG_INFO* CImageViewWnd::Config() const { return m_pOwnConfig.get(); }
CDBConnection* CImageViewWnd::Database() const { return m_pDb; }
bool CImageViewWnd::CaptureImportBusy() const { return false; }
QWidget* CImageViewWnd::LastCreatedPane() const { return m_pPanes.empty() ? nullptr : m_pPanes.back(); }
void CImageViewWnd::SetLayout(int cols, int rows, int, int) { m_nCols = cols; m_nRows = rows; }
void CImageViewWnd::LoadMagnifierSettings() {}
void CImageViewWnd::CreateDirectoryTree(const QString&) {}
std::vector<QRect> CImageViewWnd::GridRects(int, int, int, int, int) { return {}; }
void CImageViewWnd::LayoutPanes() {}
void CImageViewWnd::LayoutConsultCells() {}
void CImageViewWnd::LayoutDynamicPair() {}
void CImageViewWnd::ShowConsultAllGroups() {}
void CImageViewWnd::ShowConsultIntraOral() {}
void CImageViewWnd::ShowConsultCamera() {}
void CImageViewWnd::ShowConsultPano() {}
void CImageViewWnd::ShowConsultCeph() {}
void CImageViewWnd::CreateChildren() {}
bool CImageViewWnd::event(QEvent* e) { return QWidget::event(e); }
void CImageViewWnd::paintEvent(QPaintEvent*) {}
void CImageViewWnd::resizeEvent(QResizeEvent*) {}
void CImageViewWnd::mousePressEvent(QMouseEvent*) {}
