// The in-memory message: segments of up to 64 fields, each field a list of repetitions, components and
// subcomponents; setting fields from their wire text, reading them back, the event code and the result texts.

#include "HL7Internal.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Builds a message as a tree and turns fields of that tree back into text. HL7InsertSeg and
// HL7FirstSeg choose the current segment, and the field setters and HL7GetField work on that one.
// HL7PutField splits a value by repetition, then component, then subcomponent, using the
// separators held in the message, so MSH-1 and MSH-2 must be set before fields that use other
// separators. HL7WriteField is the reverse walk, used both for reading a field back and by the
// encoder. Setting MSH-9 also derives the event code by which the encoder picks its rule. Failures
// leave a prefix and detail in the message and return a code that HL7ErrorText can word.
const char kDefaultSeparators[] = "|^~\\&";

// Indexes into the message's separators; the order must match kDefaultSeparators, which HL7Alloc
// copies there byte for byte.
enum Sep { FieldSep = 0, CompSep = 1, RepSep = 2, EscapeChar = 3, SubSep = 4 };

// The placeholders in text are filled by HL7ErrorText itself, not by printf, in a fixed order:
// event code, segment name, field index, component number, subcomponent number. A row can
// therefore name the segment only after the event.
struct ErrorRow {
    int code;
    char letter;
    const char* text;
};

// Sorted by code.
const ErrorRow kErrorRows[] = {
    {257, 'E', "type mismatch in message %s in segment %s"},
    {258, 'W', "End of message \"%s\""},
    {259, 'E', "Bad HL7 message handle, nil?"},
    {260, 'E', "In message %s segment %s is bad"},
    {519, 'E', "Mesage '%s' is incomplete."},
    {4097, 'E', "Out of memory"},
    {8193, 'E', "In message %s segment %s is bad"},
    {8194, 'E', "Unable to insert undefined segment"},
    {8450, 'E', "In message %s length of segment %s exceed"},
    {8452, 'E', "Current version of DE7ZuDe doesn't support this message"},
    {8454, 'E', "Bad field separator in message %s"},
    {8455, 'E', "Incorrectly matched {},[],<>, \\/ or()"},
    {8456, 'E', "Segments in wrong order"},
    {8457, 'E', "Segment missing"},
};

// Also the answer when a length does not fit an int, not just when an allocation fails.
int noMemory(HL7Msg* msg) {
    HL7SetError(msg, 'E', "Out of memory");
    return HL7_NO_MEMORY;
}

void freeComps(HL7Comp* c) {
    while (c) {
        HL7Comp* next = c->next;
        for (HL7Sub* s = c->first; s;) {
            HL7Sub* n = s->next;
            // The text comes from malloc and the nodes from new, so each needs its own way of
            // release.
            free(s->text);
            delete s;
            s = n;
        }
        delete c;
        c = next;
    }
}

// The definitions the segments point to belong to the rules handle and are left alone.
void freeSegs(HL7Seg* s) {
    while (s) {
        HL7Seg* next = s->next;
        for (HL7Rep* f : s->fields) HL7FreeReps(f);
        delete s;
        s = next;
    }
}

// Empties one field; the positions kept for the result texts may point into it.
void clearField(HL7Msg* msg, HL7Seg* seg, int index) {
    HL7FreeReps(seg->fields[index]);
    seg->fields[index] = nullptr;
    msg->curRep = nullptr;
    msg->curComp = nullptr;
    msg->curSub = nullptr;
}

// Accepts 1 up to the smaller of the definition's field count and 64, so n - 1 is a valid index
// into fields afterwards. A definition with 70 fields gives a maximum of 64; a segment without a
// definition gives 0 and refuses every number.
int checkFieldNumber(HL7Msg* msg, int n) {
    const HL7Seg* seg = msg->currentSeg;
    if (!seg) {
        HL7SetError(msg, 'E', "Internal error, no current seg.");
        return HL7_NO_CURRENT_SEG;
    }
    const int count = seg->def ? seg->def->fieldCount : 0;
    const int max = count < kHL7MaxFields ? count : kHL7MaxFields;
    if (n < 1 || n > max) {
        HL7SetError(msg, 'E', "Bad field number %d, max is %d", n, max);
        return HL7_BAD_FIELD;
    }
    return 0;
}

