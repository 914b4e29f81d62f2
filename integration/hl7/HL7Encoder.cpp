// Writing a message as wire text: the message rule of its event is walked token by token, each segment of the
// message taken in order and checked against it, and written with every field up to its definition's count.

#include "HL7Internal.h"

#include <cstdio>
#include <cstring>

namespace {

// Failures that mean "the segment is not there", as opposed to a full buffer or no memory.
bool isAbsence(int rc) {
    return rc == HL7_TYPE_MISMATCH || rc == HL7_END_OF_MESSAGE || rc == HL7_INCOMPLETE || rc == HL7_WRONG_ORDER;
}

bool isOpening(int c) { return c == '[' || c == '{' || c == '<' || c == '(' || c == '\\'; }
bool isClosing(int c) { return c == ']' || c == '}' || c == '>' || c == ')' || c == '/'; }

// The closing bracket of the group that open opens, or null.
HL7Token* closeOf(HL7Token* open) {
    int depth = 0;
    for (HL7Token* t = open ? open->next : nullptr; t; t = t->next) {
        if (isOpening(t->kind)) {
            ++depth;
        } else if (isClosing(t->kind)) {
            if (depth == 0) return t;
            --depth;
        }
    }
    return nullptr;
}

HL7Token* after(HL7Token* open) {
    HL7Token* close = closeOf(open);
    return close ? close->next : nullptr;
}

// 0 when the segment after the current one has the definition; 258 when there is none, 257 when it differs.
int present(const HL7Msg* msg, const HL7SegDef* def) {
    const HL7Seg* next = msg->currentSeg ? msg->currentSeg->next : msg->firstSeg;
    if (!next) return HL7_END_OF_MESSAGE;
    return next->def == def ? 0 : HL7_TYPE_MISMATCH;
}

int putWire(HL7Msg* msg, void*, const char* bytes, int n) { return PoolToWire(msg, bytes, n); }

int writeSegment(HL7Msg* msg, const HL7Seg* seg) {
    if (!seg || !seg->def) {
        HL7SetError(msg, 'E', "Internal error, no current seg.");
        return HL7_NO_CURRENT_SEG;
    }
    const HL7SegDef* def = seg->def;
    const char fieldSep = msg->separators[0];
    if (const int rc = PoolToWire(msg, def->name, static_cast<int>(strnlen(def->name, 3)))) return rc;
    if (const int rc = PoolToWire(msg, &fieldSep, 1)) return rc;
    // MSH-1 is the separator just written.
    const int start = HL7IsMsh(def) ? 2 : 1;
    for (int i = start; i <= def->fieldCount; ++i) {
        if (i > start)
            if (const int rc = PoolToWire(msg, &fieldSep, 1)) return rc;
        if (i <= kHL7MaxFields && seg->fields[i - 1])
            if (const int rc = HL7WriteField(msg, seg->fields[i - 1], putWire, nullptr)) return rc;
    }
    return PoolToWire(msg, "\r", 1);
}

int walkNested(HL7Msg* msg, HL7Token* open) {
    switch (open->kind) {
    case '(': return doParen(msg, open, 1);
    case '[': return doSquareB(msg, open, 1);
    case '{': return doCurlyB(msg, open, 1);
    case '<': return doAngleB(msg, open, 1);
    case '\\': return doBackslash(msg, open, 1);
    default:
        HL7SetError(msg, 'E', "HL7Parse: Hmm Parse error, expecting [{< or (.");
        fprintf(stderr, "\n %s\n", msg->errorDetail);
        return HL7_BAD_BRACKETS;
    }
}

// One pass of a repeating group: 0 nothing written, 1 written, 256 and above a failure.
int repeatingPass(HL7Msg* msg, HL7Token* open, int level) {
    HL7Token* close = closeOf(open);
    int written = 0;
    for (HL7Token* t = open->next; t && t != close;) {
        if (t->kind == 0) {
            // The first segment of a further repetition may be absent: the repetitions end there.
            if (!written && level >= 2 && present(msg, t->segment) != 0) return 0;
            if (const int rc = HL7Eat(msg, t->segment)) return rc;
            written = 1;
            t = t->next;
            continue;
        }
        const int r = walkNested(msg, t);
        if (r >= 256) {
            if (!(level >= 2 && !written && isAbsence(r))) return r;
        } else if (r > 0) {
            written = 1;
        }
        t = after(t);
    }
    return written;
}

// Repeats pass while each one writes something; the first at level.
int repeat(HL7Msg* msg, HL7Token* open, int level, int (*pass)(HL7Msg*, HL7Token*, int)) {
    if (!msg || !open) return HL7_MISSING_ARG;
    int r = pass(msg, open, level);
    if (r != 1) return r;
    // Every pass that gives 1 took a segment, so the repetitions end with the message.
    for (int next = level + 1;; ++next) {
        r = pass(msg, open, next);
        if (r >= 256) return r;
        if (r == 0) break;
    }
    return 1;
}

// An optional group: absent when its first segment is not next; once something was written every later segment is
// required. A nested group that fails before anything was written makes the group absent when absentNested says so.
int optionalPass(HL7Msg* msg, HL7Token* open, bool (*absentNested)(const HL7Token*)) {
    HL7Token* close = closeOf(open);
    int written = 0;
    for (HL7Token* t = open->next; t && t != close;) {
        if (t->kind == 0) {
            if (!written && present(msg, t->segment) != 0) return 0;
            if (const int rc = HL7Eat(msg, t->segment)) return rc;
            written = 1;
            t = t->next;
            continue;
        }
        const int r = walkNested(msg, t);
        if (r >= 256) {
            if (!written && absentNested(t) && isAbsence(r)) return 0;
            return r;
        }
        if (r > 0) written = 1;
        t = after(t);
    }
    return written;
}

// Square brackets: only a repeating group inside stands for the whole group's absence.
bool repeatingNested(const HL7Token* t) { return t->kind == '{' || t->kind == '\\'; }
// Angle brackets: any group inside does.
bool anyNested(const HL7Token*) { return true; }

int anglePass(HL7Msg* msg, HL7Token* open, int level) {
    (void)level;
    return optionalPass(msg, open, anyNested);
}

}  // namespace

