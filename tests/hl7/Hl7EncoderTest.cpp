// Encoding messages to wire text: the walk over the message rule, the segment writer and the bounded output.

#include "Hl7Support.h"

#include <cstring>

namespace {

// The acknowledgement as the listener builds it.
void buildAck(HL7Msg* m) {
    // HL7PutField and HL7AddComponent act on the current segment, so each HL7InsertSeg has to come
    // before the fields of its segment. A failed ASSERT leaves only this helper, which is why it
    // returns void; the calling test goes on.
    ASSERT_EQ(HL7InsertSeg(m, "MSH"), 0);
    ASSERT_EQ(HL7PutField(m, "|", 1, 0), 0);
    ASSERT_EQ(HL7PutField(m, "^~\\&", 2, 0), 0);
    ASSERT_EQ(HL7PutField(m, "ViriVedoza", 3, 0), 0);
    ASSERT_EQ(HL7PutField(m, "QMZTESK", 4, 0), 0);
    // Writing to MSH-9 also derives the event code, here "ACK", and that code selects the rule the
    // encoder walks.
    ASSERT_EQ(HL7AddComponent(m, "ACK", 9, 0), 0);
    ASSERT_EQ(HL7PutField(m, "202405061230", 10, 0), 0);
    ASSERT_EQ(HL7PutField(m, "P", 11, 0), 0);
    ASSERT_EQ(HL7PutField(m, "2.3.1", 12, 0), 0);
    ASSERT_EQ(HL7InsertSeg(m, "MSA"), 0);
    ASSERT_EQ(HL7PutField(m, "AA", 1, 0), 0);
    ASSERT_EQ(HL7PutField(m, "100102", 2, 0), 0);
}

class Hl7Encode : public RealRulesTest {
protected:
    // Takes the number of fields from the loaded definition, so the expected trailing separators
    // follow the rule files and not a constant here. The segment must be defined, because the
    // result of findDef is dereferenced directly.
    int count(const char* seg) { return findDef(flavor_.get(), seg)->fieldCount; }
    std::string ackText() {
        // MSH-1 is the field separator itself and has no value of its own on the wire. The list
        // therefore starts at MSH-2, and the segment counts one field fewer than its definition.
        return wireSegment("MSH", {"^~\\&", "ViriVedoza", "QMZTESK", "", "", "", "", "ACK", "202405061230", "P", "2.3.1"},
                           count("MSH") - 1) +
               wireSegment("MSA", {"AA", "100102"}, count("MSA"));
    }
};

TEST_F(Hl7Encode, AcknowledgementUnderTheAckRule) {
    buildAck(msg());
    const Encoded e = encode(msg());
    ASSERT_EQ(e.rc, 0) << HL7ErrorDetail(msg());
    EXPECT_EQ(e.text, ackText());
    // A literal check beside the one built from the definitions. The separator stands before each
    // field, so unset fields show as a run of separators: MSA holds 2 of its 6 fields and ends in
    // four. Searching backwards from position 0 can only match at the start of the text.
    EXPECT_EQ(e.text.rfind("MSH|^~\\&|ViriVedoza|QMZTESK|||||ACK|202405061230|P|2.3.1|||||||||\rMSA|AA|100102||||\r", 0),
              0u);
    EXPECT_EQ(e.length, static_cast<int>(e.text.size()));
    // The walk leaves the current segment on the last one written. The second encoding below still
    // yields the whole text, so encoding starts from the first segment wherever the current one
    // stands.
    EXPECT_STREQ(HL7CurrentSegName(msg()), "MSA");
    // Encoding again gives the same text.
    EXPECT_EQ(encode(msg()).text, e.text);
}

// The ACK rule is satisfied after MSA, and the PID left over is what gives the type mismatch. The
// error does not erase the text already written.
TEST_F(Hl7Encode, OneSegmentMoreThanTheRuleWalks) {
    buildAck(msg());
    addSegment(msg(), "PID");
    const Encoded e = encode(msg());
    EXPECT_EQ(e.rc, HL7_TYPE_MISMATCH);
    // What was walked is there.
    EXPECT_EQ(e.text, ackText());
}

TEST_F(Hl7Encode, OptionalErrSegmentIsWritten) {
    buildAck(msg());
    addSegment(msg(), "ERR", {{4, "E"}});
    const Encoded e = encode(msg());
    ASSERT_EQ(e.rc, 0);
    EXPECT_EQ(e.text, ackText() + wireSegment("ERR", {"", "", "", "E"}, count("ERR")));
}

// The writer appends a piece whole or not at all, and one byte of the capacity goes to the
// terminating zero. With capacity 16 there are 15 usable bytes: "MSH|^~\&|" takes 9, and the 10
// characters of the next value would make 19.
TEST_F(Hl7Encode, SmallBufferHoldsOnlyWholePieces) {
    buildAck(msg());
    const std::string full = ackText();
    struct Case {
        int capacity;
        int rc;
        std::string text;
    };
    const Case cases[] = {
        {16, HL7_WIRE_FULL, "MSH|^~\\&|"},  // "ViriVedoza" does not fit
        {1, HL7_WIRE_FULL, ""},
        {static_cast<int>(full.size()), HL7_WIRE_FULL, full.substr(0, full.size() - 1)},  // all but the last CR
        {static_cast<int>(full.size()) + 1, 0, full},
    };
    // The same message is encoded for every capacity, so the last case also shows that three
    // overflows in a row leave it fit for a complete encoding.
    for (const Case& c : cases) {
        // Eight guard bytes follow the capacity handed to the encoder, and the 'X' fill makes a
        // write into them visible.
        std::vector<char> buf(static_cast<size_t>(c.capacity) + 8, 'X');
        int length = -1;
        const int rc = HL7ToWire(msg(), buf.data(), c.capacity, &length);
        EXPECT_EQ(rc, c.rc) << c.capacity;
        // Reading the buffer as a C string depends on the encoder placing the terminating zero
        // after an overflow too.
        const std::string text(buf.data());
        EXPECT_EQ(text, c.text) << c.capacity;
        EXPECT_LE(text.size(), static_cast<size_t>(c.capacity - 1));
        EXPECT_EQ(length, static_cast<int>(text.size()));
        // Nothing past the capacity was touched.
        for (size_t i = static_cast<size_t>(c.capacity); i < buf.size(); ++i) ASSERT_EQ(buf[i], 'X') << c.capacity;
        if (rc) {
            EXPECT_STREQ(HL7ErrorDetail(msg()), "PoolToWire: Wire over flow!");
        }
    }
}

TEST_F(Hl7Encode, NothingIsWrittenAfterAPieceThatDidNotFit) {
    // The temporary string of 60 letters lives until the end of this full statement, so its
    // pointer stays valid for the whole addSegment call. MSH-1 is not set; the "|" on the wire
    // comes from the default separators of a new message.
    addSegment(msg(), "MSH", {{2, "^~\\&"}, {3, std::string(60, 'L').c_str()}, {4, "F"}, {9, "ACK"}});
    addSegment(msg(), "MSA", {{1, "AA"}});
    // Of 39 usable bytes 9 are taken when the 60 letters are refused. The later "F" and "ACK"
    // would still fit in the remaining 30, but writing them would produce a message with a silent
    // gap, so the overflow must hold for the rest of the encoding.
    const Encoded e = encode(msg(), 40);
    EXPECT_EQ(e.rc, HL7_WIRE_FULL);
    EXPECT_EQ(e.text, "MSH|^~\\&|");
}

// NK1 is optional under this rule, and an optional group whose first segment does not match is
// skipped without an error. An overflow while writing NK1 must not be mistaken for that case, or
// the encoder would go on and lose the real reason.
TEST_F(Hl7Encode, FullBufferInsideAnOptionalGroupIsNotAnAbsentGroup) {
    const std::string big(50, 'K');
    addSegment(msg(), "MSH", {{9, "ADT^A01"}});
    addSegment(msg(), "EVN");
    addSegment(msg(), "PID");
    addSegment(msg(), "NK1", {{1, "1"}, {2, big.c_str()}});
    addSegment(msg(), "PV1", {{2, "O"}});
    const Encoded full = encode(msg());
    ASSERT_EQ(full.rc, 0) << HL7ErrorDetail(msg());
    const size_t at = full.text.find(big);
    // Stops here if the name is not found, since the position is used below for the capacity and
    // for the expected prefix.
    ASSERT_NE(at, std::string::npos);
    // Room for the rest of the message but not for the long name.
    const Encoded cut = encode(msg(), static_cast<int>(at) + 20);
    EXPECT_EQ(cut.rc, HL7_WIRE_FULL);
    EXPECT_EQ(cut.text, full.text.substr(0, at));
}

TEST_F(Hl7Encode, MessageWithoutSegments) {
    char buf[32];
    // Starts at -1 so that the 0 expected below must have been stored by the call, even though the
    // call fails.
    int length = -1;
    EXPECT_EQ(HL7ToWire(msg(), buf, sizeof buf, &length), HL7_BAD_HANDLE);
    EXPECT_STREQ(HL7ErrorDetail(msg()), "No segments inserted.");
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(length, 0);
    // A null message gives the same code as a message without segments, while a null buffer or a
    // capacity of zero counts as a missing argument.
    EXPECT_EQ(HL7ToWire(nullptr, buf, sizeof buf, &length), HL7_BAD_HANDLE);
    EXPECT_EQ(HL7ToWire(msg(), nullptr, 10, &length), HL7_MISSING_ARG);
    EXPECT_EQ(HL7ToWire(msg(), buf, 0, &length), HL7_MISSING_ARG);
}

TEST_F(Hl7Encode, PoolOutsideAnEncodingIsRefused) {
    // The buffer of the last encoding is not kept.
    buildAck(msg());
    ASSERT_EQ(encode(msg()).rc, 0);
    // PoolToWire appends to the buffer that HL7ToWire sets up for the length of one encoding.
    // Outside of that it has nowhere to write, and it reports this as a full buffer.
    EXPECT_EQ(PoolToWire(msg(), "abc", 3), HL7_WIRE_FULL);
}

TEST_F(Hl7Encode, UnknownEventHasNoRule) {
    addSegment(msg(), "MSH", {{9, "ZZZ^Z01"}});
    // The look-up failure is also printed to stderr. Capturing has to begin before the call and
    // keeps the line out of the test output.
    testing::internal::CaptureStderr();
    char buf[4096];
    // The length argument is optional; null is accepted here.
    const int rc = HL7ToWire(msg(), buf, sizeof buf, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, HL7_UNSUPPORTED);
    // The event code joins the two parts of the type without the separator, so "ZZZ^Z01" is looked
    // up as ZZZZ01.
    EXPECT_STREQ(HL7ErrorDetail(msg()), "HL7Parse: Rule not found for ZZZZ01");
    EXPECT_EQ(err, "HL7Parse: Rule not found for ZZZZ01\n");
    EXPECT_STREQ(HL7ErrorText(msg(), rc), "DE7ZuDea (E): Current version of DE7ZuDe doesn't support this message");
    // The MSH segment was written before the look-up.
    EXPECT_EQ(std::string(buf), wireSegment("MSH", {"", "", "", "", "", "", "", "ZZZ^Z01"}, count("MSH") - 1));
}

TEST_F(Hl7Encode, TypeWildcardRule) {
    // ADT^A31 has no rule of its own: the ADTXXX rule, whose PV1 is optional.
    addSegment(msg(), "MSH", {{9, "ADT^A31"}});
    addSegment(msg(), "EVN", {{2, "20240506"}});
    addSegment(msg(), "PID", {{3, "12345^^^HOSP"}, {5, "DOE^JOHN"}});
    const Encoded e = encode(msg());
    ASSERT_EQ(e.rc, 0) << HL7ErrorDetail(msg());
    // The event code ADTA31 finds no rule under its full name, so the look-up falls back to the
    // three-letter type followed by XXX.
    EXPECT_EQ(msg()->curRule, ruleOf(flavor_.get(), "ADTXXX"));
    // MSH-2 was never set and goes out empty, although the default separators are the ones used to
    // join the values.
    EXPECT_EQ(e.text, wireSegment("MSH", {"", "", "", "", "", "", "", "ADT^A31"}, count("MSH") - 1) +
                          wireSegment("EVN", {"", "20240506"}, count("EVN")) +
                          wireSegment("PID", {"", "", "12345^^^HOSP", "", "DOE^JOHN"}, count("PID")));

    // ADT^A04 finds its own (shared) rule first, where PV1 is required.
    ASSERT_EQ(HL7FirstSeg(msg(), nullptr), 0);
    ASSERT_EQ(HL7PutField(msg(), "ADT^A04", 9, 0), 0);
    const Encoded a04 = encode(msg());
    // The segments are the same as before; only the rule has changed. The list ends where ADTA04
    // still requires PV1, and the detail names the last segment that was reached.
    EXPECT_EQ(a04.rc, HL7_INCOMPLETE);
    EXPECT_EQ(msg()->curRule, ruleOf(flavor_.get(), "ADTA04"));
    EXPECT_STREQ(HL7ErrorDetail(msg()), "Unexpected End Of Segment List, after PID.");
}

TEST_F(Hl7Encode, FieldsWithRepetitionsComponentsAndSubcomponents) {
    addSegment(msg(), "MSH", {{9, "ORM^O01"}});
    // Covers each level of nesting in one field: two repetitions, empty components between the
    // filled ones, and an empty subcomponent in "X&&Y". The empty places must be written, or the
    // later values would move to other positions.
    addSegment(msg(), "PID", {{3, "12345^^^HOSP~678^^^X&&Y"}, {5, "DOE^JOHN"}, {7, "19800101"}});
    const Encoded e = encode(msg());
    ASSERT_EQ(e.rc, 0) << HL7ErrorDetail(msg());
    EXPECT_EQ(e.text, wireSegment("MSH", {"", "", "", "", "", "", "", "ORM^O01"}, count("MSH") - 1) +
                          wireSegment("PID", {"", "", "12345^^^HOSP~678^^^X&&Y", "", "DOE^JOHN", "", "19800101"},
                                      count("PID")));
}

TEST_F(Hl7Encode, OwnSeparatorsOnTheWire) {
    // MSH-2 gives, in order, the component, repetition, escape and subcomponent separators. Values
    // are split when they are set, so these two fields must be in place before those that use the
    // new characters. "A!B@C%D" is then two repetitions, A with B, and C with subcomponent D.
    addSegment(msg(), "MSH", {{1, "#"}, {2, "!@$%"}, {9, "ACK"}});
    addSegment(msg(), "MSA", {{1, "AA"}, {3, "A!B@C%D"}});
    const Encoded e = encode(msg());
    ASSERT_EQ(e.rc, 0);
    std::string msh = wireSegment("MSH", {"!@$%", "", "", "", "", "", "", "ACK"}, count("MSH") - 1);
    std::string msa = wireSegment("MSA", {"AA", "", "A!B@C%D"}, count("MSA"));
    // The expected text is built with "|", which is then exchanged for the separator of this
    // message. This works because none of the values contains a "|".
    for (std::string* s : {&msh, &msa})
        for (char& c : *s)
            if (c == '|') c = '#';
    EXPECT_EQ(e.text, msh + msa);
}

TEST(Hl7EncodeDefs, NineteenFieldMshEndsInSevenSeparators) {
    std::string defs;
    // In the definition text the field rows come first, and the segment name below them closes the
    // list.
    for (int i = 1; i <= 19; ++i) defs += std::to_string(i) + " ST OP NO_R F\n";
    defs += "MSH\n1 ID RE NO_R Code\n2 ST RE NO_R Id\nMSA\n";
    RuleFolder dir;
    FlavorPtr f = dir.load(defs, "ACK:MSH MSA\n");
    ASSERT_TRUE(f);
    // The message keeps pointers into the flavor, such as its current rule. Declared after the
    // flavor, it is destroyed before it.
    MsgPtr m(HL7Alloc(f.get()));
    addSegment(m.get(), "MSH", {{1, "|"}, {2, "^~\\&"}, {3, "A3"}, {4, "A4"}, {5, "A5"}, {6, "A6"}, {7, "A7"},
                                {8, "A8"}, {9, "ACK"}, {10, "A10"}, {11, "A11"}, {12, "A12"}});
    addSegment(m.get(), "MSA", {{1, "AA"}});
    const Encoded e = encode(m.get());
    ASSERT_EQ(e.rc, 0) << HL7ErrorDetail(m.get());
    // Cuts after the first CR and keeps it, so that each segment is compared with its own
    // terminator.
    const std::string mshLine = e.text.substr(0, e.text.find('\r') + 1);
    // Fields 13 to 19 are empty, and each still has the separator in front of it: 19 - 12 = 7.
    EXPECT_EQ(mshLine, "MSH|^~\\&|A3|A4|A5|A6|A7|A8|ACK|A10|A11|A12|||||||\r");
    EXPECT_EQ(e.text.substr(mshLine.size()), "MSA|AA|\r");
}

TEST(Hl7EncodeDefs, FieldsAbove64AreWrittenEmpty) {
    std::string defs;
    for (int i = 1; i <= 70; ++i) defs += std::to_string(i) + " ST OP NO_R F\n";
    defs += "MSH\n1 ST OP NO_R F\nSEV\n";
    RuleFolder dir;
    FlavorPtr f = dir.load(defs, "ACK:MSH SEV\n");
    ASSERT_TRUE(f);
    MsgPtr m(HL7Alloc(f.get()));
    addSegment(m.get(), "MSH", {{9, "ACK"}, {64, "LAST"}});
    addSegment(m.get(), "SEV", {{1, "S"}});
    const Encoded e = encode(m.get());
    ASSERT_EQ(e.rc, 0);
    // The list starts at MSH-2, so field n has index n - 2: field 9 is at 7 and field 64 at 62. A
    // message holds values only up to field 64, but the definition has 70 fields. The encoder
    // follows the definition and ends the segment with six more separators.
    std::vector<std::string> values(63);
    values[7] = "ACK";
    values[62] = "LAST";
    EXPECT_EQ(e.text, wireSegment("MSH", values, 69) + "SEV|S\r");
}

// Structures of each bracket kind against messages that fit them or not.
struct WalkCase {
    // The rule text without its event name; the test puts "ADTA01:" in front of it.
    const char* rule;
    std::vector<const char*> segments;  // after MSH
    int rc;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// WalkCase. It lets a failed case show its rule and segments.
void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << '"' << c.rule << "\" with";
    for (const char* s : c.segments) *os << ' ' << s;
    *os << " -> " << c.rc;
}

class Hl7Walk : public testing::TestWithParam<WalkCase> {};

TEST_P(Hl7Walk, Structure) {
    const WalkCase& c = GetParam();
    RuleFolder dir;
    // MSH needs nine fields because the event code is read from MSH-9. The other segments have a
    // single field, so their expected text is just the name, one separator and the value.
    const char* defs =
        "1 ST OP NO_R A\n2 ST OP NO_R B\n3 ST OP NO_R C\n4 ST OP NO_R D\n5 ST OP NO_R E\n6 ST OP NO_R F\n"
        "7 ST OP NO_R G\n8 ST OP NO_R H\n9 ST OP NO_R I\nMSH\n"
        "1 ST OP NO_R A\nEVN\n1 ST OP NO_R A\nPID\n1 ST OP NO_R A\nPV1\n1 ST OP NO_R A\nNK1\n1 ST OP NO_R A\nOBX\n";
    std::string err;
    FlavorPtr f = dir.load(defs, std::string("ADTA01:") + c.rule + "\n", &err);
    ASSERT_TRUE(f) << err;
    MsgPtr m(HL7Alloc(f.get()));
    addSegment(m.get(), "MSH", {{9, "ADT^A01"}});
    // Eight fields, since MSH-1 is the separator.
    std::string expected = wireSegment("MSH", {"", "", "", "", "", "", "", "ADT^A01"}, 8);
    int i = 0;
    for (const char* s : c.segments) {
        // Numbers the segments across the whole message, so that repeated ones differ and a lost
        // or exchanged repetition shows up. NK1 NK1 PV1 is expected as "NK1|1", "NK1|2" and
        // "PV1|3", each closed by a CR.
        const std::string value = std::to_string(++i);
        addSegment(m.get(), s, {{1, value.c_str()}});
        expected += std::string(s) + "|" + value + "\r";
    }
    const Encoded e = encode(m.get());
    EXPECT_EQ(e.rc, c.rc) << c.rule << " detail: " << HL7ErrorDetail(m.get());
    // For a failing case only the code is checked, not how much text was written before the error.
    if (c.rc == 0) {
        EXPECT_EQ(e.text, expected);
    }
}

// The code tells how the walk failed. HL7_WRONG_ORDER: another segment stands where a required one
// is due. HL7_INCOMPLETE: the list ends while one is still due. HL7_SEG_MISSING: no alternative of
// a choice matches. HL7_TYPE_MISMATCH: the rule is done but segments are left. With {NK1 PV1}, the
// list NK1 PV1 NK1 is incomplete, because the second NK1 opens a repetition that then needs its
// PV1.
const WalkCase kWalkCases[] = {
    // plain sequence
    {"MSH EVN PID", {"EVN", "PID"}, 0},
    {"MSH EVN PID", {"PID"}, HL7_WRONG_ORDER},
    {"MSH EVN PID", {"EVN"}, HL7_INCOMPLETE},
    // choice: one of the segments
    {"MSH (PID PV1) NK1", {"PID", "NK1"}, 0},
    {"MSH (PID PV1) NK1", {"PV1", "NK1"}, 0},
    {"MSH (PID PV1) NK1", {"NK1"}, HL7_SEG_MISSING},
    {"MSH (PID PV1) NK1", {"PID", "PV1", "NK1"}, HL7_WRONG_ORDER},
    {"MSH (PID [PV1]) NK1", {"PV1", "NK1"}, 0},
    // optional group: its first segment decides, the rest is then required
    {"MSH [PID PV1] NK1", {"NK1"}, 0},
    {"MSH [PID PV1] NK1", {"PID", "PV1", "NK1"}, 0},
    {"MSH [PID PV1] NK1", {"PID", "NK1"}, HL7_WRONG_ORDER},
    {"MSH [PID PV1]", {"PID"}, HL7_INCOMPLETE},
    {"MSH [PID PV1]", {}, 0},
    {"MSH [PID]", {"PV1"}, HL7_TYPE_MISMATCH},
    {"MSH [{NK1}] PV1", {"PV1"}, 0},
    {"MSH [{NK1}] PV1", {"NK1", "NK1", "PV1"}, 0},
    // repeating group: at least once
    {"MSH {NK1} PV1", {"NK1", "PV1"}, 0},
    {"MSH {NK1} PV1", {"NK1", "NK1", "PV1"}, 0},
    {"MSH {NK1} PV1", {"NK1", "NK1", "NK1", "PV1"}, 0},
    {"MSH {NK1} PV1", {"PV1"}, HL7_WRONG_ORDER},
    {"MSH EVN {NK1}", {"EVN"}, HL7_INCOMPLETE},
    {"MSH EVN {NK1}", {"EVN", "NK1", "NK1"}, 0},  // repetitions up to the end of the message
    {"MSH {NK1 PV1}", {"NK1", "PV1", "NK1", "PV1"}, 0},
    {"MSH {NK1 PV1}", {"NK1", "PV1", "NK1"}, HL7_INCOMPLETE},
    {"MSH {NK1 [PV1]} OBX", {"NK1", "NK1", "PV1", "OBX"}, 0},
    {"MSH {NK1 {PV1}} OBX", {"NK1", "PV1", "PV1", "NK1", "PV1", "OBX"}, 0},
    {"MSH {[EVN] NK1} OBX", {"NK1", "EVN", "NK1", "OBX"}, 0},
    // the backslash pair repeats like curly braces
    {"MSH \\NK1/ PV1", {"NK1", "NK1", "PV1"}, 0},
    {"MSH \\NK1/ PV1", {"PV1"}, HL7_WRONG_ORDER},
    {"MSH \\NK1 EVN/", {"NK1", "EVN", "NK1", "EVN"}, 0},
    // angle brackets: optional and repeating, each token once
    {"MSH <NK1 PV1> EVN", {"EVN"}, 0},
    {"MSH <NK1 PV1> EVN", {"NK1", "PV1", "EVN"}, 0},
    {"MSH <NK1 PV1> EVN", {"NK1", "PV1", "NK1", "PV1", "EVN"}, 0},
    {"MSH <NK1 PV1> EVN", {"NK1", "EVN"}, HL7_WRONG_ORDER},
    {"MSH <NK1 PV1 OBX>", {"NK1", "PV1", "OBX", "NK1", "PV1", "OBX"}, 0},
    {"MSH <NK1>", {}, 0},
    {"MSH <NK1 [PV1]> EVN", {"NK1", "NK1", "PV1", "EVN"}, 0},
    {"MSH <NK1 {PV1}> EVN", {"NK1", "PV1", "PV1", "NK1", "PV1", "EVN"}, 0},
    {"MSH <{NK1} PV1> EVN", {"EVN"}, 0},
    {"MSH <{NK1} PV1> EVN", {"NK1", "NK1", "PV1", "EVN"}, 0},
};

INSTANTIATE_TEST_SUITE_P(Brackets, Hl7Walk, testing::ValuesIn(kWalkCases));

TEST(Hl7EncodeAdt, NextOfKinRepetitionsUnderTheRealRule) {
    FlavorPtr f = loadRealRules();
    ASSERT_TRUE(f);
    // Zero covers the absent optional group, one to three its repetitions.
    for (int kin = 0; kin <= 3; ++kin) {
        MsgPtr m(HL7Alloc(f.get()));
        addSegment(m.get(), "MSH", {{9, "ADT^A01"}});
        addSegment(m.get(), "EVN");
        addSegment(m.get(), "PID");
        for (int i = 0; i < kin; ++i) addSegment(m.get(), "NK1", {{1, std::to_string(i + 1).c_str()}});
        addSegment(m.get(), "PV1", {{2, "O"}});
        const Encoded e = encode(m.get());
        EXPECT_EQ(e.rc, 0) << kin << " " << HL7ErrorDetail(m.get());
        size_t n = 0;
        // The CR in front and the separator behind limit the search to segment starts, so a value
        // containing NK1 would not be counted.
        for (size_t p = e.text.find("\rNK1|"); p != std::string::npos; p = e.text.find("\rNK1|", p + 1)) ++n;
        EXPECT_EQ(n, static_cast<size_t>(kin));
        EXPECT_NE(e.text.find("\rPV1||O|"), std::string::npos);
    }
}

}  // namespace
