#pragma once

// Accessors: the value handles through which code reaches a stream. A copy or
// an assigned accessor becomes a child of its source and shares its stream;
// the stream lives while any accessor is attached. The parent links are used
// only by the lock rule: a descendant of the lock holder may take the lock.
//
// Every base is virtual, so each accessor holds exactly one
// CJXStreamBaseAccessor part, its identity towards the stream.

#include "Jovix/JXStreamBase.h"
#include "Jovix/JXStreamSession.h"

#include <set>

class CJXStreamBaseAccessor {
public:
    using EJXSeekPosition = CJXStreamBaseSession::EJXSeekPosition;

    // No parent, no children, no stream.
    CJXStreamBaseAccessor();
    // A child of parent on the parent's stream; with null: no parent, no stream.
    explicit CJXStreamBaseAccessor(CJXStreamBaseAccessor* parent);
    // A copy is a child of its source.
    CJXStreamBaseAccessor(const CJXStreamBaseAccessor& source);
    // Becomes a child of source and moves to its stream.
    CJXStreamBaseAccessor& operator=(const CJXStreamBaseAccessor& source);
    virtual ~CJXStreamBaseAccessor();

    CJXStreamBaseAccessor* GetParent() { return m_parent; }
    const CJXStreamBaseAccessor* GetParent() const { return m_parent; }
    IJXStreamBase* GetStream() { return m_stream; }
    const IJXStreamBase* GetStream() const { return m_stream; }

    void SetParent(CJXStreamBaseAccessor* parent);
    // Unregisters from the current stream (deleting it when this was its last
    // accessor) and registers with the new one.
    void SetStream(IJXStreamBase* stream);

    // True when candidate is accessor itself or one of its ancestors.
    static bool IsParent(const CJXStreamBaseAccessor* accessor, const CJXStreamBaseAccessor* candidate);

    virtual bool IsValid() const;
    virtual long GetLength() const;
    virtual bool Seek(long offset, EJXSeekPosition origin);
    virtual bool IsEOF() const;
    virtual long Tell() const;

    bool LockStream();
    bool UnlockStream();

    CJXStreamBaseAccessor GetStreamBaseAccessor();

    // The accessors whose parent this one is.
    const std::set<CJXStreamBaseAccessor*>& GetChildren() const { return m_children; }

protected:
    // Gives the children to this accessor's parent and leaves the parent.
    void DetachFromTree();

private:
    void AddChild(CJXStreamBaseAccessor* child) const { m_children.insert(child); }
    void RemoveChild(CJXStreamBaseAccessor* child) const { m_children.erase(child); }

    CJXStreamBaseAccessor* m_parent = nullptr;
    // Mutable: copying from a const source makes the copy a child of it.
    mutable std::set<CJXStreamBaseAccessor*> m_children;
    IJXStreamBase* m_stream = nullptr;
};

class CJXStreamReadAccessor : public virtual CJXStreamBaseAccessor {
public:
    explicit CJXStreamReadAccessor(CJXStreamBaseAccessor* parent);
    CJXStreamReadAccessor(const CJXStreamReadAccessor& source);
    CJXStreamReadAccessor& operator=(const CJXStreamReadAccessor& source);
    ~CJXStreamReadAccessor() override;

    // Each read returns the number of bytes read; the destination is written
    // only when the whole value arrived. Dwords are 4 bytes; the signed 64-bit
    // form is sign-extended from them.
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

    CJXStreamReadAccessor GetStreamReadAccessor();

protected:
    CJXStreamReadAccessor() = default;
};

class CJXStreamWriteAccessor : public virtual CJXStreamBaseAccessor {
public:
    explicit CJXStreamWriteAccessor(CJXStreamBaseAccessor* parent);
    CJXStreamWriteAccessor(const CJXStreamWriteAccessor& source);
    CJXStreamWriteAccessor& operator=(const CJXStreamWriteAccessor& source);
    ~CJXStreamWriteAccessor() override;

    // Cuts the stream at its current position; not gated by the lock.
    virtual bool Truncate();
    // Each write returns the number of bytes written. Dwords are the low
    // 4 bytes of the value.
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

    CJXStreamWriteAccessor GetStreamWriteAccessor();

protected:
    CJXStreamWriteAccessor() = default;
};

class CJXStreamReadWriteAccessor : public virtual CJXStreamReadAccessor, public virtual CJXStreamWriteAccessor {
public:
    explicit CJXStreamReadWriteAccessor(CJXStreamBaseAccessor* parent);
    CJXStreamReadWriteAccessor(const CJXStreamReadWriteAccessor& source);
    CJXStreamReadWriteAccessor& operator=(const CJXStreamReadWriteAccessor& source);
    ~CJXStreamReadWriteAccessor() override;

    CJXStreamReadWriteAccessor GetStreamReadWriteAccessor();

protected:
    CJXStreamReadWriteAccessor() = default;
};
