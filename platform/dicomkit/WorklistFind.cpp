/*
 * Builds a worklist query as a DICOM dataset, sends it over a caller's association and turns each
 * reply into maps of Unicode text keyed by tag. On the way out, BuildIdentifier makes the keys and
 * declares a character set if one is needed. On the way back, ReadIdentifier first settles on one
 * decoder for the reply, then ReadItem and ElementText apply it to the top level and to the first
 * step item. Contexts have to be proposed before the association opens, and FindWorklist runs on
 * it afterwards.
 */
#include "WorklistFind.h"

#include "Encoding.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <memory>

namespace dicomkit {
namespace {

// The longest query key.
constexpr int kMaxKeyBytes = 127;

bool IsAscii(const QString& text)
{
    // This walks UTF-16 units. Both halves of a surrogate pair lie above 0x7F, so characters
    // outside the basic plane are caught too. An empty text counts as ASCII.
    for (const QChar c : text)
        if (c.unicode() > 0x7F)
            return false;
    return true;
}

// A value as UTF-8 text; an empty one asks for the server's value.
void PutText(DcmItem& item, const DcmTagKey& tag, const QString& text)
{
    item.putAndInsertString(tag, text.toUtf8().constData());
}

std::unique_ptr<DcmDataset> BuildIdentifier(const WorklistQuery& q)
{
    const QString stationAe = tz::CutToUtf8Bytes(q.stationAeTitle, kMaxKeyBytes);
    const QString stationName = tz::CutToUtf8Bytes(q.stationName, kMaxKeyBytes);
    const QString modality = tz::CutToUtf8Bytes(q.modality, kMaxKeyBytes);

    auto ds = std::make_unique<DcmDataset>();
    // The test looks at the keys after the cut, so it judges what is really sent: 127 ASCII
    // letters followed by "é" lose the "é" and need no character set.
    if (!IsAscii(stationAe) || !IsAscii(stationName) || !IsAscii(modality) || !IsAscii(q.startDate)
        || !IsAscii(q.startTime))
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");

    DcmItem* step = nullptr;
    // Item number -2 appends a new item; in this fresh dataset it becomes the sequence's only one.
    ds->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2);
    if (step) {
        PutText(*step, DCM_ScheduledStationAETitle, stationAe);
        PutText(*step, DCM_ScheduledProcedureStepStartDate, q.startDate);
        PutText(*step, DCM_ScheduledProcedureStepStartTime, q.startTime);
        // A key sent empty matches everything and asks for the value back, while a key left out
        // does neither. The flag chooses between the two when there is no station name.
        if (q.sendEmptyStationName || !stationName.isEmpty())
            PutText(*step, DCM_ScheduledStationName, stationName);
        PutText(*step, DCM_Modality, modality);
    }
    // Keys outside the model (a top-level modality, the age, the body part, the physician identification) make a
    // conforming server answer with a warning and leave them out, or ignore the modality filter.
    for (const DcmTagKey& key : {DCM_AccessionNumber, DCM_PatientID, DCM_PatientName, DCM_PatientSex,
                                 DCM_PatientBirthDate, DCM_StudyInstanceUID, DCM_ReferringPhysicianName,
                                 DCM_CurrentPatientLocation, DCM_RequestedProcedureDescription})
        ds->insertEmptyElement(key);
    return ds;
}

// How the bytes of one identifier's texts become Unicode.
using TextDecoder = std::function<QString(const OFString&)>;

// The texts of an element: its values joined by "\"; for a sequence, the non-empty texts of its items' elements.
QString ElementText(DcmElement& element, const TextDecoder& decode);

// Calls ElementText, which calls back here for nested sequences, so any depth is flattened into
// one string. Empty texts are dropped: "A", "" and "B" give "A\B", so a position in the result
// does not identify an element.
QString ItemTexts(DcmItem& item, const TextDecoder& decode)
{
    QStringList parts;
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* e = item.getElement(i);
        if (!e)
            continue;
        const QString t = ElementText(*e, decode);
        if (!t.isEmpty())
            parts << t;
    }
    return parts.join(QLatin1Char('\\'));
}

QString ElementText(DcmElement& element, const TextDecoder& decode)
{
    if (element.ident() == EVR_SQ) {
        auto& seq = static_cast<DcmSequenceOfItems&>(element);
        QStringList parts;
        for (unsigned long i = 0; i < seq.card(); ++i) {
            DcmItem* item = seq.getItem(i);
            const QString t = item ? ItemTexts(*item, decode) : QString();
            if (!t.isEmpty())
                parts << t;
        }
        return parts.join(QLatin1Char('\\'));
    }
    OFString value;
    // A value that cannot be read as a string becomes an empty text; ReadItem still stores its
    // tag.
    if (element.getOFStringArray(value).bad())
        return {};
    return decode(value);
}

// A sequence is stored under its own tag as flattened text, so the step sequence also appears
// among the top-level values.
void ReadItem(DcmItem& item, const TextDecoder& decode, std::map<uint32_t, QString>* values)
{
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* e = item.getElement(i);
        if (!e)
            continue;
        const DcmTag& tag = e->getTag();
        (*values)[DicomTag(tag.getGTag(), tag.getETag())] = ElementText(*e, decode);
    }
}

TextDecoder DecoderFor(const QByteArray& charset)
{
    // The charset is captured by value because the decoder outlives this call.
    return [charset](const OFString& v) {
        return tz::ConvertFromCharset(QByteArray(v.c_str(), int(v.length())), charset.constData());
    };
}

