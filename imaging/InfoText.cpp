/*
 * Formats dates and times and decides which information lines appear over an image and where.
 * Layout paints nothing: it returns texts with positions and a font kind, worked out from the
 * settings and the image state. DrawOutlined paints one text with the font the painter already
 * holds, so that font has to be set before the call.
 */
#include "InfoText.h"

#include <QPainter>

namespace InfoText {

// The day is read from the end of the text, year and month from the front. An empty date leaves
// just the two separators.
QString FormatDate(const QString& d, const QString& sep, int order)
{
    if (order > 2)
        order -= 3;
    const QString yyyy = d.left(4), mm = d.mid(4, 2), dd = d.length() >= 2 ? d.right(2) : d;
    if (order == 0)
        return yyyy + sep + mm + sep + dd;
    if (order == 1)
        return mm + sep + dd + sep + yyyy;
    return dd + sep + mm + sep + yyyy;
}

// Reads fixed positions, so a fraction after the sixth digit is dropped: 093015.123 with a colon
// gives 09:30:15.
QString FormatTime(const QString& t, const QString& sep)
{
    return t.left(2) + sep + t.mid(2, 2) + sep + t.mid(4, 2);
}

std::vector<Item> Layout(const Settings& s, const ImageState& st)
{
    std::vector<Item> items;
    const int S = s.infoTextSize;
    // E widens the row step of 13 for text above size 12. With size 20, E is 8 and the ID, name
    // and date rows stand at 5, 26 and 47.
    const int E = S > 12 ? S - 12 : 0;
    const int CW = st.clientWidth, CH = st.clientHeight;
    auto add = [&](int x, int y, const QString& t, Font f = Font::Info) { items.push_back({x, y, t, f}); };

    if (st.showWindowText) {
        const int x = CW - 6 * E - 90;
        int Y = 5;
        if (s.showZoom) {
            add(x, 5, QString::asprintf("Z:%.3f", st.zoom));
            Y = 18;
        }
        if (st.grayOrColoured) {
            if (s.showWindowWidth) {
                add(x, Y + E, QStringLiteral("W:%1(%2)").arg(st.windowWidth).arg(st.defaultWindowWidth));
                Y += 13;
            }
            if (s.showWindowLevel)
                add(x, Y + 2 * E, QStringLiteral("L:%1(%2)").arg(st.windowCenter).arg(st.defaultWindowCenter));
        }
    }
    // The zoom and window lines above need no dataset; the lines below do.
    if (!st.hasDataset)
        return items;

    int Y = 5;
    if (s.showId) {
        add(5, 5, QStringLiteral("ID : ") + st.patientId);
        Y = 18;
    }
    if (s.showName) {
        add(5, Y + E, QStringLiteral("Name : ") + st.patientName);
        Y += 13;
    }
    const QString date = FormatDate(st.studyDate, s.dateSeparation, s.studyDateType);
    const QString time = FormatTime(st.studyTime, s.timeSeparation);
    if (s.showStudyDate || s.showStudyTime) {
        QString line;
        if (s.showStudyDate && s.showStudyTime)
            line = QStringLiteral("Date : ") + date + QLatin1Char(' ') + time;
        else if (s.showStudyDate)
            line = QStringLiteral("Date : ") + date;
        else
            line = QStringLiteral("Time : ") + time;
        add(5, Y + 2 * E, line);
        Y += 13;
    }
    if (s.showAge && !st.patientAge.isEmpty()) {
        add(5, Y + 3 * E, QStringLiteral("Age : ") + st.patientAge);
        Y += 13;
    }
    if (s.showBirth && !st.patientBirthDate.isEmpty())
        add(5, Y + 4 * E, QStringLiteral("Birth : ") + st.patientBirthDate);

    if (s.showGeneratorValue && !st.kvp.isEmpty() && !st.tubeCurrent.isEmpty()) {
        const int x = CW - 6 * E - 70;
        add(x, CH - 2 * S - 10, QStringLiteral("kVp : ") + st.kvp);
        add(x, CH - S - 10, QStringLiteral("mA : ") + st.tubeCurrent);
    }

    const int F = s.hospitalFontSize;
    // The lower left lines stack upwards from B, and c counts those already placed, so a hidden
    // line leaves no gap. With height 600, S = 12, F = 20 and the hospital name on, B is 568 and
    // three lines stand at 558, 546 and 534.
    const int B = s.showHosName ? CH - F - S : CH - S;
    int c = 0;
    if (s.showDoctor && !st.doctor.isEmpty()) {
        add(5, B - 10, QStringLiteral("Doctor : ") + st.doctor);
        c = 1;
    }
    if (s.showModality && !st.modality.isEmpty()) {
        add(5, B - c * S - 10, QStringLiteral("modality : ") + st.modality);
        ++c;
    }
    // A hyphen anywhere in the value counts as no value.
    if (s.showExposureTime && !st.exposureTime.isEmpty() && !st.exposureTime.contains(QLatin1Char('-'))) {
        add(5, B - c * S - 10, QStringLiteral("Exposure time : %1 s").arg(st.exposureTime));
        ++c;
    }
    if (s.showDap && !st.dap.isEmpty() && !st.dap.contains(QLatin1Char('-')))
        add(5, B - c * S - 10, QStringLiteral("DAP : %1 dGy*cm2").arg(st.dap));

    if (s.showHosName && !st.hospitalName.isEmpty())
        add(5, CH - 60, st.hospitalName, Font::Hospital);
    return items;
}

QFont BoldFont(int pixelHeight)
{
    QFont f(QStringLiteral("Verdana"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(std::max(1, pixelHeight));
    f.setBold(true);
    return f;
}

void DrawOutlined(QPainter& p, int x, int y, const QString& text)
{
    // GDI TextOut places the top of the cell at y; QPainter wants the baseline.
    const int base = y + p.fontMetrics().ascent();
    // The black copies go first, so that the white text lands on top of them.
    p.setPen(Qt::black);
    p.drawText(x - 1, base, text);
    p.drawText(x + 1, base, text);
    p.drawText(x, base - 1, text);
    p.drawText(x, base + 1, text);
    p.setPen(Qt::white);
    p.drawText(x, base, text);
}

} // namespace InfoText
