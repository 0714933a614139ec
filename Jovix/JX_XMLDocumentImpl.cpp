/*
 * Builds XML documents from a root name, a stream, a string, bytes or a file. A read feeds the
 * text to ParsePieces in pieces of 256 KiB. The parser's start, text and end callbacks build a
 * pending tree on a stack of open elements. That tree replaces the current root only when the
 * whole read succeeds. Immutable documents keep their source text and mark each element's inner
 * and outer markup by matching the parser's cursor to that text. Writing walks the tree
 * recursively, emitting tags through a stack of open tags, and any failed write sets a flag that
 * the final result reports.
 */
#include "Jovix/JX_XMLDocumentImpl.h"

#include "Jovix/JXDiskFileAccessor.h"
#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXMemoryFileAccessor.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXStreamAccessor.h"
#include "Jovix/JXStreamSession.h"
#include "Jovix/JX_XMLSupport.h"
#include "Jovix/JX_XMLValueText.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Written before the root element. Its length is taken with sizeof minus the terminating zero.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";

// Deepest element nesting a read accepts. The tree, its copies and the writer
// walk it recursively, so a hostile document must not nest without bound.
const size_t kMaxElementDepth = 256;

// Returns true at the first character outside the six ASCII white-space characters, and false for
// an empty text. WriteNode uses it to leave out texts of white space only.
bool HasNonWhiteSpace(const CJXString& text)
{
    for (const wchar_t* p = text.GetBuffer(); *p != 0; ++p) {
        switch (*p) {
        case L' ': case L'\t': case L'\n': case L'\v': case L'\f': case L'\r':
            break;
        default:
            return true;
        }
    }
    return false;
}

} // namespace

// ----------------------------------------------------------------- factories

IJX_XMLDocument::~IJX_XMLDocument() = default;

// Null for an empty name, or when the root element cannot be created.
IJX_XMLDocument* IJX_XMLDocument::CreateWithRootNodeName(const CJXString& name)
{
    if (name.IsEmpty())
        return nullptr;
    CJX_XMLDocument* document = new CJX_XMLDocument(name);
    if (document->IsConstructionFailed()) {
        delete document;
        return nullptr;
    }
    return document;
}

namespace {

// With no maxElements given, any number of elements is accepted. A document whose read fails is
// deleted here, so callers get either a complete document or null.
IJX_XMLDocument* CreateFromStream(CJXStreamReadAccessor& accessor, bool immutable,
                                  size_t maxElements = std::numeric_limits<size_t>::max())
{
    if (!accessor.IsValid())
        return nullptr;
    CJX_XMLDocument* document = new CJX_XMLDocument(accessor, immutable, maxElements);
    if (document->IsConstructionFailed()) {
        delete document;
        return nullptr;
    }
    return document;
}

// Both path overloads of the file factories go through here, and the boost paths are converted to
// text first.
IJX_XMLDocument* CreateFromFile(const CJXString& path, bool immutable)
{
    // Opening refuses a missing file and a folder.
    CJXDiskFileReadAccessor accessor(path);
    if (!accessor.IsValid())
        return nullptr;
    return CreateFromStream(accessor, immutable);
}

} // namespace

IJX_XMLDocument* IJX_XMLDocument::CreateWithContentsOfStream(CJXStreamReadAccessor& accessor)
{
    return CreateFromStream(accessor, false);
}

IJX_XMLDocument* IJX_XMLDocument::CreateImmutableWithContentsOfStream(CJXStreamReadAccessor& accessor)
{
    return CreateFromStream(accessor, true);
}

IJX_XMLDocument* IJX_XMLDocument::CreateWithContentOfString(const CJXString& text)
{
    // The text is written into a memory accessor and then parsed from it. The write session lives
    // in an inner scope, so it has ended before the read starts.
    CJXMemoryFileReadWriteAccessor accessor;
    {
        CJXStreamWriteSession session(accessor);
        if (!session.IsValid())
            return nullptr;
        unsigned long length = text.GetUTF8BufferLength();
        // An empty text, or one whose bytes are not all written, gives null.
        if (length == 0 || session.WriteBuffer(text.GetUTF8Buffer(), length) != length)
            return nullptr;
    }
    return CreateWithContentsOfStream(accessor);
}

