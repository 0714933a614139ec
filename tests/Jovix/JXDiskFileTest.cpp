// The disk file on real files in a temporary folder: open modes, reads and
// writes, seeking, truncating, 64-bit positions, failures and the service
// functions.
#include "Jovix/JXDiskFile.h"

#include "support/TempRoot.h"
#include "support/TextHelpers.h"

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using PackhallTest::ReadFile;
using PackhallTest::Str;
using PackhallTest::TempDir;
using PackhallTest::WriteFile;

namespace {

using Seek = CJXStreamBaseSession;

// Wraps Create in a unique_ptr so the file closes when the test drops it. Create gives nullptr
// when the open fails.
std::unique_ptr<CJXDiskFile> Open(const fs::path& path, EJXMode mode)
{
    return std::unique_ptr<CJXDiskFile>(CJXDiskFile::Create(Str(path), mode));
}

// Mode sets used below. Each includes JXModeBinary, and the C variants add JXModeCreate.
const EJXMode kW = JXModeWrite | JXModeBinary;
const EJXMode kWC = JXModeWrite | JXModeBinary | JXModeCreate;
const EJXMode kRW = JXModeRead | JXModeWrite | JXModeBinary;
const EJXMode kRWC = JXModeRead | JXModeWrite | JXModeBinary | JXModeCreate;
const EJXMode kR = JXModeRead | JXModeBinary;

} // namespace

// Table of opens on an existing or missing file. opens is whether Create succeeds, and content is
// the file's bytes afterwards, where nullptr means the file must not exist. Create on an existing
// file empties it, write without create keeps content, and a mode of 0 opens for reading.
TEST(JXDiskFile, OpenModes)
{
    struct Case { const char* what; bool exists; EJXMode mode; bool opens; const char* content; };
    const std::vector<Case> cases = {
        {"write, missing", false, kW, false, nullptr},
        {"write+create, missing", false, kWC, true, ""},
        {"write, existing keeps content", true, kW, true, "old content"},
        {"write+create, existing empties", true, kWC, true, ""},
        {"read+write, existing keeps content", true, kRW, true, "old content"},
        {"read+write, missing", false, kRW, false, nullptr},
        {"read+write+create, existing empties", true, kRWC, true, ""},
        {"read+write+create, missing", false, kRWC, true, ""},
        {"read, existing", true, kR, true, "old content"},
        {"read, missing", false, kR, false, nullptr},
        {"no bits reads", true, static_cast<EJXMode>(0), true, "old content"},
    };
    // Each case gets its own TempDir, so no file carries over from one case to the next.
    for (const Case& c : cases) {
        TempDir dir;
        fs::path file = dir / "f.bin";
        if (c.exists)
            WriteFile(file, "old content");
        auto disk = Open(file, c.mode);
        EXPECT_EQ(disk != nullptr, c.opens) << c.what;
        if (disk) {
            // Every opened file starts at position 0, including write modes that keep the old
            // content.
            EXPECT_EQ(disk->Tell(), 0) << c.what;
            // Closed before the file is read back, so the contents are on disk.
            disk.reset();
        }
        // A failed open must not leave a file behind.
        EXPECT_EQ(fs::exists(file), c.content != nullptr) << c.what;
        if (c.content) {
            EXPECT_EQ(ReadFile(file), c.content) << c.what;
        }
    }
}

// Every mode is refused for a folder, a path under a missing folder, and a path under a plain
// file. An empty name is refused as well.
TEST(JXDiskFile, FoldersAndMissingFoldersAreNotOpened)
{
    TempDir dir;
    fs::create_directory(dir / "folder");
    WriteFile(dir / "plain", "x");
    for (EJXMode mode : {kR, kW, kWC, kRW, kRWC}) {
        EXPECT_EQ(Open(dir / "folder", mode), nullptr) << mode;
        EXPECT_EQ(Open(dir / "missing" / "f.bin", mode), nullptr) << mode;
        EXPECT_EQ(Open(dir / "plain" / "f.bin", mode), nullptr) << mode; // a file in the way
    }
    EXPECT_EQ(CJXDiskFile::Create(CJXString(), kRWC), nullptr);
}

// Write-only without create keeps the existing bytes at position 0, so appending needs the
// explicit seek to the end.
TEST(JXDiskFile, WriteWithoutCreateAppendsAfterSeekingToTheEnd)
{
    TempDir dir;
    WriteFile(dir / "log", "line1\n");
    {
        auto disk = Open(dir / "log", kW);
        ASSERT_NE(disk, nullptr);
        ASSERT_TRUE(disk->doSeek(0, Seek::JXSeekEnd));
        EXPECT_EQ(disk->doWriteBuffer("line2\n", 6), 6u);
        EXPECT_TRUE(disk->doFlush());
        // GetFileName returns the name that Create was given.
        EXPECT_EQ(disk->GetFileName(), Str(dir / "log"));
    }
    EXPECT_EQ(ReadFile(dir / "log"), "line1\nline2\n");
}

