// Loading segment definitions and message rules: the files as written by the tests and the real ones.

#include "Hl7Support.h"

#include <cstring>

namespace {

// Feeds small definition and rule texts to the loader and inspects the linked lists it builds.
// RuleFolder::load writes both texts to a temporary folder, runs HL7Init and returns an owning
// flavor pointer, null when loading is refused, together with what went to stderr. The tests then
// walk definitions, fields, rules and tokens with defsOf, fieldsOf, ruleOf and tokensOf. Messages
// are compared literally, so rewording one in the loader breaks tests here. In a definition text
// the field lines of a segment stand before its name, and the expected values below follow from
// that.
const char kSmallDefs[] =
    "# test definitions\n"
    "AAA\n"
    "1 ST RE NO_R First\n"
    "2 NM OP 5 Second   a remark after the name\n"
    "BBB\n"
    "/ another comment\n"
    "1 ST RE NO_R SendingApp\n"
    "2 CE OP NO_M Kind\n"
    "3 TS OP 2 When\n"
    "MSH\n"
    "! and one more\n"
    "1 ID RE NO_R Code\n"
    "MSA\n"
    "1 SI OP NO_R SetID\n"
    "NK1\n"
    "1 ST OP NO_R X\n"
    "EVN\n"
    "1 ST OP NO_R Y\n"
    "PID\n"
    "1 ST OP NO_R Z\n"
    "PV1\n";

// Names only segments that kSmallDefs defines, so the pair loads without any message.
const char kSmallRules[] = "ADTA01:MSH EVN PID [{NK1}] PV1\n";

// A name closes the group of field lines read since the previous name. "First" and "Second" stand
// under AAA in the text but count for BBB, and the line with "Z" counts for PV1, the last name.
TEST(Hl7Rules, FieldLinesBelongToTheNameAfterThem) {
    RuleFolder dir;
    std::string err;
    FlavorPtr f = dir.load(kSmallDefs, kSmallRules, &err);
    ASSERT_TRUE(f);
    EXPECT_EQ(err, "");

    const auto defs = defsOf(f.get());
    std::vector<std::string> names;
    for (auto* d : defs) names.push_back(d->name);
    EXPECT_EQ(names, (std::vector<std::string>{"AAA", "BBB", "MSH", "MSA", "NK1", "EVN", "PID", "PV1", "Z**"}));

    // A first line that is a name: no fields.
    EXPECT_EQ(defs[0]->fieldCount, 0);
    // AAA has no line before it, so its list is empty and not merely counted as zero.
    EXPECT_EQ(defs[0]->firstField, nullptr);
    // The two lines after AAA are BBB's.
    const auto bbb = fieldsOf(defs[1]);
    ASSERT_EQ(bbb.size(), 2u);
    EXPECT_EQ(defs[1]->fieldCount, 2);
    // "1 ST RE NO_R First" becomes number 1, type code 1 for ST, optionality 1 for RE and 0
    // repetitions for NO_R.
    EXPECT_EQ(bbb[0]->number, 1);
    EXPECT_STREQ(bbb[0]->name, "First");
    EXPECT_EQ(bbb[0]->dataType, 1);
    EXPECT_EQ(bbb[0]->optionality, 1);
    EXPECT_EQ(bbb[0]->repetitions, 0);
    EXPECT_EQ(bbb[1]->number, 2);
    // The name ends at the first blank; the remark behind it on the line is dropped.
    EXPECT_STREQ(bbb[1]->name, "Second");
    EXPECT_EQ(bbb[1]->dataType, 4);
    EXPECT_EQ(bbb[1]->optionality, 0);
    EXPECT_EQ(bbb[1]->repetitions, 5);
    const auto msh = fieldsOf(defs[2]);
    ASSERT_EQ(msh.size(), 3u);
    EXPECT_STREQ(msh[2]->name, "When");
    // The line "2 CE OP NO_M Kind": CE has code 17, and NO_M is stored as 100 repetitions.
    EXPECT_EQ(msh[1]->dataType, 17);
    EXPECT_EQ(msh[1]->repetitions, 100);

    // Compares addresses: both shortcuts must point at the nodes of the definition list itself,
    // not at copies.
    EXPECT_EQ(f->mshDef, defs[2]);
    EXPECT_EQ(f->msaDef, defs[3]);
    EXPECT_EQ(f->msaDef->fieldCount, 1);
}

// The loader appends one definition of its own, Z**, with 50 identical optional fields. It has to
// be the last node, which is why tests that count definitions expect one more than the text names.
TEST(Hl7Rules, CatchAllSegmentAfterTheLastDefinition) {
    RuleFolder dir;
    FlavorPtr f = dir.load(kSmallDefs, kSmallRules);
    ASSERT_TRUE(f);
    const auto defs = defsOf(f.get());
    HL7SegDef* z = defs.back();
    EXPECT_EQ(f->catchAll, z);
    EXPECT_STREQ(z->name, "Z**");
    EXPECT_EQ(z->fieldCount, 50);
    const auto fields = fieldsOf(z);
    ASSERT_EQ(fields.size(), 50u);
    for (auto* fd : fields) {
        EXPECT_EQ(fd->dataType, 1);
        EXPECT_EQ(fd->optionality, 0);
        EXPECT_EQ(fd->repetitions, 99);
        EXPECT_EQ(fd->number, 1);  // the number of the last field line read
    }
}

// Neither segment is required for loading, and an empty rule file is no error either: the rule
// list is simply null. The two definitions are EVN and the appended Z**.
TEST(Hl7Rules, NoMshOrMsaWhenTheFileHasNone) {
    RuleFolder dir;
    FlavorPtr f = dir.load("1 ST RE NO_R A\nEVN\n", "");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->mshDef, nullptr);
    EXPECT_EQ(f->msaDef, nullptr);
    EXPECT_EQ(f->rules, nullptr);
    EXPECT_EQ(defsOf(f.get()).size(), 2u);
}

