// The memory file: growth, reads and writes of every width, seeking, closing
// and client-buffer mode.
#include "Jovix/JXMemoryFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The allocation-failure test asks for an impossible buffer; let the
// sanitizer's allocator answer null as the C library does.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

namespace {

using Seek = CJXStreamBaseSession;

// Owns a memory file created on the heap like the accessors create it.
std::unique_ptr<CJXMemoryFile> NewFile()
{
    return std::unique_ptr<CJXMemoryFile>(CJXMemoryFile::Create());
}

std::string Content(const CJXMemoryFile& file)
{
    return std::string(file.GetBuffer(), static_cast<std::size_t>(file.GetLength()));
}

} // namespace

TEST(JXMemoryFile, NewFileIsOpenEmptyAndAtEnd)
{
    auto file = NewFile();
    EXPECT_TRUE(file->IsValid());
    EXPECT_TRUE(file->IsOpen());
    EXPECT_EQ(file->GetCapacity(), 5120u);
    EXPECT_EQ(file->GetLength(), 0);
    EXPECT_EQ(file->Tell(), 0);
    EXPECT_TRUE(file->IsEOF());
}

TEST(JXMemoryFile, GrowthAtLeastDoublesTheCapacity)
{
    // A write that does not fit (filling the free space exactly counts as
    // not fitting) grows the buffer to twice its capacity, or to the data
    // plus one growth step when that is more.
    struct Case { unsigned long position; unsigned long write; unsigned long capacity; };
    const std::vector<Case> cases = {
        {5000, 100, 5120},          // fits with room to spare: no growth
        {5000, 119, 5120},
        {5000, 120, 2 * 5120},      // exactly the free space grows
        {5000, 200, 2 * 5120},
        {5000, 10000, 5000 + 10000 + 4096},
        {0, 5120, 2 * 5120},
    };
    for (const Case& c : cases) {
        auto file = NewFile();
        std::vector<char> bytes(c.position + c.write, 'x');
        ASSERT_EQ(file->doWriteBuffer(bytes.data(), c.position), c.position);
        EXPECT_EQ(file->doWriteBuffer(bytes.data(), c.write), c.write) << c.position << "+" << c.write;
        EXPECT_EQ(file->GetCapacity(), c.capacity) << c.position << "+" << c.write;
        EXPECT_EQ(file->GetLength(), static_cast<long>(c.position + c.write));
    }
}

namespace {

// Counts the growths of a memory file and the data bytes each one has to
// move; after `limit` growths it refuses to grow, so that a file that grows
// too often fails quickly instead of copying for minutes.
class CountingMemoryFile : public CJXMemoryFile {
public:
    explicit CountingMemoryFile(unsigned long limit) : CJXMemoryFile(kDefaultCapacity), m_limit(limit) {}
    bool ReallocBuffer(unsigned long newCapacity) override
    {
        if (++growths > m_limit)
            return false;
        moved += static_cast<unsigned long>(GetLength());
        return CJXMemoryFile::ReallocBuffer(newCapacity);
    }
    unsigned long growths = 0;
    unsigned long moved = 0;

private:
    unsigned long m_limit;
};

} // namespace

// A body written piece by piece grows its buffer a logarithmic number of
// times, so writing N bytes moves O(N) bytes in all (the speed itself is
// measured in bench/Jovix).
TEST(JXMemoryFile, GrowingBodyCostsLinearTime)
{
    const unsigned long total = 64ul << 20;
    const std::vector<char> piece(16 << 10, 'p');
    CountingMemoryFile file(64);
    for (unsigned long written = 0; written < total; written += piece.size())
        ASSERT_EQ(file.doWriteBuffer(piece.data(), piece.size()), piece.size()) << "at " << written;
    EXPECT_EQ(file.GetLength(), static_cast<long>(total));
    EXPECT_LE(file.growths, 20u);
    EXPECT_LE(file.moved, 2 * total);
    EXPECT_EQ(std::memcmp(file.GetBuffer() + total - piece.size(), piece.data(), piece.size()), 0);
}

TEST(JXMemoryFile, GrowthKeepsDataAndManySmallWritesRoundTrip)
{
    auto file = NewFile();
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        std::string piece = std::to_string(i) + ";";
        ASSERT_EQ(file->doWriteBuffer(piece.data(), piece.size()), piece.size());
        expected += piece;
    }
    EXPECT_EQ(Content(*file), expected);
    ASSERT_TRUE(file->doSeek(0, Seek::JXSeekBegin));
    std::string back(expected.size(), '\0');
    EXPECT_EQ(file->doReadBuffer(back.data(), back.size() + 100), expected.size());
    EXPECT_EQ(back, expected);
    EXPECT_TRUE(file->IsEOF());
}

