/*
 * Builds finished pages from a picture, patient data and settings: a print page, a page with the
 * information inside the picture, an export page with a text band, and a magnifier print. The
 * first and third compute a layout of plain numbers, then paint by it, so the sizes they report
 * match what was drawn. Pages are painted with transparency and flattened onto white or black at
 * the end, which colours the added strips. Lengths on paper come from the spacing in millimetres
 * per pixel, where 0 stands for unknown and turns rulers and scale bars off.
 */
#include "PageCompose.h"

#include "ImageKit.h"
#include "InfoText.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace PageCompose {

namespace {
// Cuts toward zero, so 19.9 becomes 19; the page sizes and millimetre checks below count on this
// instead of rounding.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

// The families are tried in order, so the text still gets a sans serif font where the wanted one
// is not installed. A pixel size has to be above zero, hence the lower bound of 1.
QFont NamedFont(const QString& family, double pixelSize, bool bold)
{
    QFont f;
    if (QFontDatabase::hasFamily(family))
        f.setFamily(family);
    else
        f.setStyleHint(QFont::SansSerif);
    f.setFamilies({family, QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    f.setPixelSize(std::max(1, Trunc(pixelSize)));
    f.setBold(bold);
    return f;
}

QFont HeadLineFont(double px, bool bold = false) { return NamedFont(QStringLiteral("HeadLine"), px, bold); }
QFont ArialFont(double px) { return NamedFont(QStringLiteral("Arial"), px, false); }

// GDI+ places a string by the top left of its layout box; Qt by the baseline.
void AddTextTopLeft(QPainterPath& path, const QFont& font, double x, double y, const QString& text)
{
    path.addText(QPointF(x, y + QFontMetricsF(font).ascent()), font, text);
}

void DrawTextTopLeft(QPainter& p, double x, double y, const QString& text)
{
    p.drawText(QPointF(x, y + p.fontMetrics().ascent()), text);
}

// Paints the picture over a solid background and returns it without alpha; what was transparent
// takes the background colour.
QImage Flatten(const QImage& argb, QRgb background)
{
    QImage out(argb.size(), QImage::Format_RGB32);
    out.fill(background);
    QPainter p(&out);
    p.drawImage(0, 0, argb);
    return out;
}

// Millimetres per pixel, with the text preferred and the number, kept in units of 1/100000 mm, as
// the fallback: 14000 means 0.14. ComputePrintLayout looks at the two in the opposite order, so
// the results can differ when the sources disagree.
double SpacingTextFirst(const Patient& p)
{
    const double lead = LeadingNumber(p.pixelSpacingText);
    if (lead != 0.0)
        return lead;
    return p.pixelSpacing != 0 ? p.pixelSpacing / 100000.0 : 0.0;
}

// The stroke is centred on the letter edge, 2 pixels to each side. Filling afterwards covers the
// inner half, so the letters keep their full shape and 2 pixels of outline remain outside.
void StrokeAndFill(QPainter& painter, const QPainterPath& path, QRgb outline, QRgb fill)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.strokePath(path, QPen(QColor::fromRgba(outline), 4.0));
    painter.fillPath(path, QColor::fromRgba(fill));
}

// Smoothing is off so that the ticks stay solid. It has to be switched off here because
// StrokeAndFill leaves it on for the same painter.
void DrawTicks(QPainter& painter, const std::vector<Tick>& ticks, QRgb colour)
{
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor::fromRgba(colour), 5.0));
    for (const Tick& t : ticks)
        painter.drawLine(t.line);
}
} // namespace

DateSettings DateSettings::FromSettings(const tz::PageSettings& v)
{
    DateSettings d;
    d.separator = v.dateSeparation;
    d.dateTakenCaption = v.dateTakenCaption;
    d.order = v.studyDateType;
    return d;
}

// Reads the number at the start of a text and ignores what follows, so 0.14\0.15 gives 0.14. A
// text that does not begin with a number gives 0.0, which callers cannot tell from a real zero and
// treat as unknown.
double LeadingNumber(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?)"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

