/*
 * Implements the stream's accessor registry and lock stack. Accessors register while they use the
 * stream, and the stream deletes itself when the last one unregisters. Lock pushes an entry when
 * the stack is empty or the caller descends from the top holder, and Unlock pops it only for that
 * holder. Every gated read, write, seek and flush first checks the top entry, then calls the
 * matching do* hook.
 */
#include "Jovix/JXStreamBase.h"

#include "Jovix/JXStreamAccessor.h"

#include <algorithm>

IJXStreamBase::~IJXStreamBase() = default;

void IJXStreamBase::Register(CJXStreamBaseAccessor* accessor)
{
    m_registered.push_back(accessor);
}

void IJXStreamBase::Unregister(CJXStreamBaseAccessor* accessor)
{
    // Erase-remove drops every entry for the accessor. A stream that is already empty, or one left
    // empty by this call, is deleted, so callers must not touch it afterwards.
    m_registered.erase(std::remove(m_registered.begin(), m_registered.end(), accessor), m_registered.end());
    if (m_registered.empty())
        delete this;
}

bool IJXStreamBase::Lock(CJXStreamBaseAccessor* accessor)
{
    // Example: A holds the lock and B is a copy of A. B's lock succeeds, giving the stack [A, B].
    // A lock by an unrelated C fails until both entries are popped.
    if (m_lockStack.empty() || m_lockStack.back() == nullptr
        || CJXStreamBaseAccessor::IsParent(accessor, m_lockStack.back())) {
        m_lockStack.push_back(accessor);
        return true;
    }
    return false;
}

bool IJXStreamBase::Unlock(CJXStreamBaseAccessor* accessor)
{
    // Only the top entry can be popped, so nested locks must be released in reverse order.
    if (m_lockStack.empty() || m_lockStack.back() != accessor)
        return false;
    m_lockStack.pop_back();
    return true;
}

bool IJXStreamBase::CheckOperation(CJXStreamBaseAccessor* accessor) const
{
    // While B sits above A, A fails this check, and A's reads and writes return 0 until B unlocks.
    return !m_lockStack.empty() && m_lockStack.back() == accessor;
}

bool IJXStreamBase::Seek(CJXStreamBaseAccessor* accessor, long offset, EJXSeekPosition origin)
{
    return CheckOperation(accessor) && doSeek(offset, origin);
}

bool IJXStreamBase::Flush(CJXStreamBaseAccessor* accessor)
{
    return CheckOperation(accessor) && doFlush();
}

unsigned long IJXStreamBase::ReadByte(CJXStreamBaseAccessor* accessor, unsigned char* value)
{
    return CheckOperation(accessor) ? doReadByte(value) : 0;
}

unsigned long IJXStreamBase::ReadWord(CJXStreamBaseAccessor* accessor, unsigned short* value)
{
    return CheckOperation(accessor) ? doReadWord(value) : 0;
}

unsigned long IJXStreamBase::ReadDword(CJXStreamBaseAccessor* accessor, unsigned long* value)
{
    return CheckOperation(accessor) ? doReadDword(value) : 0;
}

unsigned long IJXStreamBase::ReadDouble(CJXStreamBaseAccessor* accessor, double* value)
{
    return CheckOperation(accessor) ? doReadDouble(value) : 0;
}

unsigned long IJXStreamBase::ReadBuffer(CJXStreamBaseAccessor* accessor, void* buffer, unsigned long count)
{
    return CheckOperation(accessor) ? doReadBuffer(buffer, count) : 0;
}

unsigned long IJXStreamBase::WriteByte(CJXStreamBaseAccessor* accessor, unsigned char value)
{
    return CheckOperation(accessor) ? doWriteByte(value) : 0;
}

unsigned long IJXStreamBase::WriteWord(CJXStreamBaseAccessor* accessor, unsigned short value)
{
    return CheckOperation(accessor) ? doWriteWord(value) : 0;
}

unsigned long IJXStreamBase::WriteDword(CJXStreamBaseAccessor* accessor, unsigned long value)
{
    return CheckOperation(accessor) ? doWriteDword(value) : 0;
}

unsigned long IJXStreamBase::WriteDouble(CJXStreamBaseAccessor* accessor, double value)
{
    return CheckOperation(accessor) ? doWriteDouble(value) : 0;
}

unsigned long IJXStreamBase::WriteBuffer(CJXStreamBaseAccessor* accessor, const void* buffer, unsigned long count)
{
    return CheckOperation(accessor) ? doWriteBuffer(buffer, count) : 0;
}

void IJXStreamBase::Close()
{
    // Closing is refused while another accessor is registered or while nested locks are stacked.
    if (m_lockStack.size() > 1 || m_registered.size() != 1)
        return;
    doClose();
}
