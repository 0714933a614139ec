/*
 * Implements the accessor handles that reach a shared IJXStreamBase. Each accessor registers
 * itself with its stream, and it keeps parent and child links in a tree formed by copying,
 * assigning and the Get*Accessor calls. The base part holds the tree and stream bookkeeping and
 * forwards position queries. The read and write parts call the stream's gated operations with this
 * accessor as identity, so they succeed only while it holds the top of the stream's lock stack.
 * Typed overloads narrow or widen values to the byte, word, dword and double forms the stream
 * moves.
 */
#include "Jovix/JXStreamAccessor.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// CJXStreamBaseAccessor

CJXStreamBaseAccessor::CJXStreamBaseAccessor() = default;

// A null parent leaves the accessor empty: no parent, no stream, and every operation returns 0, -1
// or false.
CJXStreamBaseAccessor::CJXStreamBaseAccessor(CJXStreamBaseAccessor* parent)
{
    if (!parent)
        return;
    SetParent(parent);
    // Registering with the parent's stream counts this accessor among the stream's users, so the
    // stream is not deleted while the child exists.
    SetStream(parent->GetStream());
}

// The source is const_cast so it can gain this copy as a child; m_children is mutable for the same
// reason.
CJXStreamBaseAccessor::CJXStreamBaseAccessor(const CJXStreamBaseAccessor& source)
    : CJXStreamBaseAccessor(const_cast<CJXStreamBaseAccessor*>(&source))
{
}

// The tree is rearranged before relinking. Example: A has child B and A = B runs; IsParent(B, A)
// is true, so A detaches (B moves up to A's old parent) and then A becomes B's child. A's own
// children stay with A when no detach happens.
CJXStreamBaseAccessor& CJXStreamBaseAccessor::operator=(const CJXStreamBaseAccessor& source)
{
    if (&source == this)
        return *this;
    // Assigning from one of our own descendants would make us our own
    // ancestor. Step out of the tree first (our children move up to our
    // parent), so the source no longer descends from us.
    if (IsParent(&source, this))
        DetachFromTree();
    CJXStreamBaseAccessor* src = const_cast<CJXStreamBaseAccessor*>(&source);
    // SetParent leaves the old parent first, so the accessor is never in two child sets.
    SetParent(src);
    SetStream(src->GetStream());
    return *this;
}

CJXStreamBaseAccessor::~CJXStreamBaseAccessor()
{
    if (m_stream) {
        IJXStreamBase* stream = m_stream;
        // The pointer is cleared before Unregister because that call may delete the stream when
        // this was its last accessor.
        m_stream = nullptr;
        stream->Unregister(this);
    }
    DetachFromTree();
}

// Children are handed to this accessor's parent one at a time. With no parent they become roots.
// Their streams are left untouched.
void CJXStreamBaseAccessor::DetachFromTree()
{
    while (!m_children.empty()) {
        CJXStreamBaseAccessor* child = *m_children.begin();
        m_children.erase(m_children.begin());
        child->m_parent = m_parent;
        if (m_parent)
            m_parent->AddChild(child);
    }
    if (m_parent)
        m_parent->RemoveChild(this);
    m_parent = nullptr;
}

// Setting the same parent again removes and re-adds this accessor, which leaves the child set
// unchanged.
void CJXStreamBaseAccessor::SetParent(CJXStreamBaseAccessor* parent)
{
    if (m_parent)
        m_parent->RemoveChild(this);
    m_parent = parent;
    if (m_parent)
        m_parent->AddChild(this);
}

void CJXStreamBaseAccessor::SetStream(IJXStreamBase* stream)
{
    // Without this check, re-setting the same stream would unregister first, and that may delete
    // the stream before the register call.
    if (stream == m_stream)
        return;
    IJXStreamBase* old = m_stream;
    // m_stream moves to the new stream before the old one is unregistered, so a self-deleting old
    // stream is never reached through this accessor afterwards.
    m_stream = stream;
    if (old)
        old->Unregister(this);
    if (m_stream)
        m_stream->Register(this);
}

// Walks up the parent links from accessor. For a chain A→B→C (A is the root), IsParent(C, A) and
// IsParent(C, C) are true, and IsParent(A, C) is false.
bool CJXStreamBaseAccessor::IsParent(const CJXStreamBaseAccessor* accessor, const CJXStreamBaseAccessor* candidate)
{
    for (const CJXStreamBaseAccessor* a = accessor; a; a = a->m_parent) {
        if (a == candidate)
            return true;
    }
    return false;
}

bool CJXStreamBaseAccessor::IsValid() const
{
    return m_stream && m_stream->IsValid();
}

// Without a stream, the length is 0, while Tell gives -1 to mark no position.
long CJXStreamBaseAccessor::GetLength() const
{
    return m_stream ? m_stream->GetLength() : 0;
}

