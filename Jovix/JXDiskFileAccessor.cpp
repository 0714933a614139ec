/*
 * Builds the disk-file accessors, which put a CJXDiskFile behind the stream accessor classes.
 * Constructors from a name or a path choose the open mode bits, and OpenStream creates the file
 * and hands it to AttachStream. AttachStream sets the file as the stream and, with truncate, cuts
 * a non-empty file at its current position. Constructors from a parent or a copy pass it on to the
 * virtual base alone, and assignment likewise copies only that base's state; none of these classes
 * adds fields.
 */
#include "Jovix/JXDiskFileAccessor.h"

#include <fcntl.h>

namespace {

// The native bytes of the path, taken as UTF-8.
CJXString NameOf(const boost::filesystem::path& path)
{
    return CJXString::FromUTF8String(path.string().c_str());
}

} // namespace

// The most-derived constructor builds every virtual base, so each class
// names CJXStreamBaseAccessor itself; the other bases are built without a
// stream and the constructors from a name open the file in their body.

// ---------------------------------------------------------------------------
// CJXDiskFileBaseAccessor

CJXDiskFileBaseAccessor::CJXDiskFileBaseAccessor() = default;

CJXDiskFileBaseAccessor::CJXDiskFileBaseAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent)
{
}

CJXDiskFileBaseAccessor::CJXDiskFileBaseAccessor(const CJXDiskFileBaseAccessor& source)
    : CJXStreamBaseAccessor(source)
{
}

CJXDiskFileBaseAccessor& CJXDiskFileBaseAccessor::operator=(const CJXDiskFileBaseAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXDiskFileBaseAccessor::~CJXDiskFileBaseAccessor() = default;

CJXString CJXDiskFileBaseAccessor::GetFileName() const
{
    // The stream may be of another kind; dynamic_cast then answers null and an empty name is
    // returned.
    const CJXDiskFile* file = dynamic_cast<const CJXDiskFile*>(GetStream());
    return file ? file->GetFileName() : CJXString();
}

int CJXDiskFileBaseAccessor::GetDescriptor() const
{
    const CJXDiskFile* file = dynamic_cast<const CJXDiskFile*>(GetStream());
    return file ? file->GetDescriptor() : -1;
}

void CJXDiskFileBaseAccessor::OpenStream(const CJXString& name, EJXMode mode, bool truncate)
{
    // A file that cannot be opened gives null, and AttachStream then leaves the accessor without a
    // stream.
    AttachStream(CJXDiskFile::Create(name, mode), truncate);
}

void CJXDiskFileBaseAccessor::AttachStream(CJXDiskFile* file, bool truncate)
{
    if (!file)
        return;
    SetStream(file);
    // The create modes empty the file when they open it. Cutting an empty
    // file once more would cost a lot on ext4: a file cut to length 0 is
    // written out in full when it is closed (its replace-by-truncate
    // safeguard), a long stall after a large download.
    if (truncate && file->GetLength() > 0)
        file->Truncate();
}

// ---------------------------------------------------------------------------
// CJXDiskFileReadAccessor

CJXDiskFileReadAccessor::CJXDiskFileReadAccessor()
    : CJXStreamBaseAccessor(), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor()
{
}

CJXDiskFileReadAccessor::CJXDiskFileReadAccessor(const CJXString& name)
    : CJXStreamBaseAccessor(), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor()
{
    // Read|Binary without Create maps to O_RDONLY and "rbe", so a missing file leaves the accessor
    // without a stream.
    OpenStream(name, JXModeRead | JXModeBinary, false);
}

// The name constructor does the opening once the path is converted.
CJXDiskFileReadAccessor::CJXDiskFileReadAccessor(const boost::filesystem::path& path)
    : CJXDiskFileReadAccessor(NameOf(path))
{
}

CJXDiskFileReadAccessor::CJXDiskFileReadAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor()
{
}

// Only the virtual base is built from source; the middle bases hold no state of their own.
CJXDiskFileReadAccessor::CJXDiskFileReadAccessor(const CJXDiskFileReadAccessor& source)
    : CJXStreamBaseAccessor(source), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor()
{
}

CJXDiskFileReadAccessor& CJXDiskFileReadAccessor::operator=(const CJXDiskFileReadAccessor& source)
{
    // Assigning the virtual base is the whole copy, since these classes add no fields.
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXDiskFileReadAccessor::~CJXDiskFileReadAccessor() = default;

CJXDiskFileReadAccessor CJXDiskFileReadAccessor::GetDiskFileReadAccessor()
{
    // The cast makes the parent constructor the match, so the result is built with this accessor
    // as its parent rather than through the copy constructor.
    return CJXDiskFileReadAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}

// ---------------------------------------------------------------------------
// CJXDiskFileWriteAccessor

CJXDiskFileWriteAccessor::CJXDiskFileWriteAccessor()
    : CJXStreamBaseAccessor(), CJXDiskFileBaseAccessor(), CJXStreamWriteAccessor()
{
}

CJXDiskFileWriteAccessor::CJXDiskFileWriteAccessor(const CJXString& name, bool truncate)
    : CJXStreamBaseAccessor(), CJXDiskFileBaseAccessor(), CJXStreamWriteAccessor()
{
    // truncate true gives Write|Binary|Create, i.e. O_WRONLY|O_CREAT|O_TRUNC with "wbe": the file
    // is created or emptied, and the cut in AttachStream is skipped at length 0. truncate false
    // gives Write|Binary, i.e. O_RDWR with "r+be": the file must exist and keeps its content.
    OpenStream(name, truncate ? JXModeWrite | JXModeBinary | JXModeCreate : JXModeWrite | JXModeBinary, truncate);
}

CJXDiskFileWriteAccessor::CJXDiskFileWriteAccessor(const boost::filesystem::path& path, bool truncate)
    : CJXDiskFileWriteAccessor(NameOf(path), truncate)
{
}

CJXDiskFileWriteAccessor::CJXDiskFileWriteAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent), CJXDiskFileBaseAccessor(), CJXStreamWriteAccessor()
{
}

CJXDiskFileWriteAccessor::CJXDiskFileWriteAccessor(const CJXDiskFileWriteAccessor& source)
    : CJXStreamBaseAccessor(source), CJXDiskFileBaseAccessor(), CJXStreamWriteAccessor()
{
}

CJXDiskFileWriteAccessor& CJXDiskFileWriteAccessor::operator=(const CJXDiskFileWriteAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXDiskFileWriteAccessor::~CJXDiskFileWriteAccessor() = default;

CJXDiskFileWriteAccessor CJXDiskFileWriteAccessor::GetDiskFileWriteAccessor()
{
    return CJXDiskFileWriteAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}

// ---------------------------------------------------------------------------
// CJXDiskFileReadWriteAccessor

CJXDiskFileReadWriteAccessor::CJXDiskFileReadWriteAccessor()
    : CJXStreamBaseAccessor(), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor(), CJXDiskFileReadAccessor(),
      CJXStreamWriteAccessor(), CJXDiskFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
}

CJXDiskFileReadWriteAccessor::CJXDiskFileReadWriteAccessor(const CJXString& name, bool truncate)
    : CJXStreamBaseAccessor(), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor(), CJXDiskFileReadAccessor(),
      CJXStreamWriteAccessor(), CJXDiskFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
    // With truncate: Read|Write|Binary|Create, i.e. O_RDWR|O_CREAT|O_TRUNC and "w+be"; without:
    // O_RDWR and "r+be" on an existing file.
    OpenStream(name,
               truncate ? JXModeRead | JXModeWrite | JXModeBinary | JXModeCreate : JXModeRead | JXModeWrite | JXModeBinary,
               truncate);
}

