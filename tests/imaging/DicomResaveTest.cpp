// The capture files' private dictionary entry, looked up in the toolkit's global dictionary.
#include "DicomResave.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct EntryView {
    bool found = false;
    DcmEVR vr = EVR_UNKNOWN;
    std::string name;
    int vmMin = 0;
    int vmMax = 0;
    std::string version;
};

EntryView Lookup(const char* creator)
{
    EntryView v;
    const DcmDataDictionary& dict = dcmDataDict.rdlock();
    if (const DcmDictEntry* e = dict.findEntry(DcmTagKey(0x0029, 0x1000), creator)) {
        v.found = true;
        v.vr = e->getEVR();
        v.name = e->getTagName() ? e->getTagName() : "";
        v.vmMin = e->getVMMin();
        v.vmMax = e->getVMMax();
        v.version = e->getStandardVersion() ? e->getStandardVersion() : "";
    }
    dcmDataDict.rdunlock();
    return v;
}

} // namespace

TEST(ChildPrivateTag, RegisteredAsUtReplacingAnEqualEntry)
{
    // An entry of the same tag and creator already there (with another VR) gives way.
    DcmDataDictionary& dict = dcmDataDict.wrlock();
    dict.addEntry(new DcmDictEntry(0x0029, 0x1000, DcmVR(EVR_LO), "Earlier", 1, 3, "other", OFTrue, "IsChild"));
    dcmDataDict.wrunlock();
    ASSERT_EQ(Lookup("IsChild").vr, EVR_LO);

    DicomPatch::RegisterChildPrivateTag();
    DicomPatch::RegisterChildPrivateTag();
    const EntryView v = Lookup("IsChild");
    ASSERT_TRUE(v.found);
    EXPECT_EQ(v.vr, EVR_UT);
    EXPECT_STREQ(DcmVR(v.vr).getVRName(), "UT");
    EXPECT_EQ(v.name, "PrivateText");
    EXPECT_EQ(v.vmMin, 1);
    EXPECT_EQ(v.vmMax, 1);
    EXPECT_EQ(v.version, "private");
    // Another creator's block at the same place is not this entry.
    EXPECT_NE(Lookup("SomeoneElse").name, "PrivateText");
}
