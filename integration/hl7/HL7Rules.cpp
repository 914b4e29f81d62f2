// Loading the two rule files: segment definitions (field lines before the name they belong to) and message rules
// (one structure of segment names and brackets per event). Every refusal frees what was built.

#include "HL7Internal.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// Bounds the file paths; a longer one is refused by joinPath before it opens anything.
constexpr size_t kMaxPath = 255;
constexpr int kMaxSegNames = 192;
constexpr int kCatchAllFields = 50;
constexpr int kCatchAllRepeats = 99;
constexpr int kMaxDepth = 31;
constexpr size_t kMaxShortWord = 11;    // data type, optionality
constexpr size_t kMaxRepeatWord = 19;
constexpr size_t kMaxFieldName = 31;
constexpr size_t kMaxSegName = 3;
constexpr size_t kMaxEvent = 7;
constexpr size_t kMaxRuleText = 511;
constexpr size_t kMaxRuleName = 11;
// Each entry takes three characters, and its position gives the code dataTypeCode returns: ST is
// 1, TX is 2, CE is 17. Reordering the list renumbers the types, and the catch-all definition uses
// code 1 directly.
const char kTypeList[] = "ST TX FT NM DT TM TS PN TN AD ID SI CM CK CN CQ CE ";

// A whole file in memory, zero-terminated.
struct FileText {
    char* data = nullptr;
    size_t size = 0;
    ~FileText() { free(data); }
};

// Reads until fread returns nothing, doubling the buffer when it is full: 4096, then 8192 and so
// on. The result goes into out only on success, and from then on FileText frees it. An empty file
// succeeds with size 0.
bool readFile(const char* path, FileText& out) {
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    size_t cap = 4096;
    // The extra byte keeps room for the closing zero even when the text fills cap exactly.
    char* buf = static_cast<char*>(malloc(cap + 1));
    size_t n = 0;
    bool ok = buf != nullptr;
    while (ok) {
        if (n == cap) {
            // The result goes to a second pointer because a failed realloc leaves the old block
            // allocated, and buf must still reach the free below.
            char* grown = static_cast<char*>(realloc(buf, cap * 2 + 1));
            if (!grown) {
                ok = false;
                break;
            }
            buf = grown;
            cap *= 2;
        }
        const size_t got = fread(buf + n, 1, cap - n, f);
        n += got;
        if (got == 0) {
            // A read of zero bytes means either the end of the file or an error; only ferror tells
            // them apart.
            ok = !ferror(f);
            break;
        }
    }
    fclose(f);
    if (!ok) {
        free(buf);
        return false;
    }
    buf[n] = 0;
    out.data = buf;
    out.size = n;
    return true;
}

// folder + name + extension into path (room for kMaxPath characters); false with the note when longer.
bool joinPath(char (&path)[kMaxPath + 1], const char* folder, const char* name, const char* extension) {
    // The three parts are joined as they are, with no separator added, so a folder has to bring
    // its own trailing slash. A null folder or extension counts as empty.
    folder = folder ? folder : "";
    extension = extension ? extension : "";
    const size_t len = strlen(folder) + strlen(name) + strlen(extension);
    if (len > kMaxPath) {
        fprintf(stderr, "HL7Init path too long: %s%s%s\n", folder, name, extension);
        return false;
    }
    snprintf(path, sizeof path, "%s%s%s", folder, name, extension);
    return true;
}

