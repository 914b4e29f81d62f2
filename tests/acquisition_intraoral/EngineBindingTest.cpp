// The engine's binding: all required exports or nothing, the library only from the program folder, the guarded
// calls of an unbound engine, and the calls the orientation of an image record makes (seen by the recording build).
#include "Planaris2D.h"

#include "common/ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Looks the file up in the process's memory map, which lists resolved paths, hence the canonical
// form. The newline ties the match to the end of an entry, so a longer name with the same start
// does not count. The file must exist: for a missing one the canonical path is empty and the lone
// newline would match any entry.
bool Mapped(const QString& path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains(QFile::encodeName(QFileInfo(path).canonicalFilePath()) + '\n');
}

// Puts a build of the engine into the program folder under the name the program looks for.
bool Plant(const ProgramHome& home, const char* build)
{
    const QString target = home.filePath(QStringLiteral("planaris2D.so"));
    // QFile::copy refuses to overwrite, so an engine planted earlier has to go first.
    QFile::remove(target);
    return QFile::copy(QString::fromUtf8(build), target);
}

// A missing file gives an empty list. The orientation test relies on this: after the record is
// removed, a case that makes no engine call may leave no file at all, and that must equal an empty
// call list.
QStringList ReadLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

class EngineBindingTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test plants a library into
    // an invalid folder.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    ProgramHome home;
};

} // namespace

TEST_F(EngineBindingTest, TheRealEngineBindsAllItsExportsFromTheProgramFolder)
{
    ASSERT_TRUE(Plant(home, TZ_P2D_ENGINE));
    planaris2Dengine engine(".");
    // The folder "." was given, and the checks below show which file that led to: the module path
    // is the planted copy, resolved through any links.
    ASSERT_TRUE(engine.IsLoaded()) << engine.m_dll.LastError();
    const QString file = home.filePath(QStringLiteral("planaris2D.so"));
    EXPECT_EQ(engine.m_dll.ModulePath(), QFileInfo(file).canonicalFilePath().toStdString());
    EXPECT_TRUE(Mapped(file));
    const Planaris2D_DLL& d = engine.m_dll;
    const void* pointers[] = {
        reinterpret_cast<const void*>(d.ImageProcessor2DCreate), reinterpret_cast<const void*>(d.ImageProcessor2DGetStringValue),
        reinterpret_cast<const void*>(d.LocalProcessor2DCreate), reinterpret_cast<const void*>(d.LocalProcessor2DExecute),
        reinterpret_cast<const void*>(d.ImageProcessor2DInfo), reinterpret_cast<const void*>(d.ImageProcessor2DPurgeBuffers),
        reinterpret_cast<const void*>(d.ImageProcessor2DPurgeBuffersFromStep)};
    for (const void* p : pointers)
        EXPECT_NE(p, nullptr);
    // The pointers reach the engine: a processor made through them answers.
    P2DHANDLE h = d.ImageProcessor2DCreate();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(d.ImageProcessor2DGetStepCount(h), 4);
    EXPECT_TRUE(engine.EnableAlgo(h, P2D_STEP_ORIENTATION, P2D_ALGO_MIRROR, 1));
    int enabled = 0;
    // The guarded query takes no step or algorithm; it asks about the mirror, the one switched on
    // just before.
    EXPECT_TRUE(engine.IsAlgoEnabled(h, &enabled));
    EXPECT_EQ(enabled, 1);
    EXPECT_TRUE(engine.SetAlgoParameter(h, P2D_STEP_TONE, P2D_ALGO_GAMMA, -20));
    int gamma = 0;
    // Reads the value back through the raw pointer, so the guarded setter is checked against the
    // engine's own state and not against the wrapper.
    EXPECT_EQ(d.ImageProcessor2DGetAlgoParameter(h, P2D_STEP_TONE, P2D_ALGO_GAMMA, &gamma), 1);
    EXPECT_EQ(gamma, -20);
    EXPECT_FALSE(engine.SetAlgoParameter(h, P2D_STEP_TONE, P2D_ALGO_GAMMA, 500)) << "out of range";
    EXPECT_FALSE(engine.EnableAlgo(h, P2D_STEP_SHARPEN, P2D_ALGO_GAMMA, 1)) << "gamma is no step 1 algorithm";
    // The handle came from the raw create call, so the test has to give it back itself while the
    // library is still bound.
    EXPECT_EQ(d.ImageProcessor2DDestroy(h), 1);
}

