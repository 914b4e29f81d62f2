// The sensor program that takes its orders from InputData.xml and leaves its images as DICOM files "P%04d.dcm" in
// the order's output folder. Each file is written by DCMTK's dump2dcm from a dump made here: a small 8-bit gray
// secondary capture with the vendor's own patient name and ID, one study and one series per run, and the tooth
// codes of the option Codes.
#include "Paths.h"
#include "Process.h"
#include "StandInRoles.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <unistd.h>

namespace {

// Reads one order, then for each image writes a text dump into a temporary folder and has dump2dcm
// turn it into a DICOM file in the order's folder. The order and one Series are shared by all
// images of a run, while the image index selects the codes, the pixel ramp and the file name.
// Helpers that fail return false with a reason, which RunStella passes to NotMade for the log and
// exit code 3. The size constants feed both the header elements and the pixel loop, so the two
// agree.
constexpr int kWidth = 32;
constexpr int kHeight = 24;

QString Pid()
{
    return QString::number(::getpid());
}

struct Order {
    QString patientId;
    QString firstName;
    QString destination;
};

// Only an unreadable file, bad XML, another root or an empty destination fails. A missing patient
// ID or first name becomes an empty string, because text() of a null element is empty.
bool ReadOrder(const QString& xmlPath, Order* order, QString* error)
{
    QFile f(xmlPath);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(xmlPath, f.errorString());
        return false;
    }
    QDomDocument doc;
    QString message;
    int line = 0;
    if (!doc.setContent(f.readAll(), &message, &line)) {
        *error = QStringLiteral("%1 is no XML: %2 (line %3)").arg(xmlPath, message).arg(line);
        return false;
    }
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("InputData")) {
        *error = QStringLiteral("%1 has no InputData root").arg(xmlPath);
        return false;
    }
    order->patientId = root.firstChildElement(QStringLiteral("Patient_ID")).text();
    order->firstName = root.firstChildElement(QStringLiteral("Patient_FirstName")).text();
    order->destination = root.firstChildElement(QStringLiteral("Output_Destination")).text();
    if (order->destination.isEmpty()) {
        *error = QStringLiteral("%1 names no Output_Destination").arg(xmlPath);
        return false;
    }
    return true;
}

// Builds a sequence with a single item. Only value goes through DumpText, since it comes from the
// options; tag and meaning are literals of the caller.
QByteArray CodeSequence(const char* tag, const QString& value, const char* meaning)
{
    QByteArray d;
    d += QByteArray("(") + tag + ") SQ (Sequence with explicit length #=1)\n";
    d += "  (fffe,e000) na (Item with explicit length #=3)\n";
    d += "    (0008,0100) SH [" + standin::DumpText(value) + "]\n";
    d += "    (0008,0102) SH [SRT]\n";
    d += QByteArray("    (0008,0104) LO [") + meaning + "]\n";
    d += "  (fffe,e00d) na (ItemDelimitationItem for re-encoding)\n";
    d += "(fffe,e0dd) na (SequenceDelimitationItem for re-encoding)\n";
    return d;
}

struct Series {
    QString studyUid, seriesUid, date, time;
};

// The dump of image i (0-based) with its "region/tooth" pair ("-": no codes; a missing part: no sequence of it).
QByteArray Dump(const Order& order, const Series& series, int i, const QString& codes)
{
    QString region, tooth;
    // "T-11180/T-54370" gives region T-11180 and tooth T-54370. Without a slash the tooth stays
    // empty, and a leading slash leaves the region empty.
    if (codes != QLatin1String("-")) {
        region = codes.section(QLatin1Char('/'), 0, 0).trimmed();
        tooth = codes.section(QLatin1Char('/'), 1, 1).trimmed();
    }
    QByteArray d;
    d += "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n";
    // Drawn anew on each call, so every image is an instance of its own within the shared study
    // and series.
    d += "(0008,0018) UI [" + standin::NewUid().toLatin1() + "]\n";
    d += "(0008,0020) DA [" + series.date.toLatin1() + "]\n";
    d += "(0008,0030) TM [" + series.time.toLatin1() + "]\n";
    d += "(0008,0060) CS [IO]\n";
    d += "(0008,0064) CS [WSD]\n";
    d += "(0008,0070) LO [Stand-in sensor]\n";
    if (!region.isEmpty())
        d += CodeSequence("0008,2218", region, "Region");
    if (!tooth.isEmpty())
        d += CodeSequence("0008,2228", tooth, "Tooth");
    d += "(0010,0010) PN [" + standin::DumpText(order.firstName) + "]\n";
    d += "(0010,0020) LO [" + standin::DumpText(order.patientId) + "]\n";
    d += "(0020,000d) UI [" + series.studyUid.toLatin1() + "]\n";
    d += "(0020,000e) UI [" + series.seriesUid.toLatin1() + "]\n";
    d += "(0020,0011) IS [1]\n";
    // The program's own numbering starts at 1.
    d += "(0020,0013) IS [" + QByteArray::number(i + 1) + "]\n";
    d += "(0028,0002) US 1\n";
    d += "(0028,0004) CS [MONOCHROME2]\n";
    d += "(0028,0010) US " + QByteArray::number(kHeight) + "\n";
    d += "(0028,0011) US " + QByteArray::number(kWidth) + "\n";
    d += "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n";
    // A ramp of its own per image, so that no two images of a run are alike.
    QByteArrayList samples;
    // Two hex digits per pixel, row by row. The last pixel (31, 23) of image 0 is 155 + 69 = 224,
    // written e0; in image 2 it is 258, which wraps to 02.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            samples << QByteArray::number((x * 5 + y * 3 + i * 17) % 256, 16).rightJustified(2, '0');
    d += "(7fe0,0010) OB " + samples.join('\\') + "\n";
    return d;
}