TEST(JXMemoryFile, ValuesRoundTripInHostByteOrder)
{
    auto file = NewFile();
    EXPECT_EQ(file->doWriteByte(0xAB), 1u);
    EXPECT_EQ(file->doWriteWord(0x1234), 2u);
    EXPECT_EQ(file->doWriteDword(0xFFFFFFFF12345678ul), 4u); // the low 4 bytes only
    EXPECT_EQ(file->doWriteDouble(-2.5), 8u);
    EXPECT_EQ(file->GetLength(), 15);

    std::uint16_t word = 0x1234;
    std::uint32_t dword = 0x12345678;
    double dbl = -2.5;
    std::string expected = "\xAB";
    expected.append(reinterpret_cast<const char*>(&word), 2);
    expected.append(reinterpret_cast<const char*>(&dword), 4);
    expected.append(reinterpret_cast<const char*>(&dbl), 8);
    EXPECT_EQ(Content(*file), expected);

    ASSERT_TRUE(file->doSeek(0, Seek::JXSeekBegin));
    unsigned char b = 0;
    unsigned short w = 0;
    unsigned long d = ~0ul;
    double x = 0;
    EXPECT_EQ(file->doReadByte(&b), 1u);
    EXPECT_EQ(file->doReadWord(&w), 2u);
    EXPECT_EQ(file->doReadDword(&d), 4u);
    EXPECT_EQ(file->doReadDouble(&x), 8u);
    EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(d, 0x12345678ul); // zero-extended into 64 bits
    EXPECT_EQ(x, -2.5);
    EXPECT_TRUE(file->IsEOF());
    EXPECT_EQ(file->doReadByte(&b), 0u);
}

TEST(JXMemoryFile, ShortReadLeavesDestinationAndPosition)
{
    auto file = NewFile();
    ASSERT_EQ(file->doWriteBuffer("abc", 3), 3u);
    ASSERT_TRUE(file->doSeek(0, Seek::JXSeekBegin));
    unsigned long dword = 77;
    double dbl = 1.5;
    unsigned short word = 9;
    EXPECT_EQ(file->doReadDword(&dword), 0u);
    EXPECT_EQ(file->doReadDouble(&dbl), 0u);
    EXPECT_EQ(dword, 77u);
    EXPECT_EQ(dbl, 1.5);
    EXPECT_EQ(file->Tell(), 0);
    EXPECT_EQ(file->doReadWord(&word), 2u);
    EXPECT_EQ(file->doReadWord(&word), 0u);
    EXPECT_EQ(file->Tell(), 2);
    EXPECT_EQ(file->doReadBuffer(nullptr, 1), 0u);
}

TEST(JXMemoryFile, SeekClampsToTheData)
{
    struct Case { long start; long offset; Seek::EJXSeekPosition origin; long expected; };
    const std::vector<Case> cases = {
        {0, 4, Seek::JXSeekBegin, 4},
        {0, -1, Seek::JXSeekBegin, 10},   // before the start counts as past the end
        {0, 11, Seek::JXSeekBegin, 10},
        {4, 3, Seek::JXSeekCurrent, 7},
        {4, -4, Seek::JXSeekCurrent, 0},
        {4, -5, Seek::JXSeekCurrent, 10},
        {0, -3, Seek::JXSeekEnd, 7},
        {0, 5, Seek::JXSeekEnd, 10},
    };
    for (const Case& c : cases) {
        auto file = NewFile();
        ASSERT_EQ(file->doWriteBuffer("0123456789", 10), 10u);
        ASSERT_TRUE(file->doSeek(c.start, Seek::JXSeekBegin));
        EXPECT_TRUE(file->doSeek(c.offset, c.origin));
        EXPECT_EQ(file->Tell(), c.expected) << c.start << " " << c.offset << " " << c.origin;
    }
    auto file = NewFile();
    ASSERT_EQ(file->doWriteBuffer("0123456789", 10), 10u);
    ASSERT_TRUE(file->doSeek(3, Seek::JXSeekBegin));
    EXPECT_FALSE(file->doSeek(1, static_cast<Seek::EJXSeekPosition>(7)));
    EXPECT_EQ(file->Tell(), 3);
}

