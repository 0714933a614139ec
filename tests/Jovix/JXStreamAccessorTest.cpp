// Accessors as values: the parent/child tree, copies, assignment, stream
// lifetime, the typed reads and writes, and the memory-file accessors.
#include "Jovix/JXMemoryFileAccessor.h"

#include "AccessorContent.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

using JovixTesting::Content;

namespace {

// Returns an accessor by value the way producers hand out streams: the local
// source dies and the copy keeps the stream.
CJXMemoryFileReadAccessor MakeFilledReader(const std::string& text)
{
    // The writer is the only registration of a fresh memory file. Seeking back to 0 after the
    // write makes the reader, which shares the writer's position, start at the first byte.
    // Unlocking before the copy leaves no lock entry, so the caller can lock the returned reader.
    CJXMemoryFileReadWriteAccessor writer;
    writer.LockStream();
    writer.WriteBuffer(text.data(), text.size());
    writer.Seek(0, CJXStreamBaseSession::JXSeekBegin);
    writer.UnlockStream();
    // Built from a pointer to the writer, the reader becomes its child on the same stream. When
    // the writer is destroyed on return, the reader's own registration keeps the memory file
    // alive.
    CJXMemoryFileReadAccessor reader(&writer);
    return reader;
}

} // namespace

// A default-constructed memory accessor makes its own memory file. It is valid and at EOF with
// length 0, it has a non-null buffer even though nothing is written, it has no parent, and it is
// the stream's only registration.
TEST(JXStreamAccessor, DefaultMemoryAccessorIsValidAndEmpty)
{
    CJXMemoryFileReadWriteAccessor accessor;
    EXPECT_TRUE(accessor.IsValid());
    EXPECT_EQ(accessor.GetLength(), 0);
    EXPECT_TRUE(accessor.IsEOF());
    EXPECT_NE(accessor.GetBuffer(), nullptr);
    EXPECT_EQ(accessor.GetParent(), nullptr);
    EXPECT_EQ(accessor.GetStream()->GetRegisteredCount(), 1u) << "one memory file, one registration";
}

// These are three ways to get an accessor with no stream: default base construction, the
// do_not_create_stream tag, and an explicit nullptr. Each operation then reports failure, with 0
// bytes or false, instead of reaching a stream.
TEST(JXStreamAccessor, AccessorWithoutStreamAnswersEmpty)
{
    CJXStreamBaseAccessor base;
    CJXMemoryFileBaseAccessor tagged {CJXMemoryFileBaseAccessor::do_not_create_stream()};
    CJXStreamReadWriteAccessor orphan(nullptr);
    EXPECT_FALSE(base.IsValid());
    EXPECT_FALSE(base.LockStream());
    EXPECT_FALSE(base.UnlockStream());
    EXPECT_EQ(tagged.GetStream(), nullptr);
    EXPECT_EQ(tagged.GetBuffer(), nullptr);
    unsigned char byte = 0;
    EXPECT_EQ(orphan.ReadByte(&byte), 0u);
    EXPECT_EQ(orphan.WriteByte(static_cast<unsigned char>(1)), 0u);
    EXPECT_FALSE(orphan.Flush());
    EXPECT_FALSE(orphan.Truncate());
    EXPECT_FALSE(orphan.Seek(0, CJXStreamBaseSession::JXSeekBegin));
}

TEST(JXStreamAccessor, CopyIsAChildAndKeepsTheStreamAlive)
{
    // The source is on the heap so it can be deleted part-way through. The copy adds a second
    // registration and records the source as its parent.
    CJXMemoryFileReadWriteAccessor* source = new CJXMemoryFileReadWriteAccessor;
    CJXMemoryFileReadWriteAccessor copy(*source);
    EXPECT_EQ(copy.GetParent(), static_cast<CJXStreamBaseAccessor*>(source));
    EXPECT_EQ(copy.GetStream(), source->GetStream());
    EXPECT_EQ(source->GetStream()->GetRegisteredCount(), 2u);
    delete source;
    // Deleting the parent clears the copy's parent pointer. The stream stays usable because the
    // copy is still registered, and with no parent and no holder the copy can take the lock
    // itself.
    EXPECT_EQ(copy.GetParent(), nullptr);
    ASSERT_TRUE(copy.IsValid());
    ASSERT_TRUE(copy.LockStream());
    EXPECT_EQ(copy.WriteBuffer("alive", 5), 5u);
    EXPECT_TRUE(copy.UnlockStream());
    EXPECT_EQ(Content(copy), "alive");
}

