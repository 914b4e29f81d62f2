/*
 * Prints image files on film over a DICOM association: it reads the settings, builds and opens the
 * association, creates a film session, and then per film creates a film box, fills its image
 * boxes, prints it and deletes it. Each step sends one request through dicomkit and boils the
 * response down to an int, where 0 is success and anything else a read code, a job code or the
 * printer's own failure status. printImages runs the steps in order, handing the UIDs one step
 * returns to the next. The steps report through message boxes and through a log whose latest lines
 * stay in memory.
 */
#include "DicomPrintClient.h"

#include "AppConfig.h"
#include "DicomPrint.h"
#include "DicomWait.h"
#include "IniFile.h"
#include "LogFile.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>

using dicomkit::PrintData;
using dicomkit::PrintResponse;
using dicomkit::PrintTag;

namespace {

const QString kSection = QStringLiteral("Dicom_Print");
// DICOM limits a UID to 64 characters; what the printer sends beyond that is cut.
constexpr int kMaxUidLength = 64;
// The print log lines kept in memory.
constexpr int kRecentLines = 200;
// A display format number beyond any film.
constexpr int kMaxFormatNumber = 100000;

// Held for every access to g_recent, so lines may be logged from one thread while another reads
// them.
QMutex g_logMutex;
QStringList g_recent;

// The format has to take the integer twice, first in hex and then in decimal: "0x%04X (%d)" turns
// 49152 into "0xC000 (49152)".
QString Code(const char* format, int code)
{
    return QString::asprintf(format, code, code);
}

void Box(const QString& text)
{
    DicomPlainBox(text);
}

// Failure statuses of an N-service response as the printer sent them; success and warnings are not.
bool IsFailureStatus(int code)
{
    // A DICOM status is an unsigned 16-bit number and 0 means success, so anything outside 1 to
    // 0xFFFF cannot be a failure status.
    if (code <= 0 || code > 0xFFFF)
        return false;
    // Failures are the ranges 0xAxxx, 0xCxxx, 0x01xx and 0x02xx, without the two warnings that lie
    // in 0x01xx. So 0x0110 and 0xC600 give true, 0x0116 and 0xB600 false.
    return (code & 0xF000) == 0xA000 || (code & 0xF000) == 0xC000
           || ((code & 0xFF00) == 0x0100 && code != 0x0107 && code != 0x0116) || (code & 0xFF00) == 0x0200;
}

// A warning status passes: the printer did the work with a remark, which goes to the log.
void LogWarning(const QString& module, const char* response, const PrintResponse& r)
{
    if (r.WarningStatus())
        DicomPrintLog(module, QString::asprintf("%s warning status 0x%04X", response, unsigned(r.status))
                                  + (r.outcome.errorComment.isEmpty() ? QString()
                                                                       : QStringLiteral(" ") + r.outcome.errorComment));
}

// The failure status of a response read whole, or 0.
int FailureStatusOf(const PrintResponse& r)
{
    // The steps ask for this only after readResponse returned 0, so a status never hides a read
    // error.
    return r.FailureStatus() ? int(r.status) : 0;
}

// atoi's reading of a decimal number: blanks, a sign, the digits up to the first other character.
int LeadingNumber(const QByteArray& text, int* pos)
{
    // Works on a copy of the position and stores it at the end, so the caller can go on right
    // behind the number. Text without a digit gives 0.
    int p = *pos;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) {
        negative = text[p] == '-';
        ++p;
    }
    long long value = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
        // The cap is applied at each digit, so a long run of digits cannot overflow: 9999999 stays
        // at 100000 while p still moves past all of its digits.
        value = std::min<long long>(value * 10 + (text[p] - '0'), kMaxFormatNumber);
        ++p;
    }
    *pos = p;
    return int(negative ? -value : value);
}

PrintData FilmSessionData(const FilmPrintParams& p)
{
    PrintData d;
    // The number of copies travels as decimal text, since DICOM defines the attribute as an
    // integer string.
    d.PutText(PrintTag(0x2000, 0x0010), QByteArray::number(p.copies));
    // The settings' lists say "MEDIUM"; the attribute's value is "MED", and printers refuse any other.
    d.PutText(PrintTag(0x2000, 0x0020), p.printPriority == "MEDIUM" ? QByteArray("MED") : p.printPriority);
    d.PutText(PrintTag(0x2000, 0x0030), p.filmMedium);
    d.PutText(PrintTag(0x2000, 0x0040), p.filmDestination);
    d.PutText(PrintTag(0x2000, 0x0050), p.filmSessionLabel);
    d.PutText(PrintTag(0x2000, 0x0060), p.memoryAllocation);
    return d;
}