TEST(JXMemoryFile, OverwriteInsideAndTruncate)
{
    auto file = NewFile();
    ASSERT_EQ(file->doWriteBuffer("0123456789", 10), 10u);
    ASSERT_TRUE(file->doSeek(2, Seek::JXSeekBegin));
    ASSERT_EQ(file->doWriteBuffer("ab", 2), 2u);
    EXPECT_EQ(file->GetLength(), 10);
    EXPECT_EQ(Content(*file), "01ab456789");
    EXPECT_TRUE(file->Truncate());
    EXPECT_EQ(Content(*file), "01ab");
    EXPECT_TRUE(file->IsEOF());
    EXPECT_TRUE(file->doFlush());
}

TEST(JXMemoryFile, ClosedFileRefusesEverything)
{
    auto file = NewFile();
    ASSERT_EQ(file->doWriteBuffer("abc", 3), 3u);
    file->doClose();
    unsigned char b = 5;
    EXPECT_FALSE(file->IsValid());
    EXPECT_FALSE(file->IsOpen());
    EXPECT_FALSE(file->IsEOF());
    EXPECT_EQ(file->GetBuffer(), nullptr);
    EXPECT_EQ(file->GetLength(), 0);
    EXPECT_EQ(file->doWriteByte(1), 0u);
    EXPECT_EQ(file->doWriteBuffer("x", 1), 0u);
    EXPECT_EQ(file->doReadByte(&b), 0u);
    EXPECT_EQ(b, 5);
    EXPECT_FALSE(file->doSeek(0, Seek::JXSeekBegin));
}

TEST(JXMemoryFile, OverflowingGrowthIsRefusedAndKeepsTheData)
{
    auto file = NewFile();
    std::vector<char> bytes(6000, 'y');
    ASSERT_EQ(file->doWriteBuffer("head", 4), 4u);
    // A count whose growth would overflow: no growth, only the free space is
    // written and the short count tells the caller.
    EXPECT_EQ(file->doWriteBuffer(bytes.data(), std::numeric_limits<unsigned long>::max()), 5116u);
    EXPECT_EQ(file->GetCapacity(), 5120u);
    EXPECT_EQ(Content(*file).substr(0, 5), "heady");
}

TEST(JXMemoryFile, FailedAllocationKeepsTheOldBuffer)
{
    auto file = NewFile();
    ASSERT_EQ(file->doWriteBuffer("data", 4), 4u);
    const char* before = file->GetBuffer();
    EXPECT_FALSE(file->ReallocBuffer(1ul << 62));
    EXPECT_EQ(file->GetBuffer(), before);
    EXPECT_EQ(file->GetCapacity(), 5120u);
    EXPECT_EQ(Content(*file), "data");

    // Through a write: the growth fails, the free space is filled, the short
    // count reports it.
    std::vector<char> bytes(5116, 'z');
    EXPECT_EQ(file->doWriteBuffer(bytes.data(), 1ul << 62), 5116u);
    EXPECT_EQ(file->GetBuffer(), before);
    // A later write that can be satisfied grows as usual.
    EXPECT_EQ(file->doWriteByte(1), 1u);
    EXPECT_EQ(file->GetLength(), 5121);
}

TEST(JXMemoryFile, ClientBufferFollowsGrowthAndOutlivesTheFile)
{
    void* client = nullptr;
    {
        std::unique_ptr<CJXMemoryFile> file(CJXMemoryFile::Create(client));
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(client, static_cast<const void*>(file->GetBuffer()));
        std::string big(7000, 'q');
        ASSERT_EQ(file->doWriteBuffer(big.data(), big.size()), big.size());
        EXPECT_EQ(client, static_cast<const void*>(file->GetBuffer()));
    }
    // The buffer stays with the client after the memory file is gone.
    EXPECT_EQ(std::string(static_cast<const char*>(client), 7000), std::string(7000, 'q'));
    CJXMemoryFile::Free(client);
}

TEST(JXMemoryFile, FreeIgnoresForeignAddresses)
{
    int local = 0;
    CJXMemoryFile::Free(&local); // not ours: must not be released
    CJXMemoryFile::Free(nullptr);
    auto file = NewFile();
    CJXMemoryFile::Free(const_cast<char*>(file->GetBuffer())); // an ordinary buffer is not handed out
    EXPECT_EQ(file->doWriteBuffer("still", 5), 5u);
    EXPECT_EQ(Content(*file), "still");
}