// A line with a semicolon gives its event the structure of an event defined earlier. Both rules
// then point at one token chain, and the shared flag tells the borrower (1) from the rule the
// chain was built for (0), so the chain must not be treated as belonging to both.
TEST(Hl7Rules, SharedStructureUsesTheSameTokens) {
    RuleFolder dir;
    FlavorPtr f = dir.load(kSmallDefs, "ADTA01:MSH EVN PID [{NK1}] PV1\nADTA04;ADTA01\n");
    ASSERT_TRUE(f);
    HL7MsgRule* a01 = ruleOf(f.get(), "ADTA01");
    HL7MsgRule* a04 = ruleOf(f.get(), "ADTA04");
    ASSERT_TRUE(a01 && a04);
    EXPECT_EQ(a01->next, a04);
    EXPECT_EQ(a04->first, a01->first);
    EXPECT_EQ(a01->shared, 0);
    EXPECT_EQ(a04->shared, 1);
}

// Brackets, slash and backslash are tokens of their own even without blanks around them, while
// blanks, commas and tabs only separate names.
TEST(Hl7Rules, TokensInWrittenOrder) {
    struct Case {
        const char* rule;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"[{NK1}]", {"[", "{", "NK1", "}", "]"}},
        {"MSH EVN PID [{NK1}] PV1", {"MSH", "EVN", "PID", "[", "{", "NK1", "}", "]", "PV1"}},
        {"MSH,EVN\tPID", {"MSH", "EVN", "PID"}},
        {"MSH(PID PV1)<NK1>\\EVN/", {"MSH", "(", "PID", "PV1", ")", "<", "NK1", ">", "\\", "EVN", "/"}},
        {"MSH PIDX", {"MSH", "PID"}},  // a name's first three characters
    };
    for (const Case& c : cases) {
        RuleFolder dir;
        std::string err;
        FlavorPtr f = dir.load(kSmallDefs, std::string("ADTA01:") + c.rule + "\n", &err);
        ASSERT_TRUE(f) << c.rule << ": " << err;
        EXPECT_EQ(err, "") << c.rule;
        HL7MsgRule* r = ruleOf(f.get(), "ADTA01");
        ASSERT_TRUE(r);
        EXPECT_EQ(tokensOf(r), c.tokens) << c.rule;
        // prev links mirror next links
        const HL7Token* before = nullptr;
        // Starting with null also checks that the first token has no predecessor; a chain with
        // correct next links could still be wrong backwards.
        for (const HL7Token* t = r->first; t; t = t->next) {
            EXPECT_EQ(t->prev, before);
            before = t;
        }
    }
}