IJX_XMLDocument* IJX_XMLDocument::CreateImmutableWithBytes(const std::string& bytes)
{
    return CreateImmutableWithBytes(bytes, std::numeric_limits<size_t>::max());
}

// Empty bytes give null, as does a short write into the memory accessor.
IJX_XMLDocument* IJX_XMLDocument::CreateImmutableWithBytes(const std::string& bytes, size_t maxElements)
{
    CJXMemoryFileReadWriteAccessor accessor;
    {
        CJXStreamWriteSession session(accessor);
        if (!session.IsValid() || bytes.empty()
            || session.WriteBuffer(bytes.data(), static_cast<unsigned long>(bytes.size())) != bytes.size())
            return nullptr;
    }
    return CreateFromStream(accessor, true, maxElements);
}

IJX_XMLDocument* IJX_XMLDocument::CreateWithContentsOfFile(const CJXString& path)
{
    return CreateFromFile(path, false);
}

IJX_XMLDocument* IJX_XMLDocument::CreateImmutableWithContentsOfFile(const CJXString& path)
{
    return CreateFromFile(path, true);
}

IJX_XMLDocument* IJX_XMLDocument::CreateWithContentsOfFile(const boost::filesystem::path& path)
{
    return CreateFromFile(JXFileUtilities::TextOfPath(path), false);
}

IJX_XMLDocument* IJX_XMLDocument::CreateImmutableWithContentsOfFile(const boost::filesystem::path& path)
{
    return CreateFromFile(JXFileUtilities::TextOfPath(path), true);
}

std::string IJX_XMLDocument::EncodeXmlCharacters(const CJXString& text)
{
    // When the encoder returns null, the result is an empty string. The encoder's buffer is
    // released with free once copied.
    unsigned char* encoded = jxXmlEncodeEntities(reinterpret_cast<const unsigned char*>(text.GetUTF8Buffer()));
    if (encoded == nullptr)
        return std::string();
    std::string result(reinterpret_cast<const char*>(encoded));
    std::free(encoded);
    return result;
}

// ------------------------------------------------------------ construction

CJX_XMLDocument::CJX_XMLDocument(bool immutable)
    : m_pRoot(nullptr)
    , m_pPendingRoot(nullptr)
    , m_bTagJustBegun(false)
    , m_bConstructionFailed(true)
    , m_bImmutable(immutable)
    , m_nMaxElements(std::numeric_limits<size_t>::max())
    , m_nElements(0)
    , m_nPendingSourceLength(0)
    , m_bReadFailed(false)
    , m_bEndDocumentSeen(false)
    , m_bWriteFailed(false)
{
}

// The delegated constructor starts with construction marked failed, so only a created root clears
// the mark.
CJX_XMLDocument::CJX_XMLDocument(const CJXString& rootName)
    : CJX_XMLDocument(false)
{
    m_pRoot = IJX_XMLNodeInternal::Create(rootName, nullptr);
    m_bConstructionFailed = m_pRoot == nullptr;
}

// Fails when the read fails or leaves no root.
CJX_XMLDocument::CJX_XMLDocument(CJXStreamReadAccessor& accessor, bool immutable, size_t maxElements)
    : CJX_XMLDocument(immutable)
{
    m_nMaxElements = maxElements;
    m_bConstructionFailed = !ReadFrom(accessor) || m_pRoot == nullptr;
}

CJX_XMLDocument::~CJX_XMLDocument()
{
    // The pending root is normally already null after ReadFrom, so deleting it here is a no-op in
    // that case.
    delete m_pPendingRoot;
    delete m_pRoot;
}

IJX_XMLNode* CJX_XMLDocument::GetRootNode()
{
    return m_pRoot;
}

const IJX_XMLNode* CJX_XMLDocument::GetRootNode() const
{
    return m_pRoot;
}

// ------------------------------------------------------------------ reading

bool CJX_XMLDocument::ReadFrom(const CJXString& path)
{
    CJXDiskFileReadAccessor accessor(path);
    if (!accessor.IsValid())
        return false;
    return ReadFrom(accessor);
}

