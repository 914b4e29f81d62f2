/*
 * Paints the review dialog's large picture off screen and then puts it on the window in one draw.
 * Each paint asks the dialog for the selected record, builds a picture from it and fits that into
 * the client area. No picture is kept between paints, so a changed setting needs just an update()
 * to show.
 */
#include "CRawViewer.h"

#include "BitmapFilters.h"
#include "CTwainImageManagement.h"
#include "LogFile.h"

#include <QPainter>

CRawViewer::CRawViewer(CTwainImageManagement* dialog, QWidget* parent) : QWidget(parent), m_pDialog(dialog)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage CRawViewer::DisplayPicture(const BitmapEx& record, bool engineMode)
{
    if (engineMode)
        return record.m_pSecond ? *record.m_pSecond : QImage();
    // The filters work in place, so they get a copy and the record keeps its raw samples; a null
    // record yields a null picture.
    std::unique_ptr<QImage> copy = CloneBitmapPixels(record);
    if (!copy)
        return QImage();
    RotateFlipByState(*copy, record.m_nHFlip, record.m_nVFlip, record.m_nRotation);
    NormalizeGray14(*copy);
    AdjustBrightness14(*copy, record.m_nBrightness);
    AdjustContrast14(*copy, record.m_nContrast);
    AdjustGamma14(*copy, record.m_nGamma);
    SharpenGray14(*copy, record.m_nSharpen);
    std::unique_ptr<QImage> argb = Gray14ToArgb(*copy);
    return argb ? *argb : QImage();
}

QImage CRawViewer::Compose(int cw, int ch, bool* drawn)
{
    if (drawn)
        *drawn = false;
    // At least 1 x 1, since a null image could be neither filled nor painted on while the widget
    // has no size.
    QImage off(std::max(cw, 1), std::max(ch, 1), QImage::Format_ARGB32);
    off.fill(QColor::fromRgba(m_crBackground));
    BitmapEx* record = m_pDialog ? m_pDialog->GetSelectedImage() : nullptr;
    if (!record) {
        WriteLogFile(QStringLiteral("Twain : CRawViewer OnPaint No selected imag"), 2, m_strLogPath);
        return off;
    }
    if (drawn)
        *drawn = true;
    const QImage picture = DisplayPicture(*record, m_bEngine != 0);
    QPainter p(&off);
    if (!picture.isNull())
        p.drawImage(RawViewFitRect(picture.width(), picture.height(), cw, ch), picture);
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(0, 0, cw, ch));
    return off;
}

void CRawViewer::paintEvent(QPaintEvent*)
{
    WriteLogFile(QStringLiteral("Twain : CRawViewer OnPaint Start"), 2, m_strLogPath);
    bool drawn = false;
    const QImage off = Compose(width(), height(), &drawn);
    QPainter(this).drawImage(0, 0, off);
    if (drawn)
        WriteLogFile(QStringLiteral("Twain : CRawViewer OnPaint End"), 2, m_strLogPath);
}
