// The manager's entry called directly: the SANE devices listed as identities (against scanimage's own list), the
// condition of each refused call, and the status that explains it.
#include "ScannerTestCommon.h"

using namespace scantest;

namespace {

// The tests call the manager either through the client's CallSourceManager, which returns a bool
// and leaves the details in m_lastResult and m_status, or straight through m_pDsmEntry, where the
// raw return code is visible. The second way is used where the exact code matters or where the
// client must not read the status first.
class ScannerManagerTest : public ScannerTest {};

} // namespace

TEST_F(ScannerManagerTest, TheIdentitiesAreTheDevicesScanimageLists)
{
    ASSERT_TRUE(WriteSaneConfig({}, 3));
    // The format yields device name, vendor and model per line, in the same order in which the
    // loop below joins ProductName, Manufacturer and ProductFamily.
    const ToolResult listed =
        RunTool(QStringLiteral("scanimage"), {QStringLiteral("-f"), QStringLiteral("%d|%v|%m%n")});
    ASSERT_EQ(listed.code, 0) << listed.out.toStdString();
    const QStringList expected = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(expected.size(), 3);

    ScanClient client;
    client.show();
    ASSERT_TRUE(client.LoadSourceManager(&client));
    QStringList seen;
    // A set drops duplicates, so its size reaches 3 only if the three devices have three different
    // ids.
    QSet<TW_UINT32> ids;
    TW_IDENTITY id{};
    // The usual walk: MSG_GETFIRST starts the list and MSG_GETNEXT moves on until a call returns
    // false.
    bool more = client.CallSourceManager(&client.m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    while (more) {
        seen << QStringLiteral("%1|%2|%3").arg(IdentityText(id.ProductName), IdentityText(id.Manufacturer),
                                               IdentityText(id.ProductFamily));
        ids.insert(id.Id);
        EXPECT_NE(id.Id, 0u);
        EXPECT_NE(id.Id, client.m_appIdentity.Id);
        EXPECT_EQ(id.SupportedGroups, DG_CONTROL | DG_IMAGE);
        more = client.CallSourceManager(&client.m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    // The loop also stops on a failure, so the result code must show that it was the end of the
    // list that stopped it.
    EXPECT_EQ(client.m_lastResult, TWRC_ENDOFLIST);
    // Comparing lists rather than sets checks the order of the devices as well.
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(ids.size(), 3) << "one id per device";
    // The end stays the end.
    EXPECT_FALSE(client.CallSourceManager(&client.m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id));
    EXPECT_EQ(client.m_lastResult, TWRC_ENDOFLIST);

    // The opened source carries the id it was listed with.
    TW_IDENTITY first{};
    ASSERT_TRUE(
        client.CallSourceManager(&client.m_appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &first));
    // Only the product name is handed over and the rest stays zero, so the id and manufacturer
    // found in m_srcIdentity must have been filled in during the open.
    TW_IDENTITY open{};
    std::memcpy(open.ProductName, first.ProductName, sizeof open.ProductName);
    ASSERT_TRUE(client.OpenDataSource(&open));
    EXPECT_EQ(client.m_srcIdentity.Id, first.Id);
    EXPECT_EQ(IdentityText(client.m_srcIdentity.Manufacturer), IdentityText(first.Manufacturer));
}

// Each row brings a fresh client into a state, makes one call that must fail, and checks the
// result, the condition behind it and that the source is still as it was.
TEST_F(ScannerManagerTest, RefusedCallsSayWhyAndReadingTheStatusClearsIt)
{
    // The order matters: the setup below compares with >=, so SourceEnabled (3) passes both the
    // open and the enable step, SourceOpen (2) only the first, and NoSource (1) neither.
    enum State { DsmClosed, NoSource, SourceOpen, SourceEnabled };
    enum Dest { None, Source, Stranger };
    const struct {
        const char* what;
        State state;
        Dest dest;
        TW_UINT32 dg;
        TW_UINT16 dat;
        TW_UINT16 msg;
        bool nullData;
        // Null leaves the record zeroed, while "" is a deliberate empty name; the open of such a
        // source must end in TWCC_NODS.
        const char* product; // the identity's ProductName when the data is one
        TW_UINT16 result;
        TW_UINT16 condition;
    } cases[] = {
        {"a source call to a stranger", SourceEnabled, Stranger, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, false, nullptr,
         TWRC_FAILURE, TWCC_BADDEST},
        {"a source call without destination", SourceEnabled, None, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, false,
         nullptr, TWRC_FAILURE, TWCC_BADDEST},
        {"a source call without data", SourceEnabled, Source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, true,
         nullptr, TWRC_FAILURE, TWCC_BADVALUE},
        {"an identity call without data", SourceEnabled, None, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, true, nullptr,
         TWRC_FAILURE, TWCC_BADVALUE},
        {"an event without data", SourceEnabled, Source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, true, nullptr,
         TWRC_FAILURE, TWCC_BADVALUE},
        {"an unknown identity message", SourceEnabled, None, DG_CONTROL, DAT_IDENTITY, 0x0999, false, nullptr,
         TWRC_FAILURE, TWCC_BADVALUE},
        {"an unknown data type", SourceEnabled, Source, DG_CONTROL, 0x0077, MSG_GET, false, nullptr, TWRC_FAILURE,
         TWCC_BADVALUE},
        {"an unknown data group", SourceEnabled, Source, 0x0004, DAT_IMAGEINFO, MSG_GET, false, nullptr,
         TWRC_FAILURE, TWCC_BADVALUE},
        {"a second enable", SourceEnabled, Source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, false, nullptr,
         TWRC_FAILURE, TWCC_SEQERROR},
        {"image information before a scan", SourceEnabled, Source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, false, nullptr,
         TWRC_FAILURE, TWCC_SEQERROR},
        {"a native transfer before a scan", SourceEnabled, Source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, false,
         nullptr, TWRC_FAILURE, TWCC_SEQERROR},
        {"the end of a transfer that never began", SourceEnabled, Source, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER,
         false, nullptr, TWRC_FAILURE, TWCC_SEQERROR},
        {"a second source", SourceEnabled, None, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, false, "test:1", TWRC_FAILURE,
         TWCC_MAXCONNECTIONS},
        {"a second open of the manager", SourceEnabled, None, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, false, nullptr,
         TWRC_FAILURE, TWCC_SEQERROR},
        {"a disable of a source not enabled", SourceOpen, Source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, false,
         nullptr, TWRC_FAILURE, TWCC_SEQERROR},
        {"an unknown device", NoSource, None, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, false, "nosuch:device",
         TWRC_FAILURE, TWCC_NODS},
        {"a source without a name", NoSource, None, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, false, "", TWRC_FAILURE,
         TWCC_NODS},
        {"a close of no source", NoSource, None, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, false, nullptr, TWRC_FAILURE,
         TWCC_SEQERROR},
        {"a source call with no source open", NoSource, Source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, false,
         nullptr, TWRC_FAILURE, TWCC_SEQERROR},
        {"a listing on a closed manager", DsmClosed, None, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, false, nullptr,
         TWRC_FAILURE, TWCC_SEQERROR},
        {"a close of a closed manager", DsmClosed, None, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, false, nullptr,
         TWRC_FAILURE, TWCC_SEQERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScanClient client;
        client.show();
        ASSERT_TRUE(client.LoadSourceManager(&client));
        // Selecting is not opening: rows in the state NoSource still have a selected source but
        // none open.
        client.UseDefaultSource();
        if (c.state >= SourceOpen) {
            ASSERT_TRUE(client.OpenDataSource());
        }
        if (c.state >= SourceEnabled) {
            ASSERT_TRUE(client.EnableDataSource());
        }
        // The manager is closed but its library stays loaded, so the entry can still be called and
        // has to refuse by itself.
        if (c.state == DsmClosed)
            client.CloseDSM();

        // One buffer serves whichever record the row's data type calls for. Its 256 bytes exceed
        // the 156 of TW_IDENTITY.
        union {
            TW_IDENTITY identity;
            TW_USERINTERFACE ui;
            TW_PENDINGXFERS pending;
            TW_IMAGEINFO info;
            TW_HANDLE handle;
            TW_EVENT event;
            unsigned char bytes[256];
        } data;
        // Clears all the bytes, so the name copied below with one byte less than the field's size
        // is always terminated.
        std::memset(&data, 0, sizeof data);
        if (c.dat == DAT_IMAGENATIVEXFER)
            data.handle = &data; // anything but null: a refused transfer must leave none
        if (c.product)
            std::strncpy(data.identity.ProductName, c.product, sizeof data.identity.ProductName - 1);
        // A destination that is a valid record but not the open source: it must give TWCC_BADDEST,
        // not a crash or a silent redirection.
        TW_IDENTITY stranger{};
        stranger.Id = 0x7777;
        // In the state NoSource this can still point to m_srcIdentity. The call is then refused
        // for its order, with TWCC_SEQERROR, and not for its destination.
        TW_IDENTITY* dest = c.dest == Source ? &client.m_srcIdentity : c.dest == Stranger ? &stranger : nullptr;
        // Taken before the call, because afterwards the flag could already show damage done by the
        // call and the checks at the end would be skipped.
        const bool sourceOpenBefore = client.m_bSourceOpen;

        EXPECT_FALSE(client.CallSourceManager(&client.m_appIdentity, dest, c.dg, c.dat, c.msg,
                                              c.nullData ? nullptr : &data));
        EXPECT_EQ(client.m_lastResult, c.result);
        // CallSourceManager has already asked for the status of the failed call and stored it
        // here, which is the one read that clears the condition.
        EXPECT_EQ(client.m_status.ConditionCode, c.condition);
        if (c.dat == DAT_IMAGENATIVEXFER && !c.nullData) {
            EXPECT_EQ(data.handle, nullptr);
        }
        // Read once, the condition is gone.
        TW_STATUS again{};
        // An impossible preset: TWCC_SUCCESS is 0, so a zeroed record would pass even if the entry
        // wrote nothing.
        again.ConditionCode = 0xFFFF;
        // Goes to the entry directly, with the row's own destination. Asking for the status must
        // work even for a stranger, for no destination and on a closed manager.
        EXPECT_EQ(client.m_pDsmEntry(&client.m_appIdentity, dest, DG_CONTROL, DAT_STATUS, MSG_GET, &again),
                  TWRC_SUCCESS);
        EXPECT_EQ(again.ConditionCode, TWCC_SUCCESS);
        // A refused call changes nothing: the source the client had is still there.
        if (sourceOpenBefore) {
            // The window exists only while the source is enabled, so for the row with a source
            // that is merely open there must be none.
            EXPECT_EQ(client.SourceWindow() != nullptr, c.state == SourceEnabled);
            EXPECT_EQ(client.Pending(), 0);
        }
    }
}

// Walks one scan by hand in the order the protocol asks for: image information, native transfer,
// end of transfer. Scanimage, run with the same device and resolution, supplies the expected
// picture.
TEST_F(ScannerManagerTest, AScanIsDescribedBeforeItIsTransferred)
{
    // Half the usual height: the picture fits the device's pipe (see ScanAndLetTheDeviceFinish).
    ASSERT_TRUE(WriteSaneConfig(
        {QStringLiteral("resolution_quant 0.5"), QStringLiteral("resolution 75.5"), QStringLiteral("br_y 50.0")}));
    ScanClient client;
    StartOn(client);
    QDialog* window = client.SourceWindow();
    // The click alone: the source event is not delivered, the program asks on its own.
    ASSERT_TRUE(ScanAndLetTheDeviceFinish(window->findChild<QWidget*>(QStringLiteral("scanButton"))));
    // The frame is already waiting although the client has not been told, which is what lets the
    // calls below succeed.
    EXPECT_EQ(client.Pending(), 1);
    TW_IMAGEINFO info{};
    ASSERT_TRUE(client.CallSourceManager(&client.m_appIdentity, &client.m_srcIdentity, DG_IMAGE, DAT_IMAGEINFO,
                                         MSG_GET, &info));
    Pnm expected;
    QString error;
    ASSERT_TRUE(Scanimage({"-d", "test:0", "--resolution", "75.5"}, expected, &error)) << error.toStdString();
    EXPECT_EQ(info.ImageWidth, expected.width);
    EXPECT_EQ(info.ImageLength, expected.height);
    EXPECT_EQ(info.XResolution.Whole, 75);
    // The fraction counts in 65536ths: 75.5 is Whole 75 and Frac 32768, which is 0x8000. A
    // resolution rounded to a whole number would leave 0 here.
    EXPECT_EQ(info.XResolution.Frac, 0x8000) << "half a dot per inch";

    TW_HANDLE dib = nullptr;
    // Called directly to see TWRC_XFERDONE itself, the code for a finished transfer, which differs
    // from TWRC_SUCCESS.
    EXPECT_EQ(client.m_pDsmEntry(&client.m_appIdentity, &client.m_srcIdentity, DG_IMAGE, DAT_IMAGENATIVEXFER,
                                 MSG_GET, &dib),
              TWRC_XFERDONE);
    ASSERT_NE(dib, nullptr);
    Dib parsed;
    // QByteArray copies the bytes out of the block, so the parser works on its own copy and not on
    // the memory freed below.
    EXPECT_TRUE(ParseDib(QByteArray(reinterpret_cast<const char*>(TwGlobalLock(dib)), qsizetype(TwGlobalSize(dib))),
                         parsed, &error))
        << error.toStdString();
    // After a finished native transfer the block belongs to the program, so the test has to free
    // it.
    TwGlobalFree(dib);
    EXPECT_EQ(parsed.header.biWidth, expected.width);
    QString first;
    EXPECT_EQ(CompareWithPnm(parsed, expected, &first), 0) << first.toStdString();

    // One frame per scan: a second transfer of it is refused until the end is said.
    dib = nullptr;
    // Taking the picture does not end the transfer: until MSG_ENDXFER the source is in a state
    // where another MSG_GET is out of order.
    EXPECT_FALSE(client.CallSourceManager(&client.m_appIdentity, &client.m_srcIdentity, DG_IMAGE,
                                          DAT_IMAGENATIVEXFER, MSG_GET, &dib));
    EXPECT_EQ(client.m_status.ConditionCode, TWCC_SEQERROR);
    EXPECT_EQ(dib, nullptr);
    TW_PENDINGXFERS pending{};
    // Preset to a wrong count, so the 0 below must have been written by the call.
    pending.Count = 9;
    EXPECT_TRUE(client.CallSourceManager(&client.m_appIdentity, &client.m_srcIdentity, DG_CONTROL, DAT_PENDINGXFERS,
                                         MSG_ENDXFER, &pending));
    EXPECT_EQ(pending.Count, 0);
    // The source event of the click still comes, but finds nothing to transfer.
    QCoreApplication::processEvents();
    // Neither list has grown: the late event must not start a second transfer of a frame that was
    // already fetched by hand.
    EXPECT_TRUE(client.decided.empty());
    EXPECT_TRUE(client.copies.empty());
    EXPECT_TRUE(client.m_bSourceEnabled);
}

// All rows run against one enabled source, one after another, so a call that damaged it would show
// in later rows or in the checks at the end.
TEST_F(ScannerManagerTest, NullPointersAreRefusedNeverFollowed)
{
    ScanClient client;
    StartOn(client);
    // The entry is used without the client in between, because the rows need the exact return code
    // and an origin of their own, which may be null.
    const DSMENTRYPROC entry = client.m_pDsmEntry;
    ASSERT_NE(entry, nullptr);
    TW_IDENTITY* app = &client.m_appIdentity;
    TW_IDENTITY* source = &client.m_srcIdentity;
    TW_EVENT noEvent{};
    // Preset to the message that announces a finished scan. The entry must overwrite it with
    // MSG_NULL, or a caller could take the leftover value for a real announcement.
    noEvent.TWMessage = MSG_XFERREADY;
    TW_IDENTITY id{};
    const struct {
        const char* what;
        TW_IDENTITY* origin;
        TW_IDENTITY* dest;
        TW_UINT32 dg;
        TW_UINT16 dat;
        TW_UINT16 msg;
        TW_MEMREF data;
        // Not every row is a failure: an event record whose event pointer is null is answered with
        // TWRC_NOTDSEVENT and leaves no condition.
        TW_UINT16 result;
        TW_UINT16 condition;
    } cases[] = {
        {"no origin", nullptr, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id, TWRC_FAILURE, TWCC_BADVALUE},
        {"no origin for a source call", nullptr, source, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &id, TWRC_FAILURE,
         TWCC_BADVALUE},
        {"a status without a record", app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, nullptr, TWRC_FAILURE,
         TWCC_BADVALUE},
        {"an event record without an event", app, source, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &noEvent,
         TWRC_NOTDSEVENT, TWCC_SUCCESS},
        {"a native transfer without a place for the block", app, source, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET,
         nullptr, TWRC_FAILURE, TWCC_BADVALUE},
        {"image information without a record", app, source, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr, TWRC_FAILURE,
         TWCC_BADVALUE},
        {"a disable without its record", app, source, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, nullptr,
         TWRC_FAILURE, TWCC_BADVALUE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(entry(c.origin, c.dest, c.dg, c.dat, c.msg, c.data), c.result);
        TW_STATUS status{};
        status.ConditionCode = 0xFFFF;
        // Asked with a valid origin even after a row without one, since a null origin would be
        // refused here too. Reading also clears the condition, so none is carried into the next
        // row.
        ASSERT_EQ(entry(app, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
        EXPECT_EQ(status.ConditionCode, c.condition);
    }
    EXPECT_EQ(noEvent.TWMessage, MSG_NULL);
    // Nothing was disturbed: the source is still up and scans.
    EXPECT_TRUE(client.m_bSourceEnabled);
    // Must stop the test on null, because the next line follows the pointer.
    ASSERT_NE(client.SourceWindow(), nullptr);
    EXPECT_TRUE(client.SourceWindow()->isVisible());
    EXPECT_EQ(client.Pending(), 0);
}
