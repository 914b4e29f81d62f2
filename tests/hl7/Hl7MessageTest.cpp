// The message model: inserting segments, setting and reading fields, separators, the event code and result texts.

#include "Hl7Support.h"

namespace {

class Hl7Message : public RealRulesTest {
protected:
    // Reads field n of the current segment. The marker keeps an absent field, for which
    // HL7GetField returns null, apart from one that is present but reads back as empty text.
    std::string field(int n) {
        const char* t = HL7GetField(msg(), n, 0);
        return t ? t : "<none>";
    }
};

TEST_F(Hl7Message, NewMessageHasDefaultSeparatorsAndNoSegment) {
    EXPECT_STREQ(HL7Separators(msg()), "|^~\\&");
    EXPECT_STREQ(HL7EventCode(msg()), "");
    EXPECT_STREQ(HL7CurrentSegName(msg()), "");
    // A new message has no current segment, so setting a value is refused before the field number
    // matters.
    EXPECT_EQ(HL7PutField(msg(), "x", 1, 0), HL7_NO_CURRENT_SEG);
    EXPECT_STREQ(HL7ErrorDetail(msg()), "Internal error, no current seg.");
    EXPECT_EQ(HL7AddComponent(msg(), "x", 1, 0), HL7_NO_CURRENT_SEG);
    EXPECT_EQ(HL7GetField(msg(), 1, 0), nullptr);
}

TEST_F(Hl7Message, ValuesReadBackAsStored) {
    struct Case {
        const char* value;
        const char* readBack;
    };
    // The last two rows show the difference between empty and absent. "^^" leaves a repetition
    // without components, which reads back as empty text, while "" leaves no repetition at all and
    // gives null.
    const Case cases[] = {
        {"12345", "12345"},
        {"A~~B", "A~B"},            // empty repetitions are dropped
        {"A^^C", "A^^C"},           // components keep their positions
        {"A&&B", "A&&B"},           // subcomponents too
        {"^^C", "^^C"},
        {"A^", "A"},                // trailing empty pieces are not stored
        {"~A", "A"},
        {"12345^^^HOSP~678^^^X&Y", "12345^^^HOSP~678^^^X&Y"},
        {"A&B^C&&D~E", "A&B^C&&D~E"},
        {"^^", ""},                 // a repetition without components
        {"", "<none>"},
    };
    addSegment(msg(), "MSH");
    addSegment(msg(), "PID");
    // PID stays current throughout, so each value replaces the one before it in the same field.
    for (const Case& c : cases) {
        EXPECT_EQ(HL7PutField(msg(), c.value, 3, 0), 0) << c.value;
        EXPECT_EQ(field(3), c.readBack) << c.value;
    }
}

TEST_F(Hl7Message, NumbersOfRepetitionsComponentsAndSubcomponents) {
    addSegment(msg(), "PID", {{3, "A~~B"}, {5, "A^^C"}, {11, "X&&Y"}});
    HL7Seg* seg = msg()->currentSeg;
    // The fields array counts from zero, so field 3 is at index 2. Empty repetitions are dropped
    // before numbering, and B becomes repetition 2 and not 3.
    HL7Rep* rep = seg->fields[2];
    ASSERT_TRUE(rep && rep->next);
    EXPECT_EQ(rep->number, 1);
    EXPECT_EQ(rep->next->number, 2);
    EXPECT_EQ(rep->next->next, nullptr);

    // Unlike repetitions, components keep their position. Only A and C have nodes, numbered 1 and
    // 3, and the gap between the numbers is what brings back both separators of "A^^C".
    HL7Comp* comp = seg->fields[4]->first;
    ASSERT_TRUE(comp && comp->next);
    EXPECT_EQ(comp->number, 1);
    EXPECT_EQ(comp->next->number, 3);
    EXPECT_EQ(seg->fields[4]->highestComp, 3);

    // Subcomponents follow the same scheme as components: no node for the empty one, and the
    // number of Y shows that it was there.
    HL7Sub* sub = seg->fields[10]->first->first;
    ASSERT_TRUE(sub && sub->next);
    EXPECT_EQ(sub->number, 1);
    EXPECT_EQ(sub->next->number, 3);
    EXPECT_STREQ(sub->next->text, "Y");
    EXPECT_EQ(sub->next->length, 1);
    EXPECT_EQ(seg->highestField, 11);
}

TEST_F(Hl7Message, SettingAFieldReplacesIt) {
    addSegment(msg(), "PID", {{5, "DOE^JOHN~ROE"}});
    // The new value takes the place of the whole field, including the second repetition "ROE", and
    // is not merged into the first.
    ASSERT_EQ(HL7PutField(msg(), "SMITH", 5, 0), 0);
    EXPECT_EQ(field(5), "SMITH");
    // Setting an empty value is the way to clear a field.
    ASSERT_EQ(HL7PutField(msg(), "", 5, 0), 0);
    EXPECT_EQ(HL7GetField(msg(), 5, 0), nullptr);
}

TEST_F(Hl7Message, LongValueRoundTrips) {
    std::string value;
    // Every third piece ends a repetition, which gives 1000 repetitions of three components and
    // then END on its own, close to 17,000 characters. No piece is empty, so nothing is dropped
    // and the text must come back unchanged.
    for (int i = 0; i < 3000; ++i) {
        value += 'C';
        value += std::to_string(i);
        value += i % 3 == 2 ? '~' : '^';
    }
    value += "END";
    addSegment(msg(), "PID");
    ASSERT_EQ(HL7PutField(msg(), value.c_str(), 11, 0), 0);
    EXPECT_EQ(field(11), value);
}

TEST(Hl7MessageFields, FieldNumbersOutsideTheDefinition) {
    std::string defs = "1 ST OP NO_R A\n2 ST OP NO_R B\n3 ST OP NO_R C\n4 ST OP NO_R D\nFOU\n";
    for (int i = 1; i <= 70; ++i) defs += std::to_string(i) + " ST OP NO_R F\n";
    defs += "SEV\n";
    RuleFolder dir;
    // No message rules are needed, because field numbers are checked against the segment
    // definition alone.
    FlavorPtr f = dir.load(defs, "");
    ASSERT_TRUE(f);
    MsgPtr m(HL7Alloc(f.get()));
    ASSERT_TRUE(m);

    struct Case {
        const char* seg;
        int field;
        const char* detail;  // null: accepted
    };
    // The upper limit is the smaller of the defined field count and 64: FOU stops at 4, and SEV at
    // 64 although it defines 70. The detail names the limit that applied.
    const Case cases[] = {
        {"FOU", 5, "Bad field number 5, max is 4"},
        {"FOU", 0, "Bad field number 0, max is 4"},
        {"FOU", -3, "Bad field number -3, max is 4"},
        {"FOU", 4, nullptr},
        {"SEV", 65, "Bad field number 65, max is 64"},
        {"SEV", 70, "Bad field number 70, max is 64"},
        {"SEV", 64, nullptr},
    };
    for (const Case& c : cases) {
        // A new segment for each case, so no value from an earlier one is in the field.
        ASSERT_EQ(HL7InsertSeg(m.get(), c.seg), 0);
        const int put = HL7PutField(m.get(), "v", c.field, 0);
        // Copied at once, because the next call on the message may set the detail again.
        const std::string putDetail = HL7ErrorDetail(m.get());
        const int add = HL7AddComponent(m.get(), "w", c.field, 0);
        const std::string addDetail = HL7ErrorDetail(m.get());
        const char* got = HL7GetField(m.get(), c.field, 0);
        if (c.detail) {
            EXPECT_EQ(put, HL7_BAD_FIELD) << c.seg << " " << c.field;
            EXPECT_EQ(putDetail, c.detail);
            EXPECT_EQ(add, HL7_BAD_FIELD);
            EXPECT_EQ(addDetail, c.detail);
            EXPECT_EQ(got, nullptr);
            EXPECT_STREQ(HL7ErrorDetail(m.get()), c.detail);
            EXPECT_STREQ(HL7ErrorPrefix(m.get()), "DE7ZuDea (E): ");
        } else {
            EXPECT_EQ(put, 0);
            EXPECT_EQ(add, 0);
            ASSERT_NE(got, nullptr);
            // HL7AddComponent continued the value that HL7PutField had stored, so one accepted
            // case covers both calls.
            EXPECT_STREQ(got, "v^w");
        }
    }
}

TEST_F(Hl7Message, MessageTypeGivesTheEventCode) {
    struct Case {
        const char* type;
        int rc;
        const char* event;
        const char* stored;
    };
    // Types of 3, 7 and 15 characters are accepted here, while lengths 5 and 9 are refused. The
    // event code leaves out the fourth character, so "ADT^A04" gives ADTA04. A refused type is
    // still stored, cut to 7 characters, but the event code of the previous case is cleared and
    // does not linger.
    const Case cases[] = {
        {"ADT^A04", 0, "ADTA04", "ADT^A04"},
        {"ACK", 0, "ACK", "ACK"},
        {"ORM^O01", 0, "ORMO01", "ORM^O01"},
        {"ADT^A04^ADT_A01", 0, "ADTA04", "ADT^A04"},  // 15 characters: the type keeps 7
        {"ADT^A", HL7_UNSUPPORTED, "", "ADT^A"},
        {"ADT^A04^X", HL7_UNSUPPORTED, "", "ADT^A04"},
    };
    addSegment(msg(), "MSH");
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(HL7PutField(msg(), c.type, 9, 0), c.rc) << c.type;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(HL7EventCode(msg()), c.event) << c.type;
        EXPECT_STREQ(msg()->msgType, c.stored) << c.type;
        if (c.rc) {
            // The detail quotes the value as it was passed, with its full length, not the stored
            // one: "ADT^A04^X" is reported with length 9 although only 7 characters are kept.
            const std::string detail = "MsgType2Ecode: Bad MsgType " + std::string(c.type) + " with length " +
                                       std::to_string(strlen(c.type));
            EXPECT_EQ(HL7ErrorDetail(msg()), detail);
            EXPECT_EQ(err, detail + "\n");
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(Hl7Message, MessageTypeBuiltFromComponents) {
    addSegment(msg(), "MSH");
    // Each component added to MSH-9 derives the event code anew from the whole field. The type
    // alone already gives a valid code of three letters, and the second component completes it.
    ASSERT_EQ(HL7AddComponent(msg(), "ADT", 9, 0), 0);
    EXPECT_STREQ(HL7EventCode(msg()), "ADT");
    ASSERT_EQ(HL7AddComponent(msg(), "A08", 9, 0), 0);
    EXPECT_STREQ(HL7EventCode(msg()), "ADTA08");
    EXPECT_EQ(field(9), "ADT^A08");
}

TEST_F(Hl7Message, AddComponentAppendsToTheLastRepetition) {
    addSegment(msg(), "PID");
    // An empty component on an empty field succeeds without creating anything, so the field still
    // reads as absent.
    EXPECT_EQ(HL7AddComponent(msg(), "", 5, 0), 0);
    EXPECT_EQ(HL7GetField(msg(), 5, 0), nullptr);
    ASSERT_EQ(HL7AddComponent(msg(), "DOE", 5, 0), 0);
    ASSERT_EQ(HL7AddComponent(msg(), "X^Y", 5, 0), 0);   // not split at the component separator
    ASSERT_EQ(HL7AddComponent(msg(), "S1&S2", 5, 0), 0);  // split at the subcomponent separator
    EXPECT_EQ(field(5), "DOE^X^Y^S1&S2");
    // DOE is component 1 and the unsplit "X^Y" is component 2, which makes "S1&S2" the third. In
    // the joined text the same field looks like four components.
    const HL7Comp* third = msg()->currentSeg->fields[4]->first->next->next;
    ASSERT_TRUE(third);
    EXPECT_EQ(third->number, 3);
    ASSERT_TRUE(third->first && third->first->next);
    EXPECT_STREQ(third->first->next->text, "S2");
    // Components do not count as setting the field's highest number.
    EXPECT_EQ(msg()->currentSeg->highestField, 0);

    ASSERT_EQ(HL7PutField(msg(), "A~B", 3, 0), 0);
    ASSERT_EQ(HL7AddComponent(msg(), "C", 3, 0), 0);
    // The new component joins the last repetition, B, and leaves A alone.
    EXPECT_EQ(field(3), "A~B^C");
}

TEST_F(Hl7Message, SeparatorsFromMsh1AndMsh2) {
    addSegment(msg(), "MSH");
    // MSH-1 replaces only the first of the five separators, and MSH-2 the other four. Each takes
    // effect at once for the values set after it.
    ASSERT_EQ(HL7PutField(msg(), "#", 1, 0), 0);
    EXPECT_STREQ(HL7Separators(msg()), "#^~\\&");
    EXPECT_EQ(field(1), "#");
    ASSERT_EQ(HL7PutField(msg(), "!@$%", 2, 0), 0);
    EXPECT_STREQ(HL7Separators(msg()), "#!@$%");
    EXPECT_EQ(field(2), "!@$%");

    // The new separators split and join values.
    ASSERT_EQ(HL7PutField(msg(), "A@B!C%D^E", 3, 0), 0);
    EXPECT_EQ(field(3), "A@B!C%D^E");
    const HL7Rep* rep = msg()->currentSeg->fields[2];
    ASSERT_TRUE(rep && rep->next);
    // The second repetition is B and then "C%D^E". Its second component splits at "%" into C and
    // "D^E", where "^" is now an ordinary character.
    EXPECT_STREQ(rep->next->first->next->first->next->text, "D^E");

    ASSERT_EQ(HL7PutField(msg(), "|", 1, 0), 0);
    ASSERT_EQ(HL7PutField(msg(), "^~\\&", 2, 0), 0);
    EXPECT_STREQ(HL7Separators(msg()), "|^~\\&");
    EXPECT_EQ(field(2), "^~\\&");

    struct Bad {
        const char* value;
        int field;
    };
    // MSH-1 must not be empty, and MSH-2 must not be empty or as short as "^~". A refused value
    // changes neither the separators in use nor the stored field.
    for (const Bad& b : {Bad{"", 1}, Bad{"", 2}, Bad{"^~", 2}}) {
        EXPECT_EQ(HL7PutField(msg(), b.value, b.field, 0), HL7_EMPTY_SEPARATOR) << b.field << b.value;
        EXPECT_STREQ(HL7Separators(msg()), "|^~\\&");
    }
    EXPECT_EQ(field(2), "^~\\&");
    // Adding a component to MSH-1 updates the field separator as well, as HL7PutField does.
    ASSERT_EQ(HL7AddComponent(msg(), "$", 1, 0), 0);
    EXPECT_STREQ(HL7Separators(msg()), "$^~\\&");
}

TEST_F(Hl7Message, InsertingSegments) {
    testing::internal::CaptureStderr();
    // A segment name without a definition returns the same code and detail as a null argument.
    // Only the line on stderr names the segment that was not found.
    EXPECT_EQ(HL7InsertSeg(msg(), "OBX"), HL7_MISSING_ARG);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pSegRuleFind couldn't find OBX\n");
    EXPECT_STREQ(HL7ErrorDetail(msg()), "Null Argument.");
    EXPECT_STREQ(HL7ErrorPrefix(msg()), "DE7ZuDea (E): ");
    EXPECT_EQ(HL7InsertSeg(msg(), nullptr), HL7_MISSING_ARG);
    EXPECT_EQ(HL7InsertSeg(nullptr, "MSH"), HL7_MISSING_ARG);

    addSegment(msg(), "MSH");
    addSegment(msg(), "PID");
    EXPECT_STREQ(HL7CurrentSegName(msg()), "PID");
    HL7SegDef* def = nullptr;
    // Besides returning the definition, HL7FirstSeg makes the first segment current, which decides
    // where the next insertion goes.
    ASSERT_EQ(HL7FirstSeg(msg(), &def), 0);
    EXPECT_EQ(def, flavor_->mshDef);
    EXPECT_STREQ(HL7CurrentSegName(msg()), "MSH");
    // Inserted after the current segment.
    addSegment(msg(), "EVN");
    std::vector<std::string> order;
    // Follows the links from the first segment. EVN was inserted while MSH was current, so it has
    // to stand between MSH and PID and not at the end.
    for (HL7Seg* s = msg()->firstSeg; s; s = s->next) order.push_back(s->def->name);
    EXPECT_EQ(order, (std::vector<std::string>{"MSH", "EVN", "PID"}));
}

TEST_F(Hl7Message, FirstSegmentCodes) {
    HL7SegDef* def = nullptr;
    // A null message is a missing argument, while a message without segments is a bad handle. The
    // definition pointer stays null after both.
    EXPECT_EQ(HL7FirstSeg(nullptr, &def), HL7_MISSING_ARG);
    EXPECT_EQ(HL7FirstSeg(msg(), &def), HL7_BAD_HANDLE);
    EXPECT_EQ(def, nullptr);
    addSegment(msg(), "MSH");
    addSegment(msg(), "MSA");
    EXPECT_EQ(HL7FirstSeg(msg(), &def), 0);
    EXPECT_EQ(def, flavor_->mshDef);
}

TEST_F(Hl7Message, NullValuesAreRefused) {
    addSegment(msg(), "PID");
    EXPECT_EQ(HL7PutField(msg(), nullptr, 3, 0), HL7_MISSING_ARG);
    EXPECT_EQ(HL7AddComponent(msg(), nullptr, 3, 0), HL7_MISSING_ARG);
    EXPECT_EQ(HL7PutField(nullptr, "x", 3, 0), HL7_MISSING_ARG);
    // HL7GetField has no result code, so a null message shows only as a null text.
    EXPECT_EQ(HL7GetField(nullptr, 3, 0), nullptr);
    EXPECT_EQ(MsgType2Ecode(nullptr), HL7_MISSING_ARG);
}

// The event code ADTA04 and the current segment PID, both set here, are what the texts are filled
// with.
TEST_F(Hl7Message, ErrorTexts) {
    addSegment(msg(), "MSH", {{9, "ADT^A04"}});
    addSegment(msg(), "PID");
    struct Case {
        int code;
        const char* text;
    };
    // Codes without a text of their own, among them 0, get the general "Fatal error" line, so the
    // caller has a printable text for each of these codes.
    const Case cases[] = {
        {257, "DE7ZuDea (E): type mismatch in message ADTA04 in segment PID"},
        {258, "DE7ZuDea (W): End of message \"ADTA04\""},
        {259, "DE7ZuDea (E): Bad HL7 message handle, nil?"},
        {260, "DE7ZuDea (E): In message ADTA04 segment PID is bad"},
        {519, "DE7ZuDea (E): Mesage 'ADTA04' is incomplete."},
        {4097, "DE7ZuDea (E): Out of memory"},
        {8193, "DE7ZuDea (E): In message ADTA04 segment PID is bad"},
        {8194, "DE7ZuDea (E): Unable to insert undefined segment"},
        {8450, "DE7ZuDea (E): In message ADTA04 length of segment PID exceed"},
        {8452, "DE7ZuDea (E): Current version of DE7ZuDe doesn't support this message"},
        {8454, "DE7ZuDea (E): Bad field separator in message ADTA04"},
        {8455, "DE7ZuDea (E): Incorrectly matched {},[],<>, \\/ or()"},
        {8456, "DE7ZuDea (E): Segments in wrong order"},
        {8457, "DE7ZuDea (E): Segment missing"},
        {518, "DE7ZuDe (E): Fatal error"},
        {520, "DE7ZuDe (E): Fatal error"},
        {12546, "DE7ZuDe (E): Fatal error"},
        {0, "DE7ZuDe (E): Fatal error"},
        {99999, "DE7ZuDe (E): Fatal error"},
    };
    for (const Case& c : cases) EXPECT_STREQ(HL7ErrorText(msg(), c.code), c.text) << c.code;
    // The text lives in the message's own buffer. A later call for the same message writes over
    // it, so a caller that needs it longer must copy it.
    EXPECT_EQ(HL7ErrorText(msg(), 257), msg()->resultText);

    // Without a message: no event, no segment.
    EXPECT_STREQ(HL7ErrorText(nullptr, 257), "DE7ZuDea (E): type mismatch in message  in segment ???");
    EXPECT_STREQ(HL7ErrorText(nullptr, 518), "DE7ZuDe (E): Fatal error");
}

TEST_F(Hl7Message, ErrorTextStaysWithinItsBuffer) {
    // The longest filled row with the longest event code and a segment name.
    addSegment(msg(), "MSH", {{9, "ABCDEFG"}});
    const char* t = HL7ErrorText(msg(), 8450);
    ASSERT_NE(t, nullptr);
    // Strictly less, because the terminating zero needs a place in the buffer too.
    EXPECT_LT(strlen(t), sizeof msg()->resultText);
    EXPECT_STREQ(t, "DE7ZuDea (E): In message ABCEFG length of segment MSH exceed");
}

}  // namespace