// A DICOM spacing pair holds the row spacing first and the column spacing after the backslash:
// 0.2\0.1 gives 0.1. A single number serves as it is.
double ColumnSpacing(const QString& text)
{
    const int slash = text.indexOf(QLatin1Char('\\'));
    return slash < 0 ? LeadingNumber(text) : LeadingNumber(text.mid(slash + 1));
}

QString IdentityLine1(const Patient& p)
{
    return QStringLiteral("CharNo : ") + p.id + QStringLiteral(" / Name : ") + p.name;
}

QString IdentityLine2(const Patient& p, const DateSettings& d)
{
    return QStringLiteral("Gender : ") + p.sex + QStringLiteral(" / Birth : ") +
           InfoText::FormatDate(p.birthDate, d.separator, d.order) + QStringLiteral(" (") + p.age +
           QStringLiteral("Y)");
}

// The values go in through one arg call, which replaces the markers in a single pass, so a percent
// sign inside a value is not taken for a marker. The compact form drops the space after the
// caption.
QString DateLine(const Patient& p, const DateSettings& d, bool compact)
{
    QString caption = d.dateTakenCaption ? QStringLiteral("Date Taken :") : QStringLiteral("Study Date :");
    if (!compact)
        caption += QLatin1Char(' ');
    const QString t = p.studyTime;
    return QStringLiteral("%1%2, %3:%4:%5")
        .arg(caption, InfoText::FormatDate(p.studyDate, d.separator, d.order), t.left(2), t.mid(2, 2),
             t.length() >= 2 ? t.right(2) : t);
}

// An empty path, a missing file or an unreadable picture gives a Logo without a picture, so a page
// can still be made. Only width and height are scaled, the pixels stay as read: 400 x 100 with a
// limit of 200 gives 200 x 50. A limit of 0 or less means none.
Logo LoadLogo(const QString& path, int maxWidth)
{
    Logo logo;
    if (path.isEmpty() || !QFileInfo::exists(path))
        return logo;
    logo.image = ik::ReadPicture(path);
    if (logo.image.width() <= 0)
        return {};
    const int w = logo.image.width(), h = logo.image.height();
    if (maxWidth > 0 && w > maxWidth) {
        logo.width = maxWidth;
        logo.height = h * maxWidth / w;
    } else {
        logo.width = w;
        logo.height = h;
    }
    return logo;
}

// W and H are the picture size, T the top edge of the picture on the page and s the millimetres
// per pixel. P and C are the pixels in a millimetre and a centimetre. Ticks start one millimetre
// outside the picture; long ones end at 3.5 mm and short ones at 2 mm, so the caller has to
// reserve at least that much room.
std::vector<Tick> RulerTicks(double W, double H, double T, double s, bool right, bool bottom)
{
    std::vector<Tick> ticks;
    if (s <= 0.0)
        return ticks;
    const double P = 1.0 / s, C = 10.0 / s;
    // M receives the whole millimetres in the extent; the result is the last centimetre tick that
    // lies strictly inside it. For 1000 pixels at s = 0.1, M is 100 and the result 9, so ticks 0
    // to 9 are drawn and none falls on the far edge.
    auto count = [&](double extent, int* M) {
        *M = Trunc(s * extent);
        int n = *M;
        while (n > 0 && n * C >= extent)
            --n;
        return n;
    };
    int M = 0;
    if (right) {
        const int n = count(H, &M);
        for (int i = 0; i <= n; ++i)
            ticks.push_back({QLineF(W + P, T + i * C, W + 3.5 * P, T + i * C), true});
        for (int i = 0; i < M; ++i)
            ticks.push_back({QLineF(W + P, T + i * P, W + 2 * P, T + i * P), false});
    }
    if (bottom) {
        const int n = count(W, &M);
        for (int i = 0; i <= n; ++i)
            ticks.push_back({QLineF(1 + i * C, T + H + P, 1 + i * C, T + H + 3.5 * P), true});
        for (int i = 0; i < M; ++i)
            ticks.push_back({QLineF(1 + i * P, T + H + P, 1 + i * P, T + H + 2 * P), false});
    }
    return ticks;
}

