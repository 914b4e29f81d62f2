// The run-time loader: only files inside the program folder are opened, whatever the name, the current directory
// or the links on the way.
#include "ExternalLibrary.h"

#include "common/ProgramHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Looks for the file in the process's own memory map, where a line for a mapped file ends with its
// path. The path is made canonical because the kernel lists the resolved name, and the newline
// keeps a longer name with the same beginning from matching. The file must exist: for a missing
// one canonicalFilePath() is empty, and the bare newline would match any line.
bool Mapped(const QString& path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = maps.readAll();
    return text.contains(QFile::encodeName(QFileInfo(path).canonicalFilePath()) + '\n');
}

// Puts a copy of the built engine at the path, creating its folder first. The old file is removed
// because QFile::copy() does not overwrite.
bool PlantEngine(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    return QFile::copy(QStringLiteral(TZ_P2D_ENGINE), path);
}

using InfoFn = const char* (*)();

// GoogleTest builds a new fixture for each test, so each starts with its own program folder and
// plants there just what it needs.
class ExternalLibraryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    ProgramHome home;
};

} // namespace

TEST_F(ExternalLibraryTest, LoadsTheEngineFromTheProgramFolderByEveryFormOfItsName)
{
    const QString file = home.filePath(QStringLiteral("planaris2D.so"));
    ASSERT_TRUE(PlantEngine(file));
    // A second copy in a subfolder shows that the folder part of a name counts:
    // "engines\\planaris2D.dll" must map this file, not the one at the top.
    ASSERT_TRUE(PlantEngine(home.filePath(QStringLiteral("engines/planaris2D.so"))));
    ASSERT_TRUE(QFile::link(file, home.filePath(QStringLiteral("alias.so")))); // a link that stays inside is fine
    const std::string absolute = file.toStdString();
    const std::string canonical = QFileInfo(file).canonicalFilePath().toStdString();
    const struct {
        std::string name;
        std::string mapped; // the file that must be open
    } cases[] = {
        {"planaris2D.dll", canonical},
        {"./planaris2D.dll", canonical},
        {".\\planaris2D.dll", canonical},
        {"planaris2D.so", canonical},
        {"planaris2D.DLL", canonical},
        {absolute, canonical},
        {"engines/../planaris2D.so", canonical},
        {"alias.so", canonical},
        {"engines\\planaris2D.dll", QFileInfo(home.filePath(QStringLiteral("engines/planaris2D.so"))).canonicalFilePath().toStdString()},
    };
    // Each pass ends with the file unmapped, so the Mapped() check of the next one proves a new
    // load and not a leftover.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExternalLibrary lib;
        ASSERT_TRUE(lib.Load(c.name)) << lib.LastError();
        EXPECT_TRUE(lib.IsLoaded());
        // Name() keeps the text the caller gave, while ModulePath() gives the resolved file; for
        // "alias.so" that is the link's target.
        EXPECT_EQ(lib.Name(), c.name);
        EXPECT_EQ(lib.ModulePath(), c.mapped);
        EXPECT_TRUE(Mapped(QString::fromStdString(c.mapped)));
        auto info = reinterpret_cast<InfoFn>(lib.GetFunction("ImageProcessor2DInfo"));
        ASSERT_NE(info, nullptr);
        // rfind() with position 0 matches only at the start, so this is a prefix test; it also
        // proves that the returned pointer can be called.
        EXPECT_EQ(std::string(info()).rfind("Tesk-Zirure 2D engine", 0), 0u);
        EXPECT_EQ(lib.GetFunction("NoSuchExport"), nullptr);
        EXPECT_FALSE(lib.Released());
        EXPECT_TRUE(lib.Unload());
        EXPECT_TRUE(lib.Released());
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_TRUE(lib.Name().empty());
        EXPECT_TRUE(lib.ModulePath().empty());
        EXPECT_EQ(lib.GetFunction("ImageProcessor2DInfo"), nullptr);
        // Unload() reports whether it had something to unload, so a second call returns false.
        EXPECT_FALSE(lib.Unload()) << "nothing left to unload";
        EXPECT_FALSE(Mapped(QString::fromStdString(c.mapped))) << "the library is still mapped after Unload";
    }
}

