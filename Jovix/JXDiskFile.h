#pragma once

// A named file opened through the C standard I/O library, behind the stream
// interface, and the file-service functions it uses.

#include "Jovix/JXStreamBase.h"
#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <cstdio>

// Open mode bits of a disk file.
enum EJXMode {
    JXModeRead = 1,
    JXModeWrite = 2,
    JXModeBinary = 4,
    JXModeCreate = 8 // create the file, or empty it when it exists
};

inline constexpr EJXMode operator|(EJXMode a, EJXMode b)
{
    return static_cast<EJXMode>(static_cast<int>(a) | static_cast<int>(b));
}

class CJXDiskFile : public IJXStreamBase {
public:
    // Opens the file; null when it cannot be opened.
    static CJXDiskFile* Create(const CJXString& name, EJXMode mode);
    static CJXDiskFile* Create(const boost::filesystem::path& path, EJXMode mode);
    // A file already open, for reading and writing: takes over the
    // descriptor (closed with the file, also when null is answered); `name`
    // is what GetFileName answers, never opened.
    static CJXDiskFile* CreateWithDescriptor(int fd, const CJXString& name);
    static bool IsFileExists(const CJXString& name);
    static bool Remove(const CJXString& name);

    ~CJXDiskFile() override;

    bool IsValid() const override;

    unsigned long doReadByte(unsigned char* value) override;
    unsigned long doReadWord(unsigned short* value) override;
    unsigned long doReadDword(unsigned long* value) override;
    unsigned long doReadDouble(double* value) override;
    unsigned long doReadBuffer(void* buffer, unsigned long count) override;

    unsigned long doWriteByte(unsigned char value) override;
    unsigned long doWriteWord(unsigned short value) override;
    unsigned long doWriteDword(unsigned long value) override;
    unsigned long doWriteDouble(double value) override;
    unsigned long doWriteBuffer(const void* buffer, unsigned long count) override;

    void doClose() override;
    bool doFlush() override;
    bool doSeek(long offset, EJXSeekPosition origin) override;
    // The file ends at the current position, which does not move.
    bool Truncate() override;
    bool IsOpen() const override;
    bool IsEOF() const override;
    long Tell() const override;
    long GetLength() const override;

    // The name the file was created with.
    virtual CJXString GetFileName() const;
    // The descriptor of the open file; -1 when none.
    int GetDescriptor() const;

    EJXMode GetMode() const { return m_mode; }

private:
    CJXDiskFile(std::FILE* file, const CJXString& name, EJXMode mode);

    // The C library needs a seek (or flush) between a write and a following
    // read, and between a read and a following write.
    enum class Direction { None, Reading, Writing };
    void PrepareFor(Direction direction);
    unsigned long ReadValue(void* bytes, unsigned long width);
    unsigned long WriteValue(const void* bytes, unsigned long width);

    std::FILE* m_file = nullptr;
    CJXString m_name;
    EJXMode m_mode;
    mutable Direction m_direction = Direction::None;
};

// File-service functions of the disk file.

// The file-system form (UTF-8 bytes) of a path in a new array that the
// caller releases with delete[]; null for an empty path or one that has no
// such form.
char* getSystemRepresantationToPath(const CJXString& path);
// Opens the file with the mode mapping of the disk file; null on failure.
// A folder is never opened. Descriptors are not inherited by child programs.
std::FILE* JXDiskFileServiceFunctions_OpenFile(const CJXString& name, EJXMode mode);
// True when something exists at the path and it is not a folder.
bool JXDiskFileServiceFunctions_IsFileExists(const CJXString& name);
// Removes the item at the path, a folder with its contents.
bool JXDiskFileServiceFunctions_RemoveFile(const CJXString& name);
// Flushes the stream and cuts the file to length bytes.
bool JXDiskFileServiceFunctions_Truncate(std::FILE* file, unsigned long length);
