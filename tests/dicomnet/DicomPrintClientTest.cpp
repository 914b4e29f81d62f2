// The print client against DCMTK's print server dcmprscp: films and image boxes as the server stored them (read
// back with dcmdump), files skipped, display formats refused, failure statuses, the boxes in order and the log
// lines; the settings read from an INI file, texts cut to their bytes and display formats parsed.
#include "DicomPrintClient.h"

#include "AppConfig.h"
#include "DicomAssociation.h"
#include "DicomPrint.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "common/DayLog.h"
#include "common/PrintPeer.h"
#include "common/TestApp.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable texts in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Boxes recorded, not shown, for the life of the object.
struct RecordedBoxes
{
    // Recording goes on before the list is cleared, so boxes left over from an earlier test do not
    // count. Create one of these before any call that may raise a box, or the box would not be
    // recorded.
    RecordedBoxes()
    {
        TestApp();
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
    }
    // Only the recording stops here. The recorded calls are not cleared, which is why the
    // constructor does it.
    ~RecordedBoxes() { tz::SetMessageBoxRecording(false); }
    // The tests compare this list as a whole, so the number and order of the boxes matter as well
    // as their texts.
    QStringList Texts() const
    {
        QStringList texts;
        for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
            texts << c.text;
        return texts;
    }
};

// The values the print jobs start from; only the display format differs between callers. Copies
// and memory allocation are not set here and keep the defaults of FilmPrintParams. The film test
// relies on that when it expects one copy in the server's dump.
FilmPrintParams Params(const QByteArray& format)
{
    FilmPrintParams p;
    p.printPriority = "MEDIUM";  // the settings' default, sent as the attribute's "MED"
    p.filmMedium = "BLUE FILM";
    p.filmDestination = "PROCESSOR";
    p.filmSessionLabel = "Dicom Printer";
    p.imageDisplayFormat = format;
    p.filmOrientation = "PORTRAIT";
    p.filmSizeId = "11INX14IN";
    p.magnificationType = "CUBIC";
    p.borderDensity = "BLACK";
    p.emptyImageDensity = "BLACK";
    // Sent as this text: the film test reads "0.00" back from the image box in the stored print.
    p.requestedImageSize = "0.00";
    return p;
}

// A print association to the peer, open.
std::unique_ptr<dicomkit::Association> Connect(const PrintPeer& peer)
{
    AssocParams a;
    a.peerHost = QStringLiteral("127.0.0.1");
    a.calledAeTitle = peer.AeTitle();
    a.port = peer.Port();
    std::unique_ptr<dicomkit::Association> handle;
    // The two calls report success differently: creating returns 0, opening returns true. A handle
    // that does not open is destroyed on return. A failed open also raises a message box, so
    // callers have a RecordedBoxes alive first.
    if (CreatePrintAssociation(a, &handle) != 0 || !OpenPrintAssociation(handle.get()))
        return nullptr;
    return handle;
}

// The code is passed twice, so the format must take exactly two integers, such as "0x%04X (%d)",
// which turns 262 into "0x0106 (262)".
QString Fmt(const char* format, int code)
{
    return QString::asprintf(format, code, code);
}

// Files of 8 + n rows and 12 + 2n columns, so each stored image tells which file it came from.
struct ImageFiles
{
    // The directory is deleted with this object, so the object must outlive the print jobs that
    // read its files.
    QTemporaryDir dir;
    // Errors from several Make calls add up here. Tests assert once that it is empty, after all
    // their files are made.
    QString error;
    // The attributes named in drop are left out of the file, which gives files that can be read
    // but not printed. The number also names the file, so a test needs a different n for each
    // file: n = 2 gives img2.dcm with 10 rows and 16 columns.
    QString Make(int n, const QStringList& drop = {})
    {
        const QString path = dir.filePath(QStringLiteral("img%1.dcm").arg(n));
        const QString e = PrintPeer::WriteImage(path, 8 + n, 12 + 2 * n, n * 11, drop);
        if (!e.isEmpty())
            error += e;
        return path;
    }
    // Plain text under a .dcm name makes a file that exists but cannot be read as DICOM.
    QString Junk(const QString& name)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("no DICOM here");
        return path;
    }
};