// The stream checks that this accessor holds the top of its lock stack; without the lock, Seek
// returns false.
bool CJXStreamBaseAccessor::Seek(long offset, EJXSeekPosition origin)
{
    return m_stream && m_stream->Seek(this, offset, origin);
}

bool CJXStreamBaseAccessor::IsEOF() const
{
    return m_stream && m_stream->IsEOF();
}

long CJXStreamBaseAccessor::Tell() const
{
    return m_stream ? m_stream->Tell() : -1;
}

// See IJXStreamBase::Lock; a second lock by the same accessor stacks another entry, so it needs a
// matching unlock.
bool CJXStreamBaseAccessor::LockStream()
{
    return m_stream && m_stream->Lock(this);
}

bool CJXStreamBaseAccessor::UnlockStream()
{
    return m_stream && m_stream->Unlock(this);
}

// The returned accessor is a child of this one on the same stream, so it may take the lock while
// this one holds it.
CJXStreamBaseAccessor CJXStreamBaseAccessor::GetStreamBaseAccessor()
{
    return CJXStreamBaseAccessor(this);
}

// ---------------------------------------------------------------------------
// CJXStreamReadAccessor

CJXStreamReadAccessor::CJXStreamReadAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent)
{
}

// Passes source as a base accessor, so the copy becomes a child of source through the base
// constructor.
CJXStreamReadAccessor::CJXStreamReadAccessor(const CJXStreamReadAccessor& source)
    : CJXStreamBaseAccessor(source)
{
}

CJXStreamReadAccessor& CJXStreamReadAccessor::operator=(const CJXStreamReadAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXStreamReadAccessor::~CJXStreamReadAccessor() = default;

namespace {

// Reads a value of the given width through the stream and converts it; the
// destination is written only when the whole value arrived.
template <typename Raw, typename Out, typename ReadFn>
unsigned long ReadConverted(Out* value, unsigned long width, ReadFn read)
{
    // Raw starts zeroed. A short read returns 0 and leaves *value unchanged, even if the stream
    // reported some bytes.
    if (!value)
        return 0;
    Raw raw {};
    unsigned long n = read(&raw);
    if (n != width)
        return 0;
    *value = static_cast<Out>(raw);
    return n;
}

} // namespace

unsigned long CJXStreamReadAccessor::ReadByte(unsigned char* value)
{
    IJXStreamBase* s = GetStream();
    return s && value ? s->ReadByte(this, value) : 0;
}

unsigned long CJXStreamReadAccessor::ReadByte(signed char* value)
{
    IJXStreamBase* s = GetStream();
    if (!s)
        return 0;
    // The byte is converted to signed char, so the byte 0xFF comes back as -1.
    return ReadConverted<unsigned char>(value, 1, [&](unsigned char* raw) { return s->ReadByte(this, raw); });
}

unsigned long CJXStreamReadAccessor::ReadWord(unsigned short* value)
{
    IJXStreamBase* s = GetStream();
    return s && value ? s->ReadWord(this, value) : 0;
}

unsigned long CJXStreamReadAccessor::ReadWord(short* value)
{
    IJXStreamBase* s = GetStream();
    if (!s)
        return 0;
    return ReadConverted<unsigned short>(value, 2, [&](unsigned short* raw) { return s->ReadWord(this, raw); });
}

unsigned long CJXStreamReadAccessor::ReadDword(unsigned int* value)
{
    IJXStreamBase* s = GetStream();
    if (!s)
        return 0;
    // The stream fills a 64-bit raw with the zero-extended 4 bytes, which are then narrowed to
    // unsigned int without loss.
    return ReadConverted<unsigned long>(value, 4, [&](unsigned long* raw) { return s->ReadDword(this, raw); });
}

unsigned long CJXStreamReadAccessor::ReadDword(int* value)
{
    IJXStreamBase* s = GetStream();
    if (!s || !value)
        return 0;
    unsigned int raw = 0;
    // Reads unsigned and reinterprets, so the bytes giving 0xFFFFFFFF come back as -1.
    unsigned long n = ReadDword(&raw);
    if (n == 4)
        *value = static_cast<int>(raw);
    return n;
}

unsigned long CJXStreamReadAccessor::ReadDword(unsigned long* value)
{
    IJXStreamBase* s = GetStream();
    if (!s)
        return 0;
    return ReadConverted<unsigned long>(value, 4, [&](unsigned long* raw) { return s->ReadDword(this, raw); });
}

unsigned long CJXStreamReadAccessor::ReadDword(long* value)
{
    if (!value)
        return 0;
    int raw = 0;
    // Goes through the int form so the sign comes from bit 31: 0xFFFFFFFF gives -1L, not
    // 4294967295.
    unsigned long n = ReadDword(&raw);
    if (n == 4)
        *value = raw; // sign-extended from 32 bits
    return n;
}

unsigned long CJXStreamReadAccessor::ReadDouble(double* value)
{
    IJXStreamBase* s = GetStream();
    return s && value ? s->ReadDouble(this, value) : 0;
}

unsigned long CJXStreamReadAccessor::ReadBuffer(void* buffer, unsigned long count)
{
    IJXStreamBase* s = GetStream();
    // A short read returns the count the stream gives.
    return s ? s->ReadBuffer(this, buffer, count) : 0;
}

CJXStreamReadAccessor CJXStreamReadAccessor::GetStreamReadAccessor()
{
    // The cast picks the base-pointer constructor, so the result is a child of this accessor.
    return CJXStreamReadAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}

// ---------------------------------------------------------------------------
// CJXStreamWriteAccessor

CJXStreamWriteAccessor::CJXStreamWriteAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent)
{
}