TEST_F(EngineBindingTest, FolderDotIsTheProgramFolderAndLoadDefaultBindsTheSameFile)
{
    ASSERT_TRUE(Plant(home, TZ_P2D_ENGINE));
    planaris2Dengine unbound;
    EXPECT_FALSE(unbound.IsLoaded()) << "no folder, no load";
    EXPECT_TRUE(unbound.LoadFrom("."));
    EXPECT_TRUE(unbound.IsLoaded());
    // The object is already bound at this point, so this also covers loading a second time on the
    // same object.
    EXPECT_TRUE(unbound.LoadFrom(home.path().toStdString())) << "the program folder by its absolute path";

    Planaris2D_DLL dll;
    EXPECT_FALSE(dll.IsBound());
    EXPECT_TRUE(dll.LoadDefault());
    EXPECT_TRUE(dll.IsBound());
    EXPECT_NE(dll.ImageProcessor2DCreate, nullptr);
    // Unbinding has to clear the function pointers as well as the library; a pointer left behind
    // would lead into code that may no longer be mapped.
    dll.Unbind();
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(dll.ImageProcessor2DCreate, nullptr);
    EXPECT_EQ(dll.ImageProcessor2DInfo, nullptr);

    // The .dll name finds the planted planaris2D.so, while another base name finds nothing even
    // though an engine lies in the folder.
    Planaris2D_DLL byConstructor(".", "planaris2D.dll");
    EXPECT_TRUE(byConstructor.IsBound());
    Planaris2D_DLL wrongName(".", "other.dll");
    EXPECT_FALSE(wrongName.IsLoaded());
}

// Execute is a required export. One missing name must undo the whole binding, including pointers
// that were found, so that callers can rely on IsLoaded alone.
TEST_F(EngineBindingTest, WithoutLocalProcessorExecuteTheBindingFailsAndReleasesTheLibrary)
{
    ASSERT_TRUE(Plant(home, TZ_P2D_NOEXECUTE));
    const QString file = home.filePath(QStringLiteral("planaris2D.so"));
    planaris2Dengine engine(".");
    EXPECT_FALSE(engine.IsLoaded());
    EXPECT_FALSE(engine.m_dll.IsLoaded());
    // Tells a load that was rolled back from one that never happened; without it an absent file
    // would pass the other checks too.
    EXPECT_TRUE(engine.m_dll.Released()) << "it was loaded, then let go";
    EXPECT_EQ(engine.m_dll.ImageProcessor2DCreate, nullptr) << "no half-bound object";
    EXPECT_EQ(engine.m_dll.LocalProcessor2DSetParameter, nullptr);
    EXPECT_FALSE(Mapped(file)) << "the library must be unloaded again";
}

// PurgeBuffers is optional: the binding succeeds without it, so a caller must test this pointer
// for null before using it. Its neighbour PurgeBuffersFromStep is still bound.
TEST_F(EngineBindingTest, WithoutPurgeBuffersTheBindingHoldsANullPointerForIt)
{
    ASSERT_TRUE(Plant(home, TZ_P2D_NOPURGE));
    planaris2Dengine engine(".");
    ASSERT_TRUE(engine.IsLoaded());
    EXPECT_EQ(engine.m_dll.ImageProcessor2DPurgeBuffers, nullptr);
    EXPECT_NE(engine.m_dll.ImageProcessor2DPurgeBuffersFromStep, nullptr);
    EXPECT_NE(engine.m_dll.ImageProcessor2DInfo, nullptr);
    EXPECT_NE(engine.m_dll.LocalProcessor2DExecute, nullptr);
}

TEST_F(EngineBindingTest, AnEngineInTheCurrentDirectoryIsNotLoaded)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString planted = elsewhere.filePath(QStringLiteral("planaris2D.so"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_P2D_ENGINE), planted));
    const QString before = QDir::currentPath();
    // Makes the folder holding the engine the current directory while the program folder stays
    // empty. If "." were passed on to the system loader as it is, it would now find the planted
    // file.
    ASSERT_EQ(chdir(QFile::encodeName(elsewhere.path()).constData()), 0);
    {
        planaris2Dengine engine(".");
        EXPECT_FALSE(engine.IsLoaded());
        EXPECT_FALSE(engine.LoadFrom(elsewhere.path().toStdString())) << "an absolute folder outside is refused";
        EXPECT_FALSE(Mapped(planted));
    }
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow, and before the temporary folder is removed.
    ASSERT_EQ(chdir(QFile::encodeName(before).constData()), 0);
}