PrintData FilmBoxData(const FilmPrintParams& p, const QByteArray& filmSessionUid)
{
    PrintData d;
    d.PutText(PrintTag(0x2010, 0x0010), p.imageDisplayFormat);
    d.PutText(PrintTag(0x2010, 0x0040), p.filmOrientation);
    d.PutText(PrintTag(0x2010, 0x0050), p.filmSizeId);
    d.PutText(PrintTag(0x2010, 0x0060), p.magnificationType);
    d.PutText(PrintTag(0x2010, 0x0100), p.borderDensity);
    d.PutText(PrintTag(0x2010, 0x0110), p.emptyImageDensity);
    // The referenced film session item ties the film box to its session by class and instance UID,
    // which is why the session has to be created first.
    PrintData ref;
    ref.PutText(PrintTag(0x0008, 0x1150), dicomkit::kFilmSessionSopClass);
    ref.PutText(PrintTag(0x0008, 0x1155), filmSessionUid);
    d.PutItem(PrintTag(0x2010, 0x0500), std::move(ref));
    return d;
}

// The log text of a pixel element the file lacks.
const char* MissingText(uint32_t tag)
{
    // Each text holds one %s that WithPath fills with the file's path. The tags are case labels,
    // so PrintTag must stay usable in constant expressions.
    switch (tag) {
    case PrintTag(0x0028, 0x0002): return "File '%s', T_0028_0002_samplePerPixel missing or invalid";
    case PrintTag(0x0028, 0x0004): return "File '%s', T_0028_0004_photometricInterpretation missing or invalid";
    case PrintTag(0x0028, 0x0010): return "File '%s', T_0028_0010_row missing or invalid";
    case PrintTag(0x0028, 0x0011): return "File '%s', T_0028_0011_column missing or invalid";
    case PrintTag(0x0028, 0x0100): return "File '%s', T_0028_0100_bitAllocated missing or invalid";
    case PrintTag(0x0028, 0x0101): return "File '%s', T_0028_0101_bitStored missing or invalid";
    case PrintTag(0x0028, 0x0102): return "File '%s', T_0028_0102_highBit missing or invalid";
    case PrintTag(0x0028, 0x0103): return "File '%s', T_0028_0103_pixelRepresentation missing or invalid";
    case PrintTag(0x7FE0, 0x0010): return "File '%s', T_7fe0_0010_pixelData missing or invalid";
    default: return "File '%s', an image element missing or invalid";
    }
}

QString WithPath(const char* format, const QString& path)
{
    // Replaces text instead of formatting with printf, so a percent sign in the path is taken
    // literally and characters outside Latin-1 survive.
    return QString::fromLatin1(format).replace(QLatin1String("%s"), path);
}

} // namespace

// ---- log ----

void DicomPrintLog(const QString& module, const QString& text)
{
    // Some callers end their text with a newline; these are removed so that one call makes one
    // entry.
    QString line = text;
    while (line.endsWith(QLatin1Char('\n')))
        line.chop(1);
    line = module + QStringLiteral(": ") + line;
    {
        // The lock covers only the list in memory. It is released at the end of this block, before
        // the day log is written, so file work does not hold up other threads that log or read.
        QMutexLocker lock(&g_logMutex);
        g_recent << line;
        // The oldest lines leave from the front until kRecentLines remain.
        if (g_recent.size() > kRecentLines)
            g_recent.erase(g_recent.begin(), g_recent.begin() + (g_recent.size() - kRecentLines));
    }
    // The exchange's trace lines are information; the rest tells why a film or a file was not printed.
    WriteDayLog(line, module == QLatin1String("TRACE") ? 1 : 0);
}

QStringList RecentPrintLog()
{
    // The list is copied while the lock is held, so the caller can walk the result while other
    // threads go on logging.
    QMutexLocker lock(&g_logMutex);
    return g_recent;
}

void ClearRecentPrintLog()
{
    QMutexLocker lock(&g_logMutex);
    g_recent.clear();
}

// ---- settings ----