// One bad structure refuses the whole load, not just its line. The cases cover closers of the
// wrong kind, brackets left open or never opened, brackets without a defined segment inside, a
// character outside the syntax, a 14-character name and a reference to an event that has no rule.
TEST(Hl7Rules, BadStructuresAreRefused) {
    struct Case {
        const char* line;
        const char* note;
    };
    const Case cases[] = {
        {"ADTA01:MSH [{NK1]}", "HL7savCls ERROR { doesn't match ]\n"},
        {"ADTA01:MSH (PID>", "HL7savCls ERROR ( doesn't match >\n"},
        {"ADTA01:MSH [NK1", "HL7Init unmatched paren. [ in ADTA01\n"},
        {"ADTA01:MSH [{NK1}", "HL7Init unmatched paren. [ in ADTA01\n"},
        {"ADTA01:MSH NK1]", "HL7Init unmatched paren. ] in ADTA01\n"},
        {"ADTA01:MSH []", "HL7Init ERROR messing seg\n"},
        {"ADTA01:MSH [ ]", "HL7Init ERROR messing seg\n"},
        {"ADTA01:MSH [ GROUP ]", "HL7Init ERROR messing seg\n"},
        {"ADTA01:MSH #PID", "HL7Init Bad char # (35)\nMSH #PID\n"},
        {"ADTA01:MSH ABCDEFGHIJKLMN PID", "HL7Init name too long ABCDEFGHIJKLMN\n"},
        {"ADTA04;ADTA99", "HL7Init Rule not found for ADTA99\n"},
    };
    for (const Case& c : cases) {
        RuleFolder dir;
        std::string err;
        FlavorPtr f = dir.load(kSmallDefs, std::string(c.line) + "\n", &err);
        EXPECT_FALSE(f) << c.line;
        // Looks for the note anywhere in the output, so further messages around it do not matter.
        EXPECT_NE(err.find(c.note), std::string::npos) << c.line << " wrote: " << err;
    }
}

// Pins both sides of the limit: 31 nested brackets load, 32 are refused.
TEST(Hl7Rules, BracketDepthLimit) {
    RuleFolder dir;
    auto nested = [](int depth) {
        return "ADTA01:MSH " + std::string(static_cast<size_t>(depth), '[') + "PID" +
               std::string(static_cast<size_t>(depth), ']') + "\n";
    };
    std::string err;
    FlavorPtr ok = dir.load(kSmallDefs, nested(31), &err);
    ASSERT_TRUE(ok) << err;
    // MSH, 31 opening brackets, PID and 31 closing ones: 64 tokens.
    EXPECT_EQ(tokensOf(ruleOf(ok.get(), "ADTA01")).size(), 1u + 31u * 2u + 1u);

    FlavorPtr deep = dir.load(kSmallDefs, nested(32), &err);
    EXPECT_FALSE(deep);
    // load assigns err afresh, so it holds only the output of the second load.
    EXPECT_EQ(err, "HL7Init brackets too deep in ADTA01\n");
}

// Maps each data type word to its code. An unknown word, such as CWE or HD here, gets code 0 and
// does not stop the load.
TEST(Hl7Rules, DataTypeWords) {
    struct Case {
        const char* word;
        int code;
    };
    const Case cases[] = {{"ST", 1},  {"TX", 2},  {"FT", 3},  {"TS", 7},   {"CM", 13},  {"CE", 17}, {"XX", 0},
                          {"CWE", 0}, {"HD", 0},  {"XCN", 15}, {"VID", 11}, {"XPN", 8}, {"DTM", 5}, {"ABCDEFGHIJK", 0}};
    std::string defs;
    for (const Case& c : cases) defs += "1 " + std::string(c.word) + " RE NO_R F\n";
    // The name has to come last to collect the field lines above it; they keep their order, so
    // field i belongs to cases[i].
    defs += "AAA\n";
    RuleFolder dir;
    FlavorPtr f = dir.load(defs, "");
    ASSERT_TRUE(f);
    const auto fields = fieldsOf(f->segDefs);
    ASSERT_EQ(fields.size(), std::size(cases));
    for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i]->dataType, cases[i].code) << cases[i].word;
}