// Rows x Columns of each stored image, in the server's file order.
QStringList ImageSizes(const PrintPeer& peer)
{
    QStringList sizes;
    for (const QString& f : peer.StoredImages())
        sizes << PrintPeer::Value(f, QStringLiteral("0028,0010")) + QLatin1Char('x')
                     + PrintPeer::Value(f, QStringLiteral("0028,0011"));
    // This is a text sort, so "10x16" comes before "8x12". A list of several expected sizes has to
    // be sorted the same way before comparing.
    sizes.sort();
    return sizes;
}

// Repeats the arithmetic of ImageFiles::Make and must change with it. Size(3) is "11x18".
QString Size(int n)
{
    return QStringLiteral("%1x%2").arg(8 + n).arg(12 + 2 * n);
}

} // namespace

// Parsing returns 0 for every format here, even one without numbers, and a number that is missing
// becomes 0. Refusing such a format is left to printImages: "STANDARD\2" parses to 2 columns and 0
// rows, and the "no rows" job further down is stopped for it.
TEST(DicomPrintClient, ParseDisplayFormat)
{
    // The cases fix the odd corners: the text before the first number does not matter, separators
    // other than a comma work ("12x4"), a third number is ignored ("COL\3;2,9" gives 3 and 2), a
    // space before a number is allowed, a minus sign is kept, and two commas in a row leave the
    // second number 0.
    const struct
    {
        QByteArray format;
        int columns, rows;
    } cases[] = {
        {"STANDARD\\2,3", 2, 3},  {"STANDARD\\1,1", 1, 1}, {"ROW\\2,1", 2, 1},    {"STANDARD\\2", 2, 0},
        {"STANDARD\\", 0, 0},     {"", 0, 0},              {"12x4", 12, 4},      {"COL\\3;2,9", 3, 2},
        {"STANDARD\\6,6", 6, 6},  {"STANDARD\\4, 5", 4, 5}, {"STANDARD\\2,-3", 2, -3}, {"A7,,8", 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        // Start values that no case expects, so an output left unwritten shows up.
        int columns = -99, rows = -99;
        EXPECT_EQ(parseDisplayFormat(c.format, &columns, &rows), 0);
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rows, c.rows);
    }
}

