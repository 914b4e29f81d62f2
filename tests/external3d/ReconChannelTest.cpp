// A reconstruction library runs inside the program and reports on the program's channel from its own copy of the
// channel code. The view's reader must get every text it sends, however many channel objects either side made.
#include "ReconTestCommon.h"

#include "ExternalLibrary.h"
#include "IpcChannel.h"
#include "ReconAbi.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ReconChannel, EveryProgressTextOfAnInProcessLibraryReachesTheProgramsReader)
{
    ProgramHome home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(recontest::InstallStandInLibrary(home.path(), QStringLiteral("Voluma32"), QStringLiteral("Voluma32.so")));
    QTemporaryDir scratch;
    EnvVar ipc{"TZ_RECON_IPC"};
    EnvVar record{"TZ_RECON_RECORD"};
    ipc.Unset();
    record.Unset();

    ExternalLibrary lib;
    ASSERT_TRUE(lib.Load("Voluma32.dll")) << lib.LastError();
    auto recon = reinterpret_cast<PFN_ReconCT>(lib.GetFunction("ReconCT"));
    ASSERT_NE(recon, nullptr);

    tz::IpcChannel reader;
    ASSERT_TRUE(reader.Open(QStringLiteral("IPC_TEST_SHARED_MEMORY")));
    uint64_t generation = reader.Generation();

    const QByteArray proj = scratch.filePath(QStringLiteral("proj")).toUtf8();
    const QByteArray slice = scratch.filePath(QStringLiteral("slice")).toUtf8();
    RECON_CT_PARAM param;
    std::memset(&param, 0, sizeof param);
    char message[kReconMessageSize] = {};
    // Each call opens a fresh channel object in the library's copy of the code (two texts each): enough of them
    // that the library's objects pass whatever number this process's own objects have reached.
    for (int call = 0; call < 150; ++call) {
        ASSERT_EQ(recon(kReconPassPart, proj.constData(), slice.constData(), 0, 0, message, param, 0), 1);
        for (const char* expected : {"[IPC_CT__RECON:50]", "[IPC_CT__RECON:100]"}) {
            QString text;
            ASSERT_TRUE(reader.Wait(&generation, &text, 2000)) << "call " << call << " lost " << expected;
            EXPECT_EQ(text, QString::fromLatin1(expected)) << "call " << call;
        }
    }
}

} // namespace