// Optionality is 1 for RE and REQUIRED, 0 for OP and OPTIONAL, and -1 for the other words tried,
// lower-case "re" included. A repetition word starting with NO is decided by its fourth character:
// R gives 0, M gives 100, anything else or nothing gives 1. Digits are read as a decimal number,
// so "0099" is 99.
TEST(Hl7Rules, OptionalityAndRepetitionWords) {
    struct Case {
        const char* opt;
        const char* rep;
        int optionality;
        int repetitions;
    };
    const Case cases[] = {
        {"RE", "NO_R", 1, 0},       {"REQUIRED", "NOTR", 1, 0}, {"OP", "NO_M", 0, 100},
        {"OPTIONAL", "NOMM", 0, 100}, {"C", "NO", -1, 1},        {"RX", "NO_X", -1, 1},
        {"re", "NOPE", -1, 1},      {"B", "5", -1, 5},          {"OP", "0099", 0, 99},
    };
    std::string defs;
    for (const Case& c : cases) defs += "7 ST " + std::string(c.opt) + " " + c.rep + " F\n";
    defs += "AAA\n";
    RuleFolder dir;
    std::string err;
    FlavorPtr f = dir.load(defs, "", &err);
    ASSERT_TRUE(f) << err;
    const auto fields = fieldsOf(f->segDefs);
    ASSERT_EQ(fields.size(), std::size(cases));
    for (size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i]->optionality, cases[i].optionality) << cases[i].opt;
        EXPECT_EQ(fields[i]->repetitions, cases[i].repetitions) << cases[i].rep;
        // The nine lines carry the same number 7: numbers are stored as written, and duplicates
        // are neither merged nor refused.
        EXPECT_EQ(fields[i]->number, 7);
    }
}

// Words that neither start with NO nor consist of digits alone. "N0" has a zero as its second
// character, and "-1" fails on its sign.
TEST(Hl7Rules, BadRepetitionWordsAreRefused) {
    for (const char* rep : {"YES", "5X", "-1", "N0"}) {
        RuleFolder dir;
        std::string err;
        FlavorPtr f = dir.load(std::string("1 ST RE ") + rep + " F\nAAA\n", "", &err);
        EXPECT_FALSE(f) << rep;
        EXPECT_EQ(err, std::string("HL7Init BAD repeat specified ") + rep + "\n");
    }
}

// An unknown name directly after a segment is left out with a message, and the rest of the rule
// stays usable. Directly after a bracket the same kind of name is taken as a group name instead.
TEST(Hl7Rules, UnknownNameBetweenSegmentsIsNotedAndDropped) {
    RuleFolder dir;
    std::string err;
    FlavorPtr f = dir.load(kSmallDefs, "ADTA01:MSH ABC EVN\n", &err);
    ASSERT_TRUE(f);
    EXPECT_EQ(err, "HL7Init() SavSeg() couldn't find ABC\n");
    EXPECT_EQ(tokensOf(ruleOf(f.get(), "ADTA01")), (std::vector<std::string>{"MSH", "EVN"}));
}

