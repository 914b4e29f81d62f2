#include "CToolbarDlg.h"
#include "CImageViewWnd.h"
#include "HistogramDlg.h"
#include "ToolbarAcquisition.h"

// Construction and layout: stub until the toolbar work lands.
CToolbarDlg::CToolbarDlg(QWidget* parent) : QWidget(parent)
{
    setObjectName("ToolbarDlg");
    resize(1068, 60);
}
CToolbarDlg::~CToolbarDlg() = default;
void CToolbarDlg::SetInterfacePrimaryLanguage(int) {}
CViriVedozaView* CToolbarDlg::View() const { return m_pGrid ? m_pGrid->View() : nullptr; }
IViewerBrowser* CToolbarDlg::Browser() const { return m_pGrid ? m_pGrid->Browser() : nullptr; }
void CToolbarDlg::SetAcquisition(std::unique_ptr<IToolbarAcquisition> a) { m_pAcquisition = std::move(a); }
bool CToolbarDlg::OnInitDialog() { return true; }
void CToolbarDlg::UpdateButtonsForView(int full, int, int) { m_bCompact = !full; }
void CToolbarDlg::ShowProgress(bool) {}
int CToolbarDlg::ModelIndexFor(const QString&) { return -1; }
QWidget* CToolbarDlg::Control(int) const { return nullptr; }
QToolButton* CToolbarDlg::Button(int) const { return nullptr; }
int CToolbarDlg::DrawMenuResource(int) { return 0; }
int CToolbarDlg::MeasureMenuResource(int) { return 0; }
void CToolbarDlg::ReleaseModeButtons() { m_nPressed = 0; }
void CToolbarDlg::SetModePressed(int id) { m_nPressed = id; }
void CToolbarDlg::SetTimer(int, int) {}
void CToolbarDlg::OnTimer(int) {}
LRESULT CToolbarDlg::WindowProc(UINT, WPARAM, LPARAM) { return 0; }
bool CToolbarDlg::event(QEvent* e) { return QWidget::event(e); }
bool CToolbarDlg::eventFilter(QObject* w, QEvent* e) { return QWidget::eventFilter(w, e); }
void CToolbarDlg::paintEvent(QPaintEvent*) {}
void CToolbarDlg::resizeEvent(QResizeEvent*) {}
void CToolbarDlg::timerEvent(QTimerEvent*) {}
