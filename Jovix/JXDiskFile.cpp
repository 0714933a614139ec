/*
 * Opens named files through POSIX open, checks what was opened, and wraps the descriptor in a
 * stdio stream; CJXDiskFile can also take over a given descriptor. The CJXDiskFile owns the FILE
 * and closes it in doClose or its destructor. The open helper maps the mode bits both to open
 * flags and to an fdopen mode string. Reads and writes pass through ReadValue and WriteValue,
 * which record the last direction in m_direction and insert a position-keeping seek when it
 * changes; seeks, the GetLength fallback and Truncate reset that record.
 */
#include "Jovix/JXDiskFile.h"

#include <boost/filesystem/operations.hpp>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The default deleter of unique_ptr would call delete, but the path copy is made with new[].
struct ArrayDeleter {
    void operator()(char* p) const { delete[] p; }
};
using SystemPathBuffer = std::unique_ptr<char, ArrayDeleter>;

// The stdio mode for the open-mode bits; null when nothing may be opened.
const char* StdioMode(EJXMode mode)
{
    // Agrees with the open flags chosen in JXDiskFileServiceFunctions_OpenFile: Read|Binary gives
    // "rbe" with O_RDONLY, and Read|Write|Create|Binary gives "w+be" with O_RDWR|O_CREAT|O_TRUNC;
    // fdopen does not empty the file, O_TRUNC does.
    const bool read = mode & JXModeRead;
    const bool write = mode & JXModeWrite;
    const bool create = mode & JXModeCreate;
    const bool binary = mode & JXModeBinary;
    // "e": the descriptor is closed in child programs.
    if (create && read)
        return binary ? "w+be" : "w+e";
    if (create)
        return binary ? "wbe" : "we";
    if (read && write)
        return binary ? "r+be" : "r+e";
    // A mode with neither write nor create, including one with no bits at all, opens for reading.
    if (!write)
        return binary ? "rbe" : "re";
    // Write only, without create: an existing file, content kept.
    return binary ? "r+be" : "r+e";
}

int Origin(IJXStreamBase::EJXSeekPosition origin)
{
    // Any value other than the three maps to -1, which doSeek refuses.
    switch (origin) {
    case CJXStreamBaseSession::JXSeekBegin:
        return SEEK_SET;
    case CJXStreamBaseSession::JXSeekCurrent:
        return SEEK_CUR;
    case CJXStreamBaseSession::JXSeekEnd:
        return SEEK_END;
    }
    return -1;
}

} // namespace

// ---------------------------------------------------------------------------
// Service functions

char* getSystemRepresantationToPath(const CJXString& path)
{
    if (path.IsEmpty())
        return nullptr;
    const char* utf8 = path.GetUTF8Buffer();
    if (!utf8 || !*utf8)
        return nullptr;
    // n + 1 copies the terminating zero as well; an empty UTF-8 text was already refused above.
    std::size_t n = std::strlen(utf8);
    char* copy = new char[n + 1];
    std::memcpy(copy, utf8, n + 1);
    return copy;
}

