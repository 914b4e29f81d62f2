#pragma once
// The DICOM Basic Grayscale Print client: the film and association values of a print job read from the
// "Dicom_Print" section, the print association, and printImages, which sends a list of DICOM files, one image box
// each, over an open association: one film session, then film after film a film box filled, printed and deleted.
// Everything runs on the caller's thread (a print job); boxes go to the GUI thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QList>

#include <memory>

class QWidget;
namespace dicomkit {
class Association;
struct PrintResponse;
}

// The film session and film box values of one print job. Texts in the 8-bit encoding, at most 40 bytes.
struct FilmPrintParams
{
    int copies = 1;
    QByteArray printPriority;
    QByteArray filmMedium;
    QByteArray filmDestination;
    QByteArray filmSessionLabel;
    QByteArray memoryAllocation;
    QByteArray imageDisplayFormat;
    QByteArray filmOrientation;
    QByteArray filmSizeId;
    QByteArray magnificationType;
    QByteArray borderDensity;
    QByteArray emptyImageDensity;
    QByteArray requestedImageSize;
};

// The printer connection of a print job ("Server IP", "AE Title", "Port").
struct AssocParams
{
    QString peerHost;       // at most 40 bytes
    QString calledAeTitle;  // at most 16 bytes; also the calling title
    int port = 0;
};

// A print job's values from section "Dicom_Print" of an INI file, with the print jobs' defaults. "Copies" goes
// into copies when it is a positive whole number, else 1; requestedImageSize stays empty.
struct DicomPrintSettings
{
    FilmPrintParams film;
    AssocParams assoc;
};
DicomPrintSettings ReadDicomPrintSettings(const QString& iniPath);

// A text in the 8-bit encoding cut to at most maxBytes bytes, never inside a character.
QByteArray CutPrintText(const QString& text, int maxBytes = 40);

// Makes the association handle of a print job (not yet open): 0 when made; non-zero when the AE title is empty
// or the port is not 1..65535.
int CreatePrintAssociation(const AssocParams& params, std::unique_ptr<dicomkit::Association>* handle);
// Proposes only the Basic Grayscale Print Management Meta SOP class and opens; true when accepted. Otherwise the
// application box (19, 16) and false.
bool OpenPrintAssociation(dicomkit::Association* handle);

// 0 when every film was handled; otherwise the code of the step that stopped the job (see the step functions).
int printImages(dicomkit::Association* handle, const QStringList& files, FilmPrintParams params);
// The columns and rows of an image display format such as "STANDARD\2,3"; always 0.
int parseDisplayFormat(const QByteArray& format, int* columns, int* rows);
// The description that precedes "[Error Code]" in a failed print's box.
QString PrintFailureText(int code);

// ---- the steps of printImages ----
// Results of the steps besides the toolkit's codes (dicomkit::PrintCode) and the printer's failure statuses, which
// a step returns as they were sent.
enum PrintJobResult : int
{
    kPrintJobOk = 0,
    kPrintJobFilmBoxIncomplete = 1, // the film box response lacks its instance UID or its image box sequence
    kPrintJobDisplayFormat = 2,     // no cell in the display format, or fewer image boxes than cells
    kPrintJobFileUnreadable = 4,   // a file of the list is no readable DICOM file
    kPrintJobOutOfSequence = 6,    // a data set, another command or a response to another request came
    kPrintJobPixelsMissing = 7,    // a file of the list lacks a pixel attribute
    kPrintJobNothingPrinted = 8    // the job set no image box at all
};
// Image boxes of one film box the client keeps.
inline constexpr int kMaxImageBoxes = 32;

// N-CREATE of the film session; *filmSessionUid gets the instance UID of the response (at most 64 characters).
int createFilmSession(dicomkit::Association* handle, const FilmPrintParams& params, QByteArray* filmSessionUid);
// N-CREATE of a film box in the session; *filmBoxUid gets its instance UID, the two lists the classes and instances
// of its image boxes (at most kMaxImageBoxes), in the printer's order.
int createFilmBox(dicomkit::Association* handle, const FilmPrintParams& params, const QByteArray& filmSessionUid,
                  QByteArray* filmBoxUid, QList<QByteArray>* imageBoxInstanceUids,
                  QList<QByteArray>* imageBoxClassUids);
// N-SET of an image box with the file's pixels at the position (1-based).
int setImageBox(dicomkit::Association* handle, const QString& path, const QByteArray& imageBoxClassUid,
                const QByteArray& imageBoxInstanceUid, int position, const QByteArray& requestedImageSize);
// N-ACTION print of the film box.
int printFilmBox(dicomkit::Association* handle, const QByteArray& filmBoxUid);
// N-DELETE of the film box.
int deleteFilmBox(dicomkit::Association* handle, const QByteArray& filmBoxUid);
// The read of an exchange as a step result: 0 when the response to the request was read whole, 6 when it was out
// of sequence, otherwise the toolkit's code of the read. The response's status is the step's business.
int readResponse(const dicomkit::PrintResponse& response);

// A line of the print client in the program's day log ("module: text"); the last lines are also kept in memory.
// Safe from any thread.
void DicomPrintLog(const QString& module, const QString& text);
// The print client's last log lines, oldest first, each "module: text".
QStringList RecentPrintLog();
void ClearRecentPrintLog();
