// File utilities on real files and folders in a temporary folder, and the
// program folder of a real child program.
#include "Jovix/JXFileUtilities.h"

#include "support/OtherUser.h"
#include "support/PlantedEntries.h"
#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = boost::filesystem;
using PackhallTest::ReadFile;
using PackhallTest::Str;
using PackhallTest::TempDir;
using PackhallTest::Utf8;
using PackhallTest::WriteFile;

namespace {

// Restores the process's current folder when it goes away.
struct CurrentDirGuard {
    fs::path saved = fs::current_path();
    ~CurrentDirGuard() { fs::current_path(saved); }
};

constexpr const char* kAppDirOutput = "PACKHALL_TEST_APPDIR_OUTPUT";

} // namespace

TEST(JXFileUtilities, CreateNewDirectory)
{
    TempDir dir;
    WriteFile(dir / "file", "x");
    EXPECT_TRUE(JXFileUtilities::CreateNewDirectory(Str(dir / "one"), false));
    EXPECT_TRUE(fs::is_directory(dir / "one"));
    EXPECT_FALSE(JXFileUtilities::CreateNewDirectory(Str(dir / "one"), false)) << "exists already";
    EXPECT_FALSE(JXFileUtilities::CreateNewDirectory(Str(dir / "a" / "b"), false)) << "missing parent";
    EXPECT_TRUE(JXFileUtilities::CreateNewDirectory(Str(dir / "a" / "b" / "c"), true));
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_TRUE(JXFileUtilities::CreateNewDirectory(Str(dir / "a" / "b"), true)) << "existing folder with parents";
    EXPECT_FALSE(JXFileUtilities::CreateNewDirectory(Str(dir / "file"), true)) << "a file in the way";
    EXPECT_FALSE(JXFileUtilities::CreateNewDirectory(Str(dir / "file" / "sub"), true)) << "a file in the way";
    EXPECT_FALSE(JXFileUtilities::CreateNewDirectory(CJXString(), true));
}

TEST(JXFileUtilities, CreateEmptyTemporaryFileGivesNewEmptyFiles)
{
    CJXString first = JXFileUtilities::CreateEmptyTemporaryFile();
    CJXString second = JXFileUtilities::CreateEmptyTemporaryFile();
    for (const CJXString& name : {first, second}) {
        ASSERT_FALSE(name.IsEmpty());
        EXPECT_TRUE(name.HasPrefix(L"/tmp/temp.")) << Utf8(name);
        EXPECT_EQ(name.Length(), 16u);
        EXPECT_TRUE(fs::is_regular_file(Utf8(name)));
        EXPECT_EQ(fs::file_size(Utf8(name)), 0u);
        EXPECT_EQ(fs::status(Utf8(name)).permissions() & 0777, fs::owner_read | fs::owner_write);
    }
    EXPECT_NE(first, second);
    fs::remove(Utf8(first));
    fs::remove(Utf8(second));
}

TEST(JXFileUtilities, RenameFileStaysInTheFolderAndNeverReplaces)
{
    TempDir dir;
    WriteFile(dir / "y.txt", "y");
    EXPECT_TRUE(JXFileUtilities::RenameFile(Str(dir / "y.txt"), L"z.txt"));
    EXPECT_FALSE(fs::exists(dir / "y.txt"));
    EXPECT_EQ(ReadFile(dir / "z.txt"), "y");

    WriteFile(dir / "y.txt", "new");
    EXPECT_FALSE(JXFileUtilities::RenameFile(Str(dir / "y.txt"), L"z.txt")) << "the target exists";
    EXPECT_EQ(ReadFile(dir / "y.txt"), "new");
    EXPECT_EQ(ReadFile(dir / "z.txt"), "y");

    fs::create_directories(dir / "folder" / "inner");
    EXPECT_TRUE(JXFileUtilities::RenameFile(Str(dir / "folder"), L"renamed"));
    EXPECT_TRUE(fs::is_directory(dir / "renamed" / "inner"));

    EXPECT_FALSE(JXFileUtilities::RenameFile(Str(dir / "missing"), L"other"));
    fs::create_directory(dir / "sub");
    for (const wchar_t* bad : {L"", L"sub/y.txt", L"../y.txt", L"..", L"."}) {
        EXPECT_FALSE(JXFileUtilities::RenameFile(Str(dir / "y.txt"), bad)) << Utf8(bad);
    }
    EXPECT_EQ(ReadFile(dir / "y.txt"), "new");
    EXPECT_FALSE(fs::exists(dir / "sub" / "y.txt"));
}

