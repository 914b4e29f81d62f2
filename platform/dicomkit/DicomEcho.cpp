/*
 * Checks that a DICOM peer answers a C-ECHO: proposes the Verification class, opens an
 * association, sends one echo and releases. The context has to be added before Open, because
 * contexts are proposed during negotiation. Whichever step ends the run, its outcome goes through
 * one translation into the smaller set of echo outcomes, and the full outcome travels along inside
 * the result.
 */
#include "DicomEcho.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace dicomkit {
namespace {

EchoResult ToEchoResult(const Outcome& o)
{
    EchoResult r;
    r.association = o;
    r.detail = o.kind == OutcomeKind::AssociationRejected ? o.rejectText : o.conditionText;
    // Without a received status the result keeps its default 0xFFFF, so a missing answer cannot
    // read as status 0.
    if (o.hasStatus)
        r.status = o.status;
    switch (o.kind) {
    case OutcomeKind::Success: r.outcome = EchoOutcome::Success; break;
    case OutcomeKind::IncompleteInput: r.outcome = EchoOutcome::IncompleteInput; break;
    case OutcomeKind::CreateFailed:
    case OutcomeKind::NotOpen: r.outcome = EchoOutcome::CreateFailed; break;
    case OutcomeKind::AssociationFailed:
    case OutcomeKind::AssociationRejected:
    case OutcomeKind::NoPresentationContext:
        r.outcome = EchoOutcome::AssociationFailed;
        r.errorCode = o.conditionCode;
        break;
    case OutcomeKind::NoResponse: r.outcome = EchoOutcome::NoResponse; break;
    case OutcomeKind::StatusNotSuccess: r.outcome = EchoOutcome::StatusNotSuccess; break;
    }
    return r;
}

} // namespace

EchoResult VerifyEcho(const EchoRequest& request)
{
    Association association(request);
    association.AddPresentationContext(QString::fromLatin1(UID_VerificationSOPClass));
    Outcome o = association.Open();
    if (!o.Ok())
        return ToEchoResult(o);
    o = association.Echo();
    if (o.kind == OutcomeKind::Success || o.kind == OutcomeKind::StatusNotSuccess) {
        // The answer counts; a failed release after it does not change it.
        association.Release();
    }
    return ToEchoResult(o);
}

} // namespace dicomkit