// ---------------------------------------------------------------- print page

PrintRequest PrintRequest::FromSettings(const tz::PageSettings& v)
{
    PrintRequest r;
    r.fontSize = v.printFontSize;
    r.ruler = v.ruler;
    r.cephSpacingForPrint = v.cephSpacingForPrint;
    r.hospitalNameGap = v.hospitalNameGap;
    r.logoMaxWidth = v.printLogoWidth;
    return r;
}

// Works out the print page without painting. Order matters: the font size and ruler width come
// first, they decide which extras fit the paper, and those flags then fix the added size and the
// text positions. Without a paper fit the flags keep the values PrintLayout starts with.
PrintLayout ComputePrintLayout(int pictureWidth, int pictureHeight, const Patient& p, const PrintRequest& r,
                               int logoWidth, int logoHeight)
{
    PrintLayout L;
    L.W = pictureWidth;
    L.H = pictureHeight;
    // The test looks at the picture height, so a low picture gets 20 whatever size was asked for.
    L.F = Trunc(L.H) < 1000 ? 20 : r.fontSize;
    L.withText = r.withText && p.modality != QLatin1String("CT");
    L.s = p.pixelSpacing != 0 ? p.pixelSpacing / 100000.0 : LeadingNumber(p.pixelSpacingText);
    if (L.s != 0.0 && r.ruler) {
        L.P = 1.0 / L.s;
        L.C = 10.0 / L.s;
        L.R = Trunc(7 * L.P);
    }
    L.fitS = L.s;
    unsigned Wmm = 0, Hmm = 0;
    const bool fit = L.s > 0 && r.paperFit;
    if (fit) {
        // A positive override changes how large the picture is taken to be on paper. The ruler
        // keeps using s, so its ticks still follow the picture's own spacing.
        if (!r.cephSpacingForPrint.isEmpty()) {
            const double c = LeadingNumber(r.cephSpacingForPrint);
            if (c > 0.0)
                L.fitS = c;
        }
        Wmm = unsigned(Trunc(L.fitS * L.W));
        Hmm = unsigned(Trunc(L.fitS * L.H));
        L.rightRuler = r.paperWidthMm >= Wmm;
        // Heights in millimetres with the text band (A), the ruler (B) and both (D). When both do
        // not fit, the text wins over the ruler. For a 250 mm picture, 20 mm of text and a 7 mm
        // ruler, paper of 297 mm takes both, 275 the text, 260 the ruler and 255 neither.
        const unsigned A = unsigned(Trunc(L.fitS * (L.H + 3 * L.F + 10)));
        const unsigned B = unsigned(Trunc(L.fitS * (L.H + L.R)));
        const unsigned D = unsigned(Trunc(L.fitS * (L.H + 3 * L.F + 10 + L.R)));
        if (Hmm > r.paperHeightMm) {
            L.textBand = L.bottomRuler = false;
        } else if (D < r.paperHeightMm) {
            L.textBand = L.bottomRuler = true;
        } else if (A < r.paperHeightMm) {
            L.textBand = true;
            L.bottomRuler = false;
        } else if (B < r.paperHeightMm) {
            L.textBand = false;
            L.bottomRuler = true;
        } else {
            L.textBand = L.bottomRuler = false;
        }
    }
    L.T = (L.withText && L.textBand) ? 3 * L.F + 10 : 0;
    // The logo shares the fate of the text band: without the band it gets no room.
    const int logoH = L.textBand ? logoHeight : 0;
    const int bottomR = L.bottomRuler ? L.R : 0;
    L.addedHeight = bottomR + L.T + logoH;
    L.addedWidth = L.rightRuler ? L.R : 0;
    // The page is exactly picture + what was added, so life-size printing holds.
    L.pageWidth = Trunc(L.W) + L.addedWidth;
    L.pageHeight = Trunc(L.H) + L.addedHeight;
    // Centred below the picture and the bottom ruler, so the logo ends at the lower edge of the
    // page.
    L.logoPos = QPoint(Trunc(L.W * 0.5) - logoWidth / 2, Trunc(L.H) + bottomR + L.T);

    L.x0 = 10;
    // Moves the text in by half of what overhangs the paper, turned back into pixels. A 300 mm
    // picture on 210 mm paper at 0.1 gives 45 mm, so x0 is 460. Within a fit, no right ruler means
    // Wmm is above the paper width, so the unsigned difference cannot wrap.
    if (fit && !L.rightRuler)
        L.x0 = 10 + ((Wmm - r.paperWidthMm) / 2) / L.fitS;
    L.hospitalX = L.x0 + r.hospitalNameGap;
    L.y0 = 10;
    L.hospitalY = L.T + L.H - L.F - 10;
    // Without a band the text lies on the picture, so its top and bottom lines move in by half the
    // overhanging height as well.
    if (!L.textBand) {
        L.y0 = (r.paperHeightMm > Hmm) ? 10 : 10 + ((Hmm - r.paperHeightMm) / 2) / L.fitS;
        L.hospitalY = L.H - L.F - L.y0 + bottomR;
    }
    return L;
}