// The arguments of a field setter: a message, a value, and a field number of the current segment.
int checkSetterArgs(HL7Msg* msg, const char* value, int n) {
    // Tested before the value because the error detail is stored in the message itself.
    if (!msg) return HL7_MISSING_ARG;
    if (!value) {
        HL7SetError(msg, 'E', "Null Argument.");
        return HL7_MISSING_ARG;
    }
    return checkFieldNumber(msg, n);
}

// MSH-1 and MSH-2 set the separators instead of holding text of their own.
int setSeparators(HL7Msg* msg, HL7Seg* seg, const char* value, int n) {
    // Only the first character of the value counts for MSH-1, and nothing is put into the tree.
    if (n == 1) {
        if (!*value) {
            HL7SetError(msg, 'E', "Empty field separator.");
            return HL7_EMPTY_SEPARATOR;
        }
        msg->separators[FieldSep] = value[0];
        return 0;
    }
    // Fewer than four characters would leave a separator undefined. The four are kept whole: they hold the
    // subcomponent separator itself.
    if (strlen(value) < 4) {
        HL7SetError(msg, 'E', "Encoding characters \"%.4s\" are not four.", value);
        return HL7_EMPTY_SEPARATOR;
    }
    // Done after the length check, so a value that is too short leaves the old field and
    // separators as they were.
    clearField(msg, seg, 1);
    HL7Rep* rep = new (std::nothrow) HL7Rep();
    if (!rep) return noMemory(msg);
    rep->number = 1;
    // Each node is linked into the segment before the next allocation, so after a failure
    // HL7FreeMsg still reaches what was built.
    seg->fields[1] = rep;
    HL7Comp* comp = new (std::nothrow) HL7Comp();
    if (!comp) return noMemory(msg);
    comp->number = 1;
    rep->first = comp;
    rep->highestComp = 1;
    HL7Sub* sub = new (std::nothrow) HL7Sub();
    char* text = static_cast<char*>(malloc(5));
    if (!sub || !text) {
        delete sub;
        free(text);
        return noMemory(msg);
    }
    memcpy(text, value, 4);
    text[4] = 0;
    sub->number = 1;
    sub->length = 4;
    sub->text = text;
    comp->first = sub;
    comp->highestSub = 1;
    // Changed last, once the field is complete. The tree stores numbers instead of separators, so
    // fields that were split earlier are written with the new characters from now on.
    msg->separators[CompSep] = value[0];
    msg->separators[RepSep] = value[1];
    msg->separators[EscapeChar] = value[2];
    msg->separators[SubSep] = value[3];
    return 0;
}

// MSH-9 was set: keep its text as the message type and derive the event code from it.
int takeMessageType(HL7Msg* msg) {
    // Reads the whole field back instead of using the setter's value, since HL7AddComponent
    // supplies one component at a time: after "ADT" the text is "ADT", after "A01" it is
    // "ADT^A01". An empty field gives null and counts as length 0, which MsgType2Ecode refuses.
    const char* text = HL7GetField(msg, 9, 0);
    if (!text) text = "";
    const size_t len = strlen(text);
    snprintf(msg->msgType, sizeof msg->msgType, "%s", text);
    snprintf(msg->msgTypeHead, sizeof msg->msgTypeHead, "%s", text);
    // msgType keeps at most seven characters, so the full length has to be remembered separately.
    msg->msgTypeLength = len > INT_MAX ? INT_MAX : static_cast<int>(len);
    return MsgType2Ecode(msg);
}

// How much of the message's fieldText the current read has filled. It starts at 0 for each read,
// so the previous text is overwritten while the buffer is reused.
struct FieldText {
    int length = 0;
};

// The HL7PutBytes target for HL7GetField. The capacity starts at 64 and doubles until the bytes
// and a zero fit: a need of 65 gives 128.
int appendFieldText(HL7Msg* msg, void* context, const char* bytes, int n) {
    auto* ft = static_cast<FieldText*>(context);
    const long long need = static_cast<long long>(ft->length) + n + 1;
    if (need > INT_MAX) return noMemory(msg);
    if (need > msg->fieldTextCapacity) {
        long long cap = msg->fieldTextCapacity > 0 ? msg->fieldTextCapacity : 64;
        while (cap < need) cap *= 2;
        // Doubling can pass the int range although need itself fits; the cap still covers need
        // then.
        if (cap > INT_MAX) cap = INT_MAX;
        char* grown = static_cast<char*>(realloc(msg->fieldText, static_cast<size_t>(cap)));
        // The old buffer is still valid and owned by the message when realloc fails, so fieldText
        // must not be overwritten before this test.
        if (!grown) return noMemory(msg);
        msg->fieldText = grown;
        msg->fieldTextCapacity = static_cast<int>(cap);
    }
    memcpy(msg->fieldText + ft->length, bytes, static_cast<size_t>(n));
    ft->length += n;
    msg->fieldText[ft->length] = 0;
    return 0;
}