TEST(JXStreamAccessor, ReturnedByValueTheStreamSurvives)
{
    CJXMemoryFileReadAccessor reader = MakeFilledReader("payload");
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(reader.GetStream()->GetRegisteredCount(), 1u);
    // The buffer is zero-filled, which supplies a terminator after the bytes read. ReadBuffer is
    // asked for 16 bytes but returns only the 7 in the stream.
    char buffer[16] = {};
    ASSERT_TRUE(reader.LockStream());
    EXPECT_EQ(reader.ReadBuffer(buffer, sizeof buffer), 7u);
    reader.UnlockStream();
    EXPECT_STREQ(buffer, "payload");
}

// Source holds the lock, and its child may lock on top of it. While the child is on top, the
// source's write of "no" gives 0 bytes. Once the child unlocks, the source writes again at the
// shared position, which gives "yes!".
TEST(JXStreamAccessor, ChildOfTheHolderTakesOverTheLock)
{
    CJXMemoryFileReadWriteAccessor source;
    ASSERT_TRUE(source.LockStream());
    CJXStreamWriteAccessor copy = source.GetStreamWriteAccessor();
    EXPECT_EQ(copy.GetParent(), static_cast<CJXStreamBaseAccessor*>(&source));
    ASSERT_TRUE(copy.LockStream());
    EXPECT_EQ(source.WriteBuffer("no", 2), 0u);
    EXPECT_EQ(copy.WriteBuffer("yes", 3), 3u);
    ASSERT_TRUE(copy.UnlockStream());
    EXPECT_EQ(source.WriteBuffer("!", 1), 1u);
    ASSERT_TRUE(source.UnlockStream());
    EXPECT_EQ(Content(source), "yes!");
}

// b shares the stream through SetStream but is not a descendant of a. Its lock and its write are
// therefore refused. Truncate is not gated: it cuts the stream at the shared position 4, which
// both a's length and b's Tell report. After a unlocks, the lock stack is empty and b may lock.
TEST(JXStreamAccessor, UnrelatedAccessorIsRefusedButMayTruncate)
{
    CJXMemoryFileReadWriteAccessor a;
    CJXStreamReadWriteAccessor b(nullptr);
    b.SetStream(a.GetStream());
    ASSERT_TRUE(a.LockStream());
    EXPECT_EQ(a.WriteBuffer("0123456789", 10), 10u);
    EXPECT_TRUE(a.Seek(4, CJXStreamBaseSession::JXSeekBegin));
    EXPECT_FALSE(b.LockStream());
    EXPECT_EQ(b.WriteBuffer("x", 1), 0u);
    EXPECT_TRUE(b.Truncate());
    EXPECT_EQ(a.GetLength(), 4);
    EXPECT_EQ(b.Tell(), 4);
    ASSERT_TRUE(a.UnlockStream());
    EXPECT_TRUE(b.LockStream());
    EXPECT_TRUE(b.UnlockStream());
}

// Assigning an accessor to itself must leave its stream, its parent and the single registration as
// they were. It must not add a registration or make the accessor its own parent.
TEST(JXStreamAccessor, SelfAssignmentChangesNothing)
{
    CJXMemoryFileReadWriteAccessor a;
    IJXStreamBase* stream = a.GetStream();
    CJXMemoryFileReadWriteAccessor& alias = a;
    a = alias;
    EXPECT_EQ(a.GetStream(), stream);
    EXPECT_EQ(a.GetParent(), nullptr);
    EXPECT_EQ(stream->GetRegisteredCount(), 1u);
}

// The target starts with its own memory file. After assignment it shares the source's stream,
// becomes the source's child and is listed once among the source's children.
TEST(JXStreamAccessor, AssignmentMovesToTheSourceStream)
{
    CJXMemoryFileReadWriteAccessor source;
    CJXMemoryFileReadWriteAccessor target; // the only accessor of its memory file
    ASSERT_NE(target.GetStream(), source.GetStream());
    target = source; // the target's memory file goes away (the leak check would tell)
    EXPECT_EQ(target.GetStream(), source.GetStream());
    EXPECT_EQ(target.GetParent(), static_cast<CJXStreamBaseAccessor*>(&source));
    EXPECT_EQ(source.GetStream()->GetRegisteredCount(), 2u);
    EXPECT_EQ(source.GetChildren().count(&target), 1u);
}