std::FILE* JXDiskFileServiceFunctions_OpenFile(const CJXString& name, EJXMode mode)
{
    SystemPathBuffer path(getSystemRepresantationToPath(name));
    if (!path)
        return nullptr;
    const char* stdioMode = StdioMode(mode);
    // With Create the Write bit adds nothing: Create alone opens write-only and Read|Create opens
    // read-write. Without Create, Write selects O_RDWR to match the "r+" stdio modes. 0666 is
    // reduced by the process umask.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (mode & JXModeCreate)
        flags |= ((mode & JXModeRead) ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    else
        flags |= (mode & JXModeWrite) ? O_RDWR : O_RDONLY;
    // Not waiting: a named pipe opens at once (or fails at once) and is then
    // refused, so that one planted where a file was expected cannot hang
    // the program. Reading a folder through stdio "succeeds" on Linux with
    // nonsense lengths. A file stream is a regular file, or a device such as
    // /dev/null (which only root can make).
    const int fd = ::open(path.get(), flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The type is tested on the open descriptor, so it is the type of the object actually opened;
    // O_NONBLOCK is cleared afterwards so that later reads and writes wait as usual.
    const int status = ::fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) || status < 0
        || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // On success the FILE owns fd and fclose closes it; when fdopen fails, the descriptor is
    // closed here.
    std::FILE* file = ::fdopen(fd, stdioMode);
    if (!file)
        ::close(fd);
    return file;
}

bool JXDiskFileServiceFunctions_IsFileExists(const CJXString& name)
{
    SystemPathBuffer path(getSystemRepresantationToPath(name));
    if (!path)
        return false;
    struct stat st;
    // stat follows symbolic links: a link to a file counts, and a link whose target is missing
    // does not.
    return ::stat(path.get(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool JXDiskFileServiceFunctions_RemoveFile(const CJXString& name)
{
    SystemPathBuffer path(getSystemRepresantationToPath(name));
    if (!path)
        return false;
    boost::system::error_code ec;
    // remove_all answers the number of items removed; a missing path gives 0 and so false.
    boost::uintmax_t removed = boost::filesystem::remove_all(boost::filesystem::path(path.get()), ec);
    return !ec && removed > 0;
}

bool JXDiskFileServiceFunctions_Truncate(std::FILE* file, unsigned long length)
{
    // ftruncate takes an off_t, so a length beyond its range is refused rather than wrapped.
    if (!file || length > static_cast<unsigned long>(std::numeric_limits<off_t>::max()))
        return false;
    // Buffered writes must reach the file first; if they were flushed after the cut, they could
    // lengthen the file again.
    if (std::fflush(file) != 0)
        return false;
    int fd = fileno(file);
    if (fd < 0)
        return false;
    return ftruncate(fd, static_cast<off_t>(length)) == 0;
}

// ---------------------------------------------------------------------------
// CJXDiskFile

CJXDiskFile* CJXDiskFile::Create(const CJXString& name, EJXMode mode)
{
    std::FILE* file = JXDiskFileServiceFunctions_OpenFile(name, mode);
    if (!file)
        return nullptr;
    return new CJXDiskFile(file, name, mode);
}

CJXDiskFile* CJXDiskFile::Create(const boost::filesystem::path& path, EJXMode mode)
{
    return Create(CJXString::FromUTF8String(path.string().c_str()), mode);
}

CJXDiskFile* CJXDiskFile::CreateWithDescriptor(int fd, const CJXString& name)
{
    if (fd < 0)
        return nullptr;
    // "r+b" fits only a descriptor open for both reading and writing; otherwise fdopen fails and
    // the descriptor is closed.
    std::FILE* file = ::fdopen(fd, "r+b");
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    return new CJXDiskFile(file, name, JXModeRead | JXModeWrite | JXModeBinary);
}

bool CJXDiskFile::IsFileExists(const CJXString& name)
{
    return JXDiskFileServiceFunctions_IsFileExists(name);
}

bool CJXDiskFile::Remove(const CJXString& name)
{
    return JXDiskFileServiceFunctions_RemoveFile(name);
}

CJXDiskFile::CJXDiskFile(std::FILE* file, const CJXString& name, EJXMode mode)
    : m_file(file), m_name(name), m_mode(mode)
{
}

CJXDiskFile::~CJXDiskFile()
{
    if (m_file)
        std::fclose(m_file);
}

CJXString CJXDiskFile::GetFileName() const
{
    return m_name;
}

int CJXDiskFile::GetDescriptor() const
{
    return m_file ? ::fileno(m_file) : -1;
}

bool CJXDiskFile::IsValid() const
{
    return m_file != nullptr;
}

bool CJXDiskFile::IsOpen() const
{
    return m_file != nullptr;
}

long CJXDiskFile::Tell() const
{
    if (!IsOpen())
        return -1;
    return static_cast<long>(ftello(m_file));
}

long CJXDiskFile::GetLength() const
{
    if (!IsOpen())
        return 0;
    // A regular file with no write waiting in the buffer: its size, without
    // moving the stream (after a seek to the end, stdio reads the file's last
    // block).
    struct stat st;
    // E.g. a 100-byte file with 10 more bytes written but still in the buffer: fstat would answer
    // 100, while the seek to the end below flushes them and answers 110.
    if (m_direction != Direction::Writing && fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode))
        return static_cast<long>(st.st_size);
    off_t here = ftello(m_file);
    if (fseeko(m_file, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(m_file);
    if (here >= 0)
        fseeko(m_file, here, SEEK_SET);
    // The seeks satisfy the stdio rule between reading and writing, so no switch is pending
    // afterwards.
    m_direction = Direction::None;
    return static_cast<long>(end);
}

bool CJXDiskFile::IsEOF() const
{
    if (!IsOpen())
        return false;
    // Compared against the length, not feof: at position 100 of a 100-byte file it is true before
    // any read fails.
    return static_cast<unsigned long>(Tell()) >= static_cast<unsigned long>(GetLength());
}

bool CJXDiskFile::doSeek(long offset, EJXSeekPosition origin)
{
    if (!IsOpen())
        return false;
    int whence = Origin(origin);
    if (whence < 0)
        return false;
    if (fseeko(m_file, static_cast<off_t>(offset), whence) != 0)
        return false;
    m_direction = Direction::None;
    return true;
}

bool CJXDiskFile::doFlush()
{
    if (!IsOpen())
        return false;
    // An earlier buffered write that failed leaves the error flag set; it
    // is reported here as well.
    return std::fflush(m_file) == 0 && !std::ferror(m_file);
}

bool CJXDiskFile::Truncate()
{
    if (!IsOpen())
        return false;
    // The cut is made at the current position; e.g. position 40 in a 100-byte file leaves 40
    // bytes.
    long here = Tell();
    if (here < 0)
        return false;
    // The helper flushes the stream, which serves as the repositioning the stdio rule needs.
    m_direction = Direction::None;
    return JXDiskFileServiceFunctions_Truncate(m_file, static_cast<unsigned long>(here));
}

void CJXDiskFile::doClose()
{
    if (!m_file)
        return;
    std::fclose(m_file);
    // Cleared so that IsOpen answers false, later calls return early, and the destructor does not
    // close the stream a second time.
    m_file = nullptr;
}

void CJXDiskFile::PrepareFor(Direction direction)
{
    if (m_direction != Direction::None && m_direction != direction)
        fseeko(m_file, 0, SEEK_CUR);
    m_direction = direction;
}

unsigned long CJXDiskFile::WriteValue(const void* bytes, unsigned long width)
{
    if (!IsOpen() || !bytes)
        return 0;
    PrepareFor(Direction::Writing);
    // Items of size 1, so a short write answers the number of bytes that got through.
    return std::fwrite(bytes, 1, width, m_file);
}

unsigned long CJXDiskFile::ReadValue(void* bytes, unsigned long width)
{
    if (!IsOpen() || !bytes)
        return 0;
    PrepareFor(Direction::Reading);
    return std::fread(bytes, 1, width, m_file);
}

unsigned long CJXDiskFile::doWriteByte(unsigned char value)
{
    return WriteValue(&value, 1);
}

unsigned long CJXDiskFile::doWriteWord(unsigned short value)
{
    return WriteValue(&value, 2);
}

unsigned long CJXDiskFile::doWriteDword(unsigned long value)
{
    // unsigned long may be wider than 4 bytes, so the value is narrowed to 32 bits first; on a
    // 64-bit build 4294967297 is stored as 1.
    std::uint32_t v = static_cast<std::uint32_t>(value);
    return WriteValue(&v, 4);
}

unsigned long CJXDiskFile::doWriteDouble(double value)
{
    return WriteValue(&value, 8);
}

unsigned long CJXDiskFile::doWriteBuffer(const void* buffer, unsigned long count)
{
    return WriteValue(buffer, count);
}

unsigned long CJXDiskFile::doReadByte(unsigned char* value)
{
    return ReadValue(value, 1);
}

unsigned long CJXDiskFile::doReadWord(unsigned short* value)
{
    if (!value)
        return 0;
    // Reading into a scratch keeps *value unchanged on a short read; the bytes that were read
    // still move the position.
    unsigned short scratch = 0;
    if (ReadValue(&scratch, 2) != 2)
        return 0;
    *value = scratch;
    return 2;
}

unsigned long CJXDiskFile::doReadDword(unsigned long* value)
{
    if (!value)
        return 0;
    std::uint32_t scratch = 0;
    if (ReadValue(&scratch, 4) != 4)
        return 0;
    *value = scratch;
    return 4;
}

unsigned long CJXDiskFile::doReadDouble(double* value)
{
    if (!value)
        return 0;
    double scratch = 0;
    if (ReadValue(&scratch, 8) != 8)
        return 0;
    *value = scratch;
    return 8;
}

unsigned long CJXDiskFile::doReadBuffer(void* buffer, unsigned long count)
{
    return ReadValue(buffer, count);
}