// The limit counts UTF-8 bytes, not characters, and a character that would cross it is dropped
// whole, so the result can be shorter than the limit. Fourteen Hangul syllables take 42 bytes;
// with a limit of 40, thirteen remain, 39 bytes. An "a" and twenty two-byte letters take 41 bytes
// and are also cut to 39.
TEST(DicomPrintClient, CutPrintTextNeverSplitsACharacter)
{
    const QString hangul = QString::fromUtf8("\xea\xb0\x80");    // 3 bytes in UTF-8
    const QString eAcute = QString::fromUtf8("\xc3\xa9");        // 2 bytes
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80"); // 4 bytes, a surrogate pair in UTF-16
    const struct
    {
        const char* name;
        QString text;
        int max;
        QByteArray expected;
    } cases[] = {
        {"short", QStringLiteral("Dicom Printer"), 40, "Dicom Printer"},
        {"41 ascii", QString(41, QLatin1Char('a')), 40, QByteArray(40, 'a')},
        {"exactly 40", QString(40, QLatin1Char('b')), 40, QByteArray(40, 'b')},
        {"hangul at the cut", hangul.repeated(14), 40, hangul.repeated(13).toUtf8()},
        {"two-byte at the cut", QStringLiteral("a") + eAcute.repeated(20), 40,
         (QStringLiteral("a") + eAcute.repeated(19)).toUtf8()},
        {"pair fits exactly", smile.repeated(11), 40, smile.repeated(10).toUtf8()},
        {"pair at the cut", QStringLiteral("x") + smile.repeated(10), 40,
         (QStringLiteral("x") + smile.repeated(9)).toUtf8()},
        {"ae title", QStringLiteral("ABCDEFGHIJKLMNOPQRS"), 16, "ABCDEFGHIJKLMNOP"},
        {"ae title hangul", hangul.repeated(6), 16, hangul.repeated(5).toUtf8()},
        {"empty", QString(), 40, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray got = CutPrintText(c.text, c.max);
        EXPECT_EQ(got, c.expected);
        EXPECT_LE(got.size(), c.max);
        // A character cut in half would decode to the replacement character and encode to other
        // bytes, so the round trip would not give the same array.
        EXPECT_EQ(QString::fromUtf8(got).toUtf8(), got); // whole characters only
    }
}

TEST(DicomPrintClient, SettingsDefaultsAndCopies)
{
    QTemporaryDir dir;
    // A missing file is no error: the film settings get usable defaults.
    const DicomPrintSettings none = ReadDicomPrintSettings(dir.filePath(QStringLiteral("absent.ini")));
    const FilmPrintParams& d = none.film;
    EXPECT_EQ(d.copies, 1);
    EXPECT_EQ(d.printPriority, QByteArray("MEDIUM"));
    EXPECT_EQ(d.filmMedium, QByteArray("BLUE FILM"));
    EXPECT_EQ(d.filmDestination, QByteArray("PROCESSOR"));
    EXPECT_EQ(d.filmSessionLabel, QByteArray("Dicom Printer"));
    EXPECT_EQ(d.memoryAllocation, QByteArray());
    EXPECT_EQ(d.imageDisplayFormat, QByteArray("STANDARD\\1,1"));
    EXPECT_EQ(d.filmOrientation, QByteArray("PORTRAIT"));
    EXPECT_EQ(d.filmSizeId, QByteArray("11INX14IN"));
    EXPECT_EQ(d.magnificationType, QByteArray("CUBIC"));
    EXPECT_EQ(d.borderDensity, QByteArray("BLACK"));
    EXPECT_EQ(d.emptyImageDensity, QByteArray("BLACK"));
    EXPECT_EQ(d.requestedImageSize, QByteArray());
    // The printer's address has no default. Port 0 is among the ports CreatePrintAssociation
    // refuses, so a job without settings fails before any connection is tried.
    EXPECT_EQ(none.assoc.peerHost, QString());
    EXPECT_EQ(none.assoc.calledAeTitle, QString());
    EXPECT_EQ(none.assoc.port, 0);

    // The section's name in another case; long texts cut.
    const QString ini = dir.filePath(QStringLiteral("ViriVedoza.ini"));
    {
        // The inner block destroys the QFile, which writes out its buffer and closes it before the
        // settings are read.
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The Port in [LOCAL] is a decoy: reading 9 instead of 10400 would mean the key was taken
        // from the wrong section.
        f.write("[LOCAL]\r\nPort=9\r\n[dicom_print]\r\n"
                "Film Session Label=A label that is much longer than forty bytes in all\r\n"
                "Server IP=192.168.10.20\r\nAE Title=FILMPRINTER_TOO_LONG\r\nPort=10400\r\n"
                "Film Size ID=14INX17IN\r\nFilm Orientation=LANDSCAPE\r\nImage Display Format=STANDARD\\2,3\r\n"
                "Film Destination=MAGAZINE\r\nMedium Type=PAPER\r\nBorder Density=WHITE\r\n"
                "Empty Image Density=WHITE\r\nMagnification Type=NONE\r\nPrint Priority=HIGH\r\n"
                "Memory Allocation=2048\r\nCopies=3\r\n");
    }
    const DicomPrintSettings s = ReadDicomPrintSettings(ini);
    // The first 40 bytes of the label; the cut falls after the "b" of "bytes".
    EXPECT_EQ(s.film.filmSessionLabel, QByteArray("A label that is much longer than forty b"));
    EXPECT_EQ(s.assoc.peerHost, QStringLiteral("192.168.10.20"));
    // Cut to 16 bytes, the longest AE title DICOM allows.
    EXPECT_EQ(s.assoc.calledAeTitle, QStringLiteral("FILMPRINTER_TOO_"));
    EXPECT_EQ(s.assoc.port, 10400);
    EXPECT_EQ(s.film.filmSizeId, QByteArray("14INX17IN"));
    EXPECT_EQ(s.film.filmOrientation, QByteArray("LANDSCAPE"));
    EXPECT_EQ(s.film.imageDisplayFormat, QByteArray("STANDARD\\2,3"));
    EXPECT_EQ(s.film.filmDestination, QByteArray("MAGAZINE"));
    EXPECT_EQ(s.film.filmMedium, QByteArray("PAPER"));
    EXPECT_EQ(s.film.borderDensity, QByteArray("WHITE"));
    EXPECT_EQ(s.film.emptyImageDensity, QByteArray("WHITE"));
    EXPECT_EQ(s.film.magnificationType, QByteArray("NONE"));
    EXPECT_EQ(s.film.printPriority, QByteArray("HIGH"));
    EXPECT_EQ(s.film.memoryAllocation, QByteArray("2048"));
    EXPECT_EQ(s.film.copies, 3);

    // Only plain digits with a value of at least 1 count. A sign (even "+2"), a fraction, trailing
    // words, an empty value or a number too large for an int gives 1 copy, rather than a failure
    // or a partly read number.
    const struct
    {
        const char* value; // null: no key
        int copies;
    } copies[] = {{"2", 2}, {"12", 12}, {"0", 1}, {"-2", 1}, {"+2", 1}, {"2.5", 1}, {"two", 1}, {"", 1},
                  {"3 copies", 1}, {"99999999999", 1}, {nullptr, 1}};
    for (const auto& c : copies) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        const QString path = dir.filePath(QStringLiteral("copies.ini"));
        QFile f(path);
        // The same path serves all cases, so the content of the previous one has to go.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Dicom_Print]\r\nAE Title=P\r\n");
        // A null value leaves the key out altogether, while "" writes "Copies=" with nothing after
        // it. Both must give 1.
        if (c.value)
            f.write(QByteArray("Copies=") + c.value + "\r\n");
        // Closed before reading, since the written bytes may still sit in the file's buffer.
        f.close();
        EXPECT_EQ(ReadDicomPrintSettings(path).film.copies, c.copies);
    }
}

