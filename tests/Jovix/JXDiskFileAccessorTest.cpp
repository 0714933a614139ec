// Disk-file accessors and sessions on real files: the open rules of the
// three constructors, appending, values returned by value, and the file
// being closed when the last accessor goes.
#include "Jovix/JXDiskFileAccessor.h"
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXStreamSession.h"

#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = boost::filesystem;
using PackhallTest::ReadFile;
using PackhallTest::Str;
using PackhallTest::TempDir;
using PackhallTest::WriteFile;

namespace {

// Appends a line the way the error log does: write session, seek to the
// end, one buffer write, flush.
bool AppendLine(const fs::path& file, const std::string& line)
{
    // Opened without truncation, so a missing file leaves the accessor invalid and the function
    // returns false instead of creating it.
    CJXDiskFileWriteAccessor accessor(Str(file), false);
    CJXStreamWriteSession session(accessor);
    // Validity is checked before seeking. Seeking to the end puts the write after all existing
    // content.
    if (!session.IsValid() || !session.Seek(0, CJXStreamBaseSession::JXSeekEnd))
        return false;
    // Success needs the full byte count and a successful Flush. The && skips Flush when the write
    // came up short.
    return session.WriteBuffer(line.data(), line.size()) == line.size() && session.Flush();
}

// Returns a local accessor by value. ReturnedByValueTheFileStaysOpen checks that the returned
// object still reads the file and has no parent.
CJXDiskFileReadAccessor OpenForReading(const fs::path& file)
{
    CJXDiskFileReadAccessor local(file);
    return local;
}

} // namespace

// Table of constructor rules. valid is whether the accessor opened, fileAfter is whether the file
// exists afterwards, and content is the expected bytes, where nullptr skips the byte check.
TEST(JXDiskFileAccessor, OpenRulesOfTheConstructors)
{
    TempDir dir;
    const fs::path existing = dir / "existing";
    const fs::path missing = dir / "missing";
    struct Case { const char* what; bool valid; bool fileAfter; const char* content; };
    // Each accessor is a temporary bound to the const reference and lives until check returns. The
    // existence and content checks therefore run while the file is still open.
    auto check = [&](const Case& c, const CJXStreamBaseAccessor& accessor, const fs::path& file) {
        EXPECT_EQ(accessor.IsValid(), c.valid) << c.what;
        EXPECT_EQ(fs::exists(file), c.fileAfter) << c.what;
        if (c.content) {
            EXPECT_EQ(ReadFile(file), c.content) << c.what;
        }
    };
    // Puts "existing" back to its known 7 bytes and deletes "missing". This is needed after any
    // case that empties or creates a file.
    auto reset = [&] {
        WriteFile(existing, "keep me");
        fs::remove(missing);
    };

    reset();
    check({"read, existing", true, true, "keep me"}, CJXDiskFileReadAccessor(Str(existing)), existing);
    check({"read, missing", false, false, nullptr}, CJXDiskFileReadAccessor(Str(missing)), missing);
    // Write without truncate keeps an existing file's bytes. On a missing file it fails and
    // creates nothing.
    check({"write, no truncate, existing", true, true, "keep me"}, CJXDiskFileWriteAccessor(Str(existing), false), existing);
    check({"write, no truncate, missing", false, false, nullptr}, CJXDiskFileWriteAccessor(Str(missing), false), missing);
    // Truncate empties an existing file, which is why reset runs before the following cases.
    check({"write, truncate, existing", true, true, ""}, CJXDiskFileWriteAccessor(Str(existing), true), existing);
    reset();
    // With truncate, a missing file is created empty and the accessor is valid.
    check({"write, truncate, missing", true, true, ""}, CJXDiskFileWriteAccessor(Str(missing), true), missing);
    reset();
    check({"read-write, no truncate, existing", true, true, "keep me"}, CJXDiskFileReadWriteAccessor(Str(existing), false), existing);
    // Read-write follows the write rules: without truncate a missing file is refused.
    check({"read-write, no truncate, missing", false, false, nullptr}, CJXDiskFileReadWriteAccessor(Str(missing), false), missing);
    check({"read-write, truncate, existing", true, true, ""}, CJXDiskFileReadWriteAccessor(Str(existing), true), existing);
    reset();
    check({"read-write, truncate, missing", true, true, ""}, CJXDiskFileReadWriteAccessor(Str(missing), true), missing);
    // The path forms.
    reset();
    // The fs::path constructors keep the same rules. Read-write with truncate empties the file
    // here.
    check({"path, read", true, true, "keep me"}, CJXDiskFileReadAccessor(existing), existing);
    check({"path, write", true, true, "keep me"}, CJXDiskFileWriteAccessor(existing, false), existing);
    check({"path, read-write", true, true, ""}, CJXDiskFileReadWriteAccessor(existing, true), existing);
}

