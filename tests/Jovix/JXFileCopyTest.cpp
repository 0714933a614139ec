// Copies of files, links and folders that must not exist yet, on real files
// in a temporary folder.
#include "Jovix/JXFileUtilities.h"

#include "support/TempRoot.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

namespace fs = boost::filesystem;
using PackhallTest::ReadFile;
using PackhallTest::TempDir;
using PackhallTest::WriteFile;

namespace {

// lstat reports a link's own mode. If the call fails, the zero-initialised struct gives 0.
mode_t Mode(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

// umask can only be read by setting it, so it is set to 0 and immediately restored.
mode_t CurrentUmask()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

} // namespace

TEST(JXFileCopy, FileKeepsBytesAndPermissionsAndNeverReplaces)
{
    TempDir dir;
    std::string bytes(200000, '\0');
    // i * 7 runs through every byte value, zero included, so any text-mode or truncating copy
    // would differ.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    WriteFile(dir / "source", bytes);
    fs::permissions(dir / "source", fs::owner_read | fs::owner_write | fs::group_read);

    std::string error;
    ASSERT_TRUE(JXFileUtilities::CopyNewFile((dir / "source").string(), (dir / "copy").string(), &error)) << error;
    EXPECT_EQ(ReadFile(dir / "copy"), bytes);
    // The copy gets the source mode 0640 minus the process umask. For example, with umask 077,
    // 0640 & ~077 = 0600.
    EXPECT_EQ(Mode(dir / "copy") & 07777, 0640u & ~CurrentUmask());

    WriteFile(dir / "taken", "old");
    // An existing target is never overwritten, and the error text names it.
    EXPECT_FALSE(JXFileUtilities::CopyNewFile((dir / "source").string(), (dir / "taken").string(), &error));
    EXPECT_EQ(ReadFile(dir / "taken"), "old");
    EXPECT_NE(error.find((dir / "taken").string()), std::string::npos) << error;

    // With a missing source the error names the source and no target is made.
    EXPECT_FALSE(JXFileUtilities::CopyNewFile((dir / "missing").string(), (dir / "new").string(), &error));
    EXPECT_NE(error.find((dir / "missing").string()), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "new"));

    // A folder or a named pipe is no file to copy; the pipe is not waited on.
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // Both the folder and the pipe are refused, and no target is left behind.
    for (const char* name : {"folder", "pipe"}) {
        EXPECT_FALSE(JXFileUtilities::CopyNewFile((dir / name).string(), (dir / "new").string(), &error)) << name;
        EXPECT_FALSE(fs::exists(dir / "new")) << name;
    }
}

TEST(JXFileCopy, ItemCopiesFoldersWithFilesAndLinks)
{
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source / "sub" / "deeper");
    WriteFile(source / "top.txt", "top");
    WriteFile(source / "sub" / "deeper" / "leaf.bin", std::string("\0\1\2", 3));
    // A relative link to a file and a dangling link, alongside an absolute link to a folder
    // outside the source.
    fs::create_symlink("top.txt", source / "to-file");
    fs::create_symlink("missing", source / "dangling");
    fs::create_directories(dir / "elsewhere");
    WriteFile(dir / "elsewhere" / "inside.txt", "inside");
    fs::create_directory_symlink(dir / "elsewhere", source / "to-folder");

    std::string error;
    const fs::path target = dir / "target";
    // The target must not exist beforehand. Any failure text is printed with the assertion.
    ASSERT_TRUE(JXFileUtilities::CopyNewItem(source.string(), target.string(), &error)) << error;
    EXPECT_EQ(ReadFile(target / "top.txt"), "top");
    EXPECT_EQ(ReadFile(target / "sub" / "deeper" / "leaf.bin"), std::string("\0\1\2", 3));
    // Links that lead to no folder stay links with the same text; a link to a
    // folder is followed and its contents copied.
    EXPECT_TRUE(fs::is_symlink(target / "to-file"));
    EXPECT_EQ(fs::read_symlink(target / "to-file"), "top.txt");
    EXPECT_TRUE(fs::is_symlink(target / "dangling"));
    EXPECT_FALSE(fs::is_symlink(target / "to-folder"));
    EXPECT_EQ(ReadFile(target / "to-folder" / "inside.txt"), "inside");

    // An existing target is never filled.
    EXPECT_FALSE(JXFileUtilities::CopyNewItem(source.string(), target.string(), &error));
    // The error names the existing target.
    EXPECT_NE(error.find(target.string()), std::string::npos) << error;
    // A single file goes the way of CopyNewFile.
    ASSERT_TRUE(JXFileUtilities::CopyNewItem((source / "top.txt").string(), (dir / "one.txt").string(), &error));
    EXPECT_EQ(ReadFile(dir / "one.txt"), "top");
}

// A FIFO in the source fails the copy, and the error names the pipe. The target folder that was
// already made is kept, and no pipe is created in it.
TEST(JXFileCopy, ItemStopsAtTheFirstEntryThatFails)
{
    TempDir dir;
    const fs::path source = dir / "source";
    fs::create_directories(source);
    WriteFile(source / "a.txt", "a");
    ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);

    std::string error;
    EXPECT_FALSE(JXFileUtilities::CopyNewItem(source.string(), (dir / "target").string(), &error));
    EXPECT_NE(error.find((source / "pipe").string()), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir / "target")) << "what was copied before the failure stays";
    EXPECT_FALSE(fs::exists(dir / "target" / "pipe"));
}