// Creating checks the parameters and stays silent when it refuses them; opening talks to the peer
// and tells the user of a failure in a message box. The same handle variable serves all the
// attempts, so every successful create has to replace what it held.
TEST(DicomPrintClient, CreateAndOpenTheAssociation)
{
    RecordedBoxes boxes;
    std::unique_ptr<dicomkit::Association> handle;
    AssocParams p;
    p.peerHost = QStringLiteral("127.0.0.1");
    p.port = 104;
    EXPECT_NE(CreatePrintAssociation(p, &handle), 0); // no AE title
    EXPECT_FALSE(handle);
    p.calledAeTitle = QStringLiteral("PRINTER");
    // Valid ports run from 1 to 65535; these are values just outside both ends.
    for (int port : {0, -1, 65536}) {
        p.port = port;
        EXPECT_NE(CreatePrintAssociation(p, &handle), 0) << port;
        EXPECT_FALSE(handle);
    }
    EXPECT_TRUE(boxes.Texts().isEmpty());

    // storescp refusing every association.
    DicomPeer refusing;
    ASSERT_TRUE(refusing.Start(QStringLiteral("storescp"), {QStringLiteral("--refuse")}));
    p.port = refusing.Port();
    p.calledAeTitle = QStringLiteral("FILMPRINTER");
    ASSERT_EQ(CreatePrintAssociation(p, &handle), 0);
    ASSERT_TRUE(handle);
    // The client calls itself by the printer's AE title, so both titles in the configuration are
    // the same.
    EXPECT_EQ(handle->Config().callingAeTitle, QStringLiteral("FILMPRINTER"));
    EXPECT_EQ(handle->Config().calledAeTitle, QStringLiteral("FILMPRINTER"));
    EXPECT_EQ(handle->Config().peerPort, refusing.Port());
    EXPECT_EQ(handle->Config().maxPduLength, 32768);
    EXPECT_FALSE(OpenPrintAssociation(handle.get()));
    EXPECT_FALSE(handle->IsOpen());
    // Without this check, a missing text would still match the box, because both sides of the
    // comparison would be empty.
    ASSERT_FALSE(GetMultiString(19, 16).isEmpty());
    EXPECT_EQ(boxes.Texts(), QStringList{GetMultiString(19, 16)});

    PrintPeer peer;
    ASSERT_TRUE(peer.Start());
    p.port = peer.Port();
    // The box from the refused attempt is still recorded and would fail the check below that a
    // good connection raises none.
    tz::ClearRecordedMessageBoxes();
    p.calledAeTitle = peer.AeTitle();
    ASSERT_EQ(CreatePrintAssociation(p, &handle), 0);
    EXPECT_TRUE(OpenPrintAssociation(handle.get()));
    EXPECT_TRUE(handle->IsOpen());
    // Presentation context IDs are odd numbers from 1 up, so 0 means that no print context was
    // accepted.
    EXPECT_NE(dicomkit::FindPrintContext(*handle).id, 0);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    EXPECT_TRUE(handle->Release().Ok());

    // Nothing listens.
    p.port = DicomPeer::FreePort();
    // Creating still succeeds with no server there, as it makes no connection.
    ASSERT_EQ(CreatePrintAssociation(p, &handle), 0);
    EXPECT_FALSE(OpenPrintAssociation(handle.get()));
    // A single box, with the same text as for a refusal: the successful connection in between
    // added none.
    EXPECT_EQ(boxes.Texts(), QStringList{GetMultiString(19, 16)});
}