// A name after an opening bracket labels that bracket; a name after a closing bracket labels the
// opening bracket it matches. These names add no tokens.
TEST(Hl7Rules, GroupNamesGoToTheOpeningBracket) {
    RuleFolder dir;
    std::string err;
    FlavorPtr f = dir.load(kSmallDefs,
                           "ADTA01:MSH [ VISIT {NK1} KINS PV1 ] OUTER <GRP EVN>\n"
                           "ADTA02:MSH [(PID) CHOICE] LAST\n",
                           &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(err, "");
    HL7MsgRule* r = ruleOf(f.get(), "ADTA01");
    ASSERT_TRUE(r);
    EXPECT_EQ(tokensOf(r), (std::vector<std::string>{"MSH", "[", "{", "NK1", "}", "PV1", "]", "<", "EVN", ">"}));
    // Runs parallel to the token list above: index 1 is "[", index 2 is "{" and index 7 is "<";
    // the other tokens have empty names.
    std::vector<std::string> names;
    for (const HL7Token* t = r->first; t; t = t->next) names.push_back(t->name);
    // "VISIT" named "[" first; "OUTER", after its "]", renamed it.
    EXPECT_EQ(names, (std::vector<std::string>{"", "OUTER", "KINS", "", "", "", "", "GRP", "", ""}));

    HL7MsgRule* r2 = ruleOf(f.get(), "ADTA02");
    ASSERT_TRUE(r2);
    // The chain is MSH, "[", "(", PID, ")", "]". LAST follows "]" and so goes back to "[", while
    // CHOICE follows ")" and goes to "(".
    EXPECT_STREQ(r2->first->next->name, "LAST");
    EXPECT_STREQ(r2->first->next->next->name, "CHOICE");
}

// An overlong word refuses the load instead of being cut. A data type word may have 11 characters
// but not 12, and a segment name of four characters is refused here although a rule accepts PIDX
// for PID.
TEST(Hl7Rules, OverlongDefinitionWords) {
    const std::string longName(40, 'N');
    struct Case {
        std::string defs;
        const char* note;  // null: loads
    };
    const Case cases[] = {
        {"1 ABCDEFGHIJKL RE NO_R F\nAAA\n", "HL7Init word too long: ABCDEFGHIJKL\n"},
        {"1 ABCDEFGHIJK RE NO_R F\nAAA\n", nullptr},
        {"1 ST REQUIREDXXXX NO_R F\nAAA\n", "HL7Init word too long: REQUIREDXXXX\n"},
        {"1 ST RE 12345678901234567890 F\nAAA\n", "HL7Init word too long: 12345678901234567890\n"},
        {"1 ST RE NO_R F\nABCD\n", "HL7Init bad segment name ABCD\n"},
        {"1 ST RE NO_R\nAAA\n", "HL7Init field line 1 has fewer than five words\n"},
    };
    for (const Case& c : cases) {
        RuleFolder dir;
        std::string err;
        FlavorPtr f = dir.load(c.defs, "", &err);
        if (c.note) {
            EXPECT_FALSE(f) << c.defs;
            EXPECT_EQ(err, c.note);
        } else {
            EXPECT_TRUE(f) << c.defs;
            EXPECT_EQ(err, "");
        }
    }
}

// Field names are cut, not refused: of the 39 characters given, the first 31 are kept.
TEST(Hl7Rules, LongFieldNameKeepsThirtyOneCharacters) {
    RuleFolder dir;
    const std::string name = std::string(31, 'A') + "BCDEFGHI";
    FlavorPtr f = dir.load("1 ST RE NO_R " + name + "\nAAA\n", "");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::string(f->segDefs->firstField->name), std::string(31, 'A'));
}