// count copies of the separator c.
int putSeparators(HL7Msg* msg, HL7PutBytes put, void* context, char c, int count) {
    // A count of zero writes nothing, which is the case for a first piece with number 1.
    for (int i = 0; i < count; ++i)
        if (const int rc = put(msg, context, &c, 1)) return rc;
    return 0;
}

}  // namespace

// The prefix is 14 characters with its letter and fills its 15 bytes exactly with the zero. The
// detail is cut at 81 characters.
void HL7SetError(HL7Msg* msg, char letter, const char* format, ...) {
    if (!msg) return;
    snprintf(msg->errorPrefix, sizeof msg->errorPrefix, "DE7ZuDea (%c): ", letter);
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg->errorDetail, sizeof msg->errorDetail, format, ap);
    va_end(ap);
}

void HL7FreeReps(HL7Rep* rep) {
    while (rep) {
        HL7Rep* next = rep->next;
        freeComps(rep->first);
        delete rep;
        rep = next;
    }
}

// Appends to the subcomponents already in comp and continues their numbering from highestSub.
// Empty pieces use up a number but get no node: "A&&B" gives A number 1 and B number 3, from which
// HL7WriteField restores both separators.
int UnmarshallSub(HL7Msg* msg, HL7Comp* comp, const char* text, int n) {
    if (!msg || !comp || !text) return 0;
    const char sep = msg->separators[SubSep];
    HL7Sub* last = nullptr;
    for (HL7Sub* s = comp->first; s; s = s->next) last = s;
    int number = comp->highestSub;
    int start = 0;
    // Runs one step past the text, so the end closes the last piece just as a separator would.
    for (int i = 0; i <= n; ++i) {
        if (i < n && text[i] != sep) continue;
        ++number;
        const int len = i - start;
        if (len > 0) {
            HL7Sub* sub = new (std::nothrow) HL7Sub();
            char* copy = static_cast<char*>(malloc(static_cast<size_t>(len) + 1));
            if (!sub || !copy) {
                delete sub;
                free(copy);
                return noMemory(msg);
            }
            memcpy(copy, text + start, static_cast<size_t>(len));
            copy[len] = 0;
            sub->number = number;
            sub->length = len;
            sub->text = copy;
            if (last)
                last->next = sub;
            else
                comp->first = sub;
            last = sub;
            // Set only for a piece with text, so trailing separators leave no trace.
            comp->highestSub = number;
            msg->curSub = sub;
        }
        start = i + 1;
    }
    return 0;
}

// Expects a repetition without components: numbering starts at 1 and the first piece replaces
// rep->first. Empty pieces are counted as in UnmarshallSub, so "A^^B" becomes components 1 and 3.
int UnmarshallComp(HL7Msg* msg, HL7Rep* rep, const char* text, int n) {
    if (!msg || !rep || !text) return 0;
    const char sep = msg->separators[CompSep];
    HL7Comp* last = nullptr;
    int number = 0;
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && text[i] != sep) continue;
        ++number;
        const int len = i - start;
        if (len > 0) {
            HL7Comp* comp = new (std::nothrow) HL7Comp();
            if (!comp) return noMemory(msg);
            comp->number = number;
            if (last)
                last->next = comp;
            else
                rep->first = comp;
            last = comp;
            rep->highestComp = number;
            msg->curComp = comp;
            if (const int rc = UnmarshallSub(msg, comp, text + start, len)) return rc;
        }
        start = i + 1;
    }
    return 0;
}

// The slot must be empty on entry, because the first repetition overwrites it; HL7PutField clears
// the field beforehand.
int UnmarshallRep(HL7Msg* msg, HL7Rep** slot, const char* text, int n) {
    if (!msg || !slot || !text) return 0;
    const char sep = msg->separators[RepSep];
    HL7Rep* last = nullptr;
    int number = 0;
    int start = 0;
    for (int i = 0; i <= n; ++i) {
        if (i < n && text[i] != sep) continue;
        const int len = i - start;
        if (len > 0) {
            HL7Rep* rep = new (std::nothrow) HL7Rep();
            if (!rep) return noMemory(msg);
            // Counted only for pieces with text, unlike components: "A~~B" gives repetitions 1 and
            // 2 and reads back as "A~B".
            rep->number = ++number;
            if (last)
                last->next = rep;
            else
                *slot = rep;
            last = rep;
            msg->curRep = rep;
            // Nodes are linked before they are filled, so a failure here leaves a partial field
            // that is freed with the message.
            if (const int rc = UnmarshallComp(msg, rep, text + start, len)) return rc;
        }
        start = i + 1;
    }
    return 0;
}

