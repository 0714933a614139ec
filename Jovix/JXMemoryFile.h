#pragma once

// A growable byte buffer behind the stream interface. In client-buffer mode
// the buffer is handed to the client's pointer variable (at once and after
// every growth) and outlives the memory file; the client releases it with
// Free().

#include "Jovix/JXStreamBase.h"

class CJXMemoryFile : public IJXStreamBase {
public:
    static constexpr unsigned long kDefaultCapacity = 5120;
    static constexpr unsigned long kGrowthStep = 4096;

    // A new memory file in ordinary mode, 5120 bytes of capacity.
    static CJXMemoryFile* Create();
    // A new memory file in client-buffer mode, 5120 bytes of capacity.
    static CJXMemoryFile* Create(void*& clientBuffer);
    // Releases a buffer handed out in client-buffer mode; other addresses are
    // ignored.
    static void Free(void* buffer);

    explicit CJXMemoryFile(unsigned long initialCapacity);
    explicit CJXMemoryFile(void*& clientBuffer);
    ~CJXMemoryFile() override;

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
    bool Truncate() override;
    bool IsOpen() const override;
    bool IsEOF() const override;
    long Tell() const override;
    long GetLength() const override;

    // Moves the data into a new buffer of newCapacity bytes. On an allocation
    // failure the old buffer stays and the result is false.
    virtual bool ReallocBuffer(unsigned long newCapacity);
    // Grows the buffer ahead of a write of bytesToWrite bytes so that the
    // whole write fits: to twice its capacity, or to the data plus
    // kGrowthStep when that is more. Nothing when the growth would overflow
    // or fails.
    virtual void CheckSizeCapacity(unsigned long bytesToWrite);

    // The data (GetLength() bytes, not terminated); null when closed.
    const char* GetBuffer() const { return m_buffer; }
    unsigned long GetCapacity() const { return m_capacity; }

private:
    unsigned long WriteValue(const void* bytes, unsigned long width);
    unsigned long ReadValue(void* bytes, unsigned long width);
    void Release();

    bool m_ownsBuffer = false;
    char* m_buffer = nullptr;
    unsigned long m_capacity = 0;
    unsigned long m_position = 0;
    unsigned long m_length = 0;
    void** m_clientPointer = nullptr; // client-buffer mode only
    bool m_clientBuffer = false;
};
