#pragma once
// The DICOM Basic Grayscale Print client: the film and association values of a print job read from the
// "Dicom_Print" section, the print association, and printImages, which sends a list of DICOM files, one image box
// each, over an open association: one film session, then film after film a film box filled, printed and deleted.
// Everything runs on the caller's thread (a print job); boxes go to the GUI thread.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;
namespace dicomkit {
class Association;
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