// A piece of the file text, pointed to and not copied. It has no closing zero, so it is printed
// with %.*s, whose int precision is why shown() caps the length.
struct Word {
    const char* p = nullptr;
    size_t n = 0;
    int shown() const { return n > INT_MAX ? INT_MAX : static_cast<int>(n); }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isSpace(char c) { return isBlank(c) || c == '\n'; }

// Walks the segment file by words. skipSpace crosses line ends while wordOnLine does not, and that
// difference lets a field line be checked for missing words.
struct Scanner {
    const char* p;
    const char* end;
    void skipSpace() {
        while (p < end && isSpace(*p)) ++p;
    }
    // The next word of this line; false at the end of the line or of the text.
    bool wordOnLine(Word& w) {
        while (p < end && isBlank(*p)) ++p;
        // The line end is left unread, so further calls on a finished line keep returning false
        // instead of taking words from the next line.
        if (p == end || *p == '\n') return false;
        w.p = p;
        while (p < end && !isSpace(*p)) ++p;
        w.n = static_cast<size_t>(p - w.p);
        return true;
    }
    void skipLine() {
        while (p < end && *p != '\n') ++p;
    }
};

bool allDigits(const Word& w) {
    if (w.n == 0) return false;
    for (size_t i = 0; i < w.n; ++i)
        if (!isdigit(static_cast<unsigned char>(w.p[i]))) return false;
    return true;
}

// Expects a word that passed allDigits. The value stops at INT_MAX, so 99999999999 gives
// 2147483647; testing after each digit also keeps v itself from overflowing.
int digitsValue(const Word& w) {
    long long v = 0;
    for (size_t i = 0; i < w.n; ++i) {
        v = v * 10 + (w.p[i] - '0');
        if (v > INT_MAX) return INT_MAX;
    }
    return static_cast<int>(v);
}

bool startsWith(const Word& w, const char* prefix) {
    const size_t n = strlen(prefix);
    return w.n >= n && memcmp(w.p, prefix, n) == 0;
}

// Returns the first type in list order that occurs anywhere in the word, not the one that stands
// first in the word. "NM" is found at i = 9 and gives 9 / 3 + 1 = 4; a word holding no listed type
// gives 0.
int dataTypeCode(const char* word) {
    for (size_t i = 0; i + 2 < sizeof kTypeList; i += 3) {
        const char type[3] = {kTypeList[i], kTypeList[i + 1], 0};
        if (strstr(word, type)) return static_cast<int>(i / 3) + 1;
    }
    return 0;
}

// The repetitions word as a count; false when it is neither a "NO" word nor a number.
bool repetitionsValue(const Word& w, int& out) {
    if (startsWith(w, "NO")) {
        // For a "NO" word the fourth character decides: R gives 0, M gives 100, and another
        // character or a shorter word gives 1.
        const char fourth = w.n >= 4 ? w.p[3] : 0;
        out = fourth == 'R' ? 0 : fourth == 'M' ? 100 : 1;
        return true;
    }
    if (!allDigits(w)) return false;
    out = digitsValue(w);
    return true;
}

bool isOpening(int c) { return c == '[' || c == '{' || c == '<' || c == '(' || c == '\\'; }
bool isClosing(int c) { return c == ']' || c == '}' || c == '>' || c == ')' || c == '/'; }
// The backslash opens a group and the slash closes it, so this pair is matched like the usual
// brackets.
int closingOf(int open) {
    switch (open) {
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    case '(': return ')';
    case '\\': return '/';
    default: return 0;
    }
}

void outOfMemory() { fprintf(stderr, "HL7Init out of memory\n"); }

void freeFields(HL7FieldDef* f) {
    while (f) {
        HL7FieldDef* next = f->next;
        delete f;
        f = next;
    }
}

void freeTokens(HL7Token* t) {
    while (t) {
        HL7Token* next = t->next;
        delete t;
        t = next;
    }
}

// Builds the list of definitions in file order. One definition is open at a time and collects
// fields until its name arrives; startDef must have succeeded before the first addField, which
// writes through current.
struct DefBuilder {
    HL7Flavor* flavor;
    HL7SegDef* current = nullptr;  // the definition under construction, last of the list
    HL7FieldDef* lastField = nullptr;

