#pragma once

// Accessors onto memory files. The default constructors create a new, empty
// memory file; the constructors from a parent pointer and the copies share
// the source's stream.

#include "Jovix/JXMemoryFile.h"
#include "Jovix/JXStreamAccessor.h"

class CJXMemoryFileBaseAccessor : public virtual CJXStreamBaseAccessor {
public:
    // Tag: build the accessor without creating a memory file.
    struct do_not_create_stream {};

    CJXMemoryFileBaseAccessor();
    explicit CJXMemoryFileBaseAccessor(const do_not_create_stream&);
    explicit CJXMemoryFileBaseAccessor(CJXStreamBaseAccessor* parent);
    CJXMemoryFileBaseAccessor(const CJXMemoryFileBaseAccessor& source);
    CJXMemoryFileBaseAccessor& operator=(const CJXMemoryFileBaseAccessor& source);
    ~CJXMemoryFileBaseAccessor() override;

    // The memory file's data (GetLength() bytes, not terminated) when valid;
    // null without a stream or when the stream is not a memory file.
    const char* GetBuffer() const;
};

class CJXMemoryFileReadAccessor : public virtual CJXMemoryFileBaseAccessor, public virtual CJXStreamReadAccessor {
public:
    CJXMemoryFileReadAccessor();
    explicit CJXMemoryFileReadAccessor(CJXStreamBaseAccessor* parent);
    CJXMemoryFileReadAccessor(const CJXMemoryFileReadAccessor& source);
    CJXMemoryFileReadAccessor& operator=(const CJXMemoryFileReadAccessor& source);
    ~CJXMemoryFileReadAccessor() override;

    CJXMemoryFileReadAccessor GetMemoryFileReadAccessor();
};

class CJXMemoryFileWriteAccessor : public virtual CJXMemoryFileBaseAccessor, public virtual CJXStreamWriteAccessor {
public:
    CJXMemoryFileWriteAccessor();
    // A new memory file in client-buffer mode: clientBuffer receives the
    // buffer's address at once and after every growth, and the buffer
    // outlives the stream until Free() releases it.
    explicit CJXMemoryFileWriteAccessor(void*& clientBuffer);
    explicit CJXMemoryFileWriteAccessor(CJXStreamBaseAccessor* parent);
    CJXMemoryFileWriteAccessor(const CJXMemoryFileWriteAccessor& source);
    CJXMemoryFileWriteAccessor& operator=(const CJXMemoryFileWriteAccessor& source);
    ~CJXMemoryFileWriteAccessor() override;

    static void Free(void* buffer);

    CJXMemoryFileWriteAccessor GetMemoryFileWriteAccessor();
};

class CJXMemoryFileReadWriteAccessor : public virtual CJXMemoryFileReadAccessor,
                                       public virtual CJXMemoryFileWriteAccessor,
                                       public virtual CJXStreamReadWriteAccessor {
public:
    CJXMemoryFileReadWriteAccessor();
    explicit CJXMemoryFileReadWriteAccessor(CJXStreamBaseAccessor* parent);
    CJXMemoryFileReadWriteAccessor(const CJXMemoryFileReadWriteAccessor& source);
    CJXMemoryFileReadWriteAccessor& operator=(const CJXMemoryFileReadWriteAccessor& source);
    ~CJXMemoryFileReadWriteAccessor() override;

    CJXMemoryFileReadWriteAccessor GetMemoryFileReadWriteAccessor();
};
