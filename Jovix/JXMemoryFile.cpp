/*
 * Implements a stream over one heap buffer with a position and a data length, keeping position <=
 * length <= capacity. Writes grow the buffer through CheckSizeCapacity and ReallocBuffer, while
 * reads and seeks stay within the data already written. In client-buffer mode each new address is
 * stored through the client's pointer and recorded in a process-wide set. Release then leaves that
 * buffer allocated, and Free later releases only addresses found in the set.
 */
#include "Jovix/JXMemoryFile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

namespace {

// Buffers that client-buffer mode handed out and that Free() may release.
std::set<void*>& ClientPointersWeAllocatedMemoryFor()
{
    // Shared by every memory file in the process. An address leaves the set only through Free or
    // when realloc moves a buffer.
    static std::set<void*> pointers;
    return pointers;
}

} // namespace

CJXMemoryFile* CJXMemoryFile::Create()
{
    return new CJXMemoryFile(kDefaultCapacity);
}

CJXMemoryFile* CJXMemoryFile::Create(void*& clientBuffer)
{
    return new CJXMemoryFile(clientBuffer);
}

void CJXMemoryFile::Free(void* buffer)
{
    if (!buffer)
        return;
    auto& pointers = ClientPointersWeAllocatedMemoryFor();
    auto it = pointers.find(buffer);
    if (it == pointers.end())
        return;
    pointers.erase(it);
    std::free(buffer);
}

CJXMemoryFile::CJXMemoryFile(unsigned long initialCapacity)
{
    ReallocBuffer(initialCapacity);
}

CJXMemoryFile::CJXMemoryFile(void*& clientBuffer)
    : m_clientPointer(&clientBuffer), m_clientBuffer(true)
{
    ReallocBuffer(kDefaultCapacity);
}

CJXMemoryFile::~CJXMemoryFile()
{
    if (m_buffer)
        Release();
}

void CJXMemoryFile::Release()
{
    // In client-buffer mode the buffer stays allocated for the client, and only the file's hold on
    // it ends.
    if (m_ownsBuffer && !m_clientBuffer)
        std::free(m_buffer);
    m_buffer = nullptr;
    m_ownsBuffer = false;
    m_capacity = 0;
    m_position = 0;
    m_length = 0;
}

bool CJXMemoryFile::ReallocBuffer(unsigned long newCapacity)
{
    // At least one byte, so that a zero capacity still gives an open file.
    const size_t bytes = newCapacity ? newCapacity : 1;
    char* fresh = nullptr;
    if (m_buffer && m_ownsBuffer) {
        // realloc moves large buffers by remapping their pages, without
        // copying; on failure the old buffer stays as it was.
        fresh = static_cast<char*>(std::realloc(m_buffer, bytes));
        if (!fresh)
            return false;
        // When realloc moves the data it has already freed the old address, so that address leaves
        // the set; the new one is added below.
        if (m_clientBuffer && fresh != m_buffer)
            ClientPointersWeAllocatedMemoryFor().erase(m_buffer);
    } else {
        fresh = static_cast<char*>(std::malloc(bytes));
        if (!fresh)
            return false;
        if (m_buffer)
            std::memcpy(fresh, m_buffer, m_capacity < newCapacity ? m_capacity : newCapacity);
    }
    m_ownsBuffer = true;
    m_buffer = fresh;
    m_capacity = newCapacity;
    // Clamping after a shrink keeps position <= length <= capacity.
    if (m_position > m_capacity)
        m_position = m_capacity;
    if (m_length > m_capacity)
        m_length = m_capacity;
    // The client's pointer is updated after every move, so it always names the live buffer.
    if (m_clientBuffer) {
        *m_clientPointer = m_buffer;
        ClientPointersWeAllocatedMemoryFor().insert(m_buffer);
    }
    return m_buffer != nullptr;
}

void CJXMemoryFile::CheckSizeCapacity(unsigned long bytesToWrite)
{
    if (!m_ownsBuffer || !IsOpen())
        return;
    // The test is strict, so a write that exactly fills the remaining room still grows the buffer.
    // Because position never exceeds capacity, the subtraction cannot wrap.
    if (bytesToWrite < m_capacity - m_position)
        return;
    // Twice the capacity, or the data plus one step when that is more: the
    // buffer grows a logarithmic number of times, so a body written piece
    // by piece costs time in proportion to its length. Refused when the
    // size would overflow.
    constexpr unsigned long max = std::numeric_limits<unsigned long>::max();
    if (bytesToWrite > max - m_position || m_position + bytesToWrite > max - kGrowthStep)
        return;
    const unsigned long needed = m_position + bytesToWrite + kGrowthStep;
    // Example: with capacity 5120 and position 5000, a 200-byte write gives needed 9296 and
    // doubled 10240, so the new capacity is 10240. A 20000-byte write at position 0 gives needed
    // 24096, which beats doubled (10240).
    const unsigned long doubled = m_capacity <= max / 2 ? m_capacity * 2 : max;
    // A failed growth is not reported here; the write that follows simply finds too little room.
    ReallocBuffer(needed > doubled ? needed : doubled);
}