// Paints in layers: logo, picture, text, then ruler. The picture is drawn at T, which leaves the
// band above it free, and the returned added sizes are the ones the layout used for the page.
PageResult ComposePrintPage(const QImage& picture, const Patient& p, const DateSettings& d, const PrintRequest& r)
{
    PageResult res;
    res.logo = LoadLogo(r.logoPath, r.logoMaxWidth);
    const PrintLayout L =
        ComputePrintLayout(picture.width(), picture.height(), p, r, res.logo.width, res.logo.height);
    // The layout gave the logo no room here, so the height handed back has to say the same.
    if (!L.textBand)
        res.logo.height = 0;
    res.addedWidth = L.addedWidth;
    res.addedHeight = L.addedHeight;

    QImage page(std::max(1, L.pageWidth), std::max(1, L.pageHeight), QImage::Format_ARGB32);
    page.fill(Qt::transparent);
    {
        // The painter lives in its own block and must be gone before Flatten reads the page.
        QPainter painter(&page);
        if (res.logo.loaded())
            painter.drawImage(QRect(L.logoPos, QSize(res.logo.width, res.logo.height)), res.logo.image);
        painter.drawImage(QPointF(0, L.T), picture);

        // In the white band the letters are black with a white outline; over the picture they are
        // white with a black one.
        const QRgb fill = L.textBand ? 0xFF000000 : 0xFFFFFFFF;
        const QRgb outline = L.textBand ? 0xFFFFFFFF : 0xFF000000;
        if (L.withText) {
            const QFont font = ArialFont(L.F);
            QPainterPath path;
            AddTextTopLeft(path, font, L.x0, L.y0, IdentityLine1(p));
            AddTextTopLeft(path, font, L.x0, L.y0 + L.F, IdentityLine2(p, d));
            AddTextTopLeft(path, font, L.x0, L.y0 + 2 * L.F, DateLine(p, d));
            // On the picture the hospital name joins the outlined path. With a band it is painted
            // plain white, since hospitalY still lies within the picture.
            if (!L.textBand) {
                AddTextTopLeft(path, font, L.x0, L.hospitalY, r.hospitalName);
            } else {
                painter.setFont(HeadLineFont(L.F));
                painter.setPen(Qt::white);
                DrawTextTopLeft(painter, L.hospitalX, L.hospitalY, r.hospitalName);
            }
            StrokeAndFill(painter, path, outline, fill);
        }
        if (L.s != 0.0 && r.ruler)
            DrawTicks(painter, RulerTicks(L.W, L.H, L.T, L.s, L.rightRuler, L.bottomRuler), 0xFF000000);
    }
    res.page = Flatten(page, 0xFFFFFFFF);
    return res;
}