// An accessor on a missing file has no stream, cannot lock it, and reports an empty name. A
// session built on it is invalid and reads 0 bytes.
TEST(JXDiskFileAccessor, InvalidAccessorGivesInvalidSessions)
{
    TempDir dir;
    CJXDiskFileReadAccessor accessor(Str(dir / "missing"));
    EXPECT_FALSE(accessor.IsValid());
    EXPECT_EQ(accessor.GetStream(), nullptr);
    EXPECT_FALSE(accessor.LockStream());
    EXPECT_TRUE(accessor.GetFileName().IsEmpty());
    CJXStreamReadSession session(accessor);
    EXPECT_FALSE(session.IsValid());
    char buffer[4];
    EXPECT_EQ(session.ReadBuffer(buffer, sizeof buffer), 0u);

    // A folder or a missing folder in the way.
    fs::create_directory(dir / "folder");
    // Even with truncate, a path that is a folder, or whose parent folder is missing, gives an
    // invalid accessor.
    EXPECT_FALSE(CJXDiskFileWriteAccessor(Str(dir / "folder"), true).IsValid());
    EXPECT_FALSE(CJXDiskFileWriteAccessor(Str(dir / "no" / "file"), true).IsValid());
}

TEST(JXDiskFileAccessor, AppendingKeepsEarlierContent)
{
    TempDir dir;
    const fs::path log = dir / "error.log";
    // The file does not exist yet, so the append without truncate fails and nothing is created.
    EXPECT_FALSE(AppendLine(log, "lost\n")) << "without truncate a missing file is not created";
    {
        // Scoped so the created file is closed again before the appends reopen it.
        CJXDiskFileWriteAccessor create(Str(log), true);
        ASSERT_TRUE(create.IsValid());
    }
    EXPECT_TRUE(AppendLine(log, "one\n"));
    EXPECT_TRUE(AppendLine(log, "two\n"));
    // Each append lands after the previous one, so both lines are kept in order.
    EXPECT_EQ(ReadFile(log), "one\ntwo\n");
}

TEST(JXDiskFileAccessor, ResumedWriteContinuesAtTheEnd)
{
    TempDir dir;
    const fs::path part = dir / "package.tmp";
    WriteFile(part, "first half|");
    // Without truncate the 11 bytes of "first half|" are kept, as GetLength confirms.
    CJXDiskFileReadWriteAccessor accessor(part, false);
    ASSERT_TRUE(accessor.IsValid());
    EXPECT_EQ(accessor.GetLength(), 11);
    {
        CJXStreamReadWriteSession session(accessor);
        ASSERT_TRUE(session.IsValid());
        ASSERT_TRUE(session.Seek(0, CJXStreamBaseSession::JXSeekEnd));
        // Written after the existing content, so the read from offset 0 still finds "first"
        // intact.
        EXPECT_EQ(session.WriteBuffer("second half", 11), 11u);
        ASSERT_TRUE(session.Seek(0, CJXStreamBaseSession::JXSeekBegin));
        char head[6] = {};
        EXPECT_EQ(session.ReadBuffer(head, 5), 5u);
        EXPECT_STREQ(head, "first");
    }
    // Read after the session closes: 11 + 11 = 22 bytes.
    EXPECT_EQ(accessor.GetLength(), 22);
}

TEST(JXDiskFileAccessor, LastAccessorClosesTheFileAndTheDataIsThere)
{
    TempDir dir;
    const fs::path file = dir / "doc.xml";
    {
        CJXDiskFileWriteAccessor writer(Str(file), true);
        // The copy shares the writer's stream and file name instead of opening the file again.
        CJXDiskFileWriteAccessor copy(writer);
        EXPECT_EQ(copy.GetStream(), writer.GetStream());
        EXPECT_EQ(copy.GetFileName(), Str(file));
        CJXStreamWriteSession session(copy);
        ASSERT_TRUE(session.IsValid());
        EXPECT_EQ(session.WriteBuffer("<a/>", 4), 4u); // left in the C library's buffer
    }
    // Checked only after both accessors are gone, so the buffered bytes must reach disk when the
    // last accessor is destroyed.
    EXPECT_EQ(ReadFile(file), "<a/>");
}