CJXDiskFileReadWriteAccessor::CJXDiskFileReadWriteAccessor(const boost::filesystem::path& path, bool truncate)
    : CJXDiskFileReadWriteAccessor(NameOf(path), truncate)
{
}

CJXDiskFileReadWriteAccessor::CJXDiskFileReadWriteAccessor(int fd, const CJXString& name, bool truncate)
    : CJXStreamBaseAccessor(), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor(), CJXDiskFileReadAccessor(),
      CJXStreamWriteAccessor(), CJXDiskFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
    // F_DUPFD_CLOEXEC gives a copy at the lowest free number from 0 up, closed in child programs;
    // the caller keeps fd, and the copy is closed with the disk file. A negative fd or a failed
    // copy (-1) makes CreateWithDescriptor answer null, leaving no stream. The file may already
    // hold data here, so truncate can reach Truncate.
    AttachStream(CJXDiskFile::CreateWithDescriptor(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0), name), truncate);
}

CJXDiskFileReadWriteAccessor::CJXDiskFileReadWriteAccessor(CJXStreamBaseAccessor* parent)
    : CJXStreamBaseAccessor(parent), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor(), CJXDiskFileReadAccessor(),
      CJXStreamWriteAccessor(), CJXDiskFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
}

CJXDiskFileReadWriteAccessor::CJXDiskFileReadWriteAccessor(const CJXDiskFileReadWriteAccessor& source)
    : CJXStreamBaseAccessor(source), CJXDiskFileBaseAccessor(), CJXStreamReadAccessor(), CJXDiskFileReadAccessor(),
      CJXStreamWriteAccessor(), CJXDiskFileWriteAccessor(), CJXStreamReadWriteAccessor()
{
}

CJXDiskFileReadWriteAccessor& CJXDiskFileReadWriteAccessor::operator=(const CJXDiskFileReadWriteAccessor& source)
{
    CJXStreamBaseAccessor::operator=(source);
    return *this;
}

CJXDiskFileReadWriteAccessor::~CJXDiskFileReadWriteAccessor() = default;

CJXDiskFileReadWriteAccessor CJXDiskFileReadWriteAccessor::GetDiskFileReadWriteAccessor()
{
    return CJXDiskFileReadWriteAccessor(static_cast<CJXStreamBaseAccessor*>(this));
}