TEST(JXStreamAccessor, AssigningFromOwnChildMakesNoCycle)
{
    CJXMemoryFileReadWriteAccessor grandparent;
    CJXMemoryFileReadWriteAccessor parent(grandparent);
    CJXMemoryFileReadWriteAccessor child(parent);
    CJXMemoryFileReadWriteAccessor grandchild(child);
    IJXStreamBase* stream = parent.GetStream();

    parent = grandchild;
    // No accessor is its own ancestor, and the tree is consistent.
    for (CJXStreamBaseAccessor* a : {static_cast<CJXStreamBaseAccessor*>(&grandparent),
                                     static_cast<CJXStreamBaseAccessor*>(&parent),
                                     static_cast<CJXStreamBaseAccessor*>(&child),
                                     static_cast<CJXStreamBaseAccessor*>(&grandchild)}) {
        // With four accessors, a chain of parents has at most three links. Reaching a depth of 4
        // therefore means the walk is going round a cycle, and the bound stops it from looping
        // forever.
        int depth = 0;
        for (CJXStreamBaseAccessor* p = a->GetParent(); p; p = p->GetParent()) {
            ASSERT_LT(++depth, 4) << "cycle in the accessor tree";
        }
        if (a->GetParent()) {
            EXPECT_EQ(a->GetParent()->GetChildren().count(a), 1u);
        }
    }
    // Parent now hangs under grandchild, still on the same stream. All four accessors stay
    // registered, so the count is 4.
    EXPECT_EQ(parent.GetParent(), static_cast<CJXStreamBaseAccessor*>(&grandchild));
    EXPECT_EQ(parent.GetStream(), stream);
    EXPECT_EQ(stream->GetRegisteredCount(), 4u);

    // The lock rule still terminates and follows the new tree.
    ASSERT_TRUE(grandchild.LockStream());
    // Because parent is now grandchild's descendant, it may take the lock over from grandchild.
    // Unlocks go top first, so parent unlocks before grandchild.
    EXPECT_TRUE(parent.LockStream());
    EXPECT_TRUE(parent.UnlockStream());
    EXPECT_TRUE(grandchild.UnlockStream());

    // The usual idiom: take a child and assign it back.
    CJXMemoryFileReadWriteAccessor lone;
    // The temporary child is assigned back into its own parent and then destroyed. The test
    // expects lone to end with no parent and a single registration.
    lone = lone.GetMemoryFileReadWriteAccessor();
    EXPECT_TRUE(lone.IsValid());
    EXPECT_EQ(lone.GetParent(), nullptr);
    EXPECT_EQ(lone.GetStream()->GetRegisteredCount(), 1u);
}

TEST(JXStreamAccessor, DestroyingAParentMovesChildrenUp)
{
    // When middle is deleted, its two children move up to root rather than losing their parent.
    // The stream then holds 3 registrations: root and the two leaves.
    CJXMemoryFileReadWriteAccessor root;
    auto* middle = new CJXMemoryFileReadWriteAccessor(root);
    CJXMemoryFileReadWriteAccessor leaf1(*middle);
    CJXMemoryFileReadWriteAccessor leaf2(*middle);
    delete middle;
    EXPECT_EQ(leaf1.GetParent(), static_cast<CJXStreamBaseAccessor*>(&root));
    EXPECT_EQ(leaf2.GetParent(), static_cast<CJXStreamBaseAccessor*>(&root));
    EXPECT_EQ(root.GetChildren().size(), 2u);
    EXPECT_EQ(root.GetStream()->GetRegisteredCount(), 3u);

    // Top has no parent, so deleting it leaves its child as a root that is still valid.
    auto* top = new CJXMemoryFileReadWriteAccessor;
    CJXMemoryFileReadWriteAccessor orphan(*top);
    delete top;
    EXPECT_EQ(orphan.GetParent(), nullptr);
    EXPECT_TRUE(orphan.IsValid());
}