// Rebuilds the separators from the gaps between numbers. Each level starts from 1, so component 2
// standing first gets one separator in front, and component 3 after component 1 gets two. The
// first failure of put ends the walk, with the earlier pieces already handed over.
int HL7WriteField(HL7Msg* msg, const HL7Rep* first, HL7PutBytes put, void* context) {
    const char* seps = msg->separators;
    int prevRep = 1;
    for (const HL7Rep* rep = first; rep; rep = rep->next) {
        // A repetition made of separators alone has no components. prevRep stays unchanged, so the
        // next repetition writes the separator for both: "^~B" comes back as "~B".
        if (!rep->first) continue;
        if (const int rc = putSeparators(msg, put, context, seps[RepSep], rep->number - prevRep)) return rc;
        prevRep = rep->number;
        int prevComp = 1;
        for (const HL7Comp* comp = rep->first; comp; comp = comp->next) {
            if (const int rc = putSeparators(msg, put, context, seps[CompSep], comp->number - prevComp)) return rc;
            prevComp = comp->number;
            int prevSub = 1;
            for (const HL7Sub* sub = comp->first; sub; sub = sub->next) {
                if (const int rc = putSeparators(msg, put, context, seps[SubSep], sub->number - prevSub)) return rc;
                prevSub = sub->number;
                if (sub->length > 0)
                    if (const int rc = put(msg, context, sub->text, sub->length)) return rc;
            }
        }
    }
    return 0;
}

HL7Msg* HL7Alloc(HL7Flavor* flavor) {
    if (!flavor) {
        fprintf(stderr, "HL7Alloc:Bad HL7 flavor pointer\n");
        return nullptr;
    }
    auto* msg = new (std::nothrow) HL7Msg();
    if (!msg) {
        fprintf(stderr, "HL7Alloc:No Memory?\n");
        return nullptr;
    }
    msg->flavor = flavor;
    // Six bytes with the zero, which is the full size of separators.
    memcpy(msg->separators, kDefaultSeparators, sizeof kDefaultSeparators);
    return msg;
}

// The rules handle is not freed here; it can serve other messages.
void HL7FreeMsg(HL7Msg* msg) {
    if (!msg) return;
    freeSegs(msg->firstSeg);
    free(msg->fieldText);
    delete msg;
}

// Inserts after the current segment, not at the end, and makes the new one current. With MSH and
// PID present, calling HL7FirstSeg and then inserting EVN gives MSH, EVN, PID.
int HL7InsertSeg(HL7Msg* msg, const char* segName) {
    if (!msg) return HL7_MISSING_ARG;
    HL7SegDef* def = segName ? pSegRuleFind(msg, segName) : nullptr;
    if (!def) {
        // Covers both a null name and a name without a definition.
        HL7SetError(msg, 'E', "Null Argument.");
        return HL7_MISSING_ARG;
    }
    // Without this test the branch for an empty message would overwrite firstSeg and lose the
    // existing list.
    if (msg->firstSeg && !msg->currentSeg) {
        HL7SetError(msg, 'E', "Internal error, no current seg.");
        return HL7_NO_CURRENT_SEG;
    }
    auto* seg = new (std::nothrow) HL7Seg();
    if (!seg) return noMemory(msg);
    seg->def = def;
    if (msg->currentSeg) {
        seg->next = msg->currentSeg->next;
        msg->currentSeg->next = seg;
    } else {
        msg->firstSeg = seg;
    }
    msg->currentSeg = seg;
    msg->fieldIndex = 0;
    // These positions belong to the previous segment; result texts should not mix them with the
    // new one.
    msg->curRep = nullptr;
    msg->curComp = nullptr;
    msg->curSub = nullptr;
    return 0;
}