// Reads the whole stream from its start and parses it into a pending tree. The current tree and
// source text change only when parsing completes without a failure and yields a root.
bool CJX_XMLDocument::ReadFrom(CJXStreamReadAccessor& accessor)
{
    if (!accessor.IsValid())
        return false;

    constexpr size_t kPiece = 256 * 1024;
    const long length = accessor.GetLength();
    // An empty stream is refused before any session is opened.
    if (length <= 0)
        return false;
    CJXStreamReadSession session(accessor);
    if (!session.IsValid() || !session.Seek(0, CJXStreamBaseSession::JXSeekBegin))
        return false;

    // An immutable document keeps its whole source text, which its ranges
    // point into; a mutable one needs only the piece being parsed.
    std::unique_ptr<char[]> source;
    size_t sourceLength = 0;
    std::unique_ptr<char[]> piece;
    if (m_bImmutable) {
        // Sized from the reported length. The read may return fewer bytes, and sourceLength
        // records how many were actually read.
        source.reset(new (std::nothrow) char[static_cast<size_t>(length)]);
        if (!source)
            return false;
        sourceLength = session.ReadBuffer(source.get(), static_cast<unsigned long>(length));
        if (sourceLength == 0)
            return false;
    } else {
        // A mutable read reuses this one buffer for every piece, so its memory does not grow with
        // the file.
        piece.reset(new (std::nothrow) char[kPiece]);
        if (!piece)
            return false;
    }
    // The next piece of the text: from the kept source, or from the stream.
    const char* const text = source.get();
    size_t offset = 0;
    // In an immutable read, the lambda hands out successive slices of the kept source, and a 600
    // KiB source gives 256, 256, 88 and then 0 bytes. In a mutable read, it returns the bytes of
    // the next stream read.
    auto next = [&](const char*& bytes) -> size_t {
        if (m_bImmutable) {
            bytes = text + offset;
            const size_t n = std::min(kPiece, sourceLength - offset);
            offset += n;
            return n;
        }
        bytes = piece.get();
        return session.ReadBuffer(piece.get(), kPiece);
    };

    // Set before parsing because ParserOffset compares the parser's cursor against this text.
    m_pPendingSource = std::move(source);
    m_nPendingSourceLength = sourceLength;
    m_bReadFailed = false;
    m_bEndDocumentSeen = false;
    m_nElements = 0;
    // The per-read flags and the element count are reset first, so a second ReadFrom on the same
    // document starts clean.
    const bool parsed = ParsePieces(next);

    // Only a complete read replaces the tree; the source text goes along with
    // the tree whose ranges point into it. A failed read leaves the document
    // as it was.
    bool succeeded = parsed && !m_bReadFailed && m_bEndDocumentSeen && m_pPendingRoot != nullptr;
    if (succeeded) {
        delete m_pRoot;
        m_pRoot = m_pPendingRoot;
        m_pPendingRoot = nullptr;
        m_pSource = std::move(m_pPendingSource);
    }
    // After success the pending root is already null. After failure this deletes the partial tree.
    delete m_pPendingRoot;
    m_pPendingRoot = nullptr;
    m_aElementStack.clear();
    m_names.clear();
    m_pPendingSource.reset();
    m_nPendingSourceLength = 0;
    // A mutable document never keeps source text, since its nodes hold no ranges into it.
    if (!m_bImmutable)
        m_pSource.reset();
    return succeeded;
}