// ------------------------------------------------ info inside the picture

InfoLayoutRequest InfoLayoutRequest::FromSettings(const tz::PageSettings& v)
{
    InfoLayoutRequest r;
    r.fontSize = v.patientInfoSize;
    r.logoPos = v.logoPos;
    r.infoPos = v.patientInfoPos;
    r.logoMaxWidth = v.printLogoWidth;
    return r;
}

// The position text is matched without regard to case, and a value other than left or center
// places the logo 200 pixels from the right edge. For W = 1000 and a logo 300 wide, x is 10, 350
// or 500.
QPoint InfoLayoutLogoPos(const InfoLayoutRequest& r, int W, int H, int logoW, int logoH)
{
    int x;
    const QString pos = r.logoPos.toLower();
    if (pos == QLatin1String("left"))
        x = 10;
    else if (pos == QLatin1String("center"))
        x = W / 2 - logoW / 2;
    else
        x = W - logoW - 200;
    // A logo larger than the room left keeps to the picture's edge instead of leaving it.
    return {std::max(0, x), std::max(0, H - logoH - 50)};
}

// Keeps the text in the part of the picture that reaches the paper, taking the overhang as split
// evenly between both sides. For W = 3000 at 0.1 mm on paper 200 mm wide, oW is 500, the printed
// part ends at 2500 and right aligned text starts at 1700. An unknown position falls back to the
// upper left corner.
QPointF InfoLayoutTextPos(const InfoLayoutRequest& r, int W, int H, int F)
{
    const double sp = r.spacingMm;
    const unsigned Wmm = unsigned(std::max(0, Trunc(W * sp)));
    const unsigned Hmm = unsigned(std::max(0, Trunc(sp * H)));
    const bool widthFits = r.paperWidthMm > Wmm, heightFits = r.paperHeightMm > Hmm;
    // The subtraction is reached only when the picture is at least as large as the paper, so the
    // unsigned values cannot wrap, and a spacing of 0 is never divided by.
    const double oW = (sp > 0 && !widthFits) ? ((Wmm - r.paperWidthMm) / 2) / sp : 0.0;
    const double oH = (sp > 0 && !heightFits) ? ((Hmm - r.paperHeightMm) / 2) / sp : 0.0;
    const QString pos = r.infoPos.toLower();
    const double yLower = heightFits ? F : oH + F + 10;
    if (pos == QLatin1String("left"))
        return {widthFits ? 10.0 : oW + 10, heightFits ? 10.0 : oH + F + 10};
    if (pos == QLatin1String("center"))
        return {std::max(0.0, W * 0.5 - 350), yLower};
    if (pos == QLatin1String("right")) {
        // The printed part of a picture wider than the paper ends at oW + paper width.
        const double right = widthFits || sp <= 0 ? W : oW + r.paperWidthMm / sp;
        return {std::max(widthFits ? 0.0 : oW + 10, right - 800), yLower};
    }
    return {10.0, double(F)};
}