void ReadIdentifier(const DcmDataset& identifier, const QByteArray& textsWithoutCharset, FindResponse* out)
{
    // The conversion rewrites the dataset in place and the reply is const, hence the copy.
    auto source = std::make_unique<DcmDataset>(identifier);
    OFString charset;
    source->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
    TextDecoder decode;
    if (QString::fromLatin1(charset.c_str()).trimmed().isEmpty()) {
        decode = DecoderFor(textsWithoutCharset);
    } else if (source->convertToUTF8().good()) {
        decode = [](const OFString& v) { return QString::fromUtf8(v.c_str(), int(v.length())); };
    } else {
        // The conversion works on a copy: a conversion that failed half way must not mix with the texts read instead.
        source = std::make_unique<DcmDataset>(identifier);
        // The search runs over all the joined values, so "\ISO 2022 IR 149" also lands here once
        // its conversion has failed.
        if (charset.find("IR 149") != OFString_npos) {
            // A lone "ISO 2022 IR 149", which the toolkit refuses: KS X 1001 in EUC-KR bytes.
            decode = [](const OFString& v) {
                QByteArray bytes(v.c_str(), int(v.length()));
                // The four-byte escape sequence only announces the Korean set. EUC-KR has no use
                // for it, and it would otherwise stay in the text as stray characters.
                bytes.replace("\x1b$)C", "");
                return tz::ConvertFromCharset(bytes, "EUC-KR");
            };
        } else {
            // Latin-1 gives every byte a character, so this last resort cannot fail, but non-ASCII
            // text may be wrong; the flag tells the caller.
            out->latin1Fallback = true;
            decode = [](const OFString& v) { return QString::fromLatin1(v.c_str(), int(v.length())); };
        }
    }
    ReadItem(*source, decode, &out->values);
    DcmItem* step = nullptr;
    if (source->findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good() && step)
        ReadItem(*step, decode, &out->stepValues);
}

} // namespace

QString WorklistFindModel()
{
    return QString::fromLatin1(UID_FINDModalityWorklistInformationModel);
}

const QStringList& WorklistTransferSyntaxes()
{
    static const QStringList list = {
        QString::fromLatin1(UID_LittleEndianExplicitTransferSyntax),
        QString::fromLatin1(UID_LittleEndianImplicitTransferSyntax),
        QString::fromLatin1(UID_BigEndianExplicitTransferSyntax),
        QString::fromLatin1(UID_JPEGProcess1TransferSyntax),
        QString::fromLatin1(UID_JPEGProcess14SV1TransferSyntax)};
    return list;
}

AssociationConfig WorklistAssociationConfig(const QString& host, int port, const QString& calledAeTitle,
                                            const QString& callingAeTitle)
{
    AssociationConfig c;
    c.peerAddress = tz::CutToUtf8Bytes(host, 40);
    c.peerPort = port;
    // An association request has 16 bytes for each title.
    c.calledAeTitle = tz::CutToUtf8Bytes(calledAeTitle, 16);
    c.callingAeTitle = tz::CutToUtf8Bytes(callingAeTitle, 16);
    // The rest (application context, version name, PDU 16384, waits 45/30/15 s) are the association's defaults.
    c.implementationClassUid = QStringLiteral("1.2.840.1014.1.27.1.2");
    return c;
}

bool ProposeWorklistContexts(Association& association)
{
    // Zero means the context was not added. If Verification fails, the worklist model is not
    // tried.
    return association.AddPresentationContext(QString::fromLatin1(UID_VerificationSOPClass), WorklistTransferSyntaxes())
               != 0
           && association.AddPresentationContext(WorklistFindModel(), WorklistTransferSyntaxes()) != 0;
}


QString FindResponse::Value(uint32_t tag) const
{
    // An absent tag and an empty value both come back as an empty string; a caller who must tell
    // them apart has to look in the map.
    const auto it = values.find(tag);
    return it == values.end() ? QString() : it->second;
}

QString FindResponse::StepValue(uint32_t tag) const
{
    const auto it = stepValues.find(tag);
    return it == stepValues.end() ? QString() : it->second;
}

Outcome FindWorklist(Association& association, const WorklistQuery& query,
                     const std::function<bool(const FindResponse&)>& onResponse)
{
    const std::unique_ptr<DcmDataset> identifier = BuildIdentifier(query);
    // An empty name falls back to UTF-8, so the decoder is always given an encoding name.
    const QByteArray rawCharset = query.textsWithoutCharset.isEmpty() ? QByteArray("UTF-8") : query.textsWithoutCharset;
    // The callback holds onResponse and rawCharset by reference, so it must not be called after
    // this function returns.
    return association.FindResponses(WorklistFindModel(), *identifier, [&onResponse, &rawCharset](const FindReply& reply) {
        // A fresh record for each reply keeps values and the fallback flag from carrying over to
        // the next.
        FindResponse r;
        r.status = reply.status;
        r.pending = reply.status == 0xFF00 || reply.status == 0xFF01;
        r.affectedSopClass = reply.affectedSopClass;
        r.hasIdentifier = reply.identifier != nullptr;
        if (reply.identifier)
            ReadIdentifier(*reply.identifier, rawCharset, &r);
        // Without a callback, the replies are read through to the end.
        return onResponse ? onResponse(r) : true;
    });
}

} // namespace dicomkit
