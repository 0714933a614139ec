#pragma once

// Accessors onto disk files. The constructors from a name open the file
// (binary); when it cannot be opened the accessor has no stream and
// IsValid() is false.
//
//   read:        the file must exist.
//   write:       truncate true: created when missing, emptied when present;
//                truncate false: the file must exist, its content is kept.
//   read-write:  as write.

#include "Jovix/JXDiskFile.h"
#include "Jovix/JXStreamAccessor.h"

#include <boost/filesystem/path.hpp>

class CJXDiskFileBaseAccessor : public virtual CJXStreamBaseAccessor {
public:
    // No stream.
    CJXDiskFileBaseAccessor();
    explicit CJXDiskFileBaseAccessor(CJXStreamBaseAccessor* parent);
    CJXDiskFileBaseAccessor(const CJXDiskFileBaseAccessor& source);
    CJXDiskFileBaseAccessor& operator=(const CJXDiskFileBaseAccessor& source);
    ~CJXDiskFileBaseAccessor() override;

    // The name of the disk file behind the accessor; empty without a stream
    // or when the stream is not a disk file.
    CJXString GetFileName() const;
    // The descriptor of that disk file; -1 without one.
    int GetDescriptor() const;

protected:
    // Opens the file and attaches to it; with truncate the file is then cut
    // at position 0.
    void OpenStream(const CJXString& name, EJXMode mode, bool truncate);
    // Attaches to the disk file, cut at position 0 with truncate.
    void AttachStream(CJXDiskFile* file, bool truncate);
};

class CJXDiskFileReadAccessor : public virtual CJXDiskFileBaseAccessor, public virtual CJXStreamReadAccessor {
public:
    CJXDiskFileReadAccessor();
    explicit CJXDiskFileReadAccessor(const CJXString& name);
    explicit CJXDiskFileReadAccessor(const boost::filesystem::path& path);
    explicit CJXDiskFileReadAccessor(CJXStreamBaseAccessor* parent);
    CJXDiskFileReadAccessor(const CJXDiskFileReadAccessor& source);
    CJXDiskFileReadAccessor& operator=(const CJXDiskFileReadAccessor& source);
    ~CJXDiskFileReadAccessor() override;

    CJXDiskFileReadAccessor GetDiskFileReadAccessor();
};

class CJXDiskFileWriteAccessor : public virtual CJXDiskFileBaseAccessor, public virtual CJXStreamWriteAccessor {
public:
    CJXDiskFileWriteAccessor();
    CJXDiskFileWriteAccessor(const CJXString& name, bool truncate);
    CJXDiskFileWriteAccessor(const boost::filesystem::path& path, bool truncate);
    explicit CJXDiskFileWriteAccessor(CJXStreamBaseAccessor* parent);
    CJXDiskFileWriteAccessor(const CJXDiskFileWriteAccessor& source);
    CJXDiskFileWriteAccessor& operator=(const CJXDiskFileWriteAccessor& source);
    ~CJXDiskFileWriteAccessor() override;

    CJXDiskFileWriteAccessor GetDiskFileWriteAccessor();
};

class CJXDiskFileReadWriteAccessor : public virtual CJXDiskFileReadAccessor,
                                     public virtual CJXDiskFileWriteAccessor,
                                     public virtual CJXStreamReadWriteAccessor {
public:
    CJXDiskFileReadWriteAccessor();
    CJXDiskFileReadWriteAccessor(const CJXString& name, bool truncate);
    CJXDiskFileReadWriteAccessor(const boost::filesystem::path& path, bool truncate);
    // A file already open for reading and writing (a file of a shared folder
    // the caller opened and checked): works on a copy of the descriptor,
    // never on the name, which only names the file in messages.
    CJXDiskFileReadWriteAccessor(int fd, const CJXString& name, bool truncate);
    explicit CJXDiskFileReadWriteAccessor(CJXStreamBaseAccessor* parent);
    CJXDiskFileReadWriteAccessor(const CJXDiskFileReadWriteAccessor& source);
    CJXDiskFileReadWriteAccessor& operator=(const CJXDiskFileReadWriteAccessor& source);
    ~CJXDiskFileReadWriteAccessor() override;

    CJXDiskFileReadWriteAccessor GetDiskFileReadWriteAccessor();
};