TEST(JXDiskFileAccessor, ReturnedByValueTheFileStaysOpen)
{
    TempDir dir;
    WriteFile(dir / "f", "content");
    // The object returned by value must still hold an open file and have no parent.
    CJXDiskFileReadAccessor reader = OpenForReading(dir / "f");
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetParent(), nullptr);
    CJXStreamReadSession session(reader);
    ASSERT_TRUE(session.IsValid());
    std::string text(7, '\0');
    EXPECT_EQ(session.ReadBuffer(text.data(), 7), 7u);
    EXPECT_EQ(text, "content");
}

// Each GetDiskFile…Accessor child registers on rw's stream, so rw plus three children gives a
// registered count of 4. Every child names rw as its parent and carries its file name.
TEST(JXDiskFileAccessor, ChildrenOfEveryKindShareTheFile)
{
    TempDir dir;
    CJXDiskFileReadWriteAccessor rw(Str(dir / "f"), true);
    ASSERT_TRUE(rw.IsValid());
    CJXDiskFileReadAccessor reader = rw.GetDiskFileReadAccessor();
    CJXDiskFileWriteAccessor writer = rw.GetDiskFileWriteAccessor();
    CJXDiskFileReadWriteAccessor child = rw.GetDiskFileReadWriteAccessor();
    EXPECT_EQ(rw.GetStream()->GetRegisteredCount(), 4u);
    for (const CJXDiskFileBaseAccessor* a : {static_cast<const CJXDiskFileBaseAccessor*>(&reader),
                                             static_cast<const CJXDiskFileBaseAccessor*>(&writer),
                                             static_cast<const CJXDiskFileBaseAccessor*>(&child)}) {
        EXPECT_EQ(a->GetParent(), static_cast<const CJXStreamBaseAccessor*>(&rw));
        EXPECT_EQ(a->GetFileName(), Str(dir / "f"));
    }
    {
        // With outer opened first on rw, the session on the writer child still writes 3 bytes, and
        // a later write through outer gives 0. The test fixes this order.
        CJXStreamWriteSession outer(rw);
        CJXStreamWriteSession inner(writer);
        ASSERT_TRUE(inner.IsValid());
        EXPECT_EQ(inner.WriteBuffer("abc", 3), 3u);
        EXPECT_EQ(outer.WriteBuffer("x", 1), 0u);
    }
    CJXStreamReadSession read(reader);
    // The reader child sees bytes written through the writer child because they share one stream.
    // The seek makes the read start at offset 0.
    ASSERT_TRUE(read.Seek(0, CJXStreamBaseSession::JXSeekBegin));
    char text[4] = {};
    EXPECT_EQ(read.ReadBuffer(text, 3), 3u);
    EXPECT_STREQ(text, "abc");

    // A disk accessor built on a memory stream has no file name.
    CJXMemoryFileReadWriteAccessor memory;
    // A memory accessor passed as the base type gives a valid disk accessor with an empty file
    // name.
    CJXDiskFileReadAccessor onMemory(static_cast<CJXStreamBaseAccessor*>(&memory));
    EXPECT_TRUE(onMemory.IsValid());
    EXPECT_TRUE(onMemory.GetFileName().IsEmpty());
}

// Assigning b to a drops a's file and makes a a child of b. Once b is destroyed, a has no parent
// but still reads b's file.
TEST(JXDiskFileAccessor, AssignmentMovesToAnotherFile)
{
    TempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    CJXDiskFileReadAccessor a(Str(dir / "a"));
    {
        CJXDiskFileReadAccessor b(Str(dir / "b"));
        a = b; // a's file is closed, a now reads b
        EXPECT_EQ(a.GetParent(), static_cast<CJXStreamBaseAccessor*>(&b));
    }
    // b has gone out of scope here.
    EXPECT_EQ(a.GetParent(), nullptr);
    EXPECT_EQ(a.GetFileName(), Str(dir / "b"));
    CJXStreamReadSession session(a);
    char c = 0;
    EXPECT_EQ(session.ReadBuffer(&c, 1), 1u);
    EXPECT_EQ(c, 'B');
}
