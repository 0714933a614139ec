#pragma once

// Sessions: scope-bound locks on a stream through one accessor. Make a session
// on an accessor, test IsValid(), work through the session, and let its
// destructor give the lock back. Sessions end in stack order, inner first.

class CJXStreamBaseAccessor;
class CJXStreamReadAccessor;
class CJXStreamWriteAccessor;
class CJXStreamReadWriteAccessor;

class CJXStreamBaseSession {
public:
    // Seek origins, shared by streams, accessors and sessions.
    enum EJXSeekPosition {
        JXSeekBegin = 0,
        JXSeekCurrent = 1,
        JXSeekEnd = 2
    };

    explicit CJXStreamBaseSession(CJXStreamBaseAccessor& accessor);
    virtual ~CJXStreamBaseSession();

    CJXStreamBaseSession(const CJXStreamBaseSession&) = delete;
    CJXStreamBaseSession& operator=(const CJXStreamBaseSession&) = delete;

    // True when the lock was granted at construction; never changes.
    virtual bool IsValid() const;
    virtual bool Seek(long offset, EJXSeekPosition origin);
    virtual bool IsEOF() const;
    virtual long Tell() const;

protected:
    // For derived sessions whose most-derived class builds the base part.
    CJXStreamBaseSession() = default;

    bool m_locked = false;
    CJXStreamBaseAccessor* m_accessor = nullptr;
};

class CJXStreamReadSession : public virtual CJXStreamBaseSession {
public:
    explicit CJXStreamReadSession(CJXStreamReadAccessor& accessor);
    ~CJXStreamReadSession() override;

    // Each read returns the number of bytes read; 0 on an invalid session.
    virtual unsigned long ReadByte(unsigned char* value);
    virtual unsigned long ReadByte(signed char* value);
    virtual unsigned long ReadWord(unsigned short* value);
    virtual unsigned long ReadWord(short* value);
    virtual unsigned long ReadDword(unsigned int* value);
    virtual unsigned long ReadDword(int* value);
    virtual unsigned long ReadDword(unsigned long* value);
    virtual unsigned long ReadDword(long* value);
    virtual unsigned long ReadDouble(double* value);
    virtual unsigned long ReadBuffer(void* buffer, unsigned long count);

protected:
    // For the read-write session, which builds the one base part itself.
    explicit CJXStreamReadSession(CJXStreamReadAccessor* accessor);

    CJXStreamReadAccessor* m_readAccessor = nullptr;
};

class CJXStreamWriteSession : public virtual CJXStreamBaseSession {
public:
    explicit CJXStreamWriteSession(CJXStreamWriteAccessor& accessor);
    ~CJXStreamWriteSession() override;

    virtual bool Truncate();
    // Each write returns the number of bytes written; 0 on an invalid session.
    virtual unsigned long WriteByte(unsigned char value);
    virtual unsigned long WriteByte(signed char value);
    virtual unsigned long WriteWord(unsigned short value);
    virtual unsigned long WriteWord(short value);
    virtual unsigned long WriteDword(unsigned int value);
    virtual unsigned long WriteDword(int value);
    virtual unsigned long WriteDword(unsigned long value);
    virtual unsigned long WriteDword(long value);
    virtual unsigned long WriteDouble(double value);
    virtual unsigned long WriteBuffer(const void* buffer, unsigned long count);
    virtual bool Flush();

protected:
    explicit CJXStreamWriteSession(CJXStreamWriteAccessor* accessor);

    CJXStreamWriteAccessor* m_writeAccessor = nullptr;
};

// One base part, so one lock entry, for both directions.
class CJXStreamReadWriteSession : public virtual CJXStreamReadSession, public virtual CJXStreamWriteSession {
public:
    explicit CJXStreamReadWriteSession(CJXStreamReadWriteAccessor& accessor);
    ~CJXStreamReadWriteSession() override;
};