// Computes the parser cursor's byte offset in the kept source as consumed plus cur − base; for
// example, 1000 consumed and a cursor 24 bytes into the buffer give 1024. The offset is trusted
// only when up to 16 bytes before and after the cursor equal the source at that offset. It returns
// false for mutable documents, nested inputs and transcoded input.
bool CJX_XMLDocument::ParserOffset(size_t& offset) const
{
    const xmlParserCtxtPtr context = ParserContext();
    if (!m_bImmutable || context == nullptr || !m_pPendingSource)
        return false;
    // Only the document's own text counts, and only when the parser reads it
    // unconverted: a transcoded text no longer lines up with the source bytes.
    if (context->inputNr != 1)
        return false;
    const xmlParserInput* input = context->input;
    if (input == nullptr || input->base == nullptr || input->cur == nullptr || input->end == nullptr ||
        input->cur < input->base || input->end < input->cur)
        return false;
    if (input->buf != nullptr && input->buf->encoder != nullptr)
        return false;
    size_t inBuffer = static_cast<size_t>(input->cur - input->base);
    size_t position = static_cast<size_t>(input->consumed) + inBuffer;
    if (position > m_nPendingSourceLength)
        return false;
    const char* source = m_pPendingSource.get();
    const char* cur = reinterpret_cast<const char*>(input->cur);
    // The bound by both position and inBuffer keeps the backward comparison from reaching before
    // either buffer's start.
    size_t before = std::min<size_t>({position, inBuffer, 16});
    size_t after = std::min<size_t>({m_nPendingSourceLength - position, static_cast<size_t>(input->end - input->cur), 16});
    if (std::memcmp(source + position - before, cur - before, before) != 0 ||
        std::memcmp(source + position, cur, after) != 0)
        return false;
    offset = position;
    return true;
}

// Clears anything left from an earlier document, so each document begins with no elements and no
// pending root.
void CJX_XMLDocument::OnStartDocument()
{
    m_nElements = 0;
    m_aElementStack.clear();
    m_names.clear();
    delete m_pPendingRoot;
    m_pPendingRoot = nullptr;
}

void CJX_XMLDocument::OnEndDocument()
{
    // The new tree is installed once the parser has reported the whole
    // document well-formed (ReadFrom).
    m_bEndDocumentSeen = true;
}

// Decodes each distinct name once per read and hands every element or attribute with that name the
// same shared string, so names can be compared by pointer. A null input counts as empty. An empty
// name, or one that does not decode, gives a null pointer, which is cached as well.
IJX_XMLNodeInternal::SharedName CJX_XMLDocument::SharedNameOf(const unsigned char* utf8)
{
    const std::string_view key(utf8 != nullptr ? reinterpret_cast<const char*>(utf8) : "");
    auto found = m_names.find(key);
    if (found != m_names.end())
        return found->second;
    CJXString decoded = CJXString::FromUTF8String(std::string(key).c_str());
    IJX_XMLNodeInternal::SharedName name;
    if (!decoded.IsEmpty())
        name = std::make_shared<const std::wstring>(decoded.GetBuffer(), decoded.Length());
    m_names.emplace(key, name);
    return name;
}

namespace {

std::wstring Wide(const char* utf8)
{
    CJXString decoded = CJXString::FromUTF8String(utf8);
    return std::wstring(decoded.GetBuffer(), decoded.Length());
}

} // namespace

void CJX_XMLDocument::OnStartElement(const unsigned char* name, const unsigned char** attributes)
{
    IJX_XMLNodeInternal::SharedName elementName = SharedNameOf(name);
    IJX_XMLNodeInternal* node = nullptr;
    // The depth and element limits are checked before a node is made. The element is still counted
    // and pushed, so its end callback finds a matching entry.
    if (m_aElementStack.size() >= kMaxElementDepth || m_nElements >= m_nMaxElements) {
        node = nullptr;
    } else if (m_aElementStack.empty()) {
        // A new element at the bottom of the stack becomes the pending root.
        delete m_pPendingRoot;
        m_pPendingRoot = IJX_XMLNodeInternal::Create(elementName, nullptr);
        node = m_pPendingRoot;
    } else if (m_aElementStack.back().node != nullptr) {
        node = m_aElementStack.back().node->AddInternalNode(elementName);
    }
    m_aElementStack.push_back({node, std::string(), elementName});
    ++m_nElements;
    if (node == nullptr) {
        // Nested too deep, more elements than the read allows, or a name
        // that does not convert: the document cannot be represented.
        m_bReadFailed = true;
        StopParsing();
        return;
    }

    size_t position = 0;
    // The byte at position is taken as the start tag's last byte. The inner text begins just after
    // it, and the outer markup begins at the nearest '<' at or before it. The bound check keeps
    // position + 1 within the source.
    if (ParserOffset(position) && position < m_nPendingSourceLength) {
        const char* source = m_pPendingSource.get();
        node->SetCharactersStart(source + position + 1);
        // Counts i down from position to 0 and stops at the first '<'.
        for (size_t i = position + 1; i-- > 0;) {
            if (source[i] == '<') {
                node->SetOuterCharactersStart(source + i);
                break;
            }
        }
    }

    if (attributes != nullptr) {
        // Attributes come as name and value pairs ending at a null name. A pair whose name is null
        // or does not decode is skipped, and a null value is stored as empty.
        for (const unsigned char** pair = attributes; pair[0] != nullptr; pair += 2) {
            IJX_XMLNodeInternal::SharedName attributeName = SharedNameOf(pair[0]);
            if (attributeName)
                node->AddInternalAttribute(attributeName,
                                           Wide(pair[1] != nullptr ? reinterpret_cast<const char*>(pair[1]) : ""));
        }
    }
}

