// The stream side of the accessor contract: registration, the lock stack and
// its gating, and the close rule.
#include "Jovix/JXMemoryFileAccessor.h"

#include <gtest/gtest.h>

#include <string>

TEST(JXStreamBase, GatedOperationsActOnlyForTheLockHolder)
{
    CJXMemoryFileReadWriteAccessor a;
    CJXStreamBaseAccessor b; // unrelated accessor on the same stream
    b.SetStream(a.GetStream());
    IJXStreamBase* stream = a.GetStream();
    ASSERT_EQ(stream->GetRegisteredCount(), 2u);

    // Nobody holds the lock: every gated operation is refused.
    EXPECT_EQ(stream->WriteBuffer(&a, "x", 1), 0u);

    ASSERT_TRUE(stream->Lock(&a));
    EXPECT_EQ(stream->WriteBuffer(&a, "abc", 3), 3u);
    EXPECT_EQ(stream->WriteBuffer(&b, "zz", 2), 0u);
    EXPECT_EQ(stream->WriteByte(&b, 'z'), 0u);
    EXPECT_FALSE(stream->Seek(&b, 0, CJXStreamBaseSession::JXSeekBegin));
    EXPECT_FALSE(stream->Flush(&b));
    unsigned char byte = 0;
    EXPECT_EQ(stream->ReadByte(&b, &byte), 0u);
    // Not gated.
    EXPECT_EQ(stream->GetLength(), 3);
    EXPECT_EQ(stream->Tell(), 3);

    EXPECT_FALSE(stream->Lock(&b));
    EXPECT_FALSE(stream->Unlock(&b));
    EXPECT_TRUE(stream->Unlock(&a));
    EXPECT_FALSE(stream->Unlock(&a)); // empty stack
    EXPECT_TRUE(stream->Lock(&b));
    EXPECT_TRUE(stream->Seek(&b, 0, CJXStreamBaseSession::JXSeekBegin));
    EXPECT_EQ(stream->ReadByte(&b, &byte), 1u);
    EXPECT_EQ(byte, 'a');
    EXPECT_TRUE(stream->Unlock(&b));
}

TEST(JXStreamBase, LocksNestAndDescendantsTakeOver)
{
    CJXMemoryFileReadWriteAccessor parent;
    CJXMemoryFileReadWriteAccessor child(parent); // a copy is a child
    IJXStreamBase* stream = parent.GetStream();

    ASSERT_TRUE(stream->Lock(&parent));
    ASSERT_TRUE(stream->Lock(&parent)); // the holder may lock again
    EXPECT_EQ(stream->GetLockDepth(), 2u);
    ASSERT_TRUE(stream->Lock(&child));  // a descendant takes over
    EXPECT_EQ(stream->WriteBuffer(&parent, "p", 1), 0u);
    EXPECT_EQ(stream->WriteBuffer(&child, "c", 1), 1u);
    EXPECT_FALSE(stream->Unlock(&parent)); // not on top
    EXPECT_TRUE(stream->Unlock(&child));
    EXPECT_EQ(stream->WriteBuffer(&parent, "p", 1), 1u);

    // An ancestor cannot take the lock from its descendant.
    ASSERT_TRUE(stream->Lock(&child));
    EXPECT_FALSE(stream->Lock(&parent));
    EXPECT_TRUE(stream->Unlock(&child));
    EXPECT_TRUE(stream->Unlock(&parent));
    EXPECT_TRUE(stream->Unlock(&parent));
    EXPECT_EQ(stream->GetLockDepth(), 0u);
    EXPECT_EQ(std::string(parent.GetBuffer(), 2), "cp");
}

TEST(JXStreamBase, CloseNeedsOneAccessorAndAtMostOneLock)
{
    CJXMemoryFileReadWriteAccessor a;
    IJXStreamBase* stream = a.GetStream();
    {
        CJXMemoryFileReadWriteAccessor second(a);
        stream->Close();
        EXPECT_TRUE(stream->IsOpen()) << "two accessors registered";
    }
    ASSERT_TRUE(stream->Lock(&a));
    ASSERT_TRUE(stream->Lock(&a));
    stream->Close();
    EXPECT_TRUE(stream->IsOpen()) << "two lock entries stacked";
    ASSERT_TRUE(stream->Unlock(&a));
    stream->Close();
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(a.GetStream(), stream) << "closing unregisters nothing";
    EXPECT_EQ(a.WriteBuffer("x", 1), 0u);
    EXPECT_TRUE(stream->Unlock(&a));
}

TEST(JXStreamBase, UnregisterRemovesEveryEntry)
{
    CJXMemoryFileReadWriteAccessor a;
    CJXStreamBaseAccessor b;
    b.SetStream(a.GetStream());
    IJXStreamBase* stream = a.GetStream();
    stream->Register(&b); // a second entry for the same accessor
    ASSERT_EQ(stream->GetRegisteredCount(), 3u);
    stream->Unregister(&b);
    EXPECT_EQ(stream->GetRegisteredCount(), 1u);
    stream->Register(&b); // restore, so that b's own detach finds it
}