TEST(DicomPrintClient, FilmsAndImageBoxesAsTheServerStoredThem)
{
    ImageFiles files;
    QStringList seven;
    for (int n = 0; n < 7; ++n)
        seven << files.Make(n);
    // Number 20 would be stored as 28x52, a size no case expects, so printing this file by mistake
    // would show.
    const QString noPixels = files.Make(20, {QStringLiteral("PixelData")});
    const QString junk = files.Junk(QStringLiteral("junk.dcm"));
    ASSERT_TRUE(files.error.isEmpty()) << files.error.toStdString();

    // A film box is printed once its cells are full or the files run out. On 2x3, seven images
    // make a film of six and a film of one. A skipped file leaves its cell to the next file. If
    // the skipped file is the last one and the film has no image yet, the film box is deleted
    // without a print.
    const struct
    {
        const char* name;
        QByteArray format;
        QStringList list;
        int result;
        int films;              // printed film boxes (stored prints)
        int filmBoxesUnprinted; // film boxes created and deleted without a print
        QStringList sizes;      // stored images, sorted
    } cases[] = {
        {"seven on 2x3", "STANDARD\\2,3", seven, 0, 2, 0,
         {Size(0), Size(1), Size(2), Size(3), Size(4), Size(5), Size(6)}},
        {"no pixels, next file in the same box", "STANDARD\\1,1", {seven[0], noPixels, seven[1]}, 0, 2, 0,
         {Size(0), Size(1)}},
        {"no pixels as the last file", "STANDARD\\1,1", {seven[0], noPixels}, 0, 1, 1, {Size(0)}},
        {"unreadable file skipped", "STANDARD\\2,2", {junk, seven[3], junk, seven[4]}, 0, 1, 0,
         {Size(3), Size(4)}},
    };
    // Each case has its own server, so the stored files and the message dump belong to one job
    // only.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBoxes boxes;
        ClearRecentPrintLog();
        PrintPeer peer;
        ASSERT_TRUE(peer.Start());
        auto handle = Connect(peer);
        ASSERT_TRUE(handle);
        EXPECT_EQ(printImages(handle.get(), c.list, Params(c.format)), c.result);
        EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(handle->Release().Ok());
        peer.Stop();

        const QStringList prints = peer.StoredPrints();
        ASSERT_EQ(prints.size(), c.films) << peer.Output().toStdString();
        // The tags are Image Display Format, Film Size ID and, in the first item of the Image Box
        // Content Sequence, Requested Image Size and Image Box Position. Positions count from 1.
        for (const QString& print : prints) {
            EXPECT_EQ(PrintPeer::Value(print, QStringLiteral("2010,0010")), QString::fromLatin1(c.format));
            EXPECT_EQ(PrintPeer::Value(print, QStringLiteral("2010,0050")), QStringLiteral("11INX14IN"));
            EXPECT_EQ(PrintPeer::Value(print, QStringLiteral("2130,0040[0].2020,0030")), QStringLiteral("0.00"));
            EXPECT_EQ(PrintPeer::Value(print, QStringLiteral("2130,0040[0].2020,0010")), QStringLiteral("1"));
        }
        QStringList sizes = c.sizes;
        sizes.sort();
        EXPECT_EQ(ImageSizes(peer), sizes);
        // The film session as the server's message dump shows it: one, with the job's values.
        const QString dump = peer.Output();
        // The tags here are Number of Copies, Medium Type and Print Priority. A count of 2 means
        // one film session; a second session for the second film would double it.
        EXPECT_EQ(dump.count(QStringLiteral("(2000,0010) IS [1]")), 2); // request and response
        EXPECT_EQ(dump.count(QStringLiteral("(2000,0030) CS [BLUE FILM]")), 2);
        EXPECT_EQ(dump.count(QStringLiteral("(2000,0020) CS [MED]")), 2);
        const QStringList incoming = peer.Incoming();
        // The 1 is the film session. For seven images on 2x3 this gives 3 N-CREATE, 7 N-SET, 2
        // N-ACTION and 2 N-DELETE. With the skipped last file it is 3, 1, 1 and 2.
        EXPECT_EQ(incoming.count(QStringLiteral("N-CREATE RQ")), 1 + c.films + c.filmBoxesUnprinted);
        EXPECT_EQ(incoming.count(QStringLiteral("N-SET RQ")), c.sizes.size());
        EXPECT_EQ(incoming.count(QStringLiteral("N-ACTION RQ")), c.films);
        // Film boxes are deleted whether printed or not. The session is not deleted with a request
        // of its own, or the count would be one higher.
        EXPECT_EQ(incoming.count(QStringLiteral("N-DELETE RQ")), c.films + c.filmBoxesUnprinted);
    }
}