// Five writes total 1 + 2 + 4 + 8 + 3 = 18 bytes. The dword takes 4 bytes even though unsigned
// long may be wider, so only the low part 0x11223344 comes back.
TEST(JXDiskFile, ValuesRoundTripAndShortReadsGiveZero)
{
    TempDir dir;
    auto disk = Open(dir / "v.bin", kRWC);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->doWriteByte(7), 1u);
    EXPECT_EQ(disk->doWriteWord(0xBEEF), 2u);
    EXPECT_EQ(disk->doWriteDword(0xAABBCCDD11223344ul), 4u);
    EXPECT_EQ(disk->doWriteDouble(3.75), 8u);
    EXPECT_EQ(disk->doWriteBuffer("xyz", 3), 3u);
    EXPECT_EQ(disk->GetLength(), 18);
    ASSERT_TRUE(disk->doSeek(0, Seek::JXSeekBegin));
    unsigned char b = 0;
    unsigned short w = 0;
    // d starts with every bit set, so finding exactly 0x11223344 shows the read replaced the whole
    // value.
    unsigned long d = ~0ul;
    double x = 0;
    EXPECT_EQ(disk->doReadByte(&b), 1u);
    EXPECT_EQ(disk->doReadWord(&w), 2u);
    EXPECT_EQ(disk->doReadDword(&d), 4u);
    EXPECT_EQ(disk->doReadDouble(&x), 8u);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(w, 0xBEEF);
    EXPECT_EQ(d, 0x11223344ul);
    EXPECT_EQ(x, 3.75);
    // Three bytes left: a dword or a double is not read.
    d = 5;
    x = 1.0;
    // After reading 15 bytes only 3 remain. The 4-byte read returns 0 and leaves d at 5, so a
    // short read stores nothing.
    EXPECT_EQ(disk->doReadDword(&d), 0u);
    EXPECT_EQ(d, 5u);
    // Re-seek to 15 so the double test starts at a known position, whatever the failed read did.
    ASSERT_TRUE(disk->doSeek(15, Seek::JXSeekBegin));
    EXPECT_EQ(disk->doReadDouble(&x), 0u);
    EXPECT_EQ(x, 1.0);
    ASSERT_TRUE(disk->doSeek(15, Seek::JXSeekBegin));
    char rest[8] = {};
    // A buffer read returns what is available, 3 of 8 bytes, instead of failing.
    EXPECT_EQ(disk->doReadBuffer(rest, sizeof rest), 3u);
    EXPECT_STREQ(rest, "xyz");
    // At the end IsEOF is true and a further byte read returns 0.
    EXPECT_TRUE(disk->IsEOF());
    EXPECT_EQ(disk->doReadByte(&b), 0u);
}

// In read-write mode, after reading "ab" the write covers offsets 2–3. The next read then
// continues at offset 4 and gets "ef", giving "abXYef" on disk.
TEST(JXDiskFile, ReadingAndWritingAlternateAtTheRightPlace)
{
    TempDir dir;
    WriteFile(dir / "f", "abcdef");
    auto disk = Open(dir / "f", kRW);
    ASSERT_NE(disk, nullptr);
    char two[3] = {};
    EXPECT_EQ(disk->doReadBuffer(two, 2), 2u);
    EXPECT_EQ(disk->doWriteBuffer("XY", 2), 2u); // lands at offset 2
    EXPECT_EQ(disk->doReadBuffer(two, 2), 2u);   // reads on at offset 4
    EXPECT_STREQ(two, "ef");
    EXPECT_TRUE(disk->doFlush());
    EXPECT_EQ(ReadFile(dir / "f"), "abXYef");
}