TEST_F(ExternalLibraryTest, TheDestructorUnloadsAndAFailedLoadLeavesTheEarlierLibraryGone)
{
    const QString file = home.filePath(QStringLiteral("planaris2D.so"));
    ASSERT_TRUE(PlantEngine(file));
    {
        // The inner scope ends the object's life without an Unload(), leaving the release to the
        // destructor.
        ExternalLibrary lib;
        ASSERT_TRUE(lib.Load("planaris2D.dll"));
        EXPECT_TRUE(Mapped(file));
    }
    EXPECT_FALSE(Mapped(file));

    ExternalLibrary lib;
    ASSERT_TRUE(lib.Load("planaris2D.dll"));
    // Load() lets go of the library it holds even when the new one cannot be opened, so the object
    // ends up empty rather than still on the engine.
    EXPECT_FALSE(lib.Load("missing.dll"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_TRUE(lib.Released());
    EXPECT_FALSE(Mapped(file));
    // The error carries the translated name: "missing.dll" was asked for, "missing.so" was looked
    // for.
    EXPECT_NE(lib.LastError().find("missing.so"), std::string::npos) << lib.LastError();
}

TEST_F(ExternalLibraryTest, ALibraryPlantedInTheCurrentDirectoryIsNeverLoaded)
{
    // The program folder stays empty here, so the planted copy is the only engine these names
    // could reach, and a load that succeeds must have used the current directory.
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString planted = elsewhere.filePath(QStringLiteral("planaris2D.so"));
    ASSERT_TRUE(PlantEngine(planted));
    const QString before = QDir::currentPath();
    ASSERT_EQ(chdir(QFile::encodeName(elsewhere.path()).constData()), 0);
    // The current directory belongs to the whole process. The loop uses only EXPECT, so a failed
    // check still reaches the chdir() back.
    for (const std::string name : {"planaris2D.dll", "./planaris2D.dll", ".\\planaris2D.dll", "planaris2D.so"}) {
        SCOPED_TRACE(name);
        ExternalLibrary lib;
        EXPECT_FALSE(lib.Load(name));
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_FALSE(Mapped(planted));
        EXPECT_FALSE(lib.LastError().empty());
    }
    ASSERT_EQ(chdir(QFile::encodeName(before).constData()), 0);
}

TEST_F(ExternalLibraryTest, PathsLeadingOutOfTheProgramFolderAreRefused)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString foreign = outside.filePath(QStringLiteral("planaris2D.so"));
    ASSERT_TRUE(PlantEngine(foreign));
    ASSERT_TRUE(QFile::link(foreign, home.filePath(QStringLiteral("planaris2D.so"))));      // file link out
    ASSERT_TRUE(QFile::link(outside.path(), home.filePath(QStringLiteral("engines"))));     // folder link out
    const QString up = QDir(home.path()).relativeFilePath(foreign);                        // "../xyz/planaris2D.so"
    ASSERT_TRUE(up.startsWith(QLatin1String("../")));
    const std::string names[] = {
        foreign.toStdString(),                                   // absolute, outside
        "planaris2D.dll",                                        // a symlink inside pointing out
        "engines/planaris2D.so",                                 // through a symlinked folder
        up.toStdString(),                                        // ".." out of the folder
        home.path().toStdString() + "/../" + QFileInfo(outside.path()).fileName().toStdString() + "/planaris2D.so",
        "/usr/lib/x86_64-linux-gnu/libz.so.1",                   // a system library by absolute path
        "libz.so.1",                                             // the loader's search path is not used
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ExternalLibrary lib;
        EXPECT_FALSE(lib.Load(name));
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_FALSE(lib.LastError().empty());
        // The path check on its own already gives an empty result for these names, so the refusal
        // does not depend on the loader failing to open them.
        EXPECT_TRUE(ExternalLibrary::ResolveInProgramFolder(name).empty());
        EXPECT_FALSE(Mapped(foreign));
    }
}

TEST_F(ExternalLibraryTest, AFileThatIsNoLibraryFailsWithTheLoadersReason)
{
    // The file has the right name in the right folder, so it passes the path checks and fails only
    // when it is opened as a library.
    QFile junk(home.filePath(QStringLiteral("planaris2D.so")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not an ELF file\n");
    // Closing flushes the buffered text, so the loader sees the content and not an empty file.
    junk.close();
    ExternalLibrary lib;
    EXPECT_FALSE(lib.Load("planaris2D.dll"));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_NE(lib.LastError().find("planaris2D.so"), std::string::npos) << lib.LastError();
    EXPECT_EQ(lib.GetFunction("ImageProcessor2DInfo"), nullptr);
}

TEST_F(ExternalLibraryTest, TheBaseHasNoDefaultAndNoPathWithoutAModule)
{
    ExternalLibrary lib;
    EXPECT_FALSE(lib.LoadDefault());
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_FALSE(lib.Unload());
    // Released() is false here because nothing was loaded and given up, unlike after a failed
    // Load() that dropped an earlier library. The constructor's flag can set it from the start.
    EXPECT_FALSE(lib.Released());
    EXPECT_TRUE(ExternalLibrary(true).Released());
    EXPECT_EQ(ExternalLibrary::GetModulePath(nullptr, "fallback"), "fallback");
    EXPECT_FALSE(lib.Load(""));
}