// Logo and text are painted over the picture, so the page keeps the picture's size; T and the logo
// height go just into addedHeight. The text is white with a black outline, which keeps it readable
// on bright and dark areas alike.
PageResult ComposeInfoLayoutPage(const QImage& picture, const Patient& p, const DateSettings& d,
                                 const InfoLayoutRequest& r)
{
    PageResult res;
    const int W = picture.width(), H = picture.height();
    const int F = H < 1000 ? 20 : r.fontSize;
    const bool withText = r.withText && p.modality != QLatin1String("CT");
    const int T = withText ? 3 * F + 10 : 0;
    res.logo = LoadLogo(r.logoPath, r.logoMaxWidth);
    res.addedHeight = res.logo.height + T;
    res.addedWidth = 0;

    QImage page = picture.convertToFormat(QImage::Format_ARGB32);
    {
        QPainter painter(&page);
        if (res.logo.loaded())
            painter.drawImage(QRect(InfoLayoutLogoPos(r, W, H, res.logo.width, res.logo.height),
                                    QSize(res.logo.width, res.logo.height)),
                              res.logo.image);
        if (withText) {
            const QPointF o = InfoLayoutTextPos(r, W, H, F);
            const QFont font = ArialFont(F);
            QPainterPath path;
            AddTextTopLeft(path, font, o.x(), o.y(), r.hospitalName);
            AddTextTopLeft(path, font, o.x(), o.y() + F, IdentityLine1(p));
            AddTextTopLeft(path, font, o.x(), o.y() + 2 * F, IdentityLine2(p, d));
            AddTextTopLeft(path, font, o.x(), o.y() + 3 * F, DateLine(p, d));
            StrokeAndFill(painter, path, 0xFF000000, 0xFFFFFFFF);
        }
    }
    res.page = Flatten(page, 0xFFFFFFFF);
    return res;
}

// ---------------------------------------------------- export information band

ExportRequest ExportRequest::FromSettings(const tz::PageSettings& v)
{
    ExportRequest r;
    r.ruler = v.ruler;
    r.showDap = v.exportShowDap;
    r.logoMaxWidth = v.viewLogoWidth;
    return r;
}

namespace {
// Asked both when the rows are counted and when they are painted, so the band height and the
// painted rows stay in step. A hyphen in the value counts as no dose.
bool ShowsDose(const Patient& p, const ExportRequest& r)
{
    return r.showDap && !p.dap.isEmpty() && !p.dap.contains(QLatin1Char('-'));
}
} // namespace

// Works out the export page: text band on top, picture, ruler strip, then logo. The logo file size
// is passed beside the scaled size because a logo that has to shrink takes its proportions from
// the file.
ExportLayout ComputeExportLayout(int W, int H, const Patient& p, const ExportRequest& r, int logoFileWidth,
                                 int logoFileHeight, int logoWidth, int logoHeight)
{
    Q_UNUSED(W);
    ExportLayout L;
    L.F = H < 1000 ? 20.0 : 45.0;
    const bool withText = r.withText && p.modality != QLatin1String("CT");
    // Every line shown gets its own row inside the band, so none lands on the picture.
    L.lines = 3 + (p.exposureTime.isEmpty() ? 0 : 1) + (ShowsDose(p, r) ? 1 : 0);
    // Five lines at size 45 need 235 pixels, the extra 10 being the top margin.
    L.T = withText ? L.lines * Trunc(L.F) + 10 : 0;
    L.logoWidth = logoWidth;
    L.logoHeight = logoHeight;
    if (!r.plain && r.maxHeightMm != 0 && logoHeight > 0) {
        // The height limit uses the numeric spacing alone; without it the logo keeps its size,
        // even if the spacing text holds a value.
        const double s1 = p.pixelSpacing / 100000.0;
        if (s1 > 0) {
            const unsigned Hmm = unsigned(Trunc(H * s1));
            const unsigned Lmm = unsigned(Trunc(logoHeight * s1));
            // With 0.1 mm per pixel, a picture of 250 mm, a logo of 30 mm and a limit of 270 mm,
            // 20 mm remain, so the logo becomes 200 pixels high. A file of 600 x 300 then gives a
            // width of 400.
            if (Hmm + Lmm > r.maxHeightMm) {
                // No room at all leaves the logo out rather than wrapping around.
                L.logoHeight = Hmm >= r.maxHeightMm ? 0 : Trunc((r.maxHeightMm - Hmm) / s1);
                L.logoWidth = logoFileHeight > 0 ? int(unsigned(logoFileWidth) * unsigned(L.logoHeight) /
                                                       unsigned(logoFileHeight))
                                                 : 0;
            }
        }
    }
    if (r.plain)
        L.logoWidth = L.logoHeight = 0;
    L.s = SpacingTextFirst(p);
    // Reserves 4 mm on the right and below, just enough for the 3.5 mm that the long ticks reach.
    if (L.s != 0.0 && r.ruler && !r.plain)
        L.R = Trunc(4.0 / L.s);
    L.addedHeight = L.R + L.T + L.logoHeight;
    L.addedWidth = L.R;
    return L;
}