int PoolToWire(HL7Msg* msg, const char* bytes, int n) {
    if (!msg) return HL7_MISSING_ARG;
    if (n < 0 || (n > 0 && !bytes)) {
        HL7SetError(msg, 'E', "Null Argument.");
        return HL7_MISSING_ARG;
    }
    if (!msg->wireStart || msg->wireFull ||
        static_cast<long long>(msg->wireLength) + n + 1 > static_cast<long long>(msg->wireCapacity)) {
        // Later, smaller pieces must not land after a piece that was left out.
        msg->wireFull = true;
        HL7SetError(msg, 'E', "PoolToWire: Wire over flow!");
        return HL7_WIRE_FULL;
    }
    if (n > 0) memcpy(msg->wireCursor, bytes, static_cast<size_t>(n));
    msg->wireCursor += n;
    msg->wireLength += n;
    *msg->wireCursor = 0;
    return 0;
}

int HL7Eat(HL7Msg* msg, HL7SegDef* def) {
    if (!msg || !msg->flavor) return HL7_MISSING_ARG;
    // The walk starts by writing the first segment in place; a later MSH token takes the next segment like any.
    if (def == msg->flavor->mshDef && msg->wireLength == 0) return writeSegment(msg, msg->currentSeg);
    if (!msg->currentSeg) {
        HL7SetError(msg, 'E', "Internal error, no current seg.");
        return HL7_NO_CURRENT_SEG;
    }
    HL7Seg* next = msg->currentSeg->next;
    if (!next) {
        HL7SetError(msg, 'E', "Unexpected End Of Segment List, after %.20s.",
                    msg->currentSeg->def ? msg->currentSeg->def->name : "");
        return HL7_INCOMPLETE;
    }
    if (next->def != def) {
        HL7SetError(msg, 'E', "HL7Eat Seg out of order, found %.5s, expecting %.5s", next->def ? next->def->name : "",
                    def ? def->name : "");
        fprintf(stderr, "\n %s\n", msg->errorDetail);
        return HL7_WRONG_ORDER;
    }
    msg->currentSeg = next;
    return writeSegment(msg, next);
}

int doParen(HL7Msg* msg, HL7Token* open, int level) {
    (void)level;
    if (!msg || !open) return HL7_MISSING_ARG;
    HL7Token* close = closeOf(open);
    int taken = 0;
    for (HL7Token* t = open->next; t && t != close;) {
        if (t->kind == 0) {
            if (!taken && present(msg, t->segment) == 0) {
                if (const int rc = HL7Eat(msg, t->segment)) return rc;
                taken = 1;
            }
            t = t->next;
            continue;
        }
        const int r = walkNested(msg, t);
        if (r >= 256) return r;
        if (r > 0) taken = 1;
        t = after(t);
    }
    return taken;
}

