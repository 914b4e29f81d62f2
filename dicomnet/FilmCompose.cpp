#include "FilmCompose.h"

#include "CMedImage.h"
#include "ImageKit.h"
#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

namespace film {

namespace {

const QString kHeadLine = QStringLiteral("HeadLine");

// Any position outside the boxes' items (a box without a selection gives -1) counts as the first one.
int PositionOf(int p, int last)
{
    return p < 0 || p > last ? 0 : p;
}

bool IsTop(int p)
{
    return p < 3;
}

int SlotOf(int p)
{
    return IsTop(p) ? p : p - 3;
}

QPointF Pt(double x, double y)
{
    return QPointF(x, y);
}

// Labels, lines and the hospital name: "HeadLine" bold at a pixel size, or the generic sans-serif face where the
// machine has no "HeadLine".
QFont FilmFont(int pixelSize)
{
    QFont font;
    if (QFontDatabase::hasFamily(kHeadLine)) {
        font.setFamily(kHeadLine);
    } else {
        font.setFamily(QStringLiteral("sans-serif"));
        font.setStyleHint(QFont::SansSerif);
    }
    font.setBold(true);
    font.setPixelSize(std::max(1, pixelSize));
    return font;
}

// White text whose top-left corner is at p.
void DrawTextAt(QPainter& painter, const QFont& font, const QPointF& p, const QString& text)
{
    painter.setFont(font);
    painter.drawText(QPointF(p.x(), p.y() + QFontMetricsF(font).ascent()), text);
}

// The patient block's texts in drawing order (the hospital name last, only when it belongs to the block).
QStringList DrawnLines(const FilmRequest& request)
{
    const LineSwitches& show = request.show;
    const PatientText& t = request.text;
    QStringList lines;
    if (show.id)
        lines << QStringLiteral("CharNo. : ") + t.id;
    if (show.name)
        lines << QStringLiteral("Name : ") + t.name;
    if (show.date)
        lines << QStringLiteral("StudyDate. : ") + StudyDateText(t.studyDate);
    if (show.age)
        lines << QStringLiteral("Age : ") + t.age;
    if (show.birth)
        lines << QStringLiteral("BirthDate : ") + t.birthDate;
    return lines;
}

// The cell's shown part of its rendered bitmap, trimmed by sideCut on both sides, stretched over its place on the
// film. What of that part lies outside the bitmap is left unpainted: the transform maps the bitmap itself, so the
// painted part keeps its place and scale however much of the source rectangle the bitmap misses.
void DrawCell(QPainter& painter, const CellInput& cell, const CellGeometry& g, const QPointF& origin, int sideCut)
{
    if (!g.valid || cell.picture.isNull() || g.bw <= 0 || g.bh <= 0)
        return;
    const QRectF source(g.sx + sideCut, g.sy, g.W - 2.0 * sideCut, g.H);
    const QRectF target(origin, QSizeF(g.W, g.H));
    if (source.width() <= 0 || source.height() <= 0 || target.isEmpty())
        return;
    QImage bitmap = cell.picture;
    if (bitmap.width() != g.bw || bitmap.height() != g.bh)
        bitmap = bitmap.scaled(g.bw, g.bh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (bitmap.format() != QImage::Format_RGB32 && bitmap.format() != QImage::Format_ARGB32_Premultiplied)
        bitmap = bitmap.convertToFormat(bitmap.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                  : QImage::Format_RGB32);
    const double kx = target.width() / source.width();
    const double ky = target.height() / source.height();
    painter.save();
    painter.setClipRect(target, Qt::IntersectClip);
    painter.setTransform(QTransform(kx, 0, 0, ky, target.x() - source.x() * kx, target.y() - source.y() * ky), true);
    painter.drawImage(QPointF(0, 0), bitmap);
    painter.restore();
}

} // namespace

int CellCount(int layout)
{
    switch (layout) {
    case k1x1: return 1;
    case k1x2: return 2;
    case k2x1: return 2;
    case k3x1: return 4;
    case k3x2: return 6;
    default: return 0;
    }
}

CellGeometry CellGeometryOf(int layout, int cellIndex, const CellInput& cell)
{
    CellGeometry g;
    const int cw = cell.cellWidth, ch = cell.cellHeight;
    // Wide enough for the largest pictures' products.
    qint64 iw = cell.sourceWidth, ih = cell.sourceHeight;
    if (cw <= 0 || ch <= 0 || iw <= 0 || ih <= 0)
        return g;
    switch (layout) {
    case k1x2:
        iw = (iw * ih / 2) / ih;
        ih = ih / 2;
        break;
    case k2x1:
        ih = (iw * ih / 2) / iw;
        iw = iw / 2;
        break;
    case k3x1:
    case k3x2:
        if (layout == k3x2 || cellIndex < 3) {
            ih = (iw * ih / 3) / iw;
            iw = iw / 3;
        }
        break;
    default:
        break;
    }
    if (iw <= 0 || ih <= 0)
        return g;
    g.iw = int(iw);
    g.ih = int(ih);

    const double rw = double(cw) / double(iw);
    const double rh = double(ch) / double(ih);
    if (rh > rw) {
        g.W = double(iw);
        g.H = ch / rw;
        g.s = rw;
    } else {
        g.W = cw / rh;
        g.H = double(ih);
        g.s = rh;
    }
    g.z = cell.zoom > 3.0 ? 3.0 : cell.zoom;
    g.bw = int(double(iw) * g.z);
    g.bh = int(double(ih) * g.z);

    // Pan: the scroll offsets in bitmap pixels, held back where they would run past the bitmap's half margin.
    int ax = int(cell.scrollX / g.s);
    int ay = int(cell.scrollY / g.s);
    const double hx = (g.bw - g.W) * 0.5;
    const double hy = (g.bh - g.H) * 0.5;
    if (hx - std::abs(ax) < 0 && ax != 0)
        ax = ax > 0 ? ax + int(hx - std::abs(ax)) : ax - int(hx - std::abs(ax));
    if (hy - std::abs(ay) < 0 && ay != 0)
        ay = ay > 0 ? ay + int(hy - std::abs(ay)) : ay - int(hy - std::abs(ay));
    g.sx = hx + ax;
    g.sy = hy + ay;
    g.valid = true;
    return g;
}

FilmGeometry FilmGeometryOf(int layout, const QVector<CellGeometry>& cells, int fontSize)
{
    const int n = CellCount(layout);
    QVector<double> W(6, 0.0), H(6, 0.0);
    for (int i = 0; i < n && i < cells.size(); ++i) {
        W[i] = cells[i].W;
        H[i] = cells[i].H;
    }
    const double fs = fontSize;
    FilmGeometry f;
    switch (layout) {
    case k1x1:
        // Stretched over the film like the cells of the other layouts: drawn at its own size from (sx + sc, 0), a
        // panned or zoomed picture would slide right and be cut off.
        f.width = int(W[0]);
        f.height = int(H[0]);
        f.origins = {Pt(0, 0)};
        f.labels = {Pt(f.width >> 1, f.height - fs)};
        break;
    case k1x2:
        f.width = int(W[0]);
        f.height = int(H[0] + H[1] + 5);
        f.origins = {Pt(0, 0), Pt(0, H[0] + 5)};
        f.labels = {Pt(W[0] / 2, H[0] - fs), Pt(W[1] / 2, H[0] + H[1] - fs)};
        break;
    case k2x1:
        f.width = int(W[0] + W[1] + 5);
        f.height = int(H[0]);
        f.origins = {Pt(0, 0), Pt(W[0] + 5, 0)};
        f.labels = {Pt(W[0] / 2, H[0] - fs), Pt(W[0] + 5 + W[1] / 2, H[1] - fs)};
        break;
    case k3x1:
        f.width = int(W[0] + W[1] + W[2] + 10);
        f.height = int(H[0] + H[3] + 5);
        f.origins = {Pt(0, 0), Pt(W[0] + 5, 0), Pt(W[0] + W[1] + 10, 0), Pt(0, H[0] + 5)};
        f.labels = {Pt(W[0] / 2, H[0] - fs), Pt(W[0] + 5 + W[1] / 2, H[1] - fs),
                    Pt(W[0] + W[1] + 10 + W[2] / 2, H[2] - fs), Pt(W[3] / 2, H[2] + H[3] - fs)};
        break;
    case k3x2:
        f.width = int(W[0] + W[1] + W[2] + 10);
        f.height = int(H[0] + H[3] + 5);
        f.origins = {Pt(0, 0),          Pt(W[0] + 5, 0),          Pt(W[0] + W[1] + 10, 0),
                     Pt(0, H[0] + 5),   Pt(W[3] + 5, H[0] + 5),   Pt(W[3] + W[4] + 10, H[0] + 5)};
        f.labels = {Pt(W[0] / 2, H[0] - fs),
                    Pt(W[0] + W[1] / 2, H[1] - fs),
                    Pt(W[0] + W[1] + W[2] / 2, H[2] - fs),
                    Pt(W[3] / 2, H[0] + H[3] - fs),
                    Pt(W[3] + W[4] / 2, H[1] + H[4] - fs),
                    Pt(W[3] + W[4] + W[5] / 2, H[2] + H[5] - fs)};
        break;
    default:
        break;
    }
    return f;
}

QString StudyDateText(const QString& studyDate)
{
    // Cut by position only: a date of another length gives overlapping or missing pieces.
    const QString year = studyDate.left(4);
    const QString month = studyDate.mid(4, 2);
    const QString day = studyDate.right(2);
    return year + QLatin1Char('_') + month + QLatin1Char('_') + day;
}

QStringList CollectLines(const LineSwitches& show, const PatientText& text)
{
    QStringList lines;
    if (show.name)
        lines << QStringLiteral("Name : ") + text.name;
    if (show.id)
        lines << QStringLiteral("CharNo. : ") + text.id;
    if (show.hospital)
        lines << text.hospitalName;
    if (show.date)
        lines << QStringLiteral("StudyDate. : ") + StudyDateText(text.studyDate);
    if (show.age)
        lines << QStringLiteral("Age : ") + text.age;
    if (show.birth)
        lines << QStringLiteral("BirthDate : ") + text.birthDate;
    return lines;
}

PageGeometry PageGeometryOf(const FilmGeometry& film, const FilmRequest& request, int lineCount, int longestLine,
                            int logoWidth, int logoHeight)
{
    PageGeometry p;
    const int fs = request.fontSize;
    const int hs = request.hospitalSize;
    const int F = film.width;
    const int logoPos = PositionOf(request.positions.logo, 5);
    const int patPos = PositionOf(request.positions.patient, 5);
    const int hosPos = PositionOf(request.positions.hospital, 6);

    p.textHeight = std::max((lineCount - 1) * fs + hs, 0);
    p.textWidth = int(fs * std::max(longestLine, 0) / 1.5);
    const int tH = p.textHeight, tW = p.textWidth;

    int lw = std::max(logoWidth, 0), lh = std::max(logoHeight, 0);
    if (lw == 0 || lh == 0)
        lw = lh = 0;
    if (lw > F / 4)
        lw = F / 4;
    if (lh > tH)
        lh = std::max(tH - 5, 0);
    p.logoWidth = lw;
    p.logoHeight = lh;

    const bool logoTop = IsTop(logoPos), patTop = IsTop(patPos);
    // The block takes its band; the logo shares it or makes the other band; a hospital name of its own in the
    // other band gets its height there, so that it is never drawn over the film.
    int top = patTop ? tH : (logoTop ? lh : 0);
    int bottom = patTop ? (logoTop ? 0 : lh) : tH;
    if (request.show.hospital && hosPos != 6) {
        if (IsTop(hosPos) && !patTop)
            top = std::max(top, hs);
        else if (!IsTop(hosPos) && patTop)
            bottom = std::max(bottom, hs);
    }
    p.width = F;
    p.height = film.height + top + bottom + 5;
    p.filmY = top + 5;

    int Lx[3] = {0, F / 2 - lw / 2, F - lw};
    int Tx[3] = {5, F / 2 - tW / 2, F - tW};
    if (logoPos == patPos) {
        Lx[1] = F / 2 - (tW + lw) / 2;
        Lx[2] = F - tW - lw;
        Tx[0] = lw;
        Tx[1] = Lx[1] + lw;
        Tx[2] = Lx[2] + lw;
    }
    const int lx = Lx[SlotOf(logoPos)];
    if (lw > 0 && lh > 0)
        p.logoRect = logoTop ? QRect(lx, 0, lw, lh) : QRect(lx, p.height - lh + 5, lw, lh - 5);
    p.textX = Tx[SlotOf(patPos)];
    p.hospitalX = hosPos == 6 ? p.textX : Tx[SlotOf(hosPos)];

    int o = 0;
    if (request.show.hospital && hosPos != 6) {
        p.hospitalInBand = true;
        p.hospitalPoint = QPoint(p.hospitalX, IsTop(hosPos) ? 0 : p.height - hs);
        // The first line goes below a hospital name at the top; with the name at the bottom the block keeps its
        // place.
        if (patTop && IsTop(hosPos))
            o = hs;
    }
    p.lineOffset = o;

    const LineSwitches& show = request.show;
    const int drawn = int(show.id) + int(show.name) + int(show.date) + int(show.age) + int(show.birth) +
                      int(show.hospital && hosPos == 6);
    for (int k = 0; k < drawn; ++k) {
        // At the bottom too the block starts at its band's top: its last line ends at the page's bottom edge.
        const int y = patTop ? o + k * fs : p.height - tH + o + k * fs;
        p.linePoints << QPoint(p.textX, y);
    }
    return p;
}

FilmResult ComposeFilm(const FilmRequest& request)
{
    FilmResult r;
    const int n = CellCount(request.layout);
    for (int i = 0; i < n; ++i)
        r.cells << CellGeometryOf(request.layout, i, i < request.cells.size() ? request.cells[i] : CellInput());
    r.film = FilmGeometryOf(request.layout, r.cells, request.fontSize);

    const QStringList lines = CollectLines(request.show, request.text);
    int longest = 0;
    for (const QString& l : lines)
        longest = std::max(longest, int(l.size()));

    QImage logo;
    if (!request.logoPath.isEmpty() && QFileInfo(request.logoPath).isFile())
        logo = ik::ReadPicture(request.logoPath);
    r.geometry = PageGeometryOf(r.film, request, int(lines.size()), longest, logo.width(), logo.height());
    const PageGeometry& g = r.geometry;
    if (g.width <= 0 || g.height <= 0)
        return r;

    QImage page(g.width, g.height, QImage::Format_ARGB32_Premultiplied);
    if (page.isNull())
        return r;
    page.fill(Qt::transparent);
    {
        QPainter painter(&page);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setPen(QColor(255, 255, 255));

        // The film: cells and their labels, nothing of them beyond its own rectangle.
        painter.save();
        painter.setClipRect(QRect(0, g.filmY, r.film.width, r.film.height));
        painter.translate(0, g.filmY);
        const QFont labelFont = FilmFont(request.fontSize);
        for (int i = 0; i < n; ++i) {
            const CellGeometry& cg = r.cells[i];
            if (!cg.valid)
                continue;
            DrawCell(painter, request.cells.value(i), cg, r.film.origins.value(i), request.sideCut);
            DrawTextAt(painter, labelFont, r.film.labels.value(i), QString::asprintf("X%0.1f", cg.z));
        }
        painter.restore();

        if (!g.logoRect.isEmpty())
            painter.drawImage(QRectF(g.logoRect), logo);

        const QFont lineFont = FilmFont(request.fontSize);
        const QFont hospitalFont = FilmFont(request.hospitalSize);
        if (g.hospitalInBand)
            DrawTextAt(painter, hospitalFont, g.hospitalPoint, request.text.hospitalName);
        QStringList drawn = DrawnLines(request);
        const int patientLines = int(drawn.size());
        if (request.show.hospital && PositionOf(request.positions.hospital, 6) == 6)
            drawn << request.text.hospitalName;
        for (int k = 0; k < drawn.size() && k < g.linePoints.size(); ++k)
            DrawTextAt(painter, k < patientLines ? lineFont : hospitalFont, g.linePoints[k], drawn[k]);
    }

    QImage gray(page.size(), QImage::Format_Grayscale8);
    if (gray.isNull())
        return r;
    gray.fill(0);
    CMedImage::ConvertBitmapToGrayscale(page, gray);
    r.page = gray;
    return r;
}

void ReadFilmSettings(const QString& iniPath, FilmRequest* request)
{
    if (!request)
        return;
    const tz::IniFile::Contents ini = tz::IniFile::ReadAll(iniPath);
    const QString print = QStringLiteral("Dicom_Print");
    const QString info = QStringLiteral("PATIENT_INFO");
    request->sideCut = ini.Int(print, QStringLiteral("side_cut_size"), 0);
    request->fontSize = ini.Int(print, QStringLiteral("fontsize"), 52);
    request->hospitalSize = ini.Int(print, QStringLiteral("hosnamesize"), 52);
    request->show.name = ini.Int(info, QStringLiteral("ShowName"), 1) != 0;
    request->show.id = ini.Int(info, QStringLiteral("ShowID"), 1) != 0;
    request->show.hospital = ini.Int(info, QStringLiteral("ShowHosName"), 0) != 0;
    request->show.date = ini.Int(info, QStringLiteral("ShowDate"), 1) != 0;
    request->show.age = ini.Int(info, QStringLiteral("ShowAge"), 1) != 0;
    request->show.birth = ini.Int(info, QStringLiteral("ShowBirth"), 1) != 0;
}

bool WriteFilmDicom(const QImage& page, const IMAGE_INFO& info, const QString& path, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (page.isNull())
        return fail(QStringLiteral("no film picture to write to %1").arg(path));
    HIGEAR image = ik::FromQImage(page);
    if (!ik::ImageIsValid(image))
        return fail(QStringLiteral("the film picture (%1 x %2) could not be made an image")
                        .arg(page.width())
                        .arg(page.height()));

    CMedImage local;
    if (ik::ChannelCount(image) != 1 || !ik::Palette(image).isEmpty())
        local.ConvertRgbToGray(&image);

    IMAGE_INFO record = info;
    // The film is a new instance of the record's study and series, a secondary capture of 8-bit shown values:
    // none of the source's window, rescale or spacing applies to it, and a CT record would be given a CT header.
    record.SOPInstanceUID.clear();
    record.WindowCenter = QStringLiteral("128");
    record.WindowWidth = QStringLiteral("256");
    record.RescaleIntercept = QStringLiteral("0");
    record.RescaleSlope = QStringLiteral("1");
    record.PixelSpacing.clear();
    if (record.Modality.contains(QLatin1String("CT"), Qt::CaseInsensitive))
        record.Modality = QStringLiteral("OT");
    local.m_Info = record;
    local.CreateDicomDatasetForHandle(&image, &record);

    ik::RemoveFile(path);
    const int saved = ik::SaveFile(image, path, ik::kFormatDicom);
    ik::ImageDelete(image);
    if (!QFile::exists(path)) {
        QString why = QStringLiteral("the film file %1 could not be written").arg(path);
        if (saved != 0) {
            ik::ErrorEntry last;
            if (ik::ErrorCount() > 0 && ik::ErrorGet(ik::ErrorCount() - 1, &last) && !last.text.isEmpty())
                why += QStringLiteral(": ") + last.text;
        }
        return fail(why);
    }
    return true;
}

} // namespace film