// Uses the same steps as the print page, but on black with white text and ticks. A plain export
// loads no logo and gets no ruler, while its text is still governed by withText and the modality.
PageResult ComposeExportOverlay(const QImage& picture, const Patient& p, const DateSettings& d,
                                const ExportRequest& r)
{
    PageResult res;
    if (!r.plain)
        res.logo = LoadLogo(r.logoPath, r.logoMaxWidth);
    const int W = picture.width(), H = picture.height();
    const ExportLayout L = ComputeExportLayout(W, H, p, r, res.logo.image.width(), res.logo.image.height(),
                                               res.logo.width, res.logo.height);
    // The layout may have shrunk or dropped the logo, so its sizes replace the loaded ones before
    // they are returned.
    res.logo.width = L.logoWidth;
    res.logo.height = L.logoHeight;
    res.addedWidth = L.addedWidth;
    res.addedHeight = L.addedHeight;
    const bool withText = r.withText && p.modality != QLatin1String("CT");

    QImage page(W + L.R, H + L.addedHeight, QImage::Format_ARGB32);
    page.fill(Qt::transparent);
    {
        QPainter painter(&page);
        if (res.logo.loaded())
            painter.drawImage(QRect(Trunc(W * 0.5) - L.logoWidth / 2, H + L.R + L.T, L.logoWidth, L.logoHeight),
                              res.logo.image);
        painter.drawImage(QPointF(0, L.T), picture);
        if (withText) {
            const double F = L.F;
            painter.setFont(HeadLineFont(F));
            painter.setPen(Qt::white);
            DrawTextTopLeft(painter, 10, L.T + H - F - 10, r.caption);
            DrawTextTopLeft(painter, 10, 10, IdentityLine1(p));
            DrawTextTopLeft(painter, 10, F + 10, IdentityLine2(p, d));
            DrawTextTopLeft(painter, 10, 2 * F + 10, DateLine(p, d, true));
            // Rows 0 to 2 are taken by the lines above. The exposure line moves the counter on, so
            // the dose line follows directly whether or not there is an exposure time.
            int row = 3;
            if (!p.exposureTime.isEmpty())
                DrawTextTopLeft(painter, 10, row++ * F + 10,
                                QStringLiteral("Exposure time : ") + p.exposureTime + QStringLiteral("s"));
            if (ShowsDose(p, r))
                DrawTextTopLeft(painter, 10, row * F + 10,
                                QStringLiteral("Capture Info : %1kV %2mA %3dGy*cm2").arg(p.kvp, p.tubeCurrent, p.dap));
        }
        if (L.R > 0)
            DrawTicks(painter, RulerTicks(W, H, L.T, L.s, true, true), 0xFFFFFFFF);
    }
    res.page = Flatten(page, 0xFF000000);
    return res;
}

// ------------------------------------------------------ magnifier print image

ScaleBar ComputeScaleBar(double W, double H, double s)
{
    ScaleBar bar;
    if (s <= 0.0)
        return bar;
    const double C = 10.0 / s;
    double y1;
    // Takes the longest bar of 7, 5 or 3 cm that is shorter than the picture, centred in its
    // height, and otherwise 1 cm. At s = 0.1 a centimetre is 100 pixels, so a height of 600 gives
    // 5 cm from 50 to 550 with six ticks.
    if (H > 7 * C) {
        bar.centimetres = 7;
        y1 = H / 2 - 3.5 * C;
    } else if (H > 5 * C) {
        bar.centimetres = 5;
        y1 = H / 2 - 2.5 * C;
    } else if (H > 3 * C) {
        bar.centimetres = 3;
        y1 = H / 2 - 1.5 * C;
    } else {
        bar.centimetres = 1;
        y1 = H / 2 - C;
    }
    bar.x = W - 30;
    bar.y1 = y1;
    bar.y2 = y1 + bar.centimetres * C;
    for (int i = 0; i <= bar.centimetres; ++i)
        bar.ticks.emplace_back(W - C / 2, y1 + i * C, W - 27, y1 + i * C);
    return bar;
}

