// A DICOM storage peer that answers every C-STORE with the status it is told to, for tests and for trying a
// storage client by hand. It accepts verification and the thirteen image storage classes a storage client of
// ours proposes, each with any transfer syntax (or only the ones given), answers C-ECHO, and serves one
// association after the other until it is stopped.
//
//   store_status_scp [--status HEX] [--comment TEXT] [--accept-only TS-UID...] [--reply-id-offset N]
//                    [--no-reply] PORT
//
//   --status HEX          the status of every C-STORE response, four hex digits (default 0000)
//   --comment TEXT        an Error Comment (0000,0902) sent with every C-STORE response
//   --accept-only UID...  accept only these transfer syntaxes (the option may also be repeated)
//   --reply-id-offset N   answer with Message ID Being Responded To = the request's Message ID + N
//   --no-reply            take each C-STORE request in and never answer it
//
// One line per event on standard output, flushed at once:
//   association <calling AE title> <accepted contexts>/<proposed contexts>
//   store <message id> <SOP class UID> <SOP instance UID> <transfer syntax UID of the context> <priority>
//   echo <message id>
//   released | aborted | ended <reason>
// Exit: 64 bad arguments, 1 the port could not be opened.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>
#include <dcmtk/ofstd/ofstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kClasses[] = {
    UID_VerificationSOPClass,
    UID_ComputedRadiographyImageStorage,
    UID_CTImageStorage,
    UID_MRImageStorage,
    UID_SecondaryCaptureImageStorage,
    UID_UltrasoundMultiframeImageStorage,
    UID_UltrasoundImageStorage,
    UID_RETIRED_UltrasoundMultiframeImageStorage,
    UID_RETIRED_UltrasoundImageStorage,
    UID_RETIRED_XRayAngiographicBiPlaneImageStorage,
    UID_XRayAngiographicImageStorage,
    UID_XRayRadiofluoroscopicImageStorage,
    UID_NuclearMedicineImageStorage,
    UID_RETIRED_NuclearMedicineImageStorage,
};

struct Options
{
    unsigned status = 0;
    std::string comment;
    bool haveComment = false;
    std::vector<std::string> acceptOnly;
    int replyIdOffset = 0;
    bool noReply = false;
    int port = 0;
};

