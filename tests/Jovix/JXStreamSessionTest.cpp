// Sessions: scope-bound locks through one accessor, nesting, takeover by a
// descendant, and invalid sessions.
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXStreamSession.h"

#include "AccessorContent.h"

#include <gtest/gtest.h>

#include <string>

using JovixTesting::Content;

// A session locks its accessor on construction and unlocks at the end of its scope. The lock depth
// is therefore back to 0 after the write block.
TEST(JXStreamSession, WriteThenReadBack)
{
    CJXMemoryFileReadWriteAccessor accessor;
    {
        CJXStreamWriteSession session(accessor);
        ASSERT_TRUE(session.IsValid());
        EXPECT_EQ(session.WriteBuffer("hello ", 6), 6u);
        EXPECT_EQ(session.WriteDword(7u), 4u);
        EXPECT_TRUE(session.Flush());
        // Tell is 10: 6 text bytes plus the 4-byte Dword. The position is at the end, so IsEOF
        // holds.
        EXPECT_EQ(session.Tell(), 10);
        EXPECT_TRUE(session.IsEOF());
    }
    EXPECT_EQ(accessor.GetStream()->GetLockDepth(), 0u);
    CJXStreamReadSession session(accessor);
    ASSERT_TRUE(session.IsValid());
    // The position is shared and still at 10 after the write session, so the read session must
    // seek to 0 before reading back.
    ASSERT_TRUE(session.Seek(0, CJXStreamBaseSession::JXSeekBegin));
    char text[7] = {};
    unsigned int value = 0;
    EXPECT_EQ(session.ReadBuffer(text, 6), 6u);
    EXPECT_EQ(session.ReadDword(&value), 4u);
    EXPECT_STREQ(text, "hello ");
    EXPECT_EQ(value, 7u);
}

// Two sessions on one accessor stack two lock entries. When the inner session ends it pops only
// its own entry, and the outer session remains the holder and writes after "in".
TEST(JXStreamSession, NestedSessionsOnOneAccessor)
{
    CJXMemoryFileWriteAccessor accessor;
    CJXStreamWriteSession outer(accessor);
    ASSERT_TRUE(outer.IsValid());
    {
        CJXStreamWriteSession inner(accessor);
        ASSERT_TRUE(inner.IsValid());
        EXPECT_EQ(inner.WriteBuffer("in", 2), 2u);
        EXPECT_EQ(accessor.GetStream()->GetLockDepth(), 2u);
    }
    EXPECT_EQ(outer.WriteBuffer("out", 3), 3u);
    EXPECT_EQ(Content(accessor), "inout");
}

// A session on a child takes over the lock. The outer session's gated calls then fail, while Tell,
// IsEOF and Truncate still reach the stream. The inner session seeks to 5, Truncate cuts there,
// and once the inner session ends the outer one writes "!" at 5, giving "01234!".
TEST(JXStreamSession, SessionOnAChildTakesOverUntilItEnds)
{
    CJXMemoryFileReadWriteAccessor accessor;
    CJXStreamReadWriteSession outer(accessor);
    ASSERT_TRUE(outer.IsValid());
    EXPECT_EQ(outer.WriteBuffer("0123456789", 10), 10u);
    CJXStreamReadWriteAccessor child = accessor.GetStreamReadWriteAccessor();
    {
        CJXStreamReadWriteSession inner(child);
        ASSERT_TRUE(inner.IsValid());
        EXPECT_EQ(outer.WriteBuffer("x", 1), 0u);
        EXPECT_FALSE(outer.Seek(0, CJXStreamBaseSession::JXSeekBegin));
        EXPECT_FALSE(outer.Flush());
        // Not gated: these still reach the stream.
        EXPECT_EQ(outer.Tell(), 10);
        EXPECT_TRUE(outer.IsEOF());
        EXPECT_TRUE(inner.Seek(5, CJXStreamBaseSession::JXSeekBegin));
        EXPECT_TRUE(outer.Truncate());
        EXPECT_EQ(accessor.GetLength(), 5);
    }
    EXPECT_EQ(outer.WriteBuffer("!", 1), 1u);
    EXPECT_EQ(Content(accessor), "01234!");
}

// The accessor named other is valid but unrelated to the holder, so its session cannot lock and is
// invalid. An invalid session answers 0, false, a Tell of 0 and an IsEOF of false without reaching
// the stream. On destruction it leaves the holder's entry alone.
TEST(JXStreamSession, UnrelatedAccessorGetsAnInvalidSession)
{
    CJXMemoryFileReadWriteAccessor holder;
    CJXStreamWriteAccessor other(nullptr);
    other.SetStream(holder.GetStream());
    CJXStreamWriteSession first(holder);
    ASSERT_TRUE(first.IsValid());
    {
        CJXStreamWriteSession second(other);
        EXPECT_TRUE(other.IsValid());
        EXPECT_FALSE(second.IsValid());
        EXPECT_EQ(second.WriteBuffer("x", 1), 0u);
        EXPECT_FALSE(second.Flush());
        EXPECT_FALSE(second.Truncate());
        EXPECT_FALSE(second.Seek(0, CJXStreamBaseSession::JXSeekBegin));
        EXPECT_EQ(second.Tell(), 0);
        EXPECT_FALSE(second.IsEOF());
    }
    // The invalid session unlocked nothing.
    EXPECT_EQ(holder.GetStream()->GetLockDepth(), 1u);
    EXPECT_EQ(first.WriteBuffer("ok", 2), 2u);
}

TEST(JXStreamSession, ReadWriteSessionTakesOneLockEntry)
{
    CJXMemoryFileReadWriteAccessor accessor;
    CJXStreamBaseAccessor other;
    other.SetStream(accessor.GetStream());
    {
        // A read-write session takes a single lock entry, not one for reading and one for writing.
        // After the session ends, the unrelated accessor named other can lock, which shows the
        // stack is empty. The value 513 fits in the 2-byte word and reads back unchanged.
        CJXStreamReadWriteSession session(accessor);
        ASSERT_TRUE(session.IsValid());
        EXPECT_EQ(accessor.GetStream()->GetLockDepth(), 1u);
        EXPECT_EQ(session.WriteWord(static_cast<unsigned short>(513)), 2u);
        ASSERT_TRUE(session.Seek(0, CJXStreamBaseSession::JXSeekBegin));
        unsigned short w = 0;
        EXPECT_EQ(session.ReadWord(&w), 2u);
        EXPECT_EQ(w, 513);
    }
    EXPECT_TRUE(other.LockStream());
    EXPECT_TRUE(other.UnlockStream());
}

TEST(JXStreamSession, SessionWithoutStreamIsInvalid)
{
    // An accessor built with a null stream gives an invalid session, whose reads, writes and Tell
    // all answer 0.
    CJXStreamReadWriteAccessor none(nullptr);
    CJXStreamReadWriteSession session(none);
    EXPECT_FALSE(session.IsValid());
    char buffer[4];
    EXPECT_EQ(session.ReadBuffer(buffer, 4), 0u);
    EXPECT_EQ(session.WriteBuffer(buffer, 4), 0u);
    EXPECT_EQ(session.Tell(), 0);
}

TEST(JXStreamSession, SessionOnAClosedStreamIsInvalid)
{
    CJXMemoryFileReadWriteAccessor accessor;
    // A session on a closed stream is invalid and leaves no lock entry behind.
    accessor.GetStream()->Close();
    CJXStreamReadSession session(accessor);
    EXPECT_FALSE(session.IsValid());
    EXPECT_EQ(accessor.GetStream()->GetLockDepth(), 0u);
}
