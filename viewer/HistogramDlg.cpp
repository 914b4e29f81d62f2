#include "HistogramDlg.h"
#include "CImageViewWnd.h"
#include "CMedImage.h"

// Stub until the histogram work lands.
HistogramDlg::HistogramDlg(QWidget* parent) : QDialog(parent) {}
HistogramDlg::~HistogramDlg() = default;
void HistogramDlg::UpdateHistogram() {}
void HistogramDlg::SetRangeFromImage() {}
void HistogramDlg::LoadPlacement(const QString&) {}
void HistogramDlg::ApplyPlacement() {}
void HistogramDlg::SavePlacement(const QString&) {}
CMedImage* HistogramDlg::HistogramImage() const { return CMedImage::s_pHistogramImage; }
QRect HistogramDlg::HistogramArea() const { return {}; }
void HistogramDlg::paintEvent(QPaintEvent*) {}
void HistogramDlg::resizeEvent(QResizeEvent*) {}
void HistogramDlg::moveEvent(QMoveEvent*) {}
void HistogramDlg::showEvent(QShowEvent*) {}
void HistogramDlg::closeEvent(QCloseEvent*) {}
void HistogramDlg::mousePressEvent(QMouseEvent*) {}
void HistogramDlg::mouseMoveEvent(QMouseEvent*) {}
void HistogramDlg::mouseReleaseEvent(QMouseEvent*) {}
void HistogramDlg::keyPressEvent(QKeyEvent*) {}

void CImageViewWnd::RefreshHistogram() {}
