#pragma once
// The message tree behind the opaque HL7Msg handle, shared by the field access and the encoder.

#include "HL7.h"

constexpr int kHL7MaxFields = 64;

struct HL7Sub {
    HL7Sub* next = nullptr;
    int number = 0;  // position in the component, counting empty pieces
    int length = 0;
    char* text = nullptr;  // zero-terminated copy
};

struct HL7Comp {
    HL7Comp* next = nullptr;
    int number = 0;  // position in the repetition, counting empty pieces
    int highestSub = 0;
    HL7Sub* first = nullptr;
};

struct HL7Rep {
    HL7Rep* next = nullptr;
    int number = 0;  // consecutive over the non-empty repetitions
    int highestComp = 0;
    HL7Comp* first = nullptr;
};

struct HL7Seg {
    HL7Seg* next = nullptr;
    HL7SegDef* def = nullptr;
    int highestField = 0;
    HL7Rep* fields[kHL7MaxFields] = {};  // fields 1 to 64
};

struct HL7Msg {
    HL7Seg* firstSeg = nullptr;
    HL7Seg* currentSeg = nullptr;
    int fieldIndex = 0;
    HL7Flavor* flavor = nullptr;
    HL7Rep* curRep = nullptr;
    HL7Comp* curComp = nullptr;
    HL7Sub* curSub = nullptr;
    char msgType[8] = {};
    char eventCode[8] = {};
    // The message type's full length and its first characters, for the event code and its failure text.
    int msgTypeLength = 0;
    char msgTypeHead[10] = {};
    HL7MsgRule* curRule = nullptr;
    char separators[6] = {};  // field, component, repetition, escape, subcomponent; zero
    // Output of the encoder; attached only while HL7ToWire runs.
    char* wireStart = nullptr;
    char* wireCursor = nullptr;
    int wireCapacity = 0;
    int wireLength = 0;
    bool wireFull = false;  // once a piece did not fit, nothing later is written
    char resultText[95] = {};
    char errorPrefix[15] = {};
    char errorDetail[82] = {};
    char* fieldText = nullptr;
    int fieldTextCapacity = 0;
};

// Sets the error prefix (with the severity letter) and the detail, both bounded.
void HL7SetError(HL7Msg* msg, char letter, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The definition whose name equals the first three characters of name, without a note when none.
HL7SegDef* HL7FindSegDef(const HL7Flavor* flavor, const char* name);
bool HL7IsMsh(const HL7SegDef* def);

// Splitting the wire text of one field (text, n bytes) into the tree.
int UnmarshallRep(HL7Msg* msg, HL7Rep** slot, const char* text, int n);
int UnmarshallComp(HL7Msg* msg, HL7Rep* rep, const char* text, int n);
int UnmarshallSub(HL7Msg* msg, HL7Comp* comp, const char* text, int n);
void HL7FreeReps(HL7Rep* rep);

// Writes one field's repetitions, components and subcomponents with the message's separators through put, which
// takes n bytes and gives 0 or a failure code (returned at once).
using HL7PutBytes = int (*)(HL7Msg* msg, void* context, const char* bytes, int n);
int HL7WriteField(HL7Msg* msg, const HL7Rep* first, HL7PutBytes put, void* context);