void CJX_XMLDocument::OnEndElement(const unsigned char* name)
{
    if (m_aElementStack.empty())
        return;
    CReadElement& top = m_aElementStack.back();
    IJX_XMLNodeInternal* node = top.node;
    // An element that failed to be created has no node. Its entry is popped so the stack stays
    // matched to the parser's nesting.
    if (node == nullptr) {
        if (m_aElementStack.size() > 1)
            m_aElementStack.pop_back();
        return;
    }
    // The collected bytes are converted to a wide string once, here, and the buffer's memory is
    // released.
    if (!top.text.empty()) {
        node->SetInternalCharacters(Wide(top.text.c_str()));
        std::string().swap(top.text);
    }
    // Pointer equality of the shared names. Only when the names match are the end ranges recorded
    // and the entry popped.
    if (SharedNameOf(name) != top.name)
        return;

    size_t position = 0;
    // The inner text ends at the last '<' before position, which is the start of the end tag. The
    // outer markup ends at position itself.
    if (ParserOffset(position)) {
        const char* source = m_pPendingSource.get();
        for (size_t i = position; i-- > 0;) {
            if (source[i] == '<') {
                node->SetCharactersEnd(source + i);
                break;
            }
        }
        node->SetOuterCharactersEnd(source + position);
    }
    // The bottom entry is never popped; ReadFrom clears the stack after parsing.
    if (m_aElementStack.size() > 1)
        m_aElementStack.pop_back();
}

// Plain text and CDATA both go through here and are appended to the innermost element's buffer,
// which may receive several callbacks per element. Null bytes or a length of 0 or less add
// nothing.
void CJX_XMLDocument::AppendCharacters(const unsigned char* bytes, int length)
{
    if (m_aElementStack.empty() || bytes == nullptr || length <= 0)
        return;
    // Grown as needed: most elements have short texts or none.
    m_aElementStack.back().text.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

void CJX_XMLDocument::OnCharacters(const unsigned char* bytes, int length)
{
    AppendCharacters(bytes, length);
}

void CJX_XMLDocument::OnCdataBlock(const unsigned char* bytes, int length)
{
    AppendCharacters(bytes, length);
}

// ------------------------------------------------------------------ writing

bool CJX_XMLDocument::WriteTo(CJXStreamWriteAccessor& accessor)
{
    return WriteXML(accessor);
}

bool CJX_XMLDocument::WriteTo(const CJXString& path)
{
    return WriteXML(path);
}

bool CJX_XMLDocument::WriteTo(const boost::filesystem::path& path)
{
    return WriteTo(JXFileUtilities::TextOfPath(path));
}

// Refuses before opening the file, so a document without a root leaves an existing file unchanged.
bool CJX_XMLDocument::WriteXML(const CJXString& path)
{
    // Without a root there is no document to write; the file stays as it is.
    if (m_pRoot == nullptr)
        return false;
    CJXDiskFileWriteAccessor accessor(path, true);
    if (!accessor.IsValid())
        return false;
    return WriteXML(accessor);
}

// Rewrites the target from its start: it seeks to 0 and truncates, then writes the declaration and
// the tree, and flushes. Any Put that fails along the way sets m_bWriteFailed, so a partly written
// document returns false.
bool CJX_XMLDocument::WriteXML(CJXStreamWriteAccessor& accessor)
{
    if (m_pRoot == nullptr || !accessor.IsValid())
        return false;
    CJXStreamWriteSession session(accessor);
    if (!session.IsValid())
        return false;
    m_aOpenTags.clear();
    m_bTagJustBegun = false;
    m_bWriteFailed = false;
    if (!session.Seek(0, CJXStreamBaseSession::JXSeekBegin) || !session.Truncate())
        return false;
    if (!Put(accessor, kDeclaration, sizeof kDeclaration - 1))
        return false;
    WriteNode(accessor, m_pRoot);
    bool flushed = session.Flush();
    m_aOpenTags.clear();
    return flushed && !m_bWriteFailed;
}

// Each call opens its own write session on the accessor. A count of 0 succeeds without writing. A
// short write sets m_bWriteFailed and returns false.
bool CJX_XMLDocument::Put(CJXStreamWriteAccessor& accessor, const char* bytes, unsigned long count)
{
    CJXStreamWriteSession session(accessor);
    if (!session.IsValid()) {
        m_bWriteFailed = true;
        return false;
    }
    if (count == 0)
        return true;
    if (session.WriteBuffer(bytes, count) != count) {
        m_bWriteFailed = true;
        return false;
    }
    return true;
}

bool CJX_XMLDocument::PutFormatted(CJXStreamWriteAccessor& accessor, const char* format, ...)
{
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (n < 0) {
        m_bWriteFailed = true;
        return false;
    }
    // vsnprintf returns the full formatted length, so the count is capped at the 255 bytes that
    // fit in the buffer.
    size_t count = std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1);
    return Put(accessor, buffer, count);
}

