#pragma once
// The modality worklist query as a service user: the association's values and its two contexts, the query's
// identifier, and each response's identifier read as Unicode by its own Specific Character Set (without one, in
// the encoding the caller names).
#include "DicomAssociation.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>

namespace dicomkit {

// (group, element) as one number, the key of the response values.
constexpr uint32_t DicomTag(uint16_t group, uint16_t element)
{
    return (uint32_t(group) << 16) | element;
}

// The Modality Worklist Information Model - FIND UID.
QString WorklistFindModel();
// The transfer syntaxes proposed with each worklist context, in order: explicit little, implicit little, explicit
// big endian, JPEG baseline, JPEG lossless (process 14, first-order prediction).
const QStringList& WorklistTransferSyntaxes();

// The association values of a worklist query: peer, port, called and calling titles (host cut to 40 bytes, titles
// to 16), implementation class UID 1.2.840.1014.1.27.1.2, version "Tesk-Zirure", PDU 16384, waits 45/30/15 s.
AssociationConfig WorklistAssociationConfig(const QString& host, int port, const QString& calledAeTitle,
                                            const QString& callingAeTitle);
// Proposes Verification and the worklist model, each as one context with WorklistTransferSyntaxes, on an
// association not yet open. False when one could not be proposed.
bool ProposeWorklistContexts(Association& association);

// What a worklist query asks for. The three keys are cut to 127 bytes.
struct WorklistQuery
{
    QString stationAeTitle;       // (0040,0001) Scheduled Station AE Title
    QString startDate;            // (0040,0002) "YYYYMMDD"
    QString startTime;            // (0040,0003)
    QString stationName;          // (0040,0010) Scheduled Station Name
    bool sendEmptyStationName = false; // sent also when empty (otherwise only when it has a value)
    QString modality;             // (0008,0060) in the step
    // The iconv name the texts of a response without Specific Character Set are read in: many servers send none
    // and hand out their files' bytes as stored.
    QByteArray textsWithoutCharset = "UTF-8";
};

// One response of the query.
struct FindResponse
{
    uint16_t status = 0xFFFF;     // as sent
    bool pending = false;         // FF00 or FF01
    QString affectedSopClass;     // empty when the response carried none
    bool hasIdentifier = false;
    // The identifier's values by tag, as Unicode: top-level elements (all values joined by "\"; a sequence as the
    // texts of its items' elements in order, joined by "\"), and the elements of the first step item (0040,0100).
    std::map<uint32_t, QString> values;
    std::map<uint32_t, QString> stepValues;
    // The identifier's character set could not be converted: its texts were read as Latin-1.
    bool latin1Fallback = false;

    QString Value(uint32_t tag) const;
    QString StepValue(uint32_t tag) const;
};

// Sends the query on the association's worklist context and hands each response to onResponse: the pending ones
// with their identifier and the final one. Every text of the query goes out as UTF-8 with (0008,0005) "ISO_IR 192"
// when one of them is outside ASCII, otherwise without a character set. The identifier holds only attributes of the
// worklist information model: the step's keys inside (0040,0100); at the top level the empty return keys accession
// number, patient ID, name, sex, birth date, study instance UID, referring physician, current patient location and
// requested procedure description. Returning false there aborts the association (the loop ends). The outcome is
// that of Association::FindResponses.
Outcome FindWorklist(Association& association, const WorklistQuery& query,
                     const std::function<bool(const FindResponse&)>& onResponse);

} // namespace dicomkit
