#pragma once
// DICOM Basic Grayscale Print as a service user: the print association's values and its one context, request data
// sets kept opaque to the callers, the image box item built from a DICOM file, and the N-CREATE, N-SET, N-ACTION
// and N-DELETE exchanges. Each exchange reports what happened to the request, what happened to the response and
// the response itself (status as sent, Affected SOP Instance UID, data set).
#include "DicomAssociation.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class DcmItem;

namespace dicomkit {

// (group, element) as one number, group in the high half.
constexpr uint32_t PrintTag(uint16_t group, uint16_t element)
{
    return (uint32_t(group) << 16) | element;
}

// SOP classes of the print exchange.
inline constexpr const char* kPrintMetaSopClass = "1.2.840.10008.5.1.1.9";   // Basic Grayscale Print Mgmt Meta
inline constexpr const char* kFilmSessionSopClass = "1.2.840.10008.5.1.1.1"; // Basic Film Session
inline constexpr const char* kFilmBoxSopClass = "1.2.840.10008.5.1.1.2";     // Basic Film Box

// Codes of a request's write and a response's read, in the toolkit's numbering.
enum PrintCode : int
{
    kPrintWritten = 0,               // the request was written
    kPrintOutOfSequence = 6,         // a data set, another command or a response to another request came
    kPrintNotOpen = 11265,           // an operation on an association that is not open
    kPrintNoContext = 11271,         // the print context was not accepted
    kPrintWriteFailed = 11273,       // the request could not be written
    kPrintReadFailed = 11274,        // the response could not be read
    kPrintElementMissing = 11281,    // an element the step needs is not in the response
    kPrintNothingInTime = 11348,     // no response within the association's DIMSE wait
    kPrintPartRead = 11349,          // a whole response was read (its status is another matter)
    kPrintConnectionReset = 11356    // the peer closed, aborted or released the connection
};

// The association values of a print association: PDU 32768, waits 60/45/30 s (negotiation, each response,
// connect), application context 1.2.840.10008.3.1.1.1, version "Tesk-Zirure".
AssociationConfig PrintAssociationConfig(const QString& host, int port, const QString& calledAeTitle,
                                         const QString& callingAeTitle);
// Proposes the Basic Grayscale Print Management Meta class as the only context; false when it could not be
// proposed (the association is open already).
bool ProposePrintContext(Association& association);
// The accepted print context; id 0 when there is none (not open, or refused).
AcceptedContext FindPrintContext(const Association& association);

// A data set of a request, or an item of one of its sequences. Texts are taken byte for byte.
class PrintData
{
public:
    PrintData();
    ~PrintData();
    PrintData(PrintData&&) noexcept;
    PrintData& operator=(PrintData&&) noexcept;
    PrintData(const PrintData&) = delete;
    PrintData& operator=(const PrintData&) = delete;

    // A text element (an empty value is sent as an empty element); false when the tag is unknown to the dictionary.
    bool PutText(uint32_t tag, const QByteArray& value);
    // A US element.
    bool PutUShort(uint32_t tag, uint16_t value);
    // Appends an item to the sequence (made when missing); the item is moved in.
    bool PutItem(uint32_t sequenceTag, PrintData item);
    // A text of this data set ("\" between values), empty when absent; *found tells absence from empty.
    QByteArray Text(uint32_t tag, bool* found = nullptr) const;
    bool Has(uint32_t tag) const;
    // Items of a sequence; -1 when the sequence is absent.
    int ItemCount(uint32_t sequenceTag) const;
    // A text of an item of a sequence, trimmed of padding; empty when absent.
    QByteArray ItemText(uint32_t sequenceTag, int item, uint32_t tag, bool* found = nullptr) const;
    bool IsEmpty() const;
    // The elements' tags in data set order (top level only).
    std::vector<uint32_t> Tags() const;

private:
    friend struct PrintAccess;
    std::unique_ptr<DcmItem> m_item;
};

// What BuildImageBoxSet made of a file.
enum class ImageBoxBuild
{
    Built,            // the data set is complete
    FileUnreadable,   // the file is no readable DICOM file: nothing built
    PixelsMissing     // one or more pixel elements are missing (listed): nothing built
};

// The pixel elements an image box takes from the file, in the order they go into the item.
const std::vector<uint32_t>& ImageBoxPixelTags();

// Reads a DICOM file and builds the N-SET data set of a grayscale image box: (2020,0010) Image Box Position,
// (2020,0030) Requested Image Size, (2020,0110) Basic Grayscale Image Sequence with one item that takes over the
// file's pixel elements (Samples per Pixel, Photometric Interpretation, Rows, Columns, Pixel Aspect Ratio "1\1" of
// its own, Bits Allocated, Bits Stored, High Bit, Pixel Representation, Pixel Data), moved, not copied. The pixel
// data go as stored in the file. missing gets the pixel tags the file lacks, in the order above.
ImageBoxBuild BuildImageBoxSet(const QString& path, int position, const QByteArray& requestedImageSize,
                               PrintData* out, std::vector<uint32_t>* missing);

// One exchange of the print management: a request written, its response read.
struct PrintResponse
{
    PrintResponse();
    ~PrintResponse();
    PrintResponse(PrintResponse&&) noexcept;
    PrintResponse& operator=(PrintResponse&&) noexcept;

    int writeCode = kPrintNotOpen;     // kPrintWritten when the request went out
    int readCode = kPrintNotOpen;      // kPrintPartRead when a response to the request was read
    // Status, error comment and status detail as the peer sent them (hasStatus when a response was read), or why
    // the exchange failed.
    Outcome outcome;
    uint16_t status = 0xFFFF;          // the response's status as sent
    bool hasAffectedInstance = false;  // the response carried (0000,1000)
    QByteArray affectedSopInstanceUid;
    QByteArray affectedSopClassUid;
    std::unique_ptr<PrintData> dataset; // the response's data set; null when none came
    uint16_t messageId = 0;            // of the request

    bool Read() const { return readCode == kPrintPartRead; }
    // Failure statuses; success (0000) and warnings (0001, 0107, 0116, Bxxx) are not.
    bool FailureStatus() const;
    bool WarningStatus() const;
};

// N-CREATE of an instance of the class on the print context; an empty instance UID leaves the choice to the peer.
PrintResponse PrintCreate(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance,
                          const PrintData* data);
// N-SET of the instance's attributes.
PrintResponse PrintSet(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance,
                       const PrintData& data);
// N-ACTION with the action type, without action information when data is null.
PrintResponse PrintAction(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance,
                          uint16_t actionTypeId, const PrintData* data = nullptr);
// N-DELETE of the instance.
PrintResponse PrintDelete(Association& association, const QByteArray& sopClass, const QByteArray& sopInstance);

} // namespace dicomkit