// True from a tag's "<name" until its '>' is written. Attributes can be added only during that
// span.
bool CJX_XMLDocument::InsideOpenStartTag() const
{
    return !m_aOpenTags.empty() && !m_aOpenTags.back().bStartTagClosed;
}

void CJX_XMLDocument::SaveTagBegin(CJXStreamWriteAccessor& accessor, const CJXString& name)
{
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid()) {
        m_bWriteFailed = true;
        return;
    }
    // A child's start closes its parent's open start tag first. For example, "<a" becomes "<a>"
    // before "<b" is written.
    if (InsideOpenStartTag()) {
        Put(accessor, ">", 1);
        m_aOpenTags.back().bStartTagClosed = true;
    }
    SaveTabs();
    Put(accessor, "<", 1);
    Put(accessor, name.GetUTF8Buffer(), name.GetUTF8BufferLength());
    m_aOpenTags.push_back(CJX_XMLDocumentTagInfo{false, name});
    m_bTagJustBegun = true;
}

// Pops the innermost open tag and always writes an explicit end tag. An element with no content
// becomes "<a></a>" and is never self-closed.
void CJX_XMLDocument::SaveTagEnd(CJXStreamWriteAccessor& accessor)
{
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid()) {
        m_bWriteFailed = true;
        return;
    }
    if (m_aOpenTags.empty())
        return;
    CJX_XMLDocumentTagInfo tag = m_aOpenTags.back();
    m_aOpenTags.pop_back();
    // A start tag still open is closed first, so the element stays
    // well-formed with an explicit end tag.
    if (!tag.bStartTagClosed)
        Put(accessor, ">", 1);
    if (!m_bTagJustBegun)
        SaveTabs();
    Put(accessor, "</", 2);
    Put(accessor, tag.sName.GetUTF8Buffer(), tag.sName.GetUTF8BufferLength());
    Put(accessor, ">", 1);
    m_bTagJustBegun = false;
}

void CJX_XMLDocument::SaveTagEnd(CJXStreamWriteAccessor& accessor, const CJXString& name)
{
    // Closes every open tag down to and including the innermost one with that name. With a, b and
    // c open and the name b, remaining is 1, so c and then b are closed.
    auto it = std::find_if(m_aOpenTags.rbegin(), m_aOpenTags.rend(),
                           [&](const CJX_XMLDocumentTagInfo& tag) { return tag.sName == name; });
    if (it == m_aOpenTags.rend())
        return;
    size_t remaining = static_cast<size_t>(std::distance(it, m_aOpenTags.rend())) - 1;
    while (m_aOpenTags.size() > remaining) {
        size_t before = m_aOpenTags.size();
        SaveTagEnd(accessor);
        // SaveTagEnd returns without popping when its session cannot be opened. Stopping here
        // keeps the loop from repeating forever.
        if (m_aOpenTags.size() == before)
            break;
    }
}