// Truncate cuts at the current position and leaves the position there. At 4, "0123456789" becomes
// "0123" with Tell and length both 4. At 0 the file becomes empty.
TEST(JXDiskFile, TruncateCutsAtThePosition)
{
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    auto disk = Open(dir / "f", kRW);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(disk->doSeek(4, Seek::JXSeekBegin));
    EXPECT_TRUE(disk->Truncate());
    EXPECT_EQ(disk->Tell(), 4);
    EXPECT_EQ(disk->GetLength(), 4);
    EXPECT_EQ(ReadFile(dir / "f"), "0123");
    ASSERT_TRUE(disk->doSeek(0, Seek::JXSeekBegin));
    EXPECT_TRUE(disk->Truncate());
    EXPECT_EQ(disk->Tell(), 0);
    EXPECT_EQ(ReadFile(dir / "f"), "");

    // A file opened for reading only cannot be cut.
    WriteFile(dir / "ro", "abc");
    auto reader = Open(dir / "ro", kR);
    ASSERT_NE(reader, nullptr);
    // A read-only file refuses Truncate and keeps its 3 bytes.
    EXPECT_FALSE(reader->Truncate());
    EXPECT_EQ(ReadFile(dir / "ro"), "abc");
}

TEST(JXDiskFile, LengthDoesNotMoveThePosition)
{
    TempDir dir;
    WriteFile(dir / "f", "0123456789");
    auto disk = Open(dir / "f", kR);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(disk->doSeek(3, Seek::JXSeekBegin));
    // GetLength reports 10 while Tell stays at 3, and the next byte read is '3'.
    EXPECT_EQ(disk->GetLength(), 10);
    EXPECT_EQ(disk->Tell(), 3);
    EXPECT_FALSE(disk->IsEOF());
    unsigned char b = 0;
    EXPECT_EQ(disk->doReadByte(&b), 1u);
    EXPECT_EQ(b, '3');
    // Seek refuses an origin value outside the enum, and a move before the start: from position 4,
    // minus 20 gives -16.
    EXPECT_FALSE(disk->doSeek(0, static_cast<Seek::EJXSeekPosition>(9)));
    EXPECT_FALSE(disk->doSeek(-20, Seek::JXSeekCurrent));
}

TEST(JXDiskFile, SeekBeyondTheEndAndSixtyFourBitPositions)
{
    TempDir dir;
    auto disk = Open(dir / "sparse", kRWC);
    ASSERT_NE(disk, nullptr);
    // Seeking to 4 in the empty new file succeeds and IsEOF is then true. Writing 'z' fills
    // offsets 0–3 with zero bytes, for a length of 5.
    ASSERT_TRUE(disk->doSeek(4, Seek::JXSeekBegin));
    EXPECT_TRUE(disk->IsEOF());
    EXPECT_EQ(disk->doWriteByte('z'), 1u);
    EXPECT_EQ(disk->GetLength(), 5);
    EXPECT_TRUE(disk->doFlush());
    EXPECT_EQ(ReadFile(dir / "sparse"), std::string("\0\0\0\0z", 5));

    // Past 4 GiB (a sparse file, so it costs no disk space).
    const long far = 5L * 1024 * 1024 * 1024;
    // far is 5 × 2^30 = 5368709120, beyond what 32 bits can hold. Tell and GetLength must carry it
    // exactly, and after the write the length is far + 4 = 5368709124.
    ASSERT_TRUE(disk->doSeek(far, Seek::JXSeekBegin));
    EXPECT_EQ(disk->Tell(), far);
    EXPECT_EQ(disk->doWriteDword(0x01020304ul), 4u);
    EXPECT_EQ(disk->GetLength(), far + 4);
    // Seeking -4 from the end lands on far and reads the dword back.
    ASSERT_TRUE(disk->doSeek(-4, Seek::JXSeekEnd));
    unsigned long d = 0;
    EXPECT_EQ(disk->doReadDword(&d), 4u);
    EXPECT_EQ(d, 0x01020304ul);
    ASSERT_TRUE(disk->doSeek(5, Seek::JXSeekBegin));
    // Truncating at 5 shrinks the file back to the 5 bytes written first, checked with file_size.
    EXPECT_TRUE(disk->Truncate());
    EXPECT_EQ(fs::file_size(dir / "sparse"), 5u);
}

TEST(JXDiskFile, ClosedFileRefusesEverything)
{
    TempDir dir;
    auto disk = Open(dir / "f", kRWC);
    ASSERT_NE(disk, nullptr);
    // After doClose every call returns its failure value: Tell gives -1, length 0, reads and
    // writes 0 bytes, and seek, flush and truncate give false.
    disk->doClose();
    disk->doClose(); // twice is harmless
    unsigned char b = 9;
    EXPECT_FALSE(disk->IsValid());
    EXPECT_FALSE(disk->IsOpen());
    EXPECT_FALSE(disk->IsEOF());
    EXPECT_EQ(disk->Tell(), -1);
    EXPECT_EQ(disk->GetLength(), 0);
    EXPECT_EQ(disk->doWriteBuffer("x", 1), 0u);
    EXPECT_EQ(disk->doReadByte(&b), 0u);
    // The failed read leaves the output byte at its earlier value 9.
    EXPECT_EQ(b, 9);
    EXPECT_FALSE(disk->doSeek(0, Seek::JXSeekBegin));
    EXPECT_FALSE(disk->doFlush());
    EXPECT_FALSE(disk->Truncate());
}

