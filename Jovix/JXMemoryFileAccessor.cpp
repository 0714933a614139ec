/*
 * Builds the memory-file accessors on a diamond of virtual bases, where each most-derived
 * constructor decides whether a new memory file is made. The base accessor's default constructor
 * creates one through SetStream. The tag constructor, the parent-pointer forms and the copies make
 * none; they take the stream through CJXStreamBaseAccessor. Every assignment forwards to
 * CJXStreamBaseAccessor alone. GetBuffer reaches the memory file's bytes only when the stream that
 * is set really is a memory file.
 */
#include "Jovix/JXMemoryFileAccessor.h"

// The most-derived constructor builds every virtual base, so each class
// names CJXStreamBaseAccessor and CJXMemoryFileBaseAccessor itself; the
// copies and parent-pointer forms use the tag so that no memory file is
// created for them.

// ---------------------------------------------------------------------------
// CJXMemoryFileBaseAccessor

CJXMemoryFileBaseAccessor::CJXMemoryFileBaseAccessor()
{
    // A virtual base is constructed once per object, however many paths lead to it, so each
    // default-built accessor makes exactly one memory file.
    SetStream(CJXMemoryFile::Create());
}

CJXMemoryFileBaseAccessor::CJXMemoryFileBaseAccessor(const do_not_create_stream&)
{
}

CJXMemoryFileBaseAccessor::CJXMemoryFileBaseAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent)
{
}

CJXMemoryFileBaseAccessor::CJXMemoryFileBaseAccessor(const CJXMemoryFileBaseAccessor& source)
    : CJXStreamBaseAccessor(source)
{
}

CJXMemoryFileBaseAccessor& CJXMemoryFileBaseAccessor::operator=(const CJXMemoryFileBaseAccessor& source)
{
    // Only the virtual base is assigned: the memory-file layer has no state of its own to copy.
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXMemoryFileBaseAccessor::~CJXMemoryFileBaseAccessor() = default;

const char* CJXMemoryFileBaseAccessor::GetBuffer() const
{
    if (!IsValid())
        return nullptr;
    // dynamic_cast yields null when the stream is of another kind, and GetBuffer then returns null
    // instead of reading a wrong object.
    const CJXMemoryFile* file = dynamic_cast<const CJXMemoryFile*>(GetStream());
    return file ? file->GetBuffer() : nullptr;
}

// ---------------------------------------------------------------------------
// CJXMemoryFileReadAccessor

CJXMemoryFileReadAccessor::CJXMemoryFileReadAccessor()
    : CJXStreamBaseAccessor(), CJXMemoryFileBaseAccessor(), CJXStreamReadAccessor()
{
}

// The tag stops the memory-file layer from making a file; the stream comes from the parent through
// CJXStreamBaseAccessor.
CJXMemoryFileReadAccessor::CJXMemoryFileReadAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent), CJXMemoryFileBaseAccessor(do_not_create_stream()), CJXStreamReadAccessor()
{
}

CJXMemoryFileReadAccessor::CJXMemoryFileReadAccessor(const CJXMemoryFileReadAccessor& source)
    : CJXStreamBaseAccessor(source), CJXMemoryFileBaseAccessor(do_not_create_stream()), CJXStreamReadAccessor()
{
}

CJXMemoryFileReadAccessor& CJXMemoryFileReadAccessor::operator=(const CJXMemoryFileReadAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXMemoryFileReadAccessor::~CJXMemoryFileReadAccessor() = default;

CJXMemoryFileReadAccessor CJXMemoryFileReadAccessor::GetMemoryFileReadAccessor()
{
    // The returned accessor is built with this one as its parent, so both work on the same stream.
    return CJXMemoryFileReadAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}

// ---------------------------------------------------------------------------
// CJXMemoryFileWriteAccessor

CJXMemoryFileWriteAccessor::CJXMemoryFileWriteAccessor()
    : CJXStreamBaseAccessor(), CJXMemoryFileBaseAccessor(), CJXStreamWriteAccessor()
{
}

// The tag suppresses the default memory file, so only the client-buffer file below is created and
// set.
CJXMemoryFileWriteAccessor::CJXMemoryFileWriteAccessor(void*& clientBuffer)
    : CJXStreamBaseAccessor(), CJXMemoryFileBaseAccessor(do_not_create_stream()), CJXStreamWriteAccessor()
{
    SetStream(CJXMemoryFile::Create(clientBuffer));
}

CJXMemoryFileWriteAccessor::CJXMemoryFileWriteAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent), CJXMemoryFileBaseAccessor(do_not_create_stream()), CJXStreamWriteAccessor()
{
}

CJXMemoryFileWriteAccessor::CJXMemoryFileWriteAccessor(const CJXMemoryFileWriteAccessor& source)
    : CJXStreamBaseAccessor(source), CJXMemoryFileBaseAccessor(do_not_create_stream()), CJXStreamWriteAccessor()
{
}

CJXMemoryFileWriteAccessor& CJXMemoryFileWriteAccessor::operator=(const CJXMemoryFileWriteAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXMemoryFileWriteAccessor::~CJXMemoryFileWriteAccessor() = default;

void CJXMemoryFileWriteAccessor::Free(void* buffer)
{
    // Forwards to the memory file's Free, which ignores any address that client-buffer mode did
    // not hand out.
    CJXMemoryFile::Free(buffer);
}

CJXMemoryFileWriteAccessor CJXMemoryFileWriteAccessor::GetMemoryFileWriteAccessor()
{
    return CJXMemoryFileWriteAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}

// ---------------------------------------------------------------------------
// CJXMemoryFileReadWriteAccessor

CJXMemoryFileReadWriteAccessor::CJXMemoryFileReadWriteAccessor()
    : CJXStreamBaseAccessor(), CJXMemoryFileBaseAccessor(), CJXStreamReadAccessor(),
      CJXMemoryFileReadAccessor(), CJXStreamWriteAccessor(), CJXMemoryFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
}

// CJXMemoryFileReadAccessor() and CJXMemoryFileWriteAccessor() are named here, but they are not
// most-derived, so their own initializers of the virtual bases are skipped. The tag on
// CJXMemoryFileBaseAccessor alone decides, and no file is created.
CJXMemoryFileReadWriteAccessor::CJXMemoryFileReadWriteAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent), CJXMemoryFileBaseAccessor(do_not_create_stream()), CJXStreamReadAccessor(),
      CJXMemoryFileReadAccessor(), CJXStreamWriteAccessor(), CJXMemoryFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
}

CJXMemoryFileReadWriteAccessor::CJXMemoryFileReadWriteAccessor(const CJXMemoryFileReadWriteAccessor& source)
    : CJXStreamBaseAccessor(source), CJXMemoryFileBaseAccessor(do_not_create_stream()), CJXStreamReadAccessor(),
      CJXMemoryFileReadAccessor(), CJXStreamWriteAccessor(), CJXMemoryFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
}

CJXMemoryFileReadWriteAccessor& CJXMemoryFileReadWriteAccessor::operator=(const CJXMemoryFileReadWriteAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXMemoryFileReadWriteAccessor::~CJXMemoryFileReadWriteAccessor() = default;

CJXMemoryFileReadWriteAccessor CJXMemoryFileReadWriteAccessor::GetMemoryFileReadWriteAccessor()
{
    // The result shares this accessor's stream, as the read and write forms do.
    return CJXMemoryFileReadWriteAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}