void CJX_XMLDocument::SaveContextBegin(CJXStreamWriteAccessor& accessor)
{
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid()) {
        m_bWriteFailed = true;
        return;
    }
    // Closes the start tag so content can follow. After this, attribute calls for the element
    // write nothing.
    if (InsideOpenStartTag()) {
        Put(accessor, ">", 1);
        m_aOpenTags.back().bStartTagClosed = true;
    }
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, const void* data, long length)
{
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid()) {
        m_bWriteFailed = true;
        return;
    }
    if (m_aOpenTags.empty() || data == nullptr || length <= 0)
        return;
    // Whole groups of three bytes per piece, so padding only ends the block.
    const long piece = 3 * 4096;
    char text[4 * 4096];
    CJX_XMLSupport_Base64 base64;
    const char* bytes = static_cast<const char*>(data);
    for (long done = 0; done < length; done += piece) {
        int count = static_cast<int>(std::min(piece, length - done));
        int written = base64.Encode(bytes + done, text, count);
        if (!Put(accessor, text, static_cast<unsigned long>(written)))
            return;
    }
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, const CJXString& text, bool encode)
{
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid()) {
        m_bWriteFailed = true;
        return;
    }
    if (m_aOpenTags.empty())
        return;
    // Without encoding the UTF-8 is written as is; WriteNode chooses this for nodes that hold an
    // XML fragment.
    if (!encode) {
        Put(accessor, text.GetUTF8Buffer(), text.GetUTF8BufferLength());
        return;
    }
    PutEncoded(accessor, text, false);
}

void CJX_XMLDocument::PutEncoded(CJXStreamWriteAccessor& accessor, const CJXString& text, bool attributeValue)
{
    // attributeValue is passed to the encoder, so attribute values and element text are escaped by
    // their own rules. A null result sets m_bWriteFailed.
    unsigned char* encoded =
        jxXmlEncodeEntities(reinterpret_cast<const unsigned char*>(text.GetUTF8Buffer()), attributeValue);
    if (encoded == nullptr) {
        m_bWriteFailed = true;
        return;
    }
    Put(accessor, reinterpret_cast<const char*>(encoded), std::strlen(reinterpret_cast<const char*>(encoded)));
    std::free(encoded);
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, char value)
{
    CJXStreamWriteSession session(accessor);
    if (!accessor.IsValid() || !session.IsValid()) {
        m_bWriteFailed = true;
        return;
    }
    if (m_aOpenTags.empty())
        return;
    unsigned char c = static_cast<unsigned char>(value);
    switch (c) {
    case '"': Put(accessor, "&quot;", 6); return;
    case '&': Put(accessor, "&amp;", 5); return;
    case '\'': Put(accessor, "&apos;", 6); return;
    case '<': Put(accessor, "&lt;", 4); return;
    case '>': Put(accessor, "&gt;", 4); return;
    case '\r': Put(accessor, "&#13;", 5); return;
    default: break;
    }
    // For example, the byte 0xE9 is written as "&#xE9;".
    if (c >= 0x80) {
        // A lone byte above 0x7F is not UTF-8; it is taken as the character of
        // that number.
        PutFormatted(accessor, "&#x%X;", static_cast<unsigned>(c));
    } else if (c >= 0x20 || c == '\t' || c == '\n') {
        char byte = static_cast<char>(c);
        Put(accessor, &byte, 1);
    }
    // Other control characters cannot appear in XML and are left out.
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, int value)
{
    // Integers are written only inside an open element. The same guard applies to the other
    // integer widths below.
    if (!m_aOpenTags.empty())
        PutFormatted(accessor, "%d", value);
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, unsigned value)
{
    if (!m_aOpenTags.empty())
        PutFormatted(accessor, "%u", value);
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, long value)
{
    if (!m_aOpenTags.empty())
        PutFormatted(accessor, "%ld", value);
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, unsigned long value)
{
    if (!m_aOpenTags.empty())
        PutFormatted(accessor, "%lu", value);
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, long long value)
{
    if (!m_aOpenTags.empty())
        PutFormatted(accessor, "%lld", value);
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, unsigned long long value)
{
    if (!m_aOpenTags.empty())
        PutFormatted(accessor, "%llu", value);
}

