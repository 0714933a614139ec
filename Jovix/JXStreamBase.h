#pragma once

// The byte stream behind every accessor. A stream keeps the accessors that
// share it (it deletes itself when the last one leaves) and a lock stack that
// says which accessor may act on it now. Values are moved as their in-memory
// bytes in host byte order; a byte is 1, a word 2, a dword 4 and a double 8
// bytes. Positions and sizes are 64-bit.

#include "Jovix/JXStreamSession.h"

#include <vector>

static_assert(sizeof(long) == 8 && sizeof(unsigned long) == 8,
              "stream positions and sizes are 64-bit");

class CJXStreamBaseAccessor;

class IJXStreamBase {
public:
    using EJXSeekPosition = CJXStreamBaseSession::EJXSeekPosition;

    IJXStreamBase() = default;
    virtual ~IJXStreamBase();

    IJXStreamBase(const IJXStreamBase&) = delete;
    IJXStreamBase& operator=(const IJXStreamBase&) = delete;

    virtual bool IsValid() const = 0;

    virtual unsigned long doReadByte(unsigned char* value) = 0;
    virtual unsigned long doReadWord(unsigned short* value) = 0;
    // Reads exactly 4 bytes, zero-extended into the 64-bit destination.
    virtual unsigned long doReadDword(unsigned long* value) = 0;
    virtual unsigned long doReadDouble(double* value) = 0;
    virtual unsigned long doReadBuffer(void* buffer, unsigned long count) = 0;

    virtual unsigned long doWriteByte(unsigned char value) = 0;
    virtual unsigned long doWriteWord(unsigned short value) = 0;
    // Writes exactly the low 4 bytes of the value.
    virtual unsigned long doWriteDword(unsigned long value) = 0;
    virtual unsigned long doWriteDouble(double value) = 0;
    virtual unsigned long doWriteBuffer(const void* buffer, unsigned long count) = 0;

    virtual void doClose() = 0;
    virtual bool doFlush() = 0;
    virtual bool doSeek(long offset, EJXSeekPosition origin) = 0;
    virtual bool Truncate() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool IsEOF() const = 0;
    virtual long Tell() const = 0;
    virtual long GetLength() const = 0;

    // Accessor bookkeeping. Unregister removes every entry of the accessor
    // and deletes the stream when no accessor is left.
    void Register(CJXStreamBaseAccessor* accessor);
    void Unregister(CJXStreamBaseAccessor* accessor);

    // Lock: granted when nobody holds the stream, or when the holder is the
    // accessor itself or one of its ancestors. Unlock pops the holder's entry.
    bool Lock(CJXStreamBaseAccessor* accessor);
    bool Unlock(CJXStreamBaseAccessor* accessor);
    // True when the accessor holds the top of the lock stack.
    bool CheckOperation(CJXStreamBaseAccessor* accessor) const;

    // Gated operations: they act only for the lock holder, else give 0/false.
    bool Seek(CJXStreamBaseAccessor* accessor, long offset, EJXSeekPosition origin);
    bool Flush(CJXStreamBaseAccessor* accessor);
    unsigned long ReadByte(CJXStreamBaseAccessor* accessor, unsigned char* value);
    unsigned long ReadWord(CJXStreamBaseAccessor* accessor, unsigned short* value);
    unsigned long ReadDword(CJXStreamBaseAccessor* accessor, unsigned long* value);
    unsigned long ReadDouble(CJXStreamBaseAccessor* accessor, double* value);
    unsigned long ReadBuffer(CJXStreamBaseAccessor* accessor, void* buffer, unsigned long count);
    unsigned long WriteByte(CJXStreamBaseAccessor* accessor, unsigned char value);
    unsigned long WriteWord(CJXStreamBaseAccessor* accessor, unsigned short value);
    unsigned long WriteDword(CJXStreamBaseAccessor* accessor, unsigned long value);
    unsigned long WriteDouble(CJXStreamBaseAccessor* accessor, double value);
    unsigned long WriteBuffer(CJXStreamBaseAccessor* accessor, const void* buffer, unsigned long count);

    // Closes the stream when exactly one accessor is registered and at most
    // one lock entry is stacked; otherwise does nothing.
    void Close();

    // For tests and diagnostics.
    std::size_t GetRegisteredCount() const { return m_registered.size(); }
    std::size_t GetLockDepth() const { return m_lockStack.size(); }

private:
    std::vector<CJXStreamBaseAccessor*> m_lockStack;
    std::vector<CJXStreamBaseAccessor*> m_registered;
};