TEST(JXDiskFile, FailedWritesAndFlushesAreReported)
{
    // /dev/full accepts an open and refuses every write with "no space".
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full on this machine";
    {
        auto disk = Open("/dev/full", kW);
        ASSERT_NE(disk, nullptr);
        disk->doWriteBuffer("small", 5); // may sit in the C library's buffer
        // The small write may only be buffered, so the failure has to show when the flush pushes
        // it out.
        EXPECT_FALSE(disk->doFlush());
    }
    {
        auto disk = Open("/dev/full", kW);
        ASSERT_NE(disk, nullptr);
        std::vector<char> big(1 << 20, 'x');
        // 1 MiB is large enough for the write itself to reach the device and return fewer bytes
        // than asked.
        EXPECT_LT(disk->doWriteBuffer(big.data(), big.size()), big.size());
        EXPECT_FALSE(disk->doFlush());
    }
}

TEST(JXDiskFile, NonAsciiNamesAndTheBoostPathForm)
{
    TempDir dir;
    fs::path file = dir / "caf\xC3\xA9 \xE2\x82\xAC.txt";
    // A name with multi-byte UTF-8 characters opened through the fs::path overload, then found
    // again through the CJXString form.
    std::unique_ptr<CJXDiskFile> disk(CJXDiskFile::Create(file, kWC));
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->doWriteBuffer("ok", 2), 2u);
    disk.reset();
    EXPECT_EQ(ReadFile(file), "ok");
    EXPECT_TRUE(CJXDiskFile::IsFileExists(Str(file)));
}

TEST(JXDiskFile, ServiceFunctions)
{
    TempDir dir;
    WriteFile(dir / "f", "x");
    fs::create_directories(dir / "tree" / "sub");
    WriteFile(dir / "tree" / "sub" / "g", "y");

    // Returns nullptr for an empty string. Otherwise it returns a new char array the caller owns,
    // here held by unique_ptr<char[]>, with the wide character given as its UTF-8 bytes.
    EXPECT_EQ(getSystemRepresantationToPath(CJXString()), nullptr);
    std::unique_ptr<char[]> rep(getSystemRepresantationToPath(CJXString(L"/tmp/\u00e9")));
    ASSERT_NE(rep, nullptr);
    EXPECT_STREQ(rep.get(), "/tmp/\xC3\xA9");

    // True only for the regular file. A folder, a missing path and an empty name all give false.
    EXPECT_TRUE(CJXDiskFile::IsFileExists(Str(dir / "f")));
    EXPECT_FALSE(CJXDiskFile::IsFileExists(Str(dir / "tree")));
    EXPECT_FALSE(CJXDiskFile::IsFileExists(Str(dir / "none")));
    EXPECT_FALSE(CJXDiskFile::IsFileExists(CJXString()));

    // Remove deletes a file, or a folder together with its nested file. Removing again, or an
    // empty name, returns false.
    EXPECT_TRUE(CJXDiskFile::Remove(Str(dir / "f")));
    EXPECT_FALSE(fs::exists(dir / "f"));
    EXPECT_FALSE(CJXDiskFile::Remove(Str(dir / "f")));
    EXPECT_TRUE(CJXDiskFile::Remove(Str(dir / "tree")));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_FALSE(CJXDiskFile::Remove(CJXString()));

    // The truncate service function returns false for a null file.
    EXPECT_FALSE(JXDiskFileServiceFunctions_Truncate(nullptr, 0));
}

TEST(JXDiskFileTest, ANamedPipeIsRefusedInsteadOfWaitedOn)
{
    TempDir dir;
    const fs::path fifo = dir / "X.phdx";
    // A FIFO is opened for reading or writing only once the other end is opened too. Each mode,
    // including create, must return nullptr instead of waiting.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0666));
    const CJXString name = CJXString::FromUTF8String(fifo.c_str());
    for (EJXMode mode : {JXModeRead | JXModeBinary, JXModeRead | JXModeWrite, JXModeWrite | JXModeCreate}) {
        std::unique_ptr<CJXDiskFile> file(CJXDiskFile::Create(name, mode));
        EXPECT_EQ(nullptr, file) << static_cast<int>(mode);
    }
}