bool CJXMemoryFile::IsValid() const
{
    return m_buffer != nullptr;
}

bool CJXMemoryFile::IsOpen() const
{
    return m_buffer != nullptr;
}

long CJXMemoryFile::Tell() const
{
    return static_cast<long>(m_position);
}

long CJXMemoryFile::GetLength() const
{
    return static_cast<long>(m_length);
}

bool CJXMemoryFile::IsEOF() const
{
    return IsOpen() && m_position >= m_length;
}

unsigned long CJXMemoryFile::WriteValue(const void* bytes, unsigned long width)
{
    CheckSizeCapacity(width);
    // Fixed-width values are all or nothing. The result is 0 when the value does not fit even
    // after growth, and a partial value is never written.
    if (!IsOpen() || m_position >= m_capacity || m_capacity - m_position < width)
        return 0;
    std::memcpy(m_buffer + m_position, bytes, width);
    m_position += width;
    if (m_position > m_length)
        m_length = m_position;
    return width;
}

unsigned long CJXMemoryFile::doWriteByte(unsigned char value)
{
    return WriteValue(&value, 1);
}

unsigned long CJXMemoryFile::doWriteWord(unsigned short value)
{
    return WriteValue(&value, 2);
}

unsigned long CJXMemoryFile::doWriteDword(unsigned long value)
{
    // Only the low 32 bits are stored, so a dword takes 4 bytes whatever the width of unsigned
    // long. Words and doubles are stored in host byte order.
    std::uint32_t v = static_cast<std::uint32_t>(value);
    return WriteValue(&v, 4);
}

unsigned long CJXMemoryFile::doWriteDouble(double value)
{
    return WriteValue(&value, 8);
}

unsigned long CJXMemoryFile::doWriteBuffer(const void* buffer, unsigned long count)
{
    CheckSizeCapacity(count);
    if (!IsOpen() || m_position >= m_capacity || !buffer)
        return 0;
    // Unlike the fixed-width writes, a buffer write stores as much as fits and returns that count.
    unsigned long room = m_capacity - m_position;
    unsigned long n = count < room ? count : room;
    std::memcpy(m_buffer + m_position, buffer, n);
    m_position += n;
    if (m_position > m_length)
        m_length = m_position;
    return n;
}

unsigned long CJXMemoryFile::ReadValue(void* bytes, unsigned long width)
{
    // Reads stop at the data length, not at the capacity. An empty file is at EOF at once, so
    // every read returns 0.
    if (!IsOpen() || IsEOF() || !bytes || m_length - m_position < width)
        return 0;
    std::memcpy(bytes, m_buffer + m_position, width);
    m_position += width;
    return width;
}

unsigned long CJXMemoryFile::doReadByte(unsigned char* value)
{
    return ReadValue(value, 1);
}

unsigned long CJXMemoryFile::doReadWord(unsigned short* value)
{
    return ReadValue(value, 2);
}

unsigned long CJXMemoryFile::doReadDword(unsigned long* value)
{
    if (!value)
        return 0;
    std::uint32_t v = 0;
    unsigned long n = ReadValue(&v, 4);
    // The caller's unsigned long is set only after a full 4-byte read; a short read leaves *value
    // untouched.
    if (n == 4)
        *value = v;
    return n;
}

unsigned long CJXMemoryFile::doReadDouble(double* value)
{
    return ReadValue(value, 8);
}

unsigned long CJXMemoryFile::doReadBuffer(void* buffer, unsigned long count)
{
    if (!IsOpen() || IsEOF() || !buffer)
        return 0;
    unsigned long left = m_length - m_position;
    unsigned long n = count < left ? count : left;
    std::memcpy(buffer, m_buffer + m_position, n);
    m_position += n;
    return n;
}

bool CJXMemoryFile::doSeek(long offset, EJXSeekPosition origin)
{
    if (!IsOpen())
        return false;
    // Unsigned arithmetic: a target before the start wraps around and is
    // then clamped to the end of the data like any target past it.
    unsigned long target;
    switch (origin) {
    case CJXStreamBaseSession::JXSeekBegin:
        target = static_cast<unsigned long>(offset);
        break;
    case CJXStreamBaseSession::JXSeekCurrent:
        target = m_position + static_cast<unsigned long>(offset);
        break;
    case CJXStreamBaseSession::JXSeekEnd:
        target = m_length + static_cast<unsigned long>(offset);
        break;
    default:
        return false;
    }
    // Example: at position 10 with length 20, an offset of -15 from the current position wraps,
    // and the position becomes 20, not 0. A seek never moves past the data, so a write cannot
    // leave a gap.
    m_position = target > m_length ? m_length : target;
    return true;
}

bool CJXMemoryFile::Truncate()
{
    // Only the length shrinks; the capacity and the buffer stay as they are.
    m_length = m_position;
    return true;
}

bool CJXMemoryFile::doFlush()
{
    return true;
}

void CJXMemoryFile::doClose()
{
    // Once closed, the file is no longer open and every read and write returns 0. Nothing here
    // reopens it.
    Release();
}
