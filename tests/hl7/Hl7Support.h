#pragma once
// Shared pieces of the HL7 library tests: owning handles, a temporary folder of rule files, the real rule files,
// building a message and the expected wire text of a segment.

#include "HL7.h"
#include "HL7Internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct FlavorFree {
    void operator()(HL7Flavor* f) const { HL7FreeFlavor(f); }
};
struct MsgFree {
    void operator()(HL7Msg* m) const { HL7FreeMsg(m); }
};
using FlavorPtr = std::unique_ptr<HL7Flavor, FlavorFree>;
using MsgPtr = std::unique_ptr<HL7Msg, MsgFree>;

// A folder under /tmp for rule files, removed with its content.
class RuleFolder {
public:
    RuleFolder() {
        char name[] = "/tmp/tz_hl7_XXXXXX";
        const char* made = mkdtemp(name);
        dir_ = made ? made : "";
    }
    ~RuleFolder() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    RuleFolder(const RuleFolder&) = delete;
    RuleFolder& operator=(const RuleFolder&) = delete;

    const std::string& dir() const { return dir_; }
    std::string prefix() const { return dir_ + "/"; }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream out(prefix() + name, std::ios::binary);
        out << text;
    }
    // Writes segDefs.t and msgRules.t and loads them; what the loader wrote to stderr goes to *err.
    FlavorPtr load(const std::string& segDefs, const std::string& msgRules, std::string* err = nullptr) const {
        write("segDefs.t", segDefs);
        write("msgRules.t", msgRules);
        testing::internal::CaptureStderr();
        FlavorPtr f(HL7Init(prefix().c_str(), ".t"));
        const std::string text = testing::internal::GetCapturedStderr();
        if (err) *err = text;
        return f;
    }

private:
    std::string dir_;
};

inline std::string realRulesFolder() { return std::string(TZ_SOURCE_DIR) + "/resources/hl7/"; }

// The real rule files, loaded once per test.
inline FlavorPtr loadRealRules() {
    testing::internal::CaptureStderr();
    FlavorPtr f(HL7Init(realRulesFolder().c_str(), ".251"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    return f;
}

// A test with an empty message on the real rule files.
class RealRulesTest : public testing::Test {
protected:
    void SetUp() override {
        flavor_ = loadRealRules();
        ASSERT_TRUE(flavor_);
        msg_.reset(HL7Alloc(flavor_.get()));
        ASSERT_TRUE(msg_);
    }
    HL7Msg* msg() { return msg_.get(); }

    FlavorPtr flavor_;
    MsgPtr msg_;
};

inline HL7SegDef* findDef(const HL7Flavor* flavor, const char* name) { return HL7FindSegDef(flavor, name); }

inline std::vector<HL7SegDef*> defsOf(const HL7Flavor* flavor) {
    std::vector<HL7SegDef*> out;
    for (HL7SegDef* d = flavor->segDefs; d; d = d->next) out.push_back(d);
    return out;
}

inline std::vector<HL7FieldDef*> fieldsOf(const HL7SegDef* def) {
    std::vector<HL7FieldDef*> out;
    for (HL7FieldDef* f = def->firstField; f; f = f->next) out.push_back(f);
    return out;
}

inline HL7MsgRule* ruleOf(const HL7Flavor* flavor, const char* event) {
    for (HL7MsgRule* r = flavor->rules; r; r = r->next)
        if (std::string(r->event) == event) return r;
    return nullptr;
}

// The tokens of a rule as text: segment names, brackets as themselves.
inline std::vector<std::string> tokensOf(const HL7MsgRule* rule) {
    std::vector<std::string> out;
    for (const HL7Token* t = rule->first; t; t = t->next)
        out.push_back(t->kind == 0 ? std::string(t->segment->name) : std::string(1, static_cast<char>(t->kind)));
    return out;
}

using Fields = std::initializer_list<std::pair<int, const char*>>;

// Inserts a segment and sets its fields; every call must succeed.
inline void addSegment(HL7Msg* msg, const char* name, Fields fields = {}) {
    ASSERT_EQ(HL7InsertSeg(msg, name), 0) << name;
    for (const auto& [n, value] : fields) ASSERT_EQ(HL7PutField(msg, value, n, 0), 0) << name << "-" << n;
}

// The wire text of a segment: name, then fieldCount field slots (set values first), then a carriage return.
inline std::string wireSegment(const std::string& name, const std::vector<std::string>& values, int fieldCount) {
    std::string s = name;
    for (int i = 0; i < fieldCount; ++i) {
        s += '|';
        if (i < static_cast<int>(values.size())) s += values[static_cast<size_t>(i)];
    }
    return s + '\r';
}

struct Encoded {
    int rc = -1;
    int length = -1;
    std::string text;
};

inline Encoded encode(HL7Msg* msg, int capacity = 16384) {
    std::vector<char> buf(static_cast<size_t>(capacity) + 1, 'X');
    Encoded e;
    testing::internal::CaptureStderr();
    e.rc = HL7ToWire(msg, buf.data(), capacity, &e.length);
    testing::internal::GetCapturedStderr();
    e.text = buf.data();
    return e;
}