TEST(DicomPrintClient, SkippedFilesAreLogged)
{
    ImageFiles files;
    const QString good = files.Make(1);
    const QString noPixels = files.Make(2, {QStringLiteral("PixelData")});
    // Two attributes are missing, to show that the check goes on after the first and logs a line
    // for each.
    const QString noBits = files.Make(3, {QStringLiteral("BitsStored"), QStringLiteral("Rows")});
    ASSERT_TRUE(files.error.isEmpty()) << files.error.toStdString();
    QTemporaryDir logDir;
    const QString logPath = logDir.filePath(QStringLiteral("day.txt"));
    // Sends the day log to a file of this test, so its lines can be read back below.
    SetDayLogPath(logPath);

    RecordedBoxes boxes;
    // The log is compared as a whole, so lines from earlier jobs must be gone. Connecting and
    // releasing also fall inside the compared stretch and must add no lines.
    ClearRecentPrintLog();
    PrintPeer peer;
    ASSERT_TRUE(peer.Start());
    auto handle = Connect(peer);
    ASSERT_TRUE(handle);
    EXPECT_EQ(printImages(handle.get(), {noPixels, noBits, good}, Params("STANDARD\\1,1")), 0);
    EXPECT_TRUE(boxes.Texts().isEmpty());
    handle->Release();

    const QStringList log = RecentPrintLog();
    // Both bad files come first and leave the only cell free, so the good file goes into the same
    // film box. That is why the image box, print and delete lines appear once each.
    const QStringList expected = {
        // The server takes no Memory Allocation: a warning, which passes.
        QStringLiteral("createFilmSession: N-CREATE-RSP warning status 0xB600"),
        QStringLiteral("setImageBox: File '%1', T_7fe0_0010_pixelData missing or invalid").arg(noPixels),
        QStringLiteral("setImageBox: File '%1', not printed").arg(noPixels),
        QStringLiteral("setImageBox: File '%1', T_0028_0010_row missing or invalid").arg(noBits),
        QStringLiteral("setImageBox: File '%1', T_0028_0101_bitStored missing or invalid").arg(noBits),
        QStringLiteral("setImageBox: File '%1', not printed").arg(noBits),
        QStringLiteral("TRACE: Image Box Create DCMsmWrite return code 0x0000 (0)"),
        QStringLiteral("TRACE: Film Box Print DCMsmWrite return code 0x0000 (0)"),
        QStringLiteral("TRACE: Film Box Delete DCMsmWrite return code 0x0000 (0)"),
    };
    // The print log must match line by line and in order. The day log is only searched for the
    // lines, so other text around them does not matter.
    EXPECT_EQ(log, expected);
    // The same lines in the day log.
    const QString day = ReadLog(logPath);
    for (const QString& line : expected)
        EXPECT_TRUE(day.contains(line)) << line.toStdString();
    // The path lies in logDir, which is deleted on return, so it must not stay set for later
    // tests.
    SetDayLogPath(QString());
    peer.Stop();
    // Only the 9x14 image arrived; neither of the skipped files reached the server.
    EXPECT_EQ(ImageSizes(peer), QStringList{Size(1)});
}

