// Loading the source manager: the program's identity, a missing or foreign library, and the unload and reload that
// [Setting] ReleaseTwain of info_INTRA.ini asks for.
#include "ScannerTestCommon.h"

using namespace scantest;

namespace {

// The tests take a client through a load, a refused load, a reload and an unload, and read its
// flags after each step. Where the library itself must be gone or present, Mapped() is asked too,
// so the flags are not the only evidence. Each client is built inside its test or its case loop,
// so no client state carries over.
class ScannerLoadTest : public ScannerTest {};

// Called before and after the manager is opened, so it leaves Id out: that is the field the open
// changes, and the others must survive it.
void ExpectProgramIdentity(const TW_IDENTITY& id)
{
    EXPECT_EQ(id.Version.MajorNum, 3);
    EXPECT_EQ(id.Version.MinorNum, 5);
    EXPECT_EQ(id.Version.Language, 13);
    EXPECT_EQ(id.Version.Country, 1);
    EXPECT_EQ(IdentityText(id.Version.Info), QStringLiteral("3.5"));
    EXPECT_EQ(id.ProtocolMajor, 1);
    EXPECT_EQ(id.ProtocolMinor, 8);
    EXPECT_EQ(id.SupportedGroups, 3u);
    EXPECT_EQ(IdentityText(id.Manufacturer), QStringLiteral("ORBEX"));
    EXPECT_EQ(IdentityText(id.ProductFamily), QStringLiteral("Generic"));
    EXPECT_EQ(IdentityText(id.ProductName), QStringLiteral("Rozev Eriz"));
}

} // namespace

TEST_F(ScannerLoadTest, TheProgramIdentityIsWrittenAndTheManagerGivesItsId)
{
    // The record crosses a library boundary, so its layout must match byte for byte: 4 for Id, 42
    // for Version, 2 + 2 for the protocol, 4 for the groups and 3 * 34 for the texts make 156,
    // with no padding.
    static_assert(sizeof(TW_IDENTITY) == 156);
    ScanClient client;
    // A field that FillAppIdentity forgets keeps the 0x5A pattern and fails below, where zeroed
    // memory would hide the omission.
    std::memset(&client.m_appIdentity, 0x5A, sizeof client.m_appIdentity);
    client.FillAppIdentity();
    EXPECT_EQ(client.m_appIdentity.Id, 0u) << "the manager assigns it";
    ExpectProgramIdentity(client.m_appIdentity);
    // Every byte after a text's end is zero: nothing of the earlier contents shows through.
    const char* texts[] = {client.m_appIdentity.Version.Info, client.m_appIdentity.Manufacturer,
                           client.m_appIdentity.ProductFamily, client.m_appIdentity.ProductName};
    // The check starts at the terminator: for "ORBEX" it covers bytes 5 to 33. strnlen keeps the
    // search inside the 34-byte field.
    for (const char* t : texts)
        for (size_t i = strnlen(t, 34); i < 34; ++i)
            EXPECT_EQ(t[i], 0) << t << " byte " << i;

    ASSERT_TRUE(client.LoadSourceManager(&client));
    EXPECT_TRUE(client.m_bDsmOpen);
    EXPECT_EQ(client.m_lastResult, TWRC_SUCCESS);
    EXPECT_NE(client.m_appIdentity.Id, 0u) << "the manager's open assigns the program an id";
    ExpectProgramIdentity(client.m_appIdentity);
    EXPECT_EQ(client.m_hParentWnd, &client);
}