    bool startDef() {
        auto* def = new (std::nothrow) HL7SegDef();
        if (!def) return false;
        if (current)
            current->next = def;
        else
            flavor->segDefs = def;
        // The definition is already linked into the flavor, so HL7FreeFlavor reaches it even if
        // loading fails on the next line.
        current = def;
        // Without this the first field of the new definition would be chained to the previous one.
        lastField = nullptr;
        return true;
    }
    bool addField(int number, int type, int optionality, int repetitions, const char* name, size_t nameLen) {
        auto* f = new (std::nothrow) HL7FieldDef();
        if (!f) return false;
        f->number = number;
        f->dataType = type;
        f->optionality = optionality;
        f->repetitions = repetitions;
        // A name longer than 31 characters is cut here, not refused like the other overlong words.
        memcpy(f->name, name, nameLen < kMaxFieldName ? nameLen : kMaxFieldName);
        if (lastField)
            lastField->next = f;
        else
            current->firstField = f;
        lastField = f;
        ++current->fieldCount;
        return true;
    }
};

// One field line after its number; false ends loading (the note is written).
bool readFieldLine(Scanner& s, DefBuilder& b, const Word& number, int& lastNumber) {
    Word type, opt, rep, name;
    if (!s.wordOnLine(type) || !s.wordOnLine(opt) || !s.wordOnLine(rep) || !s.wordOnLine(name)) {
        fprintf(stderr, "HL7Init field line %.*s has fewer than five words\n", number.shown(), number.p);
        return false;
    }
    for (const Word* w : {&type, &opt, &rep}) {
        // The type word must fit typeText below, which holds 11 characters and a closing zero.
        const size_t max = w == &rep ? kMaxRepeatWord : kMaxShortWord;
        if (w->n > max) {
            fprintf(stderr, "HL7Init word too long: %.*s\n", w->shown(), w->p);
            return false;
        }
    }
    char typeText[kMaxShortWord + 1] = {};
    memcpy(typeText, type.p, type.n);
    int repetitions = 0;
    if (!repetitionsValue(rep, repetitions)) {
        fprintf(stderr, "HL7Init BAD repeat specified %.*s\n", rep.shown(), rep.p);
        return false;
    }
    // Only the first two letters count: RE gives 1, OP gives 0 and anything else gives -1.
    const int optionality = startsWith(opt, "RE") ? 1 : startsWith(opt, "OP") ? 0 : -1;
    lastNumber = digitsValue(number);
    if (!b.addField(lastNumber, dataTypeCode(typeText), optionality, repetitions, name.p, name.n)) {
        outOfMemory();
        return false;
    }
    // The rest of the line is a remark.
    s.skipLine();
    return true;
}

// Field lines come before the name they belong to, so an unnamed definition is open throughout. A
// number adds a field to it; a name completes it and opens the next. The one still unnamed at the
// end becomes the catch-all, so a file without any names still yields one definition.
bool loadSegDefs(HL7Flavor* flavor, const FileText& file, const char* path) {
    DefBuilder b{flavor};
    if (!b.startDef()) {
        outOfMemory();
        return false;
    }
    Scanner s{file.data, file.data + file.size};
    int names = 0;
    int lastNumber = 0;
    for (;;) {
        s.skipSpace();
        Word w;
        // skipSpace has passed the line ends, so no word here means the end of the text.
        if (!s.wordOnLine(w)) break;
        // A remark may also follow a segment name on the same line, as the text after a name is
        // scanned like the start of a line.
        if (w.p[0] == '#' || w.p[0] == '/' || w.p[0] == '!') {
            s.skipLine();
            continue;
        }
        if (allDigits(w)) {
            if (!readFieldLine(s, b, w, lastNumber)) return false;
            continue;
        }
        if (w.n > kMaxSegName) {
            fprintf(stderr, "HL7Init bad segment name %.*s\n", w.shown(), w.p);
            return false;
        }
        // Reaching the limit is not a failure: reading stops with a note, and the catch-all is
        // still built below.
        if (names == kMaxSegNames) {
            fprintf(stderr, "HL7Init more than %d segment names in %s, the rest is ignored\n", kMaxSegNames, path);
            break;
        }
        ++names;
        memcpy(b.current->name, w.p, w.n);
        // mshDef and msaDef point into the list and own nothing.
        if (strcmp(b.current->name, "MSH") == 0) flavor->mshDef = b.current;
        if (strcmp(b.current->name, "MSA") == 0) flavor->msaDef = b.current;
        if (!b.startDef()) {
            outOfMemory();
            return false;
        }
    }
    // What follows the last name is the catch-all definition.
    memcpy(b.current->name, "Z**", 4);
    // Type code 1 is ST and optionality 0 is what an OP word gives, so these are optional text
    // fields. They are added after any field lines that followed the last name.
    for (int i = 0; i < kCatchAllFields; ++i) {
        if (!b.addField(lastNumber, 1, 0, kCatchAllRepeats, "", 0)) {
            outOfMemory();
            return false;
        }
    }
    flavor->catchAll = b.current;
    return true;
}

// Builds the token chain of one rule. Kind 0 is a segment; any other kind is the bracket character
// itself. Tokens are linked both ways, since saveName has to walk back to an opening bracket.
struct RuleBuilder {
    HL7Flavor* flavor;
    HL7MsgRule* rule;
    HL7Token* last = nullptr;