CJXStreamWriteAccessor::CJXStreamWriteAccessor(const CJXStreamWriteAccessor& source)
    : CJXStreamBaseAccessor(source)
{
}

CJXStreamWriteAccessor& CJXStreamWriteAccessor::operator=(const CJXStreamWriteAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXStreamWriteAccessor::~CJXStreamWriteAccessor() = default;

// Calls the stream without this accessor, so the lock check is not applied; any accessor on the
// stream can cut it.
bool CJXStreamWriteAccessor::Truncate()
{
    IJXStreamBase* s = GetStream();
    return s && s->Truncate();
}

unsigned long CJXStreamWriteAccessor::WriteByte(unsigned char value)
{
    IJXStreamBase* s = GetStream();
    return s ? s->WriteByte(this, value) : 0;
}

unsigned long CJXStreamWriteAccessor::WriteByte(signed char value)
{
    // The bit pattern is kept, so -1 is written as 0xFF.
    return WriteByte(static_cast<unsigned char>(value));
}

unsigned long CJXStreamWriteAccessor::WriteWord(unsigned short value)
{
    IJXStreamBase* s = GetStream();
    return s ? s->WriteWord(this, value) : 0;
}

unsigned long CJXStreamWriteAccessor::WriteWord(short value)
{
    return WriteWord(static_cast<unsigned short>(value));
}

unsigned long CJXStreamWriteAccessor::WriteDword(unsigned int value)
{
    return WriteDword(static_cast<unsigned long>(value));
}

unsigned long CJXStreamWriteAccessor::WriteDword(int value)
{
    // Passing through uint32_t keeps only the low 32 bits: -1 goes as 0xFFFFFFFF.
    return WriteDword(static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
}

unsigned long CJXStreamWriteAccessor::WriteDword(unsigned long value)
{
    IJXStreamBase* s = GetStream();
    return s ? s->WriteDword(this, value) : 0;
}

unsigned long CJXStreamWriteAccessor::WriteDword(long value)
{
    // Only the low 4 bytes reach the stream: 0x100000001 is written as 1.
    return WriteDword(static_cast<unsigned long>(value));
}

unsigned long CJXStreamWriteAccessor::WriteDouble(double value)
{
    IJXStreamBase* s = GetStream();
    return s ? s->WriteDouble(this, value) : 0;
}

unsigned long CJXStreamWriteAccessor::WriteBuffer(const void* buffer, unsigned long count)
{
    IJXStreamBase* s = GetStream();
    return s ? s->WriteBuffer(this, buffer, count) : 0;
}

bool CJXStreamWriteAccessor::Flush()
{
    IJXStreamBase* s = GetStream();
    return s && s->Flush(this);
}

CJXStreamWriteAccessor CJXStreamWriteAccessor::GetStreamWriteAccessor()
{
    return CJXStreamWriteAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}

// ---------------------------------------------------------------------------
// CJXStreamReadWriteAccessor

CJXStreamReadWriteAccessor::CJXStreamReadWriteAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent), CJXStreamReadAccessor(), CJXStreamWriteAccessor()
{
}

// The virtual base is set up here from source. The read and write parts are default-built and do
// not touch it, so the tree and stream links come from this one call.
CJXStreamReadWriteAccessor::CJXStreamReadWriteAccessor(const CJXStreamReadWriteAccessor& source)
    : CJXStreamBaseAccessor(source), CJXStreamReadAccessor(), CJXStreamWriteAccessor()
{
}

CJXStreamReadWriteAccessor& CJXStreamReadWriteAccessor::operator=(const CJXStreamReadWriteAccessor& source)
{
    // Only the single shared base part needs assigning; the read and write parts hold no state of
    // their own.
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXStreamReadWriteAccessor::~CJXStreamReadWriteAccessor() = default;

CJXStreamReadWriteAccessor CJXStreamReadWriteAccessor::GetStreamReadWriteAccessor()
{
    return CJXStreamReadWriteAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}