// Guards against the tail of a long line being taken for new lines. The remark has 120 times 13,
// that is 1560 characters, and any part of it read as a line would add fields to the two expected.
TEST(Hl7Rules, LongRemarkIsSkippedToTheEndOfTheLine) {
    RuleFolder dir;
    std::string remark;
    for (int i = 0; i < 120; ++i) remark += " 9 ST RE NO_R";  // words that would read as field lines
    ASSERT_GT(remark.size(), 508u);
    std::string err;
    FlavorPtr f = dir.load("1 ST RE NO_R First" + remark + "\n2 NM OP 3 Second\nAAA\n", "", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(err, "");
    const auto fields = fieldsOf(f->segDefs);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_STREQ(fields[0]->name, "First");
    EXPECT_STREQ(fields[1]->name, "Second");
    EXPECT_EQ(fields[1]->repetitions, 3);
}

// Unlike a bad structure, a malformed rule line is skipped and loading goes on. The count in the
// message tells how far the line was understood: 0 when the event does not match, 1 for the event
// alone, 2 with its separator, 3 with a structure text.
TEST(Hl7Rules, RuleLinesOutOfBoundsAreIgnoredWithANote) {
    // 527 characters in total, nearly all blanks, so only the length can be the reason for
    // refusal.
    const std::string longRule = "MSH " + std::string(520, ' ') + "EVN";
    struct Case {
        std::string line;
        int items;
    };
    const Case cases[] = {
        {"ADTA0123:MSH EVN", 3},  // event of eight characters
        {"AD:MSH EVN", 3},
        {"ADTA01:MS", 3},
        {"ADTA01:", 2},
        {"ADTA01", 1},
        {"adta01:MSH EVN", 0},
        {"ADTA01 MSH EVN", 3},
        {"ADTA01:" + longRule, 3},
    };
    for (const Case& c : cases) {
        RuleFolder dir;
        std::string err;
        // A good line follows the bad one to show that reading continues after it.
        FlavorPtr f = dir.load(kSmallDefs, c.line + "\nACK:MSH MSA\n", &err);
        ASSERT_TRUE(f) << c.line;
        // rfind with position 0 tests whether the output starts with this text.
        EXPECT_EQ(err.rfind("HL7Init msgRule ERROR", 0), 0u) << c.line << " wrote: " << err;
        EXPECT_NE(err.find("(" + std::to_string(c.items) + " items read)"), std::string::npos) << err;
        // Only the good line made a rule.
        ASSERT_TRUE(f->rules);
        EXPECT_STREQ(f->rules->event, "ACK");
        EXPECT_EQ(f->rules->next, nullptr);
    }
}

// The carriage return has to be stripped before events are looked up: "ADTA04;ACK\r" must still
// find ACK.
TEST(Hl7Rules, CommentsBlankLinesAndCarriageReturnsInRules) {
    RuleFolder dir;
    std::string err;
    FlavorPtr f = dir.load(kSmallDefs, "# rules\r\n! more\n/ and more\n\n   \nACK:MSH MSA\r\nADTA04;ACK\r\n", &err);
    ASSERT_TRUE(f) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(tokensOf(ruleOf(f.get(), "ACK")), (std::vector<std::string>{"MSH", "MSA"}));
    EXPECT_EQ(ruleOf(f.get(), "ADTA04")->first, ruleOf(f.get(), "ACK")->first);
}

// Too many names cut the list short with a message, but the flavor remains usable.
TEST(Hl7Rules, AtMost192SegmentNames) {
    std::string defs;
    auto name = [](int i) {
        char n[4];
        snprintf(n, sizeof n, "%03d", i);
        return std::string("S") + n[1] + n[2];  // S00 .. S99, then letters below
    };
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back(name(i));
    // TA0 to TJ9, another 100 distinct names, which makes 200 in total.
    for (int i = 0; i < 100; ++i) names.push_back(std::string("T") + static_cast<char>('A' + i / 10) + static_cast<char>('0' + i % 10));
    for (const auto& n : names) defs += "1 ST RE NO_R F\n" + n + "\n";
    RuleFolder dir;
    std::string err;
    FlavorPtr f = dir.load(defs, "", &err);
    ASSERT_TRUE(f);
    EXPECT_NE(err.find("more than 192 segment names"), std::string::npos) << err;
    const auto defList = defsOf(f.get());
    ASSERT_EQ(defList.size(), 193u);  // 192 named and the catch-all
    // Index 191 is TJ1, the last name accepted; TJ2 at index 192 is already too many.
    EXPECT_EQ(std::string(defList[191]->name), names[191]);
    EXPECT_STREQ(defList[192]->name, "Z**");
    EXPECT_EQ(findDef(f.get(), names[192].c_str()), nullptr);
    // The field line read after the 192nd name went to the catch-all.
    EXPECT_EQ(defList[192]->fieldCount, 51);
}

// These calls go to HL7Init directly because RuleFolder::load would create both files. The path is
// prefix, "segDefs" or "msgRules", then suffix, and the definitions are opened first.
TEST(Hl7Rules, MissingFilesAndLongPaths) {
    RuleFolder dir;
    testing::internal::CaptureStderr();
    EXPECT_EQ(HL7Init(dir.prefix().c_str(), ".none"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "HL7Init FAILED TO OPEN: " + dir.prefix() + "segDefs.none\n");

    // Definitions there, rules missing: nothing is given (and what was built is freed).
    dir.write("segDefs.one", kSmallDefs);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HL7Init(dir.prefix().c_str(), ".one"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "HL7Init FAILED TO OPEN: " + dir.prefix() + "msgRules.one\n");

    // 256 characters before the file name is added. The folder does not exist, so the message also
    // shows that the length is checked before opening.
    const std::string folder = "/tmp/" + std::string(250, 'x') + "/";
    testing::internal::CaptureStderr();
    EXPECT_EQ(HL7Init(folder.c_str(), ".251"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HL7Init path too long: " + folder + "segDefs.251\n");
}

TEST(Hl7Rules, SegmentLookupByFirstThreeCharacters) {
    RuleFolder dir;
    FlavorPtr f = dir.load(kSmallDefs, kSmallRules);
    ASSERT_TRUE(f);
    // Declared after the flavor and therefore freed before it.
    MsgPtr m(HL7Alloc(f.get()));
    ASSERT_TRUE(m);
    EXPECT_EQ(pSegRuleFind(m.get(), "PIDX"), findDef(f.get(), "PID"));
    EXPECT_STREQ(pSegRuleFind(m.get(), "NK1")->name, "NK1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(pSegRuleFind(m.get(), "OBX"), nullptr);
    // A name shorter than three characters does not match as a prefix, and an unknown one such as
    // OBX yields null, not the catch-all.
    EXPECT_EQ(pSegRuleFind(m.get(), "PI"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pSegRuleFind couldn't find OBX\npSegRuleFind couldn't find PI\n");
}

// loadRealRules itself expects empty stderr. Changing the rule files in the resource folder can
// require new counts and events here.
TEST(Hl7Rules, RealRuleFilesLoadSilently) {
    FlavorPtr f = loadRealRules();
    ASSERT_TRUE(f);
    struct Count {
        const char* name;
        int fields;
    };
    for (const Count& c : {Count{"MSH", 21}, Count{"EVN", 7}, Count{"PID", 39}, Count{"PV1", 52}, Count{"NK1", 39},
                           Count{"MSA", 6}, Count{"ERR", 12}}) {
        HL7SegDef* d = findDef(f.get(), c.name);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->fieldCount, c.fields) << c.name;
        // Field numbers must run from 1 without gaps, because the checks below use position n - 1
        // for field n.
        int expect = 1;
        for (HL7FieldDef* fd : fieldsOf(d)) EXPECT_EQ(fd->number, expect++) << c.name;
    }
    EXPECT_STREQ(f->mshDef->name, "MSH");
    EXPECT_STREQ(f->msaDef->name, "MSA");
    EXPECT_EQ(fieldsOf(f->mshDef)[6]->dataType, 7);  // MSH-7 TS
    EXPECT_EQ(fieldsOf(f->mshDef)[8]->optionality, 1);
    EXPECT_EQ(fieldsOf(findDef(f.get(), "PID"))[2]->repetitions, 100);  // PID-3 repeats

    std::vector<std::string> events;
    for (HL7MsgRule* r = f->rules; r; r = r->next) events.push_back(r->event);
    EXPECT_EQ(events, (std::vector<std::string>{"ACK", "ADTA01", "ADTA04", "ADTA08", "ORMO01", "ADTXXX"}));
    EXPECT_EQ(tokensOf(ruleOf(f.get(), "ACK")), (std::vector<std::string>{"MSH", "MSA", "[", "ERR", "]"}));
    EXPECT_EQ(ruleOf(f.get(), "ADTA08")->first, ruleOf(f.get(), "ADTA01")->first);
    EXPECT_EQ(tokensOf(ruleOf(f.get(), "ORMO01")),
              (std::vector<std::string>{"MSH", "[", "PID", "[", "PV1", "]", "]"}));
}

// The owning pointers skip their deleter when null, so only direct calls reach these paths.
TEST(Hl7Rules, FreeingNullIsAllowed) {
    HL7FreeFlavor(nullptr);
    HL7FreeMsg(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(HL7Alloc(nullptr), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "HL7Alloc:Bad HL7 flavor pointer\n");
}

}  // namespace
