// The RVG 5200 sensor program as the sensor button sees it: started with the sensor folder, it "exposes" one
// picture there and reports it in the folder's CaptureInfo.ini ([Result] Result and FilePath).
#include "IniFile.h"
#include "Paths.h"
#include "StandInRoles.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QThread>

#include <algorithm>
#include <unistd.h>

// Turns the sensor folder and the options into a picture and an INI report. The picture is saved
// before the INI names it, and Result is written after FilePath, so a reader that waits for Result
// finds both in place. A picture that can't be saved ends the run with 3 before the INI is
// touched.
int standin::RunRvgCapture(const QStringList& args)
{
    if (args.isEmpty())
        return 2;
    const QString folder = tz::ToNativePath(args.first());
    QDir().mkpath(folder);
    const QString result = QDir(folder).filePath(QStringLiteral("CaptureInfo.ini"));
    QString picture;
    const QString image = OptionText(QStringLiteral("Image"));
    // Reports a path at which this run creates no picture. With Image=0 the path stays empty, so
    // FilePath isn't written at all.
    if (image == QLatin1String("missing")) {
        picture = QDir(folder).filePath(QStringLiteral("rvg_missing.png"));
    } else if (image != QLatin1String("0")) {
        const int width = std::max(1, Option(QStringLiteral("Width"), 64));
        const int height = std::max(1, Option(QStringLiteral("Height"), 48));
        int n = 0;
        // Takes the first free number, so earlier pictures stay: with 0000 and 0001 present, n
        // ends at 2.
        while (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("rvg_%1.png").arg(n, 4, 10, QLatin1Char('0')))))
            ++n;
        picture = QDir(folder).filePath(QStringLiteral("rvg_%1.png").arg(n, 4, 10, QLatin1Char('0')));
        QImage gray(width, height, QImage::Format_Grayscale8);
        // At width 64, x = 63 gives 255; picture 1 adds 16, and 271 wraps to 15. The inner max
        // avoids dividing by zero at width 1.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                gray.scanLine(y)[x] = uchar((x * 255 / std::max(1, width - 1) + n * 16) & 0xFF);
        if (!gray.save(picture, "PNG")) {
            Log({QString::number(::getpid()), QStringLiteral("RVGCapture"), QStringLiteral("not made"), picture});
            return 3;
        }
    }
    QThread::msleep(unsigned(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
    if (!picture.isEmpty())
        tz::IniFile::WriteString(result, QStringLiteral("Result"), QStringLiteral("FilePath"), picture);
    const QString value = OptionText(QStringLiteral("Result"));
    if (value != QLatin1String("none"))
        tz::IniFile::WriteString(result, QStringLiteral("Result"), QStringLiteral("Result"),
                                 value.isEmpty() ? QStringLiteral("1") : value);
    Log({QString::number(::getpid()), QStringLiteral("RVGCapture"), QStringLiteral("result"), picture});
    QThread::msleep(unsigned(std::max(0, Option(QStringLiteral("LifeMs"), 0))));
    return 0;
}