TEST(DicomPrintClient, JobsThatStopWithTheirBoxes)
{
    ImageFiles files;
    const QStringList two = {files.Make(1), files.Make(2)};
    const QString junk = files.Junk(QStringLiteral("junk.dcm"));
    ASSERT_TRUE(files.error.isEmpty()) << files.error.toStdString();

    FilmPrintParams goldFilm = Params("STANDARD\\1,1");
    goldFilm.filmMedium = "GOLD FILM";
    // Each of these two films has one value this server refuses: the medium stops the job at the
    // film session, the size only at the film box.
    FilmPrintParams hugeFilm = Params("STANDARD\\1,1");
    hugeFilm.filmSizeId = "99INX99IN";
    const QString insufficient = QStringLiteral("Insufficient UIDs for imageBoxInst - 32, required - (6x6)");
    const QString kCreate = QStringLiteral("N-CREATE RQ"), kDelete = QStringLiteral("N-DELETE RQ");

    // The request lists show how far a job got. A bad display format stops it before anything is
    // sent. An empty list creates the session but no film box. Two unreadable files share one film
    // box, which is deleted at the end. 6x6 needs 36 cells, more than the 32 there is room for,
    // and the job stops after the film box request without deleting or printing.
    const struct
    {
        const char* name;
        FilmPrintParams params;
        QStringList list;
        bool sessionRefused;   // the film session answers with a failure status
        bool filmBoxRefused;   // the film box answers with a failure status
        // The exact status is the server's choice, so those cases check its range and how it is
        // reported instead of a fixed number.
        int result;            // -1: the failure status
        QStringList boxes;     // "%STATUS%" stands for the status code boxes
        QString logLine;       // a line the print log must hold
        QStringList incoming;  // the requests the server received
    } cases[] = {
        {"more than 32 cells", Params("STANDARD\\6,6"), two, false, false, 2,
         {insufficient, QStringLiteral("CreateFilmBox Failed\nError Code = 2")},
         QStringLiteral("createFilmBox: ") + insufficient, {kCreate, kCreate}},
        {"no rows", Params("STANDARD\\2"), two, false, false, 2, {},
         QStringLiteral("printImages: Invalid Image Display Format - STANDARD\\2"), {}},
        {"empty list", Params("STANDARD\\1,1"), {}, false, false, kPrintJobNothingPrinted, {},
         QStringLiteral("printImages: No image was printed"), {kCreate}},
        {"every file skipped", Params("STANDARD\\1,1"), {junk, junk}, false, false, kPrintJobNothingPrinted, {},
         QStringLiteral("printImages: No image was printed"), {kCreate, kCreate, kDelete}},
        {"session refused", goldFilm, two, true, false, -1, {}, QString(), {kCreate}},
        {"film box refused", hugeFilm, two, false, true, -1, {}, QString(), {kCreate, kCreate}},
        // A row format (2 columns, 1 row for the client) that this server does not list.
        {"row format refused", Params("ROW\\2,1"), two, false, true, -1, {}, QString(), {kCreate, kCreate}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedBoxes boxes;
        ClearRecentPrintLog();
        PrintPeer peer;
        ASSERT_TRUE(peer.Start());
        auto handle = Connect(peer);
        ASSERT_TRUE(handle);
        const int result = printImages(handle.get(), c.list, c.params);
        // Codes set by the client are compared exactly, along with their boxes; a status from the
        // server takes the other branch.
        if (c.result >= 0) {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(boxes.Texts(), c.boxes);
        } else {
            // A failure status as the printer sent it is the job's result.
            EXPECT_GE(result, 0x0100);
            EXPECT_NE(PrintFailureText(result).indexOf(QString::asprintf("0x%04X", result)), -1);
            // Two boxes in this order: first the failed response, in hex and decimal, then the
            // step that failed, in decimal only. The second tells a refused session from a refused
            // film box.
            const QStringList expected = {
                Fmt("read N-CREATE-RSP from server return code 0x%04X (%d)", result),
                c.sessionRefused ? QString::asprintf("createFilmSession error\nError Code = %d", result)
                                 : QString::asprintf("CreateFilmBox Failed\nError Code = %d", result)};
            EXPECT_EQ(boxes.Texts(), expected);
        }
        // An empty line means the case sets no expectation for the log.
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(RecentPrintLog().contains(c.logLine)) << RecentPrintLog().join(QLatin1Char('|')).toStdString();
        }
        handle->Release();
        // The whole list is compared in order, so an extra request, such as a delete after a
        // refused film box, fails too.
        EXPECT_EQ(peer.Incoming(), c.incoming);
        EXPECT_TRUE(peer.StoredPrints().isEmpty());
        EXPECT_TRUE(peer.StoredImages().isEmpty());
    }
}