// Writes the defaults 256 and 128 back into the patient, so the caller sees them too. They replace
// a value of zero and also a text that is not one plain number, such as a pair with a backslash.
QString WindowText(Patient& p)
{
    if (p.windowWidthText.trimmed().toDouble() == 0.0)
        p.windowWidthText = QStringLiteral("256");
    if (p.windowCenterText.trimmed().toDouble() == 0.0)
        p.windowCenterText = QStringLiteral("128");
    return QStringLiteral("W:") + p.windowWidthText + QStringLiteral(" L:") + p.windowCenterText;
}

// Draws the patient lines in black straight on a copy of the picture and adds height only when
// there is a logo. The patient is not const because WindowText may fill in its window values.
PageResult ComposeDicomPrint(const QImage& picture, Patient& p, const DateSettings& d, float fontSize,
                             const QString& logoPath, int logoMaxWidth)
{
    PageResult res;
    res.logo = LoadLogo(logoPath, logoMaxWidth);
    const double W = picture.width(), H = picture.height(), F = fontSize;
    QImage pic = picture.convertToFormat(QImage::Format_ARGB32);
    {
        QPainter painter(&pic);
        painter.setFont(HeadLineFont(F, true));
        painter.setPen(Qt::black);
        const double s = SpacingTextFirst(p);
        if (s != 0.0) {
            const ScaleBar bar = ComputeScaleBar(W, H, s);
            painter.setPen(QPen(Qt::black, 5.0));
            painter.drawLine(QLineF(bar.x, bar.y1, bar.x, bar.y2));
            for (const QLineF& t : bar.ticks)
                painter.drawLine(t);
            painter.setPen(Qt::black);
        }
        DrawTextTopLeft(painter, 10, 10, p.id);
        DrawTextTopLeft(painter, 10, F + 10, p.name);
        DrawTextTopLeft(painter, 10, 2 * F + 10, p.sex + QStringLiteral(" / ") + p.age);
        // Row 3 is left empty, which sets date and time apart from the patient's lines.
        DrawTextTopLeft(painter, 10, 4 * F + 10, InfoText::FormatDate(p.studyDate, d.separator, d.order));
        const QString t = p.studyTime;
        DrawTextTopLeft(painter, 10, 5 * F + 10,
                        QStringLiteral("%1:%2:%3").arg(t.left(2), t.mid(2, 2), t.length() >= 2 ? t.right(2) : t));
        const QString wl = WindowText(p);
        // Estimates the text width instead of measuring it: W:256 L:128 has 11 characters, so it
        // starts 7 font sizes from the right edge. Longer values start further left.
        DrawTextTopLeft(painter, W - (wl.length() - 4) * F, 10, wl);
    }
    if (res.logo.loaded()) {
        // The 20 extra pixels give the logo a margin of 10 above and 10 below.
        QImage page(Trunc(W), Trunc(H) + res.logo.height + 20, QImage::Format_ARGB32);
        page.fill(Qt::transparent);
        QPainter painter(&page);
        painter.drawImage(0, 0, pic);
        painter.drawImage(QRect(Trunc(W * 0.5) - res.logo.width / 2, Trunc(H) + 10, res.logo.width, res.logo.height),
                          res.logo.image);
        // Painting has to be finished before the page is shared with pic and flattened.
        painter.end();
        pic = page;
    }
    res.page = Flatten(pic, 0xFFFFFFFF);
    return res;
}

} // namespace PageCompose
