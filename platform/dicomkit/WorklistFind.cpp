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
    if (!IsAscii(stationAe) || !IsAscii(stationName) || !IsAscii(modality) || !IsAscii(q.startDate)
        || !IsAscii(q.startTime))
        ds->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");

    DcmItem* step = nullptr;
    ds->findOrCreateSequenceItem(DCM_ScheduledProcedureStepSequence, step, -2);
    if (step) {
        PutText(*step, DCM_ScheduledStationAETitle, stationAe);
        PutText(*step, DCM_ScheduledProcedureStepStartDate, q.startDate);
        PutText(*step, DCM_ScheduledProcedureStepStartTime, q.startTime);
        if (q.sendEmptyStationName || !stationName.isEmpty())
            PutText(*step, DCM_ScheduledStationName, stationName);
        PutText(*step, DCM_Modality, modality);
    }
    for (const DcmTagKey& key : {DCM_AccessionNumber, DCM_PatientID, DCM_PatientName, DCM_PatientSex,
                                 DCM_PatientAge, DCM_PatientBirthDate, DCM_StudyInstanceUID,
                                 DCM_ReferringPhysicianName, DCM_ReferringPhysicianIdentificationSequence,
                                 DCM_BodyPartExamined, DCM_CurrentPatientLocation,
                                 DCM_RequestedProcedureDescription})
        ds->insertEmptyElement(key);
    if (q.trailingModality)
        ds->insertEmptyElement(DCM_Modality);
    return ds;
}

// The texts of an element: its values joined by "\"; for a sequence, the non-empty texts of its items' elements.
QString ElementText(DcmElement& element, bool utf8);

QString ItemTexts(DcmItem& item, bool utf8)
{
    QStringList parts;
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* e = item.getElement(i);
        if (!e)
            continue;
        const QString t = ElementText(*e, utf8);
        if (!t.isEmpty())
            parts << t;
    }
    return parts.join(QLatin1Char('\\'));
}

QString ElementText(DcmElement& element, bool utf8)
{
    if (element.ident() == EVR_SQ) {
        auto& seq = static_cast<DcmSequenceOfItems&>(element);
        QStringList parts;
        for (unsigned long i = 0; i < seq.card(); ++i) {
            DcmItem* item = seq.getItem(i);
            const QString t = item ? ItemTexts(*item, utf8) : QString();
            if (!t.isEmpty())
                parts << t;
        }
        return parts.join(QLatin1Char('\\'));
    }
    OFString value;
    if (element.getOFStringArray(value).bad())
        return {};
    return utf8 ? QString::fromUtf8(value.c_str(), int(value.length()))
                : QString::fromLatin1(value.c_str(), int(value.length()));
}

void ReadItem(DcmItem& item, bool utf8, std::map<uint32_t, QString>* values)
{
    for (unsigned long i = 0; i < item.card(); ++i) {
        DcmElement* e = item.getElement(i);
        if (!e)
            continue;
        const DcmTag& tag = e->getTag();
        (*values)[DicomTag(tag.getGTag(), tag.getETag())] = ElementText(*e, utf8);
    }
}

void ReadIdentifier(const DcmDataset& identifier, FindResponse* out)
{
    // The conversion works on a copy: a conversion that failed half way must not mix with the texts read instead.
    auto source = std::make_unique<DcmDataset>(identifier);
    const bool utf8 = source->convertToUTF8().good();
    if (!utf8)
        source = std::make_unique<DcmDataset>(identifier);
    out->latin1Fallback = !utf8;
    ReadItem(*source, utf8, &out->values);
    DcmItem* step = nullptr;
    if (source->findAndGetSequenceItem(DCM_ScheduledProcedureStepSequence, step, 0).good() && step)
        ReadItem(*step, utf8, &out->stepValues);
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
    c.calledAeTitle = tz::CutToUtf8Bytes(calledAeTitle, 16);
    c.callingAeTitle = tz::CutToUtf8Bytes(callingAeTitle, 16);
    // The rest (application context, version name, PDU 16384, waits 45/30/15 s) are the association's defaults.
    c.implementationClassUid = QStringLiteral("1.2.840.1014.1.27.1.2");
    return c;
}

bool ProposeWorklistContexts(Association& association)
{
    return association.AddPresentationContext(QString::fromLatin1(UID_VerificationSOPClass), WorklistTransferSyntaxes())
               != 0
           && association.AddPresentationContext(WorklistFindModel(), WorklistTransferSyntaxes()) != 0;
}


QString FindResponse::Value(uint32_t tag) const
{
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
    return association.FindResponses(WorklistFindModel(), *identifier, [&onResponse](const FindReply& reply) {
        FindResponse r;
        r.status = reply.status;
        r.pending = reply.status == 0xFF00 || reply.status == 0xFF01;
        r.affectedSopClass = reply.affectedSopClass;
        r.hasIdentifier = reply.identifier != nullptr;
        if (reply.identifier)
            ReadIdentifier(*reply.identifier, &r);
        return onResponse ? onResponse(r) : true;
    });
}

} // namespace dicomkit