TEST_F(ScannerLoadTest, NoManagerNoWindowOrAForeignLibraryLeaveNothingLoaded)
{
    const struct {
        const char* what;
        const char* build; // planted as TWAIN_32.so, or none
        bool withParent;
        // Tells a library that was loaded and then let go from one that was never loaded. Without
        // a parent the load is refused before the library is touched, so this stays false although
        // a good manager is planted.
        bool released; // a library was loaded and let go again
    } cases[] = {
        {"no TWAIN_32.so in the program folder", nullptr, true, false},
        {"a TWAIN_32.so without DSM_Entry", TZ_TWAIN_NO_ENTRY, true, true},
        {"no parent window", TZ_TWAIN_MANAGER, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the library of the fixture or of the previous case would still be there
        // for the case that needs none.
        QFile::remove(ManagerPath());
        if (c.build) {
            ASSERT_TRUE(PlantManager(QString::fromUtf8(c.build)));
        }
        ScanClient client;
        EXPECT_FALSE(client.LoadSourceManager(c.withParent ? &client : nullptr));
        EXPECT_FALSE(client.IsSourceManagerLoaded());
        EXPECT_FALSE(client.m_hTwainDll.IsLoaded());
        EXPECT_EQ(client.m_hTwainDll.Released(), c.released);
        EXPECT_EQ(client.m_pDsmEntry, nullptr);
        EXPECT_FALSE(client.m_bDsmOpen);
        EXPECT_EQ(client.m_lastResult, TWRC_FAILURE);
        if (c.build) {
            EXPECT_FALSE(Mapped(ManagerPath()));
        }
        // Every call without a manager fails the same way and changes no flag.
        client.UseDefaultSource();
        EXPECT_FALSE(client.m_bSourceSelected);
        EXPECT_FALSE(client.StartAcquisition());
        EXPECT_FALSE(client.m_bSourceOpen);
        EXPECT_EQ(client.m_lastResult, TWRC_FAILURE);
    }
}

TEST_F(ScannerLoadTest, ASecondLoadReloadsTheManagerUnlessReleaseTwainIsZero)
{
    const struct {
        const char* releaseTwain; // null: the key is absent
        // Only "0" keeps the manager; a missing key and any other number tried here mean reload.
        bool reloaded;
    } cases[] = {{nullptr, true}, {"1", true}, {"7", true}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.releaseTwain ? c.releaseTwain : "absent");
        // Each case starts under the same setting. The value under test is written after the
        // client is running, so the second load has to read it afresh.
        SetReleaseTwain(QStringLiteral("0"));
        ScanClient client;
        StartOn(client);
        // QPointer turns null when the dialog is destroyed, so it can be tested after the reload,
        // when a plain pointer might dangle.
        QPointer<QDialog> window = client.SourceWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(window->isVisible());
        SetReleaseTwain(c.releaseTwain ? QString::fromLatin1(c.releaseTwain) : QString());

        EXPECT_TRUE(client.LoadSourceManager(&client));
        EXPECT_TRUE(client.IsSourceManagerLoaded());
        EXPECT_TRUE(client.m_bDsmOpen);
        EXPECT_TRUE(Mapped(ManagerPath()));
        if (c.reloaded) {
            // The manager was closed with its source and opened afresh.
            EXPECT_FALSE(window) << "the source window went with the old manager";
            EXPECT_FALSE(client.m_bSourceOpen);
            EXPECT_FALSE(client.m_bSourceEnabled);
            EXPECT_TRUE(client.StartAcquisition()) << "a fresh manager opens the source again";
            EXPECT_NE(client.SourceWindow(), nullptr);
        } else {
            EXPECT_TRUE(window);
            EXPECT_TRUE(client.m_bSourceOpen);
            EXPECT_TRUE(client.m_bSourceEnabled);
        }
    }
}

TEST_F(ScannerLoadTest, UnloadClosesEverythingAndReleasesTheLibrary)
{
    ScanClient client;
    StartOn(client);
    // Proves that the library was mapped before, so that its absence after the unload means
    // something.
    ASSERT_TRUE(Mapped(ManagerPath()));
    // One call has to undo all of StartOn: the enabled source, the open source, the open manager
    // and the loaded library.
    client.UnloadSourceManager();
    EXPECT_FALSE(client.IsSourceManagerLoaded());
    EXPECT_FALSE(client.m_bDsmOpen);
    EXPECT_FALSE(client.m_bSourceOpen);
    EXPECT_FALSE(client.m_bSourceEnabled);
    EXPECT_EQ(client.m_pDsmEntry, nullptr);
    EXPECT_EQ(client.SourceWindow(), nullptr);
    EXPECT_FALSE(Mapped(ManagerPath()));
    // Loaded again, the manager knows nothing of the earlier open and starts over.
    ASSERT_TRUE(client.LoadSourceManager(&client));
    EXPECT_TRUE(client.m_bDsmOpen);
    EXPECT_TRUE(client.StartAcquisition());
    EXPECT_TRUE(client.m_bSourceEnabled);
}