QByteArray CutPrintText(const QString& text, int maxBytes)
{
    // The limit counts bytes of the local 8-bit encoding, not characters. Where that encoding is
    // UTF-8, 15 ASCII letters followed by "é" need 17 bytes, so a limit of 16 returns just the 15
    // letters.
    QByteArray out;
    if (maxBytes <= 0)
        return out;
    // Character by character, so a cut never splits the bytes of one.
    const QList<uint> points = text.toUcs4();
    // UCS-4 gives one value per character even where QString stores a surrogate pair, so both
    // halves are converted together.
    for (uint cp : points) {
        const char32_t c = char32_t(cp);
        const QByteArray bytes = QString::fromUcs4(&c, 1).toLocal8Bit();
        // Stops at the first character that does not fit rather than skipping it, so the result is
        // always a prefix of the text.
        if (out.size() + bytes.size() > maxBytes)
            break;
        out += bytes;
    }
    return out;
}

DicomPrintSettings ReadDicomPrintSettings(const QString& iniPath)
{
    tz::IniFile::Contents ini;
    ini.Load(iniPath); // a missing file gives every default
    // Reads one film value as local 8-bit bytes, the form the attributes are sent in. No length is
    // passed, so CutPrintText's default limit applies.
    auto text = [&](const char* key, const char* def) {
        return CutPrintText(ini.String(kSection, QLatin1String(key), QLatin1String(def)));
    };
    DicomPrintSettings s;
    FilmPrintParams& f = s.film;
    f.printPriority = text("Print Priority", "MEDIUM");
    f.filmMedium = text("Medium Type", "BLUE FILM");
    f.filmDestination = text("Film Destination", "PROCESSOR");
    f.filmSessionLabel = text("Film Session Label", "Dicom Printer");
    f.memoryAllocation = text("Memory Allocation", "");
    // The default reads as one column and one row in parseDisplayFormat, which means one image per
    // film.
    f.imageDisplayFormat = text("Image Display Format", "STANDARD\\1,1");
    f.filmOrientation = text("Film Orientation", "PORTRAIT");
    f.filmSizeId = text("Film Size ID", "11INX14IN");
    f.magnificationType = text("Magnification Type", "CUBIC");
    f.borderDensity = text("Border Density", "BLACK");
    f.emptyImageDensity = text("Empty Image Density", "BLACK");
    f.requestedImageSize.clear();

    // The dialogs store what the user typed: only a positive whole number asks for more than one copy.
    f.copies = 1;
    const QString copies = ini.String(kSection, QStringLiteral("Copies"), QStringLiteral("1")).trimmed();
    // The digit test refuses signs and trailing text, and toInt then refuses numbers too big for
    // an int. "3" gives 3 copies, while "0", "+2", "2x" and "99999999999" all leave 1.
    const bool digits = !copies.isEmpty() && std::all_of(copies.begin(), copies.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    bool ok = false;
    const int n = copies.toInt(&ok);
    if (digits && ok && n > 0)
        f.copies = n;

    // The cuts are in bytes: 40 for the address, and 16 for the AE title, the longest that DICOM
    // allows.
    s.assoc.peerHost = QString::fromLocal8Bit(CutPrintText(ini.String(kSection, QStringLiteral("Server IP")), 40));
    s.assoc.calledAeTitle = QString::fromLocal8Bit(CutPrintText(ini.String(kSection, QStringLiteral("AE Title")), 16));
    // The default of 0 is no valid port, so CreatePrintAssociation refuses settings that name
    // none.
    s.assoc.port = ini.Int(kSection, QStringLiteral("Port"), 0);
    return s;
}

// ---- association ----

int CreatePrintAssociation(const AssocParams& params, std::unique_ptr<dicomkit::Association>* handle)
{
    if (!handle)
        return dicomkit::kPrintNotOpen;
    // Drops whatever association the caller still held, so after a refusal the pointer is empty
    // and not left on an earlier printer.
    handle->reset();
    // The codes follow the storage client's: 1 no AE title, 2 no usable port.
    if (params.calledAeTitle.trimmed().isEmpty())
        return 1;
    if (params.port <= 0 || params.port > 65535)
        return 2;
    // The printer's AE title calls and is called.
    *handle = std::make_unique<dicomkit::Association>(dicomkit::PrintAssociationConfig(
        params.peerHost, params.port, params.calledAeTitle, params.calledAeTitle));
    // The association is only built here; OpenPrintAssociation proposes the print context and
    // opens it.
    return 0;
}

bool OpenPrintAssociation(dicomkit::Association* handle)
{
    // An association that is already open with an accepted print context is used again without a
    // new negotiation.
    if (handle && handle->IsOpen() && dicomkit::FindPrintContext(*handle).id != 0)
        return true;
    // The context must be proposed before Open, because presentation contexts are negotiated in
    // the association request itself.
    if (handle && !handle->IsOpen() && dicomkit::ProposePrintContext(*handle)) {
        const dicomkit::Outcome o = handle->Open();
        if (o.Ok() && dicomkit::FindPrintContext(*handle).id != 0)
            return true;
        // Reached when Open failed and also when it succeeded but the printer did not accept the
        // print context; such a connection is of no use for printing, so it is aborted too.
        handle->Abort();
        DicomPrintLog(QStringLiteral("OpenPrintAssociation"), o.Describe());
    }
    // Every failure ends with this box, including a null handle and an open association without a
    // print context. The latter is left open, as only an association opened by this call is
    // aborted.
    Box(GetMultiString(19, 16));
    return false;
}

// ---- the steps ----

int readResponse(const PrintResponse& r)
{
    // Turns the read code into the step's result. 0 says only that a response was read; its status
    // may still be a failure, so callers must go on to FailureStatusOf.
    switch (r.readCode) {
    case dicomkit::kPrintPartRead:
        return 0;
    case dicomkit::kPrintNothingInTime:
        return r.readCode;
    case dicomkit::kPrintConnectionReset:
        DicomPrintLog(QStringLiteral("readMessagePart"), QStringLiteral("connection reset, waiting ...\n"));
        return r.readCode;
    case dicomkit::kPrintOutOfSequence:
        DicomPrintLog(QStringLiteral("readResponse"),
                      QStringLiteral("Out of sequence IOD or invalid data, expecting command\n"));
        // The one read code that is replaced by a job code; the other failures pass through
        // unchanged, and PrintFailureText has texts for both kinds.
        return kPrintJobOutOfSequence;
    default:
        DicomPrintLog(QStringLiteral("TRACE"), QString::asprintf("DCMsmRead (cmd) return code 0x%04x", r.readCode));
        return r.readCode;
    }
}

int createFilmSession(dicomkit::Association* handle, const FilmPrintParams& params, QByteArray* filmSessionUid)
{
    if (!handle)
        return dicomkit::kPrintNotOpen;
    const PrintData data = FilmSessionData(params);
    // The parameter works both ways: on entry it holds the UID to ask for, on return the one the
    // printer gave.
    const QByteArray requested = filmSessionUid ? *filmSessionUid : QByteArray();
    const PrintResponse r = dicomkit::PrintCreate(*handle, dicomkit::kFilmSessionSopClass, requested, &data);
    // A failed write is shown but does not end the step. readResponse is still asked, and its code
    // decides the result.
    if (r.writeCode != dicomkit::kPrintWritten)
        Box(Code("Film Session Create DCMsmWrite return code 0x%04X (%d)", r.writeCode));
    int result = readResponse(r);
    if (result == 0)
        result = FailureStatusOf(r);
    if (result != 0)
        Box(Code("read N-CREATE-RSP from server return code 0x%04X (%d)", result));
    else
        LogWarning(QStringLiteral("createFilmSession"), "N-CREATE-RSP", r);
    // This also runs after a failure, replacing the UID passed in with whatever the response held,
    // so the caller must test the result before using it.
    if (filmSessionUid)
        *filmSessionUid = r.affectedSopInstanceUid.left(kMaxUidLength);
    return result;
}

int createFilmBox(dicomkit::Association* handle, const FilmPrintParams& params, const QByteArray& filmSessionUid,
                  QByteArray* filmBoxUid, QList<QByteArray>* imageBoxInstanceUids,
                  QList<QByteArray>* imageBoxClassUids)
{
    // Both lists are emptied before the first return, so an early failure cannot leave the UIDs of
    // a previous film in them.
    if (imageBoxInstanceUids)
        imageBoxInstanceUids->clear();
    if (imageBoxClassUids)
        imageBoxClassUids->clear();
    if (!handle)
        return dicomkit::kPrintNotOpen;
    const PrintData data = FilmBoxData(params, filmSessionUid);
    const QByteArray requested = filmBoxUid ? *filmBoxUid : QByteArray();
    const PrintResponse r = dicomkit::PrintCreate(*handle, dicomkit::kFilmBoxSopClass, requested, &data);
    if (r.writeCode != dicomkit::kPrintWritten)
        Box(Code("Film Box Create DCMsmWrite return code 0x%04X (%d)", r.writeCode));
    int result = readResponse(r);
    if (result == 0)
        result = FailureStatusOf(r);
    if (result != 0) {
        Box(Code("read N-CREATE-RSP from server return code 0x%04X (%d)", result));
        return result;
    }
    LogWarning(QStringLiteral("createFilmBox"), "N-CREATE-RSP", r);

    // Without its instance UID the film box could be neither printed nor deleted later, so the
    // step fails even though the printer reported success.
    if (!r.hasAffectedInstance) {
        Box(Code("Affected SopinstanceUID ERROR return code 0x%04X (%d)", dicomkit::kPrintElementMissing));
        return kPrintJobFilmBoxIncomplete;
    }
    if (filmBoxUid)
        *filmBoxUid = r.affectedSopInstanceUid.left(kMaxUidLength);

    const uint32_t seq = PrintTag(0x2010, 0x0510);
    // A response without a dataset counts as -1 and is treated like a missing sequence. An empty
    // sequence gives 0, passes here, and fails the cell check below for any format with at least
    // one cell.
    const int items = r.dataset ? r.dataset->ItemCount(seq) : -1;
    if (items < 0) {
        DicomPrintLog(QStringLiteral("createFilmBox"), QStringLiteral("Image Box Sequence missing or invalid"));
        Box(Code("Image Box Sequence missing or invalid return code 0x%04X (%d)", dicomkit::kPrintElementMissing));
        return kPrintJobFilmBoxIncomplete;
    }
    // Further image boxes are ignored, so a format with more than kMaxImageBoxes cells cannot pass
    // the check below.
    const int taken = std::min(items, kMaxImageBoxes);
    for (int j = 0; j < taken; ++j) {
        // Class and instance are added in the same turn, so one index names both UIDs of an image
        // box when both lists are given; printImages relies on this.
        if (imageBoxClassUids)
            *imageBoxClassUids << r.dataset->ItemText(seq, j, PrintTag(0x0008, 0x1150)).left(kMaxUidLength);
        if (imageBoxInstanceUids)
            *imageBoxInstanceUids << r.dataset->ItemText(seq, j, PrintTag(0x0008, 0x1155)).left(kMaxUidLength);
    }

    int columns = 0, rows = 0;
    parseDisplayFormat(params.imageDisplayFormat, &columns, &rows);
    // The product is taken in 64 bits because each number can reach 100000. For "STANDARD\2,3" six
    // boxes are needed; a printer that returns four ends here with "4, required - (3x2)", rows
    // first. More boxes than cells are accepted.
    if (qint64(taken) < qint64(columns) * rows) {
        const QString text =
            QString::asprintf("Insufficient UIDs for imageBoxInst - %d, required - (%dx%d)", taken, rows, columns);
        DicomPrintLog(QStringLiteral("createFilmBox"), text);
        Box(text);
        return kPrintJobDisplayFormat;
    }
    return 0;
}

int setImageBox(dicomkit::Association* handle, const QString& path, const QByteArray& imageBoxClassUid,
                const QByteArray& imageBoxInstanceUid, int position, const QByteArray& requestedImageSize)
{
    // The data is built from the file before the handle is looked at, so a file that cannot be
    // used is reported as such even without an association. The position counts from 1.
    PrintData data;
    std::vector<uint32_t> missing;
    switch (dicomkit::BuildImageBoxSet(path, position, requestedImageSize, &data, &missing)) {
    case dicomkit::ImageBoxBuild::FileUnreadable:
        return kPrintJobFileUnreadable;
    case dicomkit::ImageBoxBuild::PixelsMissing:
        for (uint32_t tag : missing)
            DicomPrintLog(QStringLiteral("setImageBox"), WithPath(MissingText(tag), path));
        DicomPrintLog(QStringLiteral("setImageBox"), WithPath("File '%s', not printed", path));
        return kPrintJobPixelsMissing;
    case dicomkit::ImageBoxBuild::Built:
        break;
    }
    if (!handle)
        return dicomkit::kPrintNotOpen;
    const PrintResponse r = dicomkit::PrintSet(*handle, imageBoxClassUid, imageBoxInstanceUid, data);
    // The write code goes to the log and not to a message box as in the create steps. This step
    // runs once per file, and printImages carries on with the next file after a failure.
    DicomPrintLog(QStringLiteral("TRACE"), Code("Image Box Create DCMsmWrite return code 0x%04X (%d)", r.writeCode));
    const int result = readResponse(r);
    if (result != 0)
        return result;
    // Checked apart from the read code because a response can arrive intact and still say that the
    // printer refused the image.
    if (const int status = FailureStatusOf(r)) {
        DicomPrintLog(QStringLiteral("setImageBox"),
                      WithPath("File '%s', ", path) + Code("N-SET-RSP failure status 0x%04X (%d)", status));
        return status;
    }
    LogWarning(QStringLiteral("setImageBox"), "N-SET-RSP", r);
    return 0;
}

int printFilmBox(dicomkit::Association* handle, const QByteArray& filmBoxUid)
{
    if (!handle)
        return dicomkit::kPrintNotOpen;
    // Action type 1 is the Print action that DICOM defines for the film box class. It prints this
    // one film, so the image boxes must have been set before.
    const PrintResponse r = dicomkit::PrintAction(*handle, dicomkit::kFilmBoxSopClass, filmBoxUid, 1);
    DicomPrintLog(QStringLiteral("TRACE"), Code("Film Box Print DCMsmWrite return code 0x%04X (%d)", r.writeCode));
    const int result = readResponse(r);
    if (result != 0)
        return result;
    if (const int status = FailureStatusOf(r)) {
        DicomPrintLog(QStringLiteral("printFilmBox"), Code("N-ACTION-RSP failure status 0x%04X (%d)", status));
        return status;
    }
    LogWarning(QStringLiteral("printFilmBox"), "N-ACTION-RSP", r);
    return 0;
}

int deleteFilmBox(dicomkit::Association* handle, const QByteArray& filmBoxUid)
{
    if (!handle)
        return dicomkit::kPrintNotOpen;
    // Removes the box at the printer. printImages calls this for a film that was printed and for
    // one that received no image.
    const PrintResponse r = dicomkit::PrintDelete(*handle, dicomkit::kFilmBoxSopClass, filmBoxUid);
    DicomPrintLog(QStringLiteral("TRACE"), Code("Film Box Delete DCMsmWrite return code 0x%04X (%d)", r.writeCode));
    const int result = readResponse(r);
    if (result != 0)
        return result;
    if (const int status = FailureStatusOf(r)) {
        DicomPrintLog(QStringLiteral("deleteFilmBox"), Code("N-DELETE-RSP failure status 0x%04X (%d)", status));
        return status;
    }
    LogWarning(QStringLiteral("deleteFilmBox"), "N-DELETE-RSP", r);
    return 0;
}

// ---- the job ----

int parseDisplayFormat(const QByteArray& format, int* columns, int* rows)
{
    // Skips everything before the first digit, such as "STANDARD\". "STANDARD\2,3" then gives 2
    // columns and 3 rows, while "ROW\2" gives 2 and 0 because nothing follows the first number. A
    // sign in front of the first number is skipped with the text.
    int p = 0;
    while (p < format.size() && !(format[p] >= '0' && format[p] <= '9'))
        ++p;
    const int c = p < format.size() ? LeadingNumber(format, &p) : 0;
    // One separator, whatever it is.
    int r = 0;
    if (p < format.size()) {
        ++p;
        // Blanks and a sign are read here: "2, 3" gives 3 rows, and "2,-3" gives -3, which
        // printImages refuses.
        r = LeadingNumber(format, &p);
    }
    if (columns)
        *columns = c;
    if (rows)
        *rows = r;
    // The return value is 0 whatever the text holds, so callers have to judge the two numbers
    // themselves.
    return 0;
}

int printImages(dicomkit::Association* handle, const QStringList& files, FilmPrintParams params)
{
    const int count = int(files.size());
    int columns = 0, rows = 0;
    parseDisplayFormat(params.imageDisplayFormat, &columns, &rows);
    const qint64 cells = qint64(columns) * rows;
    // Tested before the first request, so a bad format creates nothing at the printer. The loops
    // below also need at least one cell, as a film without cells would never use up a file.
    if (cells < 1 || columns < 1 || rows < 1) {
        DicomPrintLog(QStringLiteral("printImages"), QStringLiteral("Invalid Image Display Format - %1\n")
                                                         .arg(QString::fromLocal8Bit(params.imageDisplayFormat)));
        return kPrintJobDisplayFormat;
    }

    // An empty UID: the printer names the session.
    QByteArray filmSession;
    int result = createFilmSession(handle, params, &filmSession);
    if (result != 0) {
        Box(QString::asprintf("createFilmSession error\nError Code = %d", result));
        return result;
    }
    // A job that printed nothing must not look like a printed one.
    if (count == 0) {
        DicomPrintLog(QStringLiteral("printImages"), PrintFailureText(kPrintJobNothingPrinted));
        return kPrintJobNothingPrinted;
    }

    int printed = 0;
    int i = 0;
    // One turn makes one film. If no file fails, five files on a format of four cells give a film
    // with files 0 to 3 and a second one with file 4.
    while (i < count) {
        // Declared inside the loop because createFilmBox sends the UID it is given as the
        // requested one; each film has to start with an empty UID, not that of the film before.
        QByteArray filmBox;
        QList<QByteArray> instances, classes;
        result = createFilmBox(handle, params, filmSession, &filmBox, &instances, &classes);
        if (result != 0) {
            Box(QString::asprintf("CreateFilmBox Failed\nError Code = %d", result));
            return result;
        }
        // A file that fails leaves its box to the next file.
        int k = 0;
        // k counts the filled boxes and i the files tried. With two cells and files A, B and C,
        // where B cannot be read, A goes to position 1 and C to position 2. Since i advances after
        // a failure too, the outer loop ends.
        while (k < cells && i < count) {
            if (setImageBox(handle, files[i], classes.value(k), instances.value(k), k + 1,
                            params.requestedImageSize) == 0)
                ++k;
            ++i;
        }
        // When every file tried for this film failed, the print is skipped so that no empty film
        // comes out, but the box is still deleted.
        if (k > 0) {
            result = printFilmBox(handle, filmBox);
            if (result != 0)
                return result;
        }
        // Has to come after the print, since the action names this film box. A failure here ends
        // the job although the film may already have been printed.
        result = deleteFilmBox(handle, filmBox);
        if (result != 0)
            return result;
        // Adds the images of a finished film. Files that failed do not show in the result as long
        // as one image was placed: the job then returns 0.
        printed += k;
    }
    if (printed == 0) {
        DicomPrintLog(QStringLiteral("printImages"), PrintFailureText(kPrintJobNothingPrinted));
        return kPrintJobNothingPrinted;
    }
    return 0;
}

QString PrintFailureText(int code)
{
    // The named job and transport codes are matched first; only a code that none of them claims is
    // tested as a status from the printer.
    switch (code) {
    case kPrintJobOk: return QStringLiteral("The film was printed");
    case kPrintJobFilmBoxIncomplete: return QStringLiteral("The printer's film box answer was incomplete");
    case kPrintJobDisplayFormat:
        return QStringLiteral("Invalid image display format, or the printer gave too few image boxes for it");
    case kPrintJobFileUnreadable: return QStringLiteral("An image file could not be read");
    case kPrintJobOutOfSequence: return QStringLiteral("The printer's answer was out of sequence");
    case kPrintJobPixelsMissing: return QStringLiteral("An image file lacks its pixel attributes");
    case kPrintJobNothingPrinted: return QStringLiteral("No image was printed");
    case dicomkit::kPrintNotOpen: return QStringLiteral("The connection to the printer is not open");
    case dicomkit::kPrintNoContext: return QStringLiteral("The printer did not accept grayscale print");
    case dicomkit::kPrintWriteFailed: return QStringLiteral("The request could not be sent to the printer");
    case dicomkit::kPrintReadFailed: return QStringLiteral("The printer's answer could not be read");
    case dicomkit::kPrintElementMissing: return QStringLiteral("The printer's answer lacked an element");
    case dicomkit::kPrintNothingInTime: return QStringLiteral("The printer did not answer in time");
    case dicomkit::kPrintConnectionReset: return QStringLiteral("The connection to the printer was reset");
    default: break;
    }
    // For example, 0xC600 gives "The printer refused the request (status 0xC600)", while a
    // negative or unknown code falls through to the general text.
    if (IsFailureStatus(code))
        return QString::asprintf("The printer refused the request (status 0x%04X)", unsigned(code));
    return QStringLiteral("Printing failed");
}