TEST(JXFileUtilities, WriteFileWholeReplacesTheTargetOrLeavesItAlone)
{
    TempDir dir;
    const std::string target = (dir / "status").string();
    WriteFile(target, "old content");
    ASSERT_TRUE(JXFileUtilities::WriteFileWhole(target, "new", 0600));
    EXPECT_EQ(ReadFile(target), "new");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder in the target's place: the rename fails, the folder stays and
    // no temporary file is left behind.
    fs::create_directories(dir / "taken" / "inner");
    EXPECT_FALSE(JXFileUtilities::WriteFileWhole((dir / "taken").string(), "x", 0644));
    EXPECT_TRUE(fs::is_directory(dir / "taken" / "inner"));
    EXPECT_FALSE(JXFileUtilities::WriteFileWhole((dir / "missing" / "file").string(), "x", 0644));
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir.Path()), end; it != end; ++it)
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"status", "taken"}));
}

// Many files of one folder written with one sync: nothing is in place before
// Commit, then every file is whole with the mode asked for (the umask aside),
// a link planted at a name is replaced and never written through, so is a
// folder, a name that cannot take a file (a folder nobody may move) is
// reported, and no temporary is left behind.
TEST(JXFileUtilities, FolderBatchWriterPutsEveryFileInPlaceAtCommit)
{
    TempDir shared;
    TempDir elsewhere;
    WriteFile(elsewhere / "kept.txt", "kept");
    WriteFile(shared / "old.phdx", "old content");
    fs::create_symlink(elsewhere / "kept.txt", shared / "linked.phdx");
    fs::create_directories(shared / "taken.phdx" / "inner");
    fs::create_directories(shared / "folder.phdx" / "inner");
    PackhallTest::ScopedImmutable immutable(shared / "taken.phdx");
    if (!immutable.Made())
        GTEST_SKIP() << "no immutable folders here";
    const int folder = ::open(shared.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const mode_t umask = ::umask(077);
    {
        CJXFolderBatchWriter writer(folder, 0644);
        for (const char* name : {"old.phdx", "new.phdx", "linked.phdx", "taken.phdx", "folder.phdx"})
            EXPECT_TRUE(writer.Add(name, std::string("bytes of ") + name)) << name;
        EXPECT_FALSE(writer.Add("../escape.phdx", "x"));
        EXPECT_FALSE(writer.Add("", "x"));
        EXPECT_EQ(ReadFile(shared / "old.phdx"), "old content");
        EXPECT_FALSE(fs::exists(shared / "new.phdx"));

        std::vector<std::string> failed;
        EXPECT_FALSE(writer.Commit(failed));
        EXPECT_EQ(failed, std::vector<std::string>{"taken.phdx"});
    }
    ::umask(umask);
    for (const char* name : {"old.phdx", "new.phdx", "linked.phdx", "folder.phdx"}) {
        EXPECT_EQ(ReadFile(shared / name), std::string("bytes of ") + name) << name;
        struct stat st {};
        ASSERT_EQ(::lstat((shared / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
    }
    EXPECT_EQ(ReadFile(elsewhere / "kept.txt"), "kept");
    EXPECT_TRUE(fs::is_directory(shared / "taken.phdx" / "inner"));
    EXPECT_EQ(PackhallTest::FolderNames(shared.Path()),
              (std::vector<std::string>{"folder.phdx", "linked.phdx", "new.phdx", "old.phdx", "taken.phdx"}));

    // A writer that goes away without Commit changes nothing and leaves no
    // temporary behind.
    {
        CJXFolderBatchWriter writer(folder, 0644);
        EXPECT_TRUE(writer.Add("old.phdx", "dropped"));
        EXPECT_TRUE(writer.Add("never.phdx", "dropped"));
    }
    EXPECT_EQ(ReadFile(shared / "old.phdx"), "bytes of old.phdx");
    EXPECT_EQ(PackhallTest::FolderNames(shared.Path()),
              (std::vector<std::string>{"folder.phdx", "linked.phdx", "new.phdx", "old.phdx", "taken.phdx"}));
    ::close(folder);
}

namespace {

// The descriptors this process holds.
std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for (fs::directory_iterator it("/proc/self/fd"), end; it != end; ++it)
        ++count;
    return count;
}

} // namespace

// Hundreds of files replaced at once (more than Commit lets go of in one
// go): every name holds its whole new file, what stood there (a FIFO,
// another user's file, a link, a second name) is replaced without being
// opened or followed, a reader that holds an old file still reads it whole,
// and once Commit answers it holds nothing more of the old files and has
// left no temporary behind.
TEST(JXFileUtilities, FolderBatchWriterLetsGoOfEveryFileItReplacesBeforeCommitAnswers)
{
    TempDir shared;
    TempDir elsewhere;
    PackhallTest::ShareFolder(shared.Path());
    WriteFile(elsewhere / "kept.txt", "kept");
    constexpr int kFiles = 700;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        names.push_back("item" + std::to_string(1000 + i) + ".phdx");
        if (i >= 4)
            WriteFile(shared / names.back(), "old " + names.back());
    }
    ASSERT_TRUE(PackhallTest::AsOtherUser([&] {
        return PackhallTest::Plant(PackhallTest::EPlant::Fifo, shared / names[0], fs::path())
            && PackhallTest::Plant(PackhallTest::EPlant::Foreign, shared / names[1], fs::path());
    }));
    fs::create_symlink(elsewhere / "kept.txt", shared / names[2]);
    WriteFile(shared / "second.txt", "old second");
    fs::create_hard_link(shared / "second.txt", shared / names[3]);
    const int reader = ::open((shared / names[10]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const int folder = ::open(shared.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::size_t before = OpenDescriptors();
    {
        CJXFolderBatchWriter writer(folder, 0644);
        for (const std::string& name : names)
            ASSERT_TRUE(writer.Add(name, "new " + name)) << name;
        std::vector<std::string> failed;
        EXPECT_TRUE(writer.Commit(failed));
        EXPECT_TRUE(failed.empty());
        EXPECT_EQ(OpenDescriptors(), before);
    }
    ::close(folder);

    for (const std::string& name : names) {
        struct stat st {};
        ASSERT_EQ(::lstat((shared / name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_nlink, 1u) << name;
        EXPECT_EQ(st.st_uid, ::getuid()) << name;
        EXPECT_EQ(ReadFile(shared / name), "new " + name) << name;
    }
    std::string old(64, '\0');
    old.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::read(reader, old.data(), old.size()))));
    ::close(reader);
    EXPECT_EQ(old, "old " + names[10]);
    EXPECT_EQ(ReadFile(elsewhere / "kept.txt"), "kept");
    EXPECT_EQ(ReadFile(shared / "second.txt"), "old second");
    std::vector<std::string> expected = names;
    expected.push_back("second.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PackhallTest::FolderNames(shared.Path()), expected);
}

// Below a shared folder: missing folders are made on the way, a link planted
// in place of a folder is never followed, a link in place of the file is
// replaced, and no name may climb out.
// Another member of the group made a folder (with a file in it) at the name
// of a file that every member renews: a rename cannot replace a folder, and
// it kept the file from being renewed for good. The writer moves it aside
// and puts the file in place, whole, through WriteFileWholeIn, the batch
// writer and WriteFileWholeBelow alike. A folder the writer may empty goes;
// one it may not (another user's, mode 0755) stays aside under a hidden
// name of its own kind, with a log line, and is never taken for the file.
TEST(JXFileUtilities, AFolderPlantedAtAFilesNameIsMovedAsideAndTheFileWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs a second user id";
    TempDir shared;
    PackhallTest::ShareFolder(shared.Path());
    for (bool writerMayEmpty : {true, false}) {
        SCOPED_TRACE(writerMayEmpty ? "a folder the writer may empty" : "another user's folder");
        const std::vector<std::string> names = {"whole.phdx", "batch.phdx", "below.phdx"};
        for (const std::string& name : names)
            fs::remove_all(shared / name);
        // The member plants; the other user (root here, whose folder the
        // member cannot empty) writes.
        const auto plant = [&] {
            for (const std::string& name : names)
                if (!PackhallTest::Plant(PackhallTest::EPlant::Folder, shared / name, fs::path()))
                    return false;
            return true;
        };
        const auto write = [&] {
            const int folder = ::open(shared.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool ok = JXFileUtilities::WriteFileWholeIn(folder, "whole.phdx", "bytes of whole.phdx", 0644);
            CJXFolderBatchWriter writer(folder, 0644);
            std::vector<std::string> failed;
            ok = writer.Add("batch.phdx", "bytes of batch.phdx") && writer.Commit(failed) && ok;
            ::close(folder);
            return JXFileUtilities::WriteFileWholeBelow(shared.Path().string(), "below.phdx", "bytes of below.phdx",
                                                        0644)
                && ok;
        };
        if (writerMayEmpty) {
            ASSERT_TRUE(PackhallTest::AsOtherUser(plant));
            EXPECT_TRUE(write());
        } else {
            ASSERT_TRUE(plant());
            EXPECT_TRUE(PackhallTest::AsOtherUser(write));
        }
        std::vector<std::string> aside;
        for (const std::string& entry : PackhallTest::FolderNames(shared.Path()))
            if (entry.find("~aside-") != std::string::npos)
                aside.push_back(entry);
        for (const std::string& name : names) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(shared / name))) << name;
            EXPECT_EQ(ReadFile(shared / name), "bytes of " + name);
            std::string target;
            for (const std::string& entry : aside)
                EXPECT_FALSE(JXFileUtilities::IsWholeWriteTemporary(entry, target)) << entry;
        }
        if (writerMayEmpty) {
            EXPECT_TRUE(aside.empty()) << ::testing::PrintToString(aside);
        } else {
            // Each planted folder, with its file, under a hidden name.
            ASSERT_EQ(aside.size(), names.size()) << ::testing::PrintToString(aside);
            for (const std::string& entry : aside) {
                EXPECT_EQ(entry.front(), '.');
                EXPECT_TRUE(fs::is_directory(fs::symlink_status(shared / entry))) << entry;
                EXPECT_EQ(PackhallTest::FolderNames(shared / entry), std::vector<std::string>{"inside"}) << entry;
                fs::remove_all(shared / entry);
            }
        }
    }
}

TEST(JXFileUtilities, WriteFileWholeBelowNeverFollowsAPlantedLink)
{
    TempDir shared;
    TempDir elsewhere;
    const fs::path root = shared / "root";
    fs::create_directories(root / "real");
    fs::create_symlink(elsewhere.Path(), root / "linked");
    fs::create_symlink(elsewhere / "kept.txt", root / "real" / "file.txt");
    WriteFile(elsewhere / "kept.txt", "kept");
    struct Case {
        std::string relative;
        bool written;
    };
    const Case cases[] = {
        {"new/inner/file.txt", true},
        {"real/file.txt", true},
        {"top.txt", true},
        {"linked/file.txt", false},
        {"real/../linked/file.txt", false},
        {"../escape.txt", false},
        {"real//file.txt", false},
        {"./top.txt", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JXFileUtilities::WriteFileWholeBelow(root.string(), c.relative, "written", 0644), c.written)
            << c.relative;
        if (c.written) {
            EXPECT_EQ(ReadFile(root / c.relative), "written") << c.relative;
        }
    }
    EXPECT_FALSE(fs::is_symlink(root / "real" / "file.txt"));
    EXPECT_EQ(ReadFile(elsewhere / "kept.txt"), "kept");
    EXPECT_EQ(PackhallTest::FolderNames(elsewhere.Path()), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(PackhallTest::FolderNames(shared.Path()), std::vector<std::string>{"root"});
    EXPECT_EQ(PackhallTest::FolderNames(root / "real"), std::vector<std::string>{"file.txt"});
    // The root itself may be a link (the configured folder is trusted).
    fs::create_symlink(root, shared / "alias");
    EXPECT_TRUE(JXFileUtilities::WriteFileWholeBelow((shared / "alias").string(), "top.txt", "again", 0644));
    EXPECT_EQ(ReadFile(root / "top.txt"), "again");
}

TEST(JXFileUtilities, RemoveAndExistence)
{
    TempDir dir;
    WriteFile(dir / "file", "x");
    fs::create_directories(dir / "full" / "deeper");
    WriteFile(dir / "full" / "a", "a");
    WriteFile(dir / "full" / "deeper" / "b", "b");
    fs::create_directory(dir / "empty");

    EXPECT_TRUE(JXFileUtilities::DoesFileExist(Str(dir / "file")));
    EXPECT_FALSE(JXFileUtilities::DoesFileExist(Str(dir / "full")));
    EXPECT_FALSE(JXFileUtilities::DoesFileExist(Str(dir / "none")));
    EXPECT_TRUE(JXFileUtilities::DoesDirectoryExist(Str(dir / "full")));
    EXPECT_FALSE(JXFileUtilities::DoesDirectoryExist(Str(dir / "file")));
    EXPECT_FALSE(JXFileUtilities::DoesDirectoryExist(Str(dir / "none")));
    EXPECT_FALSE(JXFileUtilities::DoesFileExist(CJXString()));

    EXPECT_TRUE(JXFileUtilities::RemoveEmptyDirectory(Str(dir / "full"))) << "removes the contents too";
    EXPECT_FALSE(fs::exists(dir / "full"));
    EXPECT_TRUE(JXFileUtilities::RemoveNonEmptyDirectory(Str(dir / "empty")));
    EXPECT_TRUE(JXFileUtilities::RemoveFile(Str(dir / "file")));
    EXPECT_FALSE(JXFileUtilities::RemoveFile(Str(dir / "file")));
    EXPECT_FALSE(JXFileUtilities::RemoveEmptyDirectory(Str(dir / "none")));
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(JXFileUtilities, CurrentDirectory)
{
    CurrentDirGuard guard;
    TempDir dir;
    ASSERT_TRUE(JXFileUtilities::SetCurrentDir(Str(dir.Path())));
    EXPECT_EQ(JXFileUtilities::GetCurrentDir(), Str(fs::canonical(dir.Path())));
    EXPECT_FALSE(JXFileUtilities::SetCurrentDir(Str(dir / "missing")));
    EXPECT_FALSE(JXFileUtilities::SetCurrentDir(CJXString()));
    EXPECT_EQ(JXFileUtilities::GetCurrentDir(), Str(fs::canonical(dir.Path())));
}

TEST(JXFileUtilities, AppDirectoryOfBundle)
{
    EXPECT_EQ(JXFileUtilities::AppDirectoryOfBundle(L"/Applications/Tool.app"), CJXString(L"/Applications"));
    EXPECT_EQ(JXFileUtilities::AppDirectoryOfBundle(L"/opt/packhall"), CJXString(L"/opt/packhall"));
    EXPECT_EQ(JXFileUtilities::AppDirectoryOfBundle(L"/opt/x.apps"), CJXString(L"/opt/x.apps"));
}

TEST(JXFileUtilities, AppDirectoryOfARealProgram)
{
    if (const char* output = std::getenv(kAppDirOutput)) {
        // The child's part: report what it sees.
        WriteFile(output, Utf8(JXFileUtilities::GetAppDirectoryPath()));
        return;
    }
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(JXFileUtilities::GetAppDirectoryPath(), Str(self.parent_path()));

    // A copy of this program inside "Tool.app" sees the folder around it.
    TempDir dir;
    const fs::path base = fs::canonical(dir.Path());
    fs::create_directory(base / "Tool.app");
    const fs::path program = base / "Tool.app" / "Tool";
    fs::copy_file(self, program);
    fs::permissions(program, fs::owner_all);
    const std::string output = (base / "appdir.txt").string();

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kAppDirOutput) + "=" + output);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    std::string filter = "--gtest_filter=JXFileUtilities.AppDirectoryOfARealProgram";
    char* argv[] = {path.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(output), base.string());
}

TEST(JXFileUtilities, BuildAbsolutePath)
{
    TempDir dir;
    const fs::path base = fs::canonical(dir.Path());
    fs::create_directories(base / "a" / "c");
    fs::create_directories(base / "a" / "b");
    WriteFile(base / "a" / "file.doc", "");
    WriteFile(base / "a" / "b.txt", "");
    const std::string a = (base / "a").string();

    struct Case { std::string path; std::string basePath; std::string expected; };
    const std::vector<Case> cases = {
        {"", "/a", "/a"},
        {"b", "a", "b"},                    // relative base
        {"/b", "/a", "/b"},                 // already absolute
        {"b", "", "b"},
        {"../b", a + "/c", a + "/b"},       // exists: joined and standardized
        {"../nothing", a + "/c", "../nothing"},
        {"b.txt", a + "/file.doc", a + "/b.txt"}, // a file's folder is the base
        {"./c/../b//", a, a + "/b"},
        {"b", a + "/", a + "/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(JXFileUtilities::BuildAbsolutePath(Str(c.path), Str(c.basePath))), c.expected)
            << c.path << " on " << c.basePath;
    }
}

TEST(JXFileUtilities, BuildRelativePathFromAbsolute)
{
    TempDir dir;
    const std::string base = fs::canonical(dir.Path()).string();
    fs::create_directories(base + "/a/d");
    WriteFile(base + "/a/d/e.doc", "");
    WriteFile(base + "/f.txt", "");

    struct Case { std::string absolutePath; std::string basePath; std::string expected; };
    const std::vector<Case> cases = {
        {"/a/b", "", "/a/b"},
        {"/a/b/c.txt", "/a/d", "../b/c.txt"},
        {base + "/a/b/c.txt", base + "/a/d", "../b/c.txt"},           // a folder
        {base + "/a/b/c.txt", base + "/a/d/e.doc", "../b/c.txt"},     // an existing file
        {"/a/b/c.txt", "/a/b/c.txt", "c.txt"},
        {"/a", "/a/b/c", "../.."},
        {"/", "/a", "/"},
        {"/a/B", "/a/b", "../B"},                                      // case-sensitive
        {base + "/f.txt/x", base + "/f.txt", "x"},                     // never climbs below zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(JXFileUtilities::BuildRelativePathFromAbsolute(Str(c.absolutePath), Str(c.basePath))), c.expected)
            << c.absolutePath << " from " << c.basePath;
    }
}
