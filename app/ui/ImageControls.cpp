/*
 * Fills owned image slots from files, copies and PNG resources, and provides the widgets that draw
 * them. In the button, mouse events change the hover flag and ask for a repaint; painting then
 * picks a picture by state and fits it into the button. Cursor creation goes through a mask and a
 * colour image that are merged into one transparent picture. The coloured edit keeps its two
 * colours and writes them into its palette after each change.
 */
#include "ImageControls.h"
#include "AppConfig.h"
#include "IniFile.h"

#include <QBitmap>
#include <QEnterEvent>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

// The old picture is destroyed before the load, so pointers to it are invalid afterwards even when
// the new file cannot be read.
void ReplaceBitmapFromFile(ImageSlot& slot, const QString* path)
{
    slot.reset();
    if (!path)
        return;
    auto img = std::make_unique<QImage>();
    if (img->load(*path) && !img->isNull())
        slot = std::move(img);
}

// The source must not be the picture held by this slot, since that one is destroyed before the
// copy is made.
void ReplaceBitmapWithClone(ImageSlot& slot, const QImage* source)
{
    slot.reset();
    if (source)
        slot = std::make_unique<QImage>(source->copy());
}

std::unique_ptr<QImage> LoadPngResourceBitmap(int resourceId)
{
    QFile f(QStringLiteral(":/png/%1.png").arg(resourceId));
    if (!f.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = f.readAll();
    QImage tmp;
    if (!tmp.loadFromData(bytes, "PNG"))
        return nullptr;
    return std::make_unique<QImage>(tmp.copy());  // detached from the resource data
}

void ReplaceBitmapFromPngResource(ImageSlot& slot, int resourceId)
{
    slot = LoadPngResourceBitmap(resourceId);
}

std::unique_ptr<QImage> LoadPngResource(int resourceId)
{
    return LoadPngResourceBitmap(resourceId);
}

BitmapEx::BitmapEx(int width, int height, QImage::Format format) : QImage(width, height, format) {}

void BuildCursorImages(const QImage& source, QImage* mask, QImage* color)
{
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    *mask = QImage(src.size(), QImage::Format_ARGB32);
    *color = QImage(src.size(), QImage::Format_ARGB32);
    for (int x = 0; x < src.width(); ++x)
        for (int y = 0; y < src.height(); ++y) {
            const QRgb p = src.pixel(x, y);
            // Alpha is ignored in the test, so 0x00FFFFFF counts as white just like 0xFFFFFFFF.
            // Other pixels become opaque: 0x80102030 is stored as 0xFF102030.
            if ((p & 0xFFFFFF) == 0xFFFFFF) {
                mask->setPixel(x, y, 0xFFFFFFFF);
                color->setPixel(x, y, 0xFF000000);
            } else {
                mask->setPixel(x, y, 0xFF000000);
                color->setPixel(x, y, p | 0xFF000000);
            }
        }
}

std::optional<QCursor> CreateCursorFromBitmap(const QImage* bitmap)
{
    if (!bitmap || bitmap->isNull())
        return std::nullopt;
    QImage mask, color;
    BuildCursorImages(*bitmap, &mask, &color);
    QImage shown(color.size(), QImage::Format_ARGB32);
    // White in the mask becomes alpha 0; elsewhere the opaque colour pixel is taken over.
    for (int y = 0; y < color.height(); ++y)
        for (int x = 0; x < color.width(); ++x)
            shown.setPixel(x, y, (mask.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF ? 0x00000000 : color.pixel(x, y));
    return QCursor(QPixmap::fromImage(shown), 0, 0);
}

void GetTwainSpacing(QString& spacing)
{
    spacing = GetPrivateProfileString(QStringLiteral("TWAIN"), QStringLiteral("Spacing"), QStringLiteral("0"),
                                      GetMainIniPath()).left(260);
}

CBitmapButtonGp::CBitmapButtonGp(QWidget* parent) : QAbstractButton(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted
}

const QImage* CBitmapButtonGp::ChooseImage() const
{
    // Later tests override earlier ones, so their order is the priority: a toggled button shows
    // the selected picture even while hovered, and hover wins over disabled. A state without a
    // picture of its own keeps the choice made so far.
    if (!m_pNormal)
        return nullptr;
    const QImage* img = m_pNormal.get();
    if (isDown() && m_pSelected)
        img = m_pSelected.get();
    if (hasFocus() && m_bToggled && m_pFocus)
        img = m_pFocus.get();
    if (!isEnabled() && m_pDisabled)
        img = m_pDisabled.get();
    if (m_bHovering && m_pHover)
        img = m_pHover.get();
    if (m_bToggled && m_pSelected)
        img = m_pSelected.get();
    return img;
}

QRect CBitmapButtonGp::FitRect(QSize btn, QSize img)
{
    const int w = btn.width(), h = btn.height();
    const int iw = img.width(), ih = img.height();
    if (w <= 0 || h <= 0 || iw <= 0 || ih <= 0)
        return QRect();
    const float ratioBtn = float(w) / float(h);
    const float ratioImg = float(iw) / float(ih);
    int dw, dh;
    // The side that limits the size is filled and the other follows from the picture's ratio. A
    // 100x100 picture in a 200x100 button gives 100x100 at x 50; a 200x100 picture in a 100x200
    // button gives 100x50 at y 75.
    if (ratioBtn > ratioImg) {
        dw = int(ratioImg * float(h));
        dh = h;
    } else {
        dw = w;
        dh = int(float(w) / ratioImg);
    }
    return QRect((w - dw) / 2, (h - dh) / 2, dw, dh);
}

void CBitmapButtonGp::paintEvent(QPaintEvent*)
{
    const QImage* img = ChooseImage();
    if (!img)
        return;
    QPainter p(this);
    // Qt does not erase an opaque widget, so the black fill has to cover the bars that FitRect
    // leaves beside the picture.
    p.fillRect(rect(), QColor(0, 0, 0));
    p.drawImage(FitRect(size(), img->size()), *img);
}

void CBitmapButtonGp::enterEvent(QEnterEvent* e)
{
    QAbstractButton::enterEvent(e);
}

void CBitmapButtonGp::mouseMoveEvent(QMouseEvent* e)
{
    // Hovering starts with the first mouse move rather than on entering, which needs the mouse
    // tracking set in the constructor. The test avoids a repaint on every move.
    if (!m_bHovering) {
        m_bHovering = true;
        update();
    }
    QAbstractButton::mouseMoveEvent(e);
}

void CBitmapButtonGp::leaveEvent(QEvent* e)
{
    m_bHovering = false;
    update();
    QAbstractButton::leaveEvent(e);
}

CImageFrame::CImageFrame(QWidget* parent) : QWidget(parent) {}

void CImageFrame::paintEvent(QPaintEvent*)
{
    if (!m_pImage)
        return;
    QPainter p(this);
    p.drawImage(rect(), *m_pImage);
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(10);
    font.setStyleHint(QFont::SansSerif);
    p.setFont(font);
    p.setPen(QColor(0, 0, 0));
    const QFontMetrics fm(font);
    // drawText takes the baseline, so the ascent is added to put the top of the text at y 3.
    p.drawText(QPoint(3, 3 + fm.ascent()), m_strCaption);
}

CColorEdit::CColorEdit(QWidget* parent) : QLineEdit(parent)
{
    ApplyColors();
}

void CColorEdit::SetBkColor(QRgb color)
{
    // The alpha byte is forced to opaque, so BkColor can differ from the value passed in:
    // 0x00FF0000 comes back as 0xFFFF0000.
    m_crBk = color | 0xFF000000;
    ApplyColors();
}

void CColorEdit::SetTextColor(QRgb color)
{
    m_crText = color | 0xFF000000;
    ApplyColors();
}

void CColorEdit::ApplyColors()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, QColor::fromRgb(m_crBk));
    pal.setColor(QPalette::Text, QColor::fromRgb(m_crText));
    setPalette(pal);
    update();
}