// Replaces what the file held before; a short write counts as a failure too.
bool WriteFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

int NotMade(const QString& reason)
{
    standin::Log({Pid(), QStringLiteral("Stella"), QStringLiteral("not made: ") + reason});
    return 3;
}

} // namespace

QByteArray standin::DumpText(const QString& text)
{
    QString t = text;
    // "A]" CR LF "B" becomes "A)", two spaces and "B", as each line break character is replaced by
    // itself.
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    t.replace(QLatin1Char(']'), QLatin1Char(')'));
    return t.toUtf8();
}

QString standin::NewUid()
{
    const QByteArray bytes = QUuid::createUuid().toRfc4122();
    unsigned __int128 v = 0;
    // Reads the 16 bytes as one big-endian number: 01 02 at the end would add 258.
    for (const char b : bytes)
        v = (v << 8) | static_cast<unsigned char>(b);
    QString digits;
    // Digits come out lowest first, hence the prepend. A 128-bit value has at most 39 digits, so
    // with the prefix the UID stays within DICOM's 64 characters.
    do {
        digits.prepend(QLatin1Char(char('0' + int(v % 10))));
        v /= 10;
    } while (v != 0);
    return QStringLiteral("2.25.") + digits;
}

bool standin::RunDump2Dcm(const QString& dumpPath, const QString& out, QString* error)
{
    QProcess tool;
    tool.setProcessEnvironment(tz::ChildEnvironment());
    // Both output streams end up in one text, so the failure reason carries whatever the tool
    // printed.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("dump2dcm"), {QStringLiteral("+te"), dumpPath, out});
    if (!tool.waitForStarted(20000)) {
        *error = QStringLiteral("dump2dcm did not start: ") + tool.errorString();
        return false;
    }
    const bool ended = tool.waitForFinished(120000);
    const QString said = QString::fromLocal8Bit(tool.readAll()).trimmed();
    // Exit code 0 isn't enough: the output file must exist as well. A run past the two minutes is
    // reported as "no end" and then killed.
    if (!ended || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0 || !QFileInfo(out).isFile()) {
        *error = QStringLiteral("dump2dcm failed for %1 (%2): %3")
                     .arg(out, ended ? QString::number(tool.exitCode()) : QStringLiteral("no end"), said);
        if (!ended)
            tool.kill();
        return false;
    }
    return true;
}

int standin::RunStella(const QStringList& args)
{
    // Unlike a bad order, this is refused before anything is read, but it ends through the same
    // log line and exit code.
    if (args.size() != 1)
        return NotMade(QStringLiteral("expected the path of InputData.xml as the only argument"));
    Order order;
    QString error;
    if (!ReadOrder(args.front(), &order, &error))
        return NotMade(error);
    Log({Pid(), QStringLiteral("Stella"), QStringLiteral("read"), order.patientId, order.firstName, order.destination});

    // A negative delay is raised to 0 first, as the cast to unsigned would turn it into a huge
    // wait.
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));

    const QString folder = tz::ToNativePath(order.destination);
    // The folder must already exist; it isn't created here.
    if (!QFileInfo(folder).isDir())
        return NotMade(QStringLiteral("no output folder ") + folder);
    // Keeps the dump texts out of the output folder and removes them on every return.
    QTemporaryDir work;
    if (!work.isValid())
        return NotMade(QStringLiteral("no work folder: ") + work.errorString());

    // Date and time come from one clock reading, so they can't disagree around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    Series series;
    series.studyUid = standin::NewUid();
    series.seriesUid = standin::NewUid();
    series.date = now.toString(QStringLiteral("yyyyMMdd"));
    series.time = now.toString(QStringLiteral("hhmmss"));
    QString codesOption = OptionText(QStringLiteral("Codes"));
    if (codesOption.isEmpty())
        codesOption = QStringLiteral("T-11180/T-54370,T-11170/T-54210");
    // Splitting a non-empty text gives at least one entry, so the modulo below never divides by
    // zero. With two pairs and Count 3, the images get pairs 0, 1 and 0.
    const QStringList codes = codesOption.split(QLatin1Char(','));
    const int count = std::max(0, Option(QStringLiteral("Count"), 2));
    for (int i = 0; i < count; ++i) {
        const QString dumpPath = work.filePath(QStringLiteral("P%1.txt").arg(i));
        const QString out = QDir(folder).filePath(QString::asprintf("P%04d.dcm", i + 1));
        // The converter runs only once its dump is written. The first failure ends the run, and
        // images already made stay in the folder.
        if (!WriteFile(dumpPath, Dump(order, series, i, codes.at(i % codes.size()).trimmed()), &error)
            || !standin::RunDump2Dcm(dumpPath, out, &error))
            return NotMade(error);
    }
    // Extra names a file inside the output folder that is no image; it is written after the
    // images.
    const QString extra = OptionText(QStringLiteral("Extra"));
    if (!extra.isEmpty() && !WriteFile(QDir(folder).filePath(extra), "acquisition notes\n", &error))
        return NotMade(error);
    if (Option(QStringLiteral("Bad"), 0) != 0
        && !WriteFile(QDir(folder).filePath(QStringLiteral("P9999.dcm")), "not a DICOM file\n", &error))
        return NotMade(error);

    // The process stays alive for LifeMs after its last file is written.
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("LifeMs"), 0))));
    return 0;
}