void CJX_XMLDocument::SaveTagContext(CJXStreamWriteAccessor& accessor, double value)
{
    if (m_aOpenTags.empty())
        return;
    // "%lg" in the C locale, whatever the user's decimal point is.
    std::string text = JXXmlValueText::FormatDouble(value);
    Put(accessor, text.data(), text.size());
}

// Writes ` name="value"`, formatting the value with the SaveTagContext overload for its type. It
// writes nothing once the start tag is closed.
template <typename T>
void CJX_XMLDocument::SaveAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, const T& value)
{
    if (!InsideOpenStartTag())
        return;
    Put(accessor, " ", 1);
    Put(accessor, name.GetUTF8Buffer(), name.GetUTF8BufferLength());
    Put(accessor, "=\"", 2);
    SaveTagContext(accessor, value);
    Put(accessor, "\"", 1);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, const void* data,
                                       long length)
{
    if (!InsideOpenStartTag())
        return;
    Put(accessor, " ", 1);
    Put(accessor, name.GetUTF8Buffer(), name.GetUTF8BufferLength());
    Put(accessor, "=\"", 2);
    SaveTagContext(accessor, data, length);
    Put(accessor, "\"", 1);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, const CJXString& text)
{
    if (!InsideOpenStartTag())
        return;
    Put(accessor, " ", 1);
    Put(accessor, name.GetUTF8Buffer(), name.GetUTF8BufferLength());
    Put(accessor, "=\"", 2);
    PutEncoded(accessor, text, true);
    Put(accessor, "\"", 1);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, char value)
{
    // Tab and line feed as references, as in a text value.
    if (value == '\t' || value == '\n') {
        // The char overload would write these two bytes raw. They go through the escaped string
        // path instead.
        SaveTagAttribute(accessor, name, CJXString(value == '\t' ? L"\t" : L"\n"));
        return;
    }
    SaveAttribute(accessor, name, value);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, int value)
{
    SaveAttribute(accessor, name, value);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, unsigned value)
{
    SaveAttribute(accessor, name, value);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, long value)
{
    SaveAttribute(accessor, name, value);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, unsigned long value)
{
    SaveAttribute(accessor, name, value);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, long long value)
{
    SaveAttribute(accessor, name, value);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name,
                                       unsigned long long value)
{
    SaveAttribute(accessor, name, value);
}

void CJX_XMLDocument::SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, double value)
{
    SaveAttribute(accessor, name, value);
}

// Writes the start tag and attributes, closes the start tag, and writes the text only when it has
// non-white-space characters. It then writes each child recursively and ends with the end tag. For
// example: <a x="1">hi<b></b></a>. Trees built by a read are nested at most kMaxElementDepth deep.
void CJX_XMLDocument::WriteNode(CJXStreamWriteAccessor& accessor, IJX_XMLNode* node)
{
    if (node == nullptr)
        return;
    SaveTagBegin(accessor, node->GetName());
    std::pair<CJXString, CJXString> attribute;
    for (unsigned i = 0, n = node->GetAttributesCount(); i < n; ++i)
        if (node->GetAttribute(i, attribute))
            SaveTagAttribute(accessor, attribute.first, attribute.second);
    SaveContextBegin(accessor);
    CJXString text = node->GetCharacters();
    if (HasNonWhiteSpace(text))
        SaveTagContext(accessor, text, !node->ContainsXmlFragment());
    for (unsigned i = 0, n = node->GetNodeCount(); i < n; ++i)
        WriteNode(accessor, node->GetNode(i));
    SaveTagEnd(accessor);
}

// Writes nothing, so no indentation comes between tags.
void CJX_XMLDocument::SaveTabs()
{
}
