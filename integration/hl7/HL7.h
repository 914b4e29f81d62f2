#pragma once
// HL7 version 2 message library: rule files (segment definitions and message structures), an in-memory message
// built field by field, and the encoder that writes it as wire text. Plain C++ on caller-owned handles with
// integer result codes (0 = success); diagnostics go to the standard error stream. No Qt here.

// ---- rules (rule files) ----

struct HL7FieldDef {
    int number = 0;        // as written in the file
    int dataType = 0;      // 1-based code in "ST TX FT NM DT TM TS PN TN AD ID SI CM CK CN CQ CE ", 0 when not listed
    int optionality = -1;  // 1 "RE...", 0 "OP...", -1 anything else
    int repetitions = 0;   // "NO?R" 0, "NO?M" 100, other "NO" words 1, else the number written
    char name[32] = {};    // at most 31 characters kept
    HL7FieldDef* next = nullptr;
};

struct HL7SegDef {
    char name[4] = {};     // three characters and a zero
    int fieldCount = 0;
    HL7FieldDef* firstField = nullptr;
    HL7SegDef* next = nullptr;
};

// One segment name or bracket of a message structure, in written order.
struct HL7Token {
    int kind = 0;                  // 0 a segment, else the bracket character itself
    HL7SegDef* segment = nullptr;  // segments only
    HL7Token* prev = nullptr;
    HL7Token* next = nullptr;
    char name[12] = {};            // group name (opening brackets only)
};

struct HL7MsgRule {
    HL7MsgRule* next = nullptr;
    HL7Token* first = nullptr;
    char event[8] = {};    // up to seven characters and a zero
    int shared = 0;        // 1: the structure is another event's (its tokens are not owned)
};

// The rules handle.
struct HL7Flavor {
    HL7MsgRule* rules = nullptr;
    HL7SegDef* segDefs = nullptr;
    HL7SegDef* mshDef = nullptr;
    HL7SegDef* msaDef = nullptr;
    HL7SegDef* catchAll = nullptr;  // "Z**", after the file's last definition
};

// Loads folder + "segDefs" + extension and folder + "msgRules" + extension. Null on failure (what was built is
// freed); the reason went to the standard error stream.
HL7Flavor* HL7Init(const char* folder, const char* extension);
// Frees a rules handle with its definitions and rules. Null is allowed. Free its messages first.
void HL7FreeFlavor(HL7Flavor* flavor);

// ---- message ----

struct HL7Msg;  // opaque; see the accessors below

// The segment definition named by the first three characters of name, or null (noted on the standard error stream).
HL7SegDef* pSegRuleFind(HL7Msg* msg, const char* name);

// A new empty message on the rules (which must outlive it), or null.
HL7Msg* HL7Alloc(HL7Flavor* flavor);
// Frees a message with all its segments and texts. Null is allowed.
void HL7FreeMsg(HL7Msg* msg);

int HL7InsertSeg(HL7Msg* msg, const char* segName);
int HL7PutField(HL7Msg* msg, const char* value, int field, int mode);
int HL7AddComponent(HL7Msg* msg, const char* value, int field, int mode);
// The field of the current segment as text (valid until the next call on the message), or null.
const char* HL7GetField(HL7Msg* msg, int field, int mode);
int HL7FirstSeg(HL7Msg* msg, HL7SegDef** def);
// The text for a result code, kept in the message (valid until the next call on it). msg may be null: the text
// then comes from a static buffer and names no event or segment.
const char* HL7ErrorText(HL7Msg* msg, int code);
int MsgType2Ecode(HL7Msg* msg);

// Accessors (tests and callers): the event code ("" when none), the separators "|^~\&" as now set, the error
// prefix and detail of the last failure, the name of the current segment ("" when none).
const char* HL7EventCode(const HL7Msg* msg);
const char* HL7Separators(const HL7Msg* msg);
const char* HL7ErrorPrefix(const HL7Msg* msg);
const char* HL7ErrorDetail(const HL7Msg* msg);
const char* HL7CurrentSegName(const HL7Msg* msg);

// ---- encoder ----

// Writes the message as wire text into buffer (capacity bytes, text always zero-terminated). 0 with *length set;
// otherwise the code of the first failing step, the buffer holding what was written so far.
int HL7ToWire(HL7Msg* msg, char* buffer, int capacity, int* length);
// The walk and the segment step (internal to the encoder; declared for tests).
int HL7Parse(HL7Msg* msg);
int HL7Eat(HL7Msg* msg, HL7SegDef* def);
// Appends n bytes to the output; 520 when length + n + 1 would exceed the capacity.
int PoolToWire(HL7Msg* msg, const char* bytes, int n);
// The group walkers: open is a group's opening bracket token; level is 1 for a group met in a structure and 2 and
// more for the further repetitions of a repeating group. 0 nothing taken, 1 taken, 256 and above a failure.
int doParen(HL7Msg* msg, HL7Token* open, int level);
int doSquareB(HL7Msg* msg, HL7Token* open, int level);
int doCurlyB(HL7Msg* msg, HL7Token* open, int level);
int doAngleB(HL7Msg* msg, HL7Token* open, int level);
int doBackslash(HL7Msg* msg, HL7Token* open, int level);

// Result codes without a table row of their own.
enum HL7Code {
    HL7_OK = 0,
    HL7_TYPE_MISMATCH = 257,
    HL7_END_OF_MESSAGE = 258,
    HL7_BAD_HANDLE = 259,
    HL7_NO_CURRENT_SEG = 517,
    HL7_BAD_FIELD = 518,
    HL7_INCOMPLETE = 519,
    HL7_WIRE_FULL = 520,
    HL7_MISSING_ARG = 521,
    HL7_NO_MEMORY = 4097,
    HL7_BAD_DIRECTION = 4099,
    HL7_UNSUPPORTED = 8452,
    HL7_BAD_BRACKETS = 8455,
    HL7_WRONG_ORDER = 8456,
    HL7_SEG_MISSING = 8457,
    HL7_EMPTY_SEPARATOR = 12546,
};