TEST_F(EngineBindingTest, AnUnboundEngineAnswersFalseWithoutCallingAnything)
{
    planaris2Dengine engine("."); // nothing in the program folder
    ASSERT_FALSE(engine.IsLoaded());
    int dummy = 0;
    // A non-null handle, so the refusals below must come from the missing binding and not from a
    // null handle check.
    P2DHANDLE h = &dummy;
    EXPECT_FALSE(engine.EnableAlgo(h, P2D_STEP_ORIENTATION, P2D_ALGO_MIRROR, 1));
    EXPECT_FALSE(engine.SetAlgoParameter(h, P2D_STEP_TONE, P2D_ALGO_GAMMA, 0));
    // 7 is neither on nor off; finding it unchanged shows that a refused query leaves the output
    // alone.
    int enabled = 7;
    EXPECT_FALSE(engine.IsAlgoEnabled(h, &enabled));
    EXPECT_EQ(enabled, 7);
    EXPECT_FALSE(ApplyEngineOrientation(&engine, h, 1, 1, 3));
    EXPECT_FALSE(ApplyEngineOrientation(nullptr, h, 1, 0, 1));
    EXPECT_EQ(dummy, 0);
}

TEST_F(EngineBindingTest, TheOrientationOfARecordMakesTheseEngineCalls)
{
    ASSERT_TRUE(Plant(home, TZ_P2D_RECORDING));
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const QString record = logs.filePath(QStringLiteral("calls.txt"));
    // Keeps a null array when the variable was not set, which differs from set but empty; the end
    // of the test uses that to choose between removing and restoring it.
    const QByteArray oldRecord = qgetenv("P2D_RECORD_FILE");
    qputenv("P2D_RECORD_FILE", QFile::encodeName(record));
    planaris2Dengine engine(".");
    ASSERT_TRUE(engine.IsLoaded());
    P2DHANDLE h = engine.m_dll.ImageProcessor2DCreate();
    ASSERT_NE(h, nullptr);

    // A record line holds the call name, step, algorithm and value. In step 0, 10010 is the
    // quarter turn, 10009 the half turn and 10008 the mirror.
    const QString q = QStringLiteral("EnableAlgo 0 10010 1"), half = QStringLiteral("EnableAlgo 0 10009 1"),
                  mirror = QStringLiteral("EnableAlgo 0 10008 1"), ask = QStringLiteral("IsAlgoEnabled 0 10008");
    const struct {
        int h, v, r;
        bool mirrorAlreadyOn;
        QStringList calls;
    } cases[] = {
        {0, 0, 0, false, {}},
        {0, 0, 1, false, {q}},
        {0, 0, 2, false, {half}},
        {0, 0, 3, false, {q, q, q}},
        {0, 1, 2, false, {half, half, mirror}},
        {1, 0, 0, false, {ask, mirror}},
        {1, 0, 0, true, {ask}},
        {1, 1, 1, false, {q, ask, mirror, half, mirror}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.h << " v " << c.v << " r " << c.r << " on " << c.mirrorAlreadyOn);
        // The engine remembers what was enabled, so without a reset a mirror from the previous
        // case would change the answer to the query.
        ASSERT_EQ(engine.m_dll.ImageProcessor2DResetState(h), 1);
        if (c.mirrorAlreadyOn) {
            ASSERT_TRUE(engine.EnableAlgo(h, P2D_STEP_ORIENTATION, P2D_ALGO_MIRROR, 1));
        }
        // Removed only after the reset and the optional mirror call, so that the record holds
        // nothing but the calls of ApplyEngineOrientation.
        QFile::remove(record);
        EXPECT_TRUE(ApplyEngineOrientation(&engine, h, c.h, c.v, c.r));
        EXPECT_EQ(ReadLines(record), c.calls);
    }

    // The guarded calls pass their arguments through unchanged.
    QFile::remove(record);
    EXPECT_TRUE(engine.SetAlgoParameter(h, P2D_STEP_TONE, P2D_ALGO_GAMMA, -128));
    EXPECT_TRUE(engine.EnableAlgo(h, P2D_STEP_LOCAL, P2D_ALGO_ENDO, 1));
    EXPECT_TRUE(engine.EnableAlgo(h, P2D_STEP_LOCAL, P2D_ALGO_ENDO, 0));
    // The values cover a negative number and both switch positions; each must appear in the record
    // as given, in call order.
    EXPECT_EQ(ReadLines(record), (QStringList{QStringLiteral("SetAlgoParameter 3 20047 -128"),
                                             QStringLiteral("EnableAlgo 2 20069 1"), QStringLiteral("EnableAlgo 2 20069 0")}));
    engine.m_dll.ImageProcessor2DDestroy(h);
    if (oldRecord.isNull()) {
        qunsetenv("P2D_RECORD_FILE");
    } else {
        qputenv("P2D_RECORD_FILE", oldRecord);
    }
}