    HL7Token* append(int kind, HL7SegDef* segment) {
        auto* t = new (std::nothrow) HL7Token();
        if (!t) return nullptr;
        t->kind = kind;
        t->segment = segment;
        t->prev = last;
        if (last)
            last->next = t;
        else
            rule->first = t;
        last = t;
        return t;
    }

    // A finished name: a segment token, else the name of the bracket group just before it.
    bool saveName(const char* name) {
        // Segment names are looked up first, so a text that matches a definition never becomes a
        // group name. False is returned only when memory runs out; an unknown name with no bracket
        // before it is noted and skipped.
        if (HL7SegDef* def = HL7FindSegDef(flavor, name)) return append(0, def) != nullptr;
        if (last && last->kind != 0) {
            HL7Token* target = last;
            // After a closing bracket the name belongs to the matching opening token. For
            // "[{PID}]GRP" the walk counts ] as 1 and } as 2, then { brings it to 1 and [ to 0, so
            // GRP is stored on [. Directly after an opening bracket, that bracket takes the name.
            if (isClosing(last->kind)) {
                int depth = 0;
                for (HL7Token* t = last; t; t = t->prev) {
                    if (isClosing(t->kind)) {
                        ++depth;
                    } else if (isOpening(t->kind) && --depth == 0) {
                        target = t;
                        break;
                    }
                }
            }
            snprintf(target->name, sizeof target->name, "%s", name);
            return true;
        }
        fprintf(stderr, "HL7Init() SavSeg() couldn't find %s\n", name);
        return true;
    }
};

// Builds the tokens of one structure; false ends loading (the note is written).
bool parseStructure(RuleBuilder& b, const char* text) {
    enum { InName = 1, AfterOpen, AfterClose, AfterSep };
    char name[kMaxRuleName + 1] = {};
    size_t nameLen = 0;
    char stack[kMaxDepth] = {};
    int depth = 0;
    int state = AfterSep;
    auto flushName = [&]() {
        // The buffer has one place more than kMaxRuleName, so this zero fits after the longest
        // name.
        name[nameLen] = 0;
        nameLen = 0;
        if (b.saveName(name)) return true;
        outOfMemory();
        return false;
    };
    for (const char* c = text; *c; ++c) {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (isalnum(ch)) {
            if (nameLen == kMaxRuleName) {
                const char* start = c - nameLen;
                const char* end = c;
                while (isalnum(static_cast<unsigned char>(*end))) ++end;
                fprintf(stderr, "HL7Init name too long %.*s\n", static_cast<int>(end - start), start);
                return false;
            }
            name[nameLen++] = static_cast<char>(ch);
            state = InName;
        } else if (isOpening(ch)) {
            if (state == InName && !flushName()) return false;
            if (depth == kMaxDepth) {
                fprintf(stderr, "HL7Init brackets too deep in %s\n", b.rule->event);
                return false;
            }
            if (!b.append(ch, nullptr)) {
                outOfMemory();
                return false;
            }
            stack[depth++] = static_cast<char>(ch);
            state = AfterOpen;
        } else if (isClosing(ch)) {
            if (state == InName && !flushName()) return false;
            if (depth == 0) {
                fprintf(stderr, "HL7Init unmatched paren. %c in %s\n", ch, b.rule->event);
                return false;
            }
            // Also "[ ]" and "[NAME]": a group needs a segment or a group inside.
            if (b.last && isOpening(b.last->kind)) {
                fprintf(stderr, "HL7Init ERROR messing seg\n");
                return false;
            }
            if (!b.append(ch, nullptr)) {
                outOfMemory();
                return false;
            }
            // Compares the latest open bracket with this one: "[PID}" pops [, expects ] and is
            // refused. The token just appended is already linked to the rule and is freed with it.
            const char open = stack[--depth];
            if (closingOf(open) != ch) {
                fprintf(stderr, "HL7savCls ERROR %c doesn't match %c\n", open, ch);
                return false;
            }
            state = AfterClose;
        } else if (ch == ' ' || ch == ',' || ch == '\t') {
            if (state == InName && !flushName()) return false;
            state = AfterSep;
        } else {
            fprintf(stderr, "HL7Init Bad char %c (%d)\n%s\n", ch, ch, text);
            return false;
        }
    }
    // The text may end in a name with no separator after it, as in "MSH PID".
    if (state == InName && !flushName()) return false;
    if (depth > 0) {
        fprintf(stderr, "HL7Init unmatched paren. %c in %s\n", stack[depth - 1], b.rule->event);
        return false;
    }
    return true;
}

// Links the rule before its structure is read, so a half-built rule is freed with the flavor. The
// caller has limited eventLen to kMaxEvent.
HL7MsgRule* appendRule(HL7Flavor* flavor, HL7MsgRule*& lastRule, const char* event, size_t eventLen) {
    auto* r = new (std::nothrow) HL7MsgRule();
    if (!r) return nullptr;
    memcpy(r->event, event, eventLen);
    if (lastRule)
        lastRule->next = r;
    else
        flavor->rules = r;
    lastRule = r;
    return r;
}

bool isEventChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Takes one rule per line: an event, then ':' and a structure, or ';' and the event of an earlier
// rule. A malformed line is noted and skipped, but a bad structure or an unknown event after ';'
// ends loading.
bool loadMsgRules(HL7Flavor* flavor, const FileText& file) {
    HL7MsgRule* lastRule = nullptr;
    const char* p = file.data;
    const char* const end = file.data + file.size;
    char text[kMaxRuleText + 1];
    while (p < end) {
        const char* lineEnd = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
        if (!lineEnd) lineEnd = end;
        const char* line = p;
        size_t len = static_cast<size_t>(lineEnd - line);
        // Moves on before the checks, so each continue below goes on with the next line.
        p = lineEnd < end ? lineEnd + 1 : end;
        // Drops the carriage return of a CRLF line, which parseStructure would refuse as a bad
        // character.
        if (len > 0 && line[len - 1] == '\r') --len;
        if (len > 0 && (line[0] == '#' || line[0] == '!' || line[0] == '/')) continue;
        size_t blank = 0;
        while (blank < len && isBlank(line[blank])) ++blank;
        if (blank == len) continue;

        size_t eventLen = 0;
        while (eventLen < len && isEventChar(line[eventLen])) ++eventLen;
        const bool hasSep = eventLen < len;
        const char sep = hasSep ? line[eventLen] : 0;
        const char* rest = hasSep ? line + eventLen + 1 : line + len;
        const size_t restLen = static_cast<size_t>(line + len - rest);
        // Used only in the note: "A01" counts 1 item, "A01:" counts 2 and "A01:MSH" counts 3.
        const int items = eventLen == 0 ? 0 : !hasSep ? 1 : restLen == 0 ? 2 : 3;
        if (eventLen < 3 || eventLen > kMaxEvent || restLen < 3 || restLen > kMaxRuleText ||
            (sep != ':' && sep != ';')) {
            fprintf(stderr, "HL7Init msgRule ERROR, ignored: event \"%.*s\" rule \"%.*s\" (%d items read)\n",
                    static_cast<int>(eventLen), line, static_cast<int>(restLen > kMaxRuleText ? kMaxRuleText : restLen),
                    rest, items);
            continue;
        }
        // The copy is needed for its closing zero, as a line in the file buffer runs straight on
        // into the next.
        memcpy(text, rest, restLen);
        text[restLen] = 0;
        HL7MsgRule* rule = appendRule(flavor, lastRule, line, eventLen);
        if (!rule) {
            outOfMemory();
            return false;
        }
        if (sep == ';') {
            size_t n = restLen;
            while (n > 0 && isBlank(text[n - 1])) --n;
            text[n] = 0;
            // Only rules already read are in the list, so the event referred to must stand earlier
            // in the file. The new rule is in the list too and is skipped, or a rule naming its
            // own event would find itself.
            const HL7MsgRule* other = flavor->rules;
            while (other && (other == rule || strcmp(other->event, text) != 0)) other = other->next;
            if (!other) {
                fprintf(stderr, "HL7Init Rule not found for %.7s\n", text);
                return false;
            }
            rule->first = other->first;
            // Both rules now point to the same tokens; this mark keeps HL7FreeFlavor from freeing
            // them twice. With "A04;A01" and then "A05;A04", all three rules share the tokens
            // owned by A01.
            rule->shared = 1;
            continue;
        }
        RuleBuilder b{flavor, rule};
        if (!parseStructure(b, text)) return false;
    }
    return true;
}

}  // namespace