// Replaces the whole field. An empty value leaves the field without repetitions, so HL7GetField
// then gives null for it.
int HL7PutField(HL7Msg* msg, const char* value, int field, int mode) {
    (void)mode;
    if (const int rc = checkSetterArgs(msg, value, field)) return rc;
    HL7Seg* seg = msg->currentSeg;
    // Counted from 0, and set before the value is split so that it names the field at which a
    // failure happened.
    msg->fieldIndex = field - 1;
    const bool msh = HL7IsMsh(seg->def);
    if (msh && field == 1) return setSeparators(msg, seg, value, 1);
    if (msh && field == 2) {
        if (const int rc = setSeparators(msg, seg, value, 2)) return rc;
    } else {
        clearField(msg, seg, field - 1);
        const size_t len = strlen(value);
        if (len > INT_MAX) return noMemory(msg);
        if (const int rc = UnmarshallRep(msg, &seg->fields[field - 1], value, static_cast<int>(len))) return rc;
    }
    if (msh && field == 9)
        if (const int rc = takeMessageType(msg)) return rc;
    if (seg->highestField < field) seg->highestField = field;
    return 0;
}

// Adds one component to the last repetition, creating the first repetition when the field is
// empty. Only the subcomponent separator splits the value; other separators in it stay part of the
// text.
int HL7AddComponent(HL7Msg* msg, const char* value, int field, int mode) {
    (void)mode;
    if (const int rc = checkSetterArgs(msg, value, field)) return rc;
    // An empty value does not use up a component number, so it cannot serve to skip a position.
    if (!*value) return 0;
    HL7Seg* seg = msg->currentSeg;
    msg->fieldIndex = field - 1;
    const bool msh = HL7IsMsh(seg->def);
    // For MSH-1 and MSH-2 the separators are replaced, not extended.
    if (msh && (field == 1 || field == 2)) return setSeparators(msg, seg, value, field);
    HL7Rep* rep = seg->fields[field - 1];
    while (rep && rep->next) rep = rep->next;
    if (!rep) {
        rep = new (std::nothrow) HL7Rep();
        if (!rep) return noMemory(msg);
        rep->number = 1;
        seg->fields[field - 1] = rep;
    }
    auto* comp = new (std::nothrow) HL7Comp();
    if (!comp) return noMemory(msg);
    // Follows the highest number, not the count of nodes: after "A^^B" there are two nodes and the
    // new component gets 4.
    comp->number = rep->highestComp + 1;
    HL7Comp* last = rep->first;
    while (last && last->next) last = last->next;
    if (last)
        last->next = comp;
    else
        rep->first = comp;
    rep->highestComp = comp->number;
    msg->curRep = rep;
    msg->curComp = comp;
    const size_t len = strlen(value);
    if (len > INT_MAX) return noMemory(msg);
    if (const int rc = UnmarshallSub(msg, comp, value, static_cast<int>(len))) return rc;
    if (msh && field == 9) return takeMessageType(msg);
    return 0;
}

// Null stands for no message, no current segment, a bad number, an unset field or a lack of
// memory. The result lies in the message's reused buffer, so copy it before reading another field.
const char* HL7GetField(HL7Msg* msg, int field, int mode) {
    (void)mode;
    if (!msg || !msg->currentSeg || field < 1) return nullptr;
    if (checkFieldNumber(msg, field)) return nullptr;
    const HL7Seg* seg = msg->currentSeg;
    FieldText ft;
    // MSH-1 has no node in the tree; its value is the separator itself.
    if (HL7IsMsh(seg->def) && field == 1) {
        if (appendFieldText(msg, &ft, &msg->separators[FieldSep], 1)) return nullptr;
        return msg->fieldText;
    }
    const HL7Rep* first = seg->fields[field - 1];
    if (!first) return nullptr;
    // Makes sure the buffer exists and starts out empty, because a field whose pieces hold no text
    // would otherwise never touch it and show the previous read.
    if (appendFieldText(msg, &ft, "", 0)) return nullptr;
    if (HL7WriteField(msg, first, appendFieldText, &ft)) return nullptr;
    return msg->fieldText;
}

// Besides reporting the definition, this moves the current segment, so later field calls and
// insertions work from the first segment. The definition belongs to the rules handle.
int HL7FirstSeg(HL7Msg* msg, HL7SegDef** def) {
    if (!msg) return HL7_MISSING_ARG;
    if (!msg->firstSeg) return HL7_BAD_HANDLE;
    msg->currentSeg = msg->firstSeg;
    if (def) *def = msg->firstSeg->def;
    return 0;
}

