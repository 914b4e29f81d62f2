/*
 * Checks the text lines laid over an image without painting anything. Layout takes the display
 * settings and an image state and returns items with text, position and font; the tests look items
 * up by the start of their text and compare coordinates. State supplies a filled 800 x 600 view,
 * which each test then alters. The numbers are exact pixels, so a change of spacing in Layout
 * shows up here.
 */
#include "InfoText.h"

#include <gtest/gtest.h>

using namespace InfoText;

TEST(InfoText, DateOrders)
{
    struct Case { int order; const char* sep; const char* expect; };
    // Orders 0 and 3 put the year first, 1 and 4 the month, 2 and 5 the day. The unknown order 9
    // also comes out day first.
    const Case cases[] = {{0, "-", "2024-01-24"}, {1, "/", "01/24/2024"}, {4, "/", "01/24/2024"},
                          {2, "/", "24/01/2024"}, {5, ".", "24.01.2024"}, {3, "", "20240124"}, {9, "-", "24-01-2024"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatDate(QStringLiteral("20240124"), QString::fromLatin1(c.sep), c.order), QString::fromLatin1(c.expect))
            << c.order;
    EXPECT_EQ(FormatTime(QStringLiteral("093015"), QStringLiteral(":")), QStringLiteral("09:30:15"));
    // An empty date keeps both separators, so the result is not empty.
    EXPECT_EQ(FormatDate(QString(), QStringLiteral("-"), 0), QStringLiteral("--"));
}

namespace {
// Returns the first item that starts with the prefix, or null. The pointer refers into the vector,
// so it is valid only until that vector is assigned again or destroyed.
const Item* Find(const std::vector<Item>& items, const QString& prefix)
{
    for (const Item& i : items)
        if (i.text.startsWith(prefix))
            return &i;
    return nullptr;
}
// The current window differs from the default one, so the tests can tell the two numbers in
// "W:300(256)" apart.
ImageState State()
{
    ImageState st;
    st.clientWidth = 800;
    st.clientHeight = 600;
    st.zoom = 0.5;
    st.windowWidth = 300;
    st.defaultWindowWidth = 256;
    st.windowCenter = 100;
    st.defaultWindowCenter = 128;
    st.hasDataset = true;
    st.patientId = QStringLiteral("C-1");
    st.patientName = QStringLiteral("Kim");
    st.studyDate = QStringLiteral("20240124");
    st.studyTime = QStringLiteral("101112");
    st.patientAge = QStringLiteral("40");
    st.kvp = QStringLiteral("70");
    st.tubeCurrent = QStringLiteral("10");
    return st;
}
} // namespace

TEST(InfoText, RightColumnBySize)
{
    struct Case { int size; bool showZoom; int x; int wY; int lY; };
    // W and L are 13 pixels apart at sizes 10 and 12, and 17 at size 16. Hiding the zoom line
    // moves both up by 13 at either size, for example from 22 to 9.
    const Case cases[] = {{12, true, 710, 18, 31}, {10, true, 710, 18, 31}, {16, true, 686, 22, 39}, {12, false, 710, 5, 18},
                          {16, false, 686, 9, 26}};
    for (const Case& c : cases) {
        Settings s;
        s.infoTextSize = c.size;
        s.showZoom = c.showZoom;
        const auto items = Layout(s, State());
        const Item* w = Find(items, QStringLiteral("W:"));
        const Item* l = Find(items, QStringLiteral("L:"));
        ASSERT_TRUE(w && l);
        EXPECT_EQ(w->x, c.x);
        EXPECT_EQ(w->y, c.wY) << c.size;
        EXPECT_EQ(l->y, c.lY) << c.size;
        EXPECT_EQ(w->text, QStringLiteral("W:300(256)"));
        EXPECT_EQ(l->text, QStringLiteral("L:100(128)"));
        EXPECT_EQ(Find(items, QStringLiteral("Z:")) != nullptr, c.showZoom);
    }
}

TEST(InfoText, ColourImageWithoutColouringHasNoWindowLines)
{
    ImageState st = State();
    st.grayOrColoured = false;
    const auto items = Layout(Settings(), st);
    EXPECT_EQ(Find(items, QStringLiteral("W:")), nullptr);
    EXPECT_EQ(Find(items, QStringLiteral("L:")), nullptr);
    ASSERT_NE(Find(items, QStringLiteral("Z:0.500")), nullptr);
}

TEST(InfoText, LeftColumnBottomLinesAndHospital)
{
    Settings s;
    s.dateSeparation = QStringLiteral("/");
    s.studyDateType = 1;
    s.timeSeparation = QStringLiteral(":");
    s.showDoctor = s.showModality = s.showExposureTime = s.showDap = true;
    ImageState st = State();
    st.doctor = QStringLiteral("Lee");
    st.modality = QStringLiteral("PX");
    // The minus sign makes the value count as unavailable, so the line is dropped although its
    // switch is on.
    st.exposureTime = QStringLiteral("-1");
    st.dap = QStringLiteral("12.5");
    auto items = Layout(s, st);
    const Item* date = Find(items, QStringLiteral("Date : "));
    // Checked before use, since Find gives null for a missing line.
    ASSERT_TRUE(date);
    EXPECT_EQ(date->text, QStringLiteral("Date : 01/24/2024 10:11:12"));
    EXPECT_EQ(date->y, 31);
    EXPECT_EQ(Find(items, QStringLiteral("Age : "))->y, 44);
    // Bottom lines are measured up from the client height: 566 here, 578 for the doctor and 554
    // for the dose, in steps of 12.
    EXPECT_EQ(Find(items, QStringLiteral("kVp : "))->y, 600 - 24 - 10);
    EXPECT_EQ(Find(items, QStringLiteral("mA : "))->x, 730);
    EXPECT_EQ(Find(items, QStringLiteral("Doctor : "))->y, 600 - 12 - 10);
    EXPECT_EQ(Find(items, QStringLiteral("modality : "))->y, 600 - 12 - 12 - 10);
    EXPECT_EQ(Find(items, QStringLiteral("Exposure")), nullptr); // holds "-"
    EXPECT_EQ(Find(items, QStringLiteral("DAP : 12.5 dGy*cm2"))->y, 600 - 12 - 24 - 10);

    // Hospital name switched on but empty: the bottom lines still move up by F.
    s.showHosName = true;
    items = Layout(s, st);
    // The name takes up 45 pixels, so this line goes from 578 to 533.
    EXPECT_EQ(Find(items, QStringLiteral("Doctor : "))->y, 600 - 45 - 12 - 10);
    st.hospitalName = QStringLiteral("Clinic");
    items = Layout(s, st);
    const Item* h = Find(items, QStringLiteral("Clinic"));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->y, 540);
    EXPECT_EQ(h->font, Font::Hospital);

    // Without a dataset the patient lines vanish, but the window values belong to the image and
    // stay.
    st.hasDataset = false;
    items = Layout(s, st);
    EXPECT_EQ(Find(items, QStringLiteral("ID : ")), nullptr);
    EXPECT_NE(Find(items, QStringLiteral("W:")), nullptr);
}