// The codes mix the job's own results, the connection's errors and a status from a printer. Each
// needs a text of its own, so a user's report tells which failure it was.
TEST(DicomPrintClient, FailureTextsPerCode)
{
    const int codes[] = {kPrintJobFilmBoxIncomplete, kPrintJobDisplayFormat, kPrintJobFileUnreadable,
                         kPrintJobOutOfSequence, kPrintJobPixelsMissing, kPrintJobNothingPrinted,
                         dicomkit::kPrintNotOpen, dicomkit::kPrintWriteFailed, dicomkit::kPrintReadFailed,
                         dicomkit::kPrintNothingInTime, dicomkit::kPrintConnectionReset, 0xC616};
    QStringList texts;
    for (int code : codes) {
        const QString t = PrintFailureText(code);
        EXPECT_FALSE(t.isEmpty()) << code;
        // Compared with the texts of the codes before it, so the message names the later code of a
        // matching pair.
        EXPECT_FALSE(texts.contains(t)) << code << " repeats " << t.toStdString();
        texts << t;
    }
    EXPECT_EQ(PrintFailureText(kPrintJobNothingPrinted), QStringLiteral("No image was printed"));
    // A printer's status appears in its text as four hex digits with leading zeros: 262 reads
    // 0x0106.
    EXPECT_TRUE(PrintFailureText(0x0106).contains(QStringLiteral("0x0106")));
    EXPECT_TRUE(PrintFailureText(0xA700).contains(QStringLiteral("0xA700")));
}