void Line(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Usage(const char* why)
{
    std::fprintf(stderr,
                 "store_status_scp: %s\n"
                 "usage: store_status_scp [--status HEX] [--comment TEXT] [--accept-only TS-UID...]\n"
                 "                        [--reply-id-offset N] [--no-reply] PORT\n",
                 why);
    return 64;
}

bool ParseInt(const char* text, long min, long max, int base, long* out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, base);
    if (!*text || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

bool KnownClass(const char* uid)
{
    for (const char* c : kClasses)
        if (std::strcmp(c, uid) == 0)
            return true;
    return false;
}

// Accepts each context of a known class with its first proposed syntax that the options allow.
int AcceptContexts(T_ASC_Association* assoc, const Options& opt)
{
    int accepted = 0;
    const int n = ASC_countPresentationContexts(assoc->params);
    for (int i = 0; i < n; ++i) {
        T_ASC_PresentationContext pc;
        if (ASC_getPresentationContext(assoc->params, i, &pc).bad())
            continue;
        if (!KnownClass(pc.abstractSyntax)) {
            ASC_refusePresentationContext(assoc->params, pc.presentationContextID,
                                          ASC_P_ABSTRACTSYNTAXNOTSUPPORTED);
            continue;
        }
        const char* chosen = nullptr;
        for (int t = 0; t < pc.transferSyntaxCount && !chosen; ++t) {
            if (opt.acceptOnly.empty()) {
                chosen = pc.proposedTransferSyntaxes[t];
                break;
            }
            for (const std::string& allowed : opt.acceptOnly)
                if (allowed == pc.proposedTransferSyntaxes[t])
                    chosen = pc.proposedTransferSyntaxes[t];
        }
        if (chosen && ASC_acceptPresentationContext(assoc->params, pc.presentationContextID, chosen).good())
            ++accepted;
        else
            ASC_refusePresentationContext(assoc->params, pc.presentationContextID,
                                          ASC_P_TRANSFERSYNTAXESNOTSUPPORTED);
    }
    return accepted;
}

std::string ContextSyntax(T_ASC_Association* assoc, T_ASC_PresentationContextID id)
{
    T_ASC_PresentationContext pc;
    if (ASC_findAcceptedPresentationContext(assoc->params, id, &pc).bad())
        return "?";
    return pc.acceptedTransferSyntax;
}

// Takes the data set in and answers as the options say. False when the association is gone.
bool HandleStore(T_ASC_Association* assoc, T_ASC_PresentationContextID pcId, const T_DIMSE_C_StoreRQ& req,
                 const Options& opt)
{
    DcmDataset* received = nullptr;
    T_ASC_PresentationContextID dataPcId = pcId;
    const OFCondition cond = DIMSE_receiveDataSetInMemory(assoc, DIMSE_BLOCKING, 0, &dataPcId, &received,
                                                          nullptr, nullptr);
    std::unique_ptr<DcmDataset> owner(received);
    if (cond.bad()) {
        Line(std::string("ended data set not received: ") + cond.text());
        return false;
    }
    Line("store " + std::to_string(req.MessageID) + " " + req.AffectedSOPClassUID + " "
         + req.AffectedSOPInstanceUID + " " + ContextSyntax(assoc, pcId) + " " + std::to_string(req.Priority));
    if (opt.noReply)
        return true;

    T_DIMSE_Message rsp;
    std::memset(&rsp, 0, sizeof(rsp));
    rsp.CommandField = DIMSE_C_STORE_RSP;
    T_DIMSE_C_StoreRSP& r = rsp.msg.CStoreRSP;
    r.MessageIDBeingRespondedTo = DIC_US(req.MessageID + opt.replyIdOffset);
    r.DimseStatus = DIC_US(opt.status);
    r.DataSetType = DIMSE_DATASET_NULL;
    OFStandard::strlcpy(r.AffectedSOPClassUID, req.AffectedSOPClassUID, sizeof(r.AffectedSOPClassUID));
    OFStandard::strlcpy(r.AffectedSOPInstanceUID, req.AffectedSOPInstanceUID, sizeof(r.AffectedSOPInstanceUID));
    r.opts = O_STORE_AFFECTEDSOPCLASSUID | O_STORE_AFFECTEDSOPINSTANCEUID;
    DcmDataset detail;
    if (opt.haveComment)
        detail.putAndInsertString(DCM_ErrorComment, opt.comment.c_str());
    const OFCondition sent = DIMSE_sendMessageUsingMemoryData(assoc, pcId, &rsp, opt.haveComment ? &detail : nullptr,
                                                              nullptr, nullptr, nullptr);
    if (sent.bad()) {
        Line(std::string("ended response not sent: ") + sent.text());
        return false;
    }
    return true;
}

void Serve(T_ASC_Association* assoc, const Options& opt)
{
    for (;;) {
        T_DIMSE_Message msg;
        T_ASC_PresentationContextID pcId = 0;
        DcmDataset* statusDetail = nullptr;
        const OFCondition cond = DIMSE_receiveCommand(assoc, DIMSE_BLOCKING, 0, &pcId, &msg, &statusDetail);
        delete statusDetail;
        if (cond == DUL_PEERREQUESTEDRELEASE) {
            ASC_acknowledgeRelease(assoc);
            Line("released");
            return;
        }
        if (cond == DUL_PEERABORTEDASSOCIATION) {
            Line("aborted");
            return;
        }
        if (cond.bad()) {
            Line(std::string("ended ") + cond.text());
            ASC_abortAssociation(assoc);
            return;
        }
        switch (msg.CommandField) {
        case DIMSE_C_ECHO_RQ:
            Line("echo " + std::to_string(msg.msg.CEchoRQ.MessageID));
            if (DIMSE_sendEchoResponse(assoc, pcId, &msg.msg.CEchoRQ, STATUS_Success, nullptr).bad()) {
                Line("ended echo response not sent");
                ASC_abortAssociation(assoc);
                return;
            }
            break;
        case DIMSE_C_STORE_RQ:
            if (!HandleStore(assoc, pcId, msg.msg.CStoreRQ, opt)) {
                ASC_abortAssociation(assoc);
                return;
            }
            break;
        default:
            Line("ended unexpected command " + std::to_string(unsigned(msg.CommandField)));
            ASC_abortAssociation(assoc);
            return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    std::vector<const char*> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long v = 0;
        if (a == "--status") {
            if (++i >= argc || std::strlen(argv[i]) != 4 || !ParseInt(argv[i], 0, 0xFFFF, 16, &v))
                return Usage("--status takes four hex digits");
            opt.status = unsigned(v);
        } else if (a == "--comment") {
            if (++i >= argc)
                return Usage("--comment takes a text");
            opt.comment = argv[i];
            opt.haveComment = true;
        } else if (a == "--accept-only") {
            // UIDs up to the next option; the last argument is always the port.
            int taken = 0;
            while (i + 1 < argc - 1 && argv[i + 1][0] != '-') {
                opt.acceptOnly.push_back(argv[++i]);
                ++taken;
            }
            if (taken == 0)
                return Usage("--accept-only takes transfer syntax UIDs");
        } else if (a == "--reply-id-offset") {
            if (++i >= argc || !ParseInt(argv[i], -65535, 65535, 10, &v))
                return Usage("--reply-id-offset takes a number");
            opt.replyIdOffset = int(v);
        } else if (a == "--no-reply") {
            opt.noReply = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else {
            positional.push_back(argv[i]);
        }
    }
    long port = 0;
    if (positional.size() != 1 || !ParseInt(positional[0], 1, 65535, 10, &port))
        return Usage("one port (1..65535) expected");
    opt.port = int(port);

    T_ASC_Network* net = nullptr;
    OFCondition cond = ASC_initializeNetwork(NET_ACCEPTOR, opt.port, 30, &net);
    if (cond.bad()) {
        std::fprintf(stderr, "store_status_scp: port %d: %s\n", opt.port, cond.text());
        return 1;
    }
    for (;;) {
        T_ASC_Association* assoc = nullptr;
        cond = ASC_receiveAssociation(net, &assoc, ASC_DEFAULTMAXPDU);
        if (cond.bad()) {
            if (assoc)
                ASC_dropAssociation(assoc), ASC_destroyAssociation(&assoc);
            continue;
        }
        const int accepted = AcceptContexts(assoc, opt);
        char calling[64] = {0};
        ASC_getAPTitles(assoc->params, calling, sizeof(calling), nullptr, 0, nullptr, 0);
        Line("association " + std::string(calling) + " " + std::to_string(accepted) + "/"
             + std::to_string(ASC_countPresentationContexts(assoc->params)));
        if (ASC_acknowledgeAssociation(assoc).good())
            Serve(assoc, opt);
        ASC_dropAssociation(assoc);
        ASC_destroyAssociation(&assoc);
    }
}