// Decides by the length of the message type alone: "ACK" gives "ACK", and "ADT^A01" gives
// "ADTA01". Any other length clears the code and fails.
int MsgType2Ecode(HL7Msg* msg) {
    if (!msg) return HL7_MISSING_ARG;
    const int len = msg->msgTypeLength;
    if (len == 3 || len == 4) {
        snprintf(msg->eventCode, sizeof msg->eventCode, "%.3s", msg->msgType);
        return 0;
    }
    // Length 15 fits forms such as "ADT^A01^ADT_A01"; the needed parts lie within the seven
    // characters kept in msgType. The + 4 steps over the separator without checking it.
    if (len == 7 || len == 15) {
        snprintf(msg->eventCode, sizeof msg->eventCode, "%.3s%.3s", msg->msgType, msg->msgType + 4);
        return 0;
    }
    // An event code of an earlier type would pick that type's rule for this message.
    msg->eventCode[0] = 0;
    HL7SetError(msg, 'E', "MsgType2Ecode: Bad MsgType %.9s with length %d", msg->msgTypeHead, len);
    fprintf(stderr, "%s\n", msg->errorDetail);
    return HL7_UNSUPPORTED;
}

const char* HL7ErrorText(HL7Msg* msg, int code) {
    static thread_local char detached[95];
    char* out = msg ? msg->resultText : detached;
    // out is a pointer, so its own size would be wrong here; resultText has the same 95 bytes as
    // detached, and the two must stay equal.
    const size_t cap = sizeof detached;
    const ErrorRow* row = nullptr;
    size_t lo = 0;
    size_t hi = sizeof kErrorRows / sizeof kErrorRows[0];
    // Binary search over the half-open range lo to hi, which relies on the order of kErrorRows.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (kErrorRows[mid].code == code) {
            row = &kErrorRows[mid];
            break;
        }
        if (kErrorRows[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    // Codes without a row end here, among them 0 and 517.
    if (!row) {
        snprintf(out, cap, "DE7ZuDe (E): Fatal error");
        return out;
    }
    char numbers[3][16];
    snprintf(numbers[0], sizeof numbers[0], "%d", msg ? msg->fieldIndex : 0);
    snprintf(numbers[1], sizeof numbers[1], "%d", msg && msg->curComp ? msg->curComp->number : 0);
    snprintf(numbers[2], sizeof numbers[2], "%d", msg && msg->curSub ? msg->curSub->number : 0);
    const char* segName = msg && msg->currentSeg && msg->currentSeg->def ? msg->currentSeg->def->name : "???";
    // Consumed from left to right by the placeholders. Code 257 with event "ADTA01" in segment PID
    // gives "type mismatch in message ADTA01 in segment PID".
    const char* args[] = {msg ? msg->eventCode : "", segName, numbers[0], numbers[1], numbers[2]};
    size_t used = static_cast<size_t>(snprintf(out, cap, "DE7ZuDea (%c): ", row->letter));
    size_t next = 0;
    // One byte stays reserved for the zero throughout.
    for (const char* p = row->text; *p && used + 1 < cap; ++p) {
        const char* piece = nullptr;
        size_t n = 1;
        if (p[0] == '%' && (p[1] == 's' || p[1] == 'd') && next < sizeof args / sizeof args[0]) {
            piece = args[next++];
            n = strlen(piece);
            ++p;
        } else {
            // Ordinary characters are copied one at a time, and so is a percent sign once the
            // arguments are used up.
            piece = p;
        }
        // A piece that is too long is cut to the room left, which also ends the loop.
        if (n > cap - 1 - used) n = cap - 1 - used;
        memcpy(out + used, piece, n);
        used += n;
    }
    out[used] = 0;
    return out;
}

// The accessors give pointers into the message, not copies, so the text changes with later calls
// and ends with the message.
const char* HL7EventCode(const HL7Msg* msg) { return msg ? msg->eventCode : ""; }
const char* HL7Separators(const HL7Msg* msg) { return msg ? msg->separators : ""; }
const char* HL7ErrorPrefix(const HL7Msg* msg) { return msg ? msg->errorPrefix : ""; }
const char* HL7ErrorDetail(const HL7Msg* msg) { return msg ? msg->errorDetail : ""; }
// The name lies in the segment definition, so it lives as long as the rules handle.
const char* HL7CurrentSegName(const HL7Msg* msg) {
    return msg && msg->currentSeg && msg->currentSeg->def ? msg->currentSeg->def->name : "";
}