// Each typed write has a fixed size: byte 1, word 2, Dword 4 for int, unsigned, long and unsigned
// long alike, and double 8. The expected length is 1 + 2 + 16 + 8 = 27.
TEST(JXStreamAccessor, TypedValuesUseFixedWidths)
{
    CJXMemoryFileReadWriteAccessor rw;
    ASSERT_TRUE(rw.LockStream());
    EXPECT_EQ(rw.WriteByte(static_cast<signed char>(-2)), 1u);
    EXPECT_EQ(rw.WriteWord(static_cast<short>(-3)), 2u);
    EXPECT_EQ(rw.WriteDword(-4), 4u);
    EXPECT_EQ(rw.WriteDword(0x89ABCDEFu), 4u);
    EXPECT_EQ(rw.WriteDword(-5l), 4u);
    // Only 4 bytes go to the stream even for this 8-byte value, so its upper half is lost on the
    // write.
    EXPECT_EQ(rw.WriteDword(0x1122334455667788ul), 4u);
    EXPECT_EQ(rw.WriteDouble(0.25), 8u);
    EXPECT_EQ(rw.GetLength(), 1 + 2 + 4 * 4 + 8);

    ASSERT_TRUE(rw.Seek(0, CJXStreamBaseSession::JXSeekBegin));
    signed char sb = 0;
    short sw = 0;
    int si = 0;
    unsigned int ui = 0;
    long sl = 0;
    unsigned long ul = 0;
    double d = 0;
    EXPECT_EQ(rw.ReadByte(&sb), 1u);
    EXPECT_EQ(rw.ReadWord(&sw), 2u);
    EXPECT_EQ(rw.ReadDword(&si), 4u);
    EXPECT_EQ(rw.ReadDword(&ui), 4u);
    EXPECT_EQ(rw.ReadDword(&sl), 4u);
    EXPECT_EQ(rw.ReadDword(&ul), 4u);
    EXPECT_EQ(rw.ReadDouble(&d), 8u);
    EXPECT_EQ(sb, -2);
    EXPECT_EQ(sw, -3);
    EXPECT_EQ(si, -4);
    EXPECT_EQ(ui, 0x89ABCDEFu);
    EXPECT_EQ(sl, -5l);         // sign-extended from 4 bytes
    EXPECT_EQ(ul, 0x55667788ul); // the low 4 bytes, zero-extended
    EXPECT_EQ(d, 0.25);

    // At the end nothing is read and the destinations stay.
    long untouched = 42;
    EXPECT_EQ(rw.ReadDword(&untouched), 0u);
    EXPECT_EQ(untouched, 42);
    ASSERT_TRUE(rw.UnlockStream());
}

TEST(JXStreamAccessor, ClientBufferOutlivesTheAccessor)
{
    // The constructor sets client through its reference argument, before anything is written.
    // After a 6000-byte write, client must still equal the writer's buffer.
    void* client = nullptr;
    {
        CJXMemoryFileWriteAccessor writer(client);
        ASSERT_NE(client, nullptr);
        ASSERT_TRUE(writer.LockStream());
        std::string text(6000, 'k');
        EXPECT_EQ(writer.WriteBuffer(text.data(), text.size()), text.size());
        EXPECT_EQ(static_cast<const void*>(writer.GetBuffer()), client);
        writer.UnlockStream();
    }
    // The writer is gone by this point, but the bytes stay readable through client. Releasing them
    // is the caller's job, through Free.
    EXPECT_EQ(std::memcmp(client, std::string(6000, 'k').data(), 6000), 0);
    CJXMemoryFileWriteAccessor::Free(client);
}

TEST(JXStreamAccessor, EveryGetAccessorGivesAChildOnTheSameStream)
{
    CJXMemoryFileReadWriteAccessor source;
    CJXStreamBaseAccessor* self = &source;
    // Each Get…Accessor call must return a child of source on the same stream. IsParent takes the
    // descendant first and the ancestor second, so the reversed call is false.
    IJXStreamBase* stream = source.GetStream();
    CJXStreamBaseAccessor base = source.GetStreamBaseAccessor();
    CJXStreamReadAccessor read = source.GetStreamReadAccessor();
    CJXStreamWriteAccessor write = source.GetStreamWriteAccessor();
    CJXStreamReadWriteAccessor readWrite = source.GetStreamReadWriteAccessor();
    CJXMemoryFileReadAccessor memoryRead = source.GetMemoryFileReadAccessor();
    CJXMemoryFileWriteAccessor memoryWrite = source.GetMemoryFileWriteAccessor();
    CJXMemoryFileReadWriteAccessor memoryReadWrite = source.GetMemoryFileReadWriteAccessor();
    for (const CJXStreamBaseAccessor* child : {static_cast<const CJXStreamBaseAccessor*>(&base), static_cast<const CJXStreamBaseAccessor*>(&read),
                                               static_cast<const CJXStreamBaseAccessor*>(&write),
                                               static_cast<const CJXStreamBaseAccessor*>(&readWrite),
                                               static_cast<const CJXStreamBaseAccessor*>(&memoryRead),
                                               static_cast<const CJXStreamBaseAccessor*>(&memoryWrite),
                                               static_cast<const CJXStreamBaseAccessor*>(&memoryReadWrite)}) {
        EXPECT_EQ(child->GetParent(), self);
        EXPECT_EQ(child->GetStream(), stream);
        EXPECT_TRUE(CJXStreamBaseAccessor::IsParent(child, self));
        EXPECT_FALSE(CJXStreamBaseAccessor::IsParent(self, child));
    }
    // The 7 children plus source give 8 registrations. The memory read-write child sees the same
    // buffer, so it made no memory file of its own.
    EXPECT_EQ(source.GetChildren().size(), 7u);
    EXPECT_EQ(stream->GetRegisteredCount(), 8u) << "no child made a memory file of its own";
    EXPECT_EQ(memoryReadWrite.GetBuffer(), source.GetBuffer());
}
