/*
 * Implements scoped sessions that hold an accessor's stream lock for their lifetime. The
 * constructor locks through a valid accessor, and the destructor releases that lock. Each
 * operation is forwarded only when that lock was obtained. The read, write and read-write sessions
 * add typed forwards through their own accessor pointer, and the read-write session uses one
 * accessor for both roles.
 */
#include "Jovix/JXStreamSession.h"

#include "Jovix/JXStreamAccessor.h"

// ---------------------------------------------------------------------------
// CJXStreamBaseSession

CJXStreamBaseSession::CJXStreamBaseSession(CJXStreamBaseAccessor& accessor)
{
    // An invalid accessor is not stored and no lock is taken, so every operation of this session
    // returns 0 or false.
    if (accessor.IsValid()) {
        m_accessor = &accessor;
        // Lock fails when an accessor outside this one's ancestry holds the stream; m_locked then
        // stays false for the whole session.
        m_locked = accessor.LockStream();
    }
}

CJXStreamBaseSession::~CJXStreamBaseSession()
{
    // Unlock succeeds only if this accessor is still the top holder, so an inner session on a
    // child must end first, as nested scopes do.
    if (m_locked)
        m_accessor->UnlockStream();
}

bool CJXStreamBaseSession::IsValid() const
{
    return m_locked;
}

bool CJXStreamBaseSession::Seek(long offset, EJXSeekPosition origin)
{
    // m_locked records only the initial lock. If a child session later stacks above this one, the
    // stream's own check makes this Seek fail.
    return m_locked && m_accessor->Seek(offset, origin);
}

bool CJXStreamBaseSession::IsEOF() const
{
    return m_locked && m_accessor->IsEOF();
}

long CJXStreamBaseSession::Tell() const
{
    // Returns 0 without the lock, while a stream-less accessor's Tell returns -1.
    return m_locked ? m_accessor->Tell() : 0;
}

// ---------------------------------------------------------------------------
// CJXStreamReadSession

CJXStreamReadSession::CJXStreamReadSession(CJXStreamReadAccessor& accessor)
    : CJXStreamBaseSession(accessor), m_readAccessor(&accessor)
{
}

// Passes no accessor to CJXStreamBaseSession, so locking depends on how that part is constructed;
// CJXStreamReadWriteSession passes its accessor to it directly.
CJXStreamReadSession::CJXStreamReadSession(CJXStreamReadAccessor* accessor)
    : m_readAccessor(accessor)
{
}

CJXStreamReadSession::~CJXStreamReadSession() = default;

// Each read forwards to the matching accessor overload, so a failed or short read leaves the
// destination unchanged and returns 0.
unsigned long CJXStreamReadSession::ReadByte(unsigned char* value) { return m_locked ? m_readAccessor->ReadByte(value) : 0; }
unsigned long CJXStreamReadSession::ReadByte(signed char* value) { return m_locked ? m_readAccessor->ReadByte(value) : 0; }
unsigned long CJXStreamReadSession::ReadWord(unsigned short* value) { return m_locked ? m_readAccessor->ReadWord(value) : 0; }
unsigned long CJXStreamReadSession::ReadWord(short* value) { return m_locked ? m_readAccessor->ReadWord(value) : 0; }
unsigned long CJXStreamReadSession::ReadDword(unsigned int* value) { return m_locked ? m_readAccessor->ReadDword(value) : 0; }
unsigned long CJXStreamReadSession::ReadDword(int* value) { return m_locked ? m_readAccessor->ReadDword(value) : 0; }
unsigned long CJXStreamReadSession::ReadDword(unsigned long* value) { return m_locked ? m_readAccessor->ReadDword(value) : 0; }
unsigned long CJXStreamReadSession::ReadDword(long* value) { return m_locked ? m_readAccessor->ReadDword(value) : 0; }
unsigned long CJXStreamReadSession::ReadDouble(double* value) { return m_locked ? m_readAccessor->ReadDouble(value) : 0; }

unsigned long CJXStreamReadSession::ReadBuffer(void* buffer, unsigned long count)
{
    return m_locked ? m_readAccessor->ReadBuffer(buffer, count) : 0;
}

// ---------------------------------------------------------------------------
// CJXStreamWriteSession

CJXStreamWriteSession::CJXStreamWriteSession(CJXStreamWriteAccessor& accessor)
    : CJXStreamBaseSession(accessor), m_writeAccessor(&accessor)
{
}

CJXStreamWriteSession::CJXStreamWriteSession(CJXStreamWriteAccessor* accessor)
    : m_writeAccessor(accessor)
{
}

CJXStreamWriteSession::~CJXStreamWriteSession() = default;

// The session's lock is required here, even though the accessor's Truncate does not check the lock
// itself.
bool CJXStreamWriteSession::Truncate() { return m_locked && m_writeAccessor->Truncate(); }
unsigned long CJXStreamWriteSession::WriteByte(unsigned char value) { return m_locked ? m_writeAccessor->WriteByte(value) : 0; }
unsigned long CJXStreamWriteSession::WriteByte(signed char value) { return m_locked ? m_writeAccessor->WriteByte(value) : 0; }
unsigned long CJXStreamWriteSession::WriteWord(unsigned short value) { return m_locked ? m_writeAccessor->WriteWord(value) : 0; }
unsigned long CJXStreamWriteSession::WriteWord(short value) { return m_locked ? m_writeAccessor->WriteWord(value) : 0; }
unsigned long CJXStreamWriteSession::WriteDword(unsigned int value) { return m_locked ? m_writeAccessor->WriteDword(value) : 0; }
unsigned long CJXStreamWriteSession::WriteDword(int value) { return m_locked ? m_writeAccessor->WriteDword(value) : 0; }
unsigned long CJXStreamWriteSession::WriteDword(unsigned long value) { return m_locked ? m_writeAccessor->WriteDword(value) : 0; }
unsigned long CJXStreamWriteSession::WriteDword(long value) { return m_locked ? m_writeAccessor->WriteDword(value) : 0; }
unsigned long CJXStreamWriteSession::WriteDouble(double value) { return m_locked ? m_writeAccessor->WriteDouble(value) : 0; }

unsigned long CJXStreamWriteSession::WriteBuffer(const void* buffer, unsigned long count)
{
    return m_locked ? m_writeAccessor->WriteBuffer(buffer, count) : 0;
}

// Flush, like the writes, also needs this accessor to be the stream's current top holder.
bool CJXStreamWriteSession::Flush() { return m_locked && m_writeAccessor->Flush(); }

// ---------------------------------------------------------------------------
// CJXStreamReadWriteSession

CJXStreamReadWriteSession::CJXStreamReadWriteSession(CJXStreamReadWriteAccessor& accessor)
    : CJXStreamBaseSession(accessor),
      CJXStreamReadSession(static_cast<CJXStreamReadAccessor*>(&accessor)),
      CJXStreamWriteSession(static_cast<CJXStreamWriteAccessor*>(&accessor))
{
}

// The lock taken in the constructor is released once, by CJXStreamBaseSession's destructor.
CJXStreamReadWriteSession::~CJXStreamReadWriteSession() = default;