int doSquareB(HL7Msg* msg, HL7Token* open, int level) {
    (void)level;
    if (!msg || !open) return HL7_MISSING_ARG;
    return optionalPass(msg, open, repeatingNested);
}

int doCurlyB(HL7Msg* msg, HL7Token* open, int level) { return repeat(msg, open, level, repeatingPass); }

int doBackslash(HL7Msg* msg, HL7Token* open, int level) { return repeat(msg, open, level, repeatingPass); }

int doAngleB(HL7Msg* msg, HL7Token* open, int level) { return repeat(msg, open, level, anglePass); }

int HL7Parse(HL7Msg* msg) {
    if (!msg || !msg->flavor) return HL7_MISSING_ARG;
    if (const int rc = HL7Eat(msg, msg->flavor->mshDef)) return rc;

    const char* code = msg->eventCode;
    HL7MsgRule* rule = msg->flavor->rules;
    for (; rule; rule = rule->next) {
        if (strcmp(rule->event, code) == 0) break;
        if (strlen(code) >= 3 && strncmp(rule->event, code, 3) == 0 && strcmp(rule->event + 3, "XXX") == 0) break;
    }
    if (!rule) {
        HL7SetError(msg, 'E', "HL7Parse: Rule not found for %.7s", code);
        fprintf(stderr, "%s\n", msg->errorDetail);
        return HL7_UNSUPPORTED;
    }
    msg->curRule = rule;

    // The rule's first token stands for MSH, already written.
    for (HL7Token* t = rule->first ? rule->first->next : nullptr; t;) {
        if (t->kind == 0) {
            if (const int rc = HL7Eat(msg, t->segment)) return rc;
            t = t->next;
            continue;
        }
        int r = 0;
        switch (t->kind) {
        case '(':
            r = doParen(msg, t, 1);
            if (r < 256 && r != 1) r = HL7_SEG_MISSING;
            break;
        case '[': r = doSquareB(msg, t, 1); break;
        case '<': r = doAngleB(msg, t, 1); break;
        case '{':
        case '\\':
            r = t->kind == '{' ? doCurlyB(msg, t, 1) : doBackslash(msg, t, 1);
            if (r == 0) r = HL7_SEG_MISSING;
            break;
        default:
            HL7SetError(msg, 'E', "HL7Parse: Hmm Parse error, expecting [{< or (.");
            fprintf(stderr, "\n %s\n", msg->errorDetail);
            return HL7_BAD_BRACKETS;
        }
        if (r == HL7_SEG_MISSING) HL7SetError(msg, 'E', "Segment missing after %.20s.", HL7CurrentSegName(msg));
        if (r >= 256) return r;
        t = after(t);
    }

    if (msg->currentSeg && msg->currentSeg->next) {
        HL7SetError(msg, 'E', "Segment %.5s after the end of the rule for %.7s", msg->currentSeg->next->def->name,
                    code);
        return HL7_TYPE_MISMATCH;
    }
    const long moved = msg->wireCursor - msg->wireStart;
    if (moved != msg->wireLength) {
        HL7SetError(msg, 'E', "Parse cursor did not end up at end of wire, differnce is %d",
                    static_cast<int>(moved - msg->wireLength));
        return HL7_TYPE_MISMATCH;
    }
    return 0;
}

int HL7ToWire(HL7Msg* msg, char* buffer, int capacity, int* length) {
    if (!msg) return HL7_BAD_HANDLE;
    if (length) *length = 0;
    if (!buffer || capacity < 1) {
        HL7SetError(msg, 'E', "Null Argument.");
        return HL7_MISSING_ARG;
    }
    buffer[0] = 0;
    msg->wireStart = buffer;
    msg->wireCursor = buffer;
    msg->wireCapacity = capacity;
    msg->wireLength = 0;
    msg->wireFull = false;
    msg->curRule = nullptr;
    msg->curRep = nullptr;
    msg->curComp = nullptr;
    msg->curSub = nullptr;
    int rc = 0;
    if (!msg->firstSeg) {
        HL7SetError(msg, 'E', "No segments inserted.");
        rc = HL7_BAD_HANDLE;
    } else {
        msg->currentSeg = msg->firstSeg;
        rc = HL7Parse(msg);
    }
    if (length) *length = msg->wireLength;
    // The caller's buffer is not the message's to keep.
    msg->wireStart = nullptr;
    msg->wireCursor = nullptr;
    msg->wireCapacity = 0;
    return rc;
}