// Compares at most three characters, the longest segment name loadSegDefs accepts. When a name
// occurs twice, the definition that stands first in the file is returned.
HL7SegDef* HL7FindSegDef(const HL7Flavor* flavor, const char* name) {
    if (!flavor || !name) return nullptr;
    for (HL7SegDef* d = flavor->segDefs; d; d = d->next)
        if (strncmp(d->name, name, 3) == 0) return d;
    return nullptr;
}

bool HL7IsMsh(const HL7SegDef* def) { return def && strcmp(def->name, "MSH") == 0; }

// Returns a flavor the caller releases with HL7FreeFlavor, or null after a note on stderr. Segment
// definitions must be loaded before the rules, because saveName looks up each name among them.
HL7Flavor* HL7Init(const char* folder, const char* extension) {
    char segPath[kMaxPath + 1];
    char rulePath[kMaxPath + 1];
    if (!joinPath(segPath, folder, "segDefs", extension)) return nullptr;
    if (!joinPath(rulePath, folder, "msgRules", extension)) return nullptr;

    FileText segText;
    if (!readFile(segPath, segText)) {
        fprintf(stderr, "HL7Init FAILED TO OPEN: %s\n", segPath);
        return nullptr;
    }
    auto* flavor = new (std::nothrow) HL7Flavor();
    if (!flavor) {
        outOfMemory();
        return nullptr;
    }
    if (!loadSegDefs(flavor, segText, segPath)) {
        // A partly built flavor can be freed like a full one, since every piece is linked as soon
        // as it is created.
        HL7FreeFlavor(flavor);
        return nullptr;
    }
    FileText ruleText;
    if (!readFile(rulePath, ruleText)) {
        fprintf(stderr, "HL7Init FAILED TO OPEN: %s\n", rulePath);
        HL7FreeFlavor(flavor);
        return nullptr;
    }
    if (!loadMsgRules(flavor, ruleText)) {
        HL7FreeFlavor(flavor);
        return nullptr;
    }
    return flavor;
}

// Frees the rules with their tokens, then the definitions with their fields. mshDef, msaDef and
// catchAll point into the definition list and need no delete of their own.
void HL7FreeFlavor(HL7Flavor* flavor) {
    if (!flavor) return;
    for (HL7MsgRule* r = flavor->rules; r;) {
        HL7MsgRule* next = r->next;
        // A shared chain is freed through the rule that built it.
        if (!r->shared) freeTokens(r->first);
        delete r;
        r = next;
    }
    for (HL7SegDef* d = flavor->segDefs; d;) {
        HL7SegDef* next = d->next;
        freeFields(d->firstField);
        delete d;
        d = next;
    }
    delete flavor;
}

// Looks the name up in the flavor of the message. The result belongs to that flavor and must not
// be freed by the caller.
HL7SegDef* pSegRuleFind(HL7Msg* msg, const char* name) {
    if (!msg || !name) return nullptr;
    HL7SegDef* def = HL7FindSegDef(msg->flavor, name);
    if (!def) fprintf(stderr, "pSegRuleFind couldn't find %s\n", name);
    return def;
}
