/*
 * Loads libxml2 at run time, binds its entry points and drives SAX push parsing through them.
 * CJX_XMLParserInterface resolves the library's functions and calls its parser set-up once every
 * required one is found. CJX_XMLParserInterfacePTR shares one such binding among all holders:
 * under one mutex the first holder creates it and the last one deletes it. CJX_SAXInterface fills
 * a handler table with static trampolines that cast the user-data pointer back to the object and
 * forward to its virtual On methods. ParsePieces passes each piece through a shape check before
 * the parser sees it, and a stop or a refusal makes the parse answer false.
 */
#include "Jovix/JX_XMLParser.h"

#include "Jovix/JXDynamicLibrary.h"
#include "Jovix/JXString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Guards the holder count, the process-wide binding and the library name.
std::mutex& BindingMutex()
{
    // A function-local static is built on its first call, so code that runs during other files'
    // static initialisation still finds a constructed mutex.
    static std::mutex mutex;
    return mutex;
}

CJXString& LibraryName()
{
    // Read only when a binding loads its library, so a new name takes effect for bindings created
    // after it is set.
    static CJXString name(L"libxml2.so.2");
    return name;
}

// The parser library stays loaded once loaded. Unloading it would strand the
// per-thread state it keeps for every thread that parsed (its thread key goes
// with the library), so each load-use-unload cycle would leak that state.
// The binding's set-up and clean-up calls still follow the holders.
IJXDynamicLibrary* LoadedLibrary(const CJXString& name)
{
    // Never destroyed: the library must outlive every thread's use of it,
    // including threads still ending while the process exits.
    static auto* loaded = new std::vector<std::pair<CJXString, IJXDynamicLibrary*>>();
    // A linear search by name: asking again for a name already loaded returns the same handle
    // without loading anything. A binding created after the previous one was deleted therefore
    // reuses the library.
    for (auto& entry : *loaded)
        if (entry.first == name)
            return entry.second;
    // A failed load is not recorded, so a later call tries to load again.
    IJXDynamicLibrary* library = IJXDynamicLibrary::Load(name);
    if (library != nullptr)
        loaded->emplace_back(name, library);
    return library;
}

// Casts the raw address to the pointer's own type. A missing symbol yields null, which the
// required-function check in Initialize catches.
template <typename T>
void Bind(IJXDynamicLibrary* library, const char* name, T& function)
{
    function = reinterpret_cast<T>(library->GetAddress(name));
}

} // namespace

// ---------------------------------------------------- CJX_XMLParserInterface

CJX_XMLParserInterface::CJX_XMLParserInterface() = default;

// The library's encoding handlers are process-wide and are not cleaned up
// here: libxml2 sets them up again lazily and without a lock, so threads that
// parse after a clean-up race on that set-up and corrupt the table.
CJX_XMLParserInterface::~CJX_XMLParserInterface() = default;

void CJX_XMLParserInterface::SetLibraryName(const CJXString& name)
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    LibraryName() = name;
}

CJXString CJX_XMLParserInterface::GetLibraryName()
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    return LibraryName();
}

// The caller owns the result. Null means the library could not be loaded or a required function
// was missing.
CJX_XMLParserInterface* CJX_XMLParserInterface::Create()
{
    CJX_XMLParserInterface* parser = new CJX_XMLParserInterface();
    if (!parser->Initialize()) {
        delete parser;
        return nullptr;
    }
    return parser;
}

bool CJX_XMLParserInterface::Initialize()
{
    // Makes repeated calls after a successful bind no-ops.
    if (m_bBound)
        return true;
    if (m_pLibrary == nullptr)
        m_pLibrary = LoadedLibrary(LibraryName());
    if (m_pLibrary == nullptr)
        return false;

    IJXDynamicLibrary* lib = m_pLibrary;
    Bind(lib, "xmlInitParser", pfn_xmlInitParser);
    Bind(lib, "xmlCreatePushParserCtxt", pfn_xmlCreatePushParserCtxt);
    Bind(lib, "xmlCreateIOParserCtxt", pfn_xmlCreateIOParserCtxt);
    Bind(lib, "xmlParseChunk", pfn_xmlParseChunk);
    Bind(lib, "xmlFreeParserCtxt", pfn_xmlFreeParserCtxt);
    Bind(lib, "htmlCreatePushParserCtxt", pfn_htmlCreatePushParserCtxt);
    Bind(lib, "htmlParseChunk", pfn_htmlParseChunk);
    Bind(lib, "htmlFreeParserCtxt", pfn_htmlFreeParserCtxt);
    Bind(lib, "xmlStopParser", pfn_xmlStopParser);
    Bind(lib, "xmlCleanupParser", pfn_xmlCleanupParser);
    Bind(lib, "xmlCleanupCharEncodingHandlers", pfn_xmlCleanupCharEncodingHandlers);
    Bind(lib, "xmlEncodeEntitiesReentrant", pfn_xmlEncodeEntitiesReentrant);
    // Kept as a raw address and left out of the required list, so binding succeeds without it.
    // Callers must check it for null.
    pfn_xmlEncodeEntitiesReentrantText = lib->GetAddress("xmlEncodeEntitiesReentrantText");
    Bind(lib, "xmlEncodeSpecialChars", pfn_xmlEncodeSpecialChars);
    Bind(lib, "xmlStrdup", pfn_xmlStrdup);
    Bind(lib, "xmlStrndup", pfn_xmlStrndup);
    Bind(lib, "xmlStrchr", pfn_xmlStrchr);
    Bind(lib, "xmlStrstr", pfn_xmlStrstr);
    Bind(lib, "xmlStrcasestr", pfn_xmlStrcasestr);
    Bind(lib, "xmlStrcmp", pfn_xmlStrcmp);
    Bind(lib, "xmlStrncmp", pfn_xmlStrncmp);
    Bind(lib, "xmlStrcasecmp", pfn_xmlStrcasecmp);
    Bind(lib, "xmlStrncasecmp", pfn_xmlStrncasecmp);
    Bind(lib, "xmlStrlen", pfn_xmlStrlen);
    Bind(lib, "xmlStrcat", pfn_xmlStrcat);
    Bind(lib, "xmlStrncat", pfn_xmlStrncat);
    Bind(lib, "xmlDetectCharEncoding", pfn_xmlDetectCharEncoding);
    Bind(lib, "xmlCheckUTF8", pfn_xmlCheckUTF8);
    Bind(lib, "xmlUTF8Strlen", pfn_xmlUTF8Strlen);
    Bind(lib, "xmlUTF8Strndup", pfn_xmlUTF8Strndup);
    Bind(lib, "xmlFreeDoc", pfn_xmlFreeDoc);

    // The library's allocator functions come back through xmlMemGet. Only the free function is
    // kept, in pfn_xmlFree, so memory the library hands out is released by the library's own free.
    decltype(&::xmlMemGet) memGet = nullptr;
    Bind(lib, "xmlMemGet", memGet);
    if (memGet == nullptr)
        return false;
    xmlMallocFunc mallocFunction = nullptr;
    xmlReallocFunc reallocFunction = nullptr;
    xmlStrdupFunc strdupFunction = nullptr;
    memGet(&pfn_xmlFree, &mallocFunction, &reallocFunction, &strdupFunction);

    const void* required[] = {
        reinterpret_cast<const void*>(pfn_xmlInitParser),
        reinterpret_cast<const void*>(pfn_xmlCreatePushParserCtxt),
        reinterpret_cast<const void*>(pfn_xmlCreateIOParserCtxt),
        reinterpret_cast<const void*>(pfn_xmlParseChunk),
        reinterpret_cast<const void*>(pfn_xmlFreeParserCtxt),
        reinterpret_cast<const void*>(pfn_htmlCreatePushParserCtxt),
        reinterpret_cast<const void*>(pfn_htmlParseChunk),
        reinterpret_cast<const void*>(pfn_htmlFreeParserCtxt),
        reinterpret_cast<const void*>(pfn_xmlStopParser),
        reinterpret_cast<const void*>(pfn_xmlCleanupParser),
        reinterpret_cast<const void*>(pfn_xmlCleanupCharEncodingHandlers),
        reinterpret_cast<const void*>(pfn_xmlEncodeEntitiesReentrant),
        reinterpret_cast<const void*>(pfn_xmlEncodeSpecialChars),
        reinterpret_cast<const void*>(pfn_xmlStrdup),
        reinterpret_cast<const void*>(pfn_xmlStrndup),
        reinterpret_cast<const void*>(pfn_xmlStrchr),
        reinterpret_cast<const void*>(pfn_xmlStrstr),
        reinterpret_cast<const void*>(pfn_xmlStrcasestr),
        reinterpret_cast<const void*>(pfn_xmlStrcmp),
        reinterpret_cast<const void*>(pfn_xmlStrncmp),
        reinterpret_cast<const void*>(pfn_xmlStrcasecmp),
        reinterpret_cast<const void*>(pfn_xmlStrncasecmp),
        reinterpret_cast<const void*>(pfn_xmlStrlen),
        reinterpret_cast<const void*>(pfn_xmlStrcat),
        reinterpret_cast<const void*>(pfn_xmlStrncat),
        reinterpret_cast<const void*>(pfn_xmlDetectCharEncoding),
        reinterpret_cast<const void*>(pfn_xmlCheckUTF8),
        reinterpret_cast<const void*>(pfn_xmlUTF8Strlen),
        reinterpret_cast<const void*>(pfn_xmlUTF8Strndup),
        reinterpret_cast<const void*>(pfn_xmlFreeDoc),
    };
    // One missing entry point leaves the binding unbound and fails Initialize, and Create then
    // deletes the object.
    for (const void* function : required) {
        if (function == nullptr) {
            m_bBound = false;
            return false;
        }
    }
    m_bBound = true;
    // Runs only after every required pointer is known to be non-null.
    pfn_xmlInitParser();
    return true;
}

// ------------------------------------------------- CJX_XMLParserInterfacePTR

int CJX_XMLParserInterfacePTR::m_gnCount = 0;
// Shared by all holders and guarded by BindingMutex. The count says how many holders are alive and
// the pointer is the one binding they use.
CJX_XMLParserInterface* CJX_XMLParserInterfacePTR::m_gpParser = nullptr;

CJX_XMLParserInterfacePTR::CJX_XMLParserInterfacePTR()
    : m_bValid(false)
    , m_pParser(nullptr)
{
    // The count rises even when Create fails, and the destructor always lowers it, so the count
    // stays balanced. After a failure the pointer stays null, and the next holder tries to create
    // a binding again.
    std::lock_guard<std::mutex> lock(BindingMutex());
    ++m_gnCount;
    if (m_gpParser == nullptr)
        m_gpParser = CJX_XMLParserInterface::Create();
    m_pParser = m_gpParser;
    m_bValid = m_pParser != nullptr;
}

CJX_XMLParserInterfacePTR::~CJX_XMLParserInterfacePTR()
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    // The last holder deletes the binding, but the library stays loaded in LoadedLibrary, so the
    // next holder binds again from the cached handle.
    if (--m_gnCount == 0) {
        delete m_gpParser;
        m_gpParser = nullptr;
    }
}

int CJX_XMLParserInterfacePTR::GetHolderCount()
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    return m_gnCount;
}

// True while some holder keeps a shared binding alive.
bool CJX_XMLParserInterfacePTR::IsBound()
{
    std::lock_guard<std::mutex> lock(BindingMutex());
    return m_gpParser != nullptr;
}

// ----------------------------------------------------------- CJX_SAXInterface

CJX_SAXInterface::CJX_SAXInterface()
    : m_bInitialized(false)
{
    // Until Initialize runs, the table holds no callbacks at all.
    std::memset(&m_SAXHandler, 0, sizeof m_SAXHandler);
}

CJX_SAXInterface::~CJX_SAXInterface() = default;

void CJX_SAXInterface::Initialize()
{
    // Reset on every parse, so any field not set below stays null, and libxml2 makes no call for a
    // null entry.
    std::memset(&m_SAXHandler, 0, sizeof m_SAXHandler);
    m_SAXHandler.setDocumentLocator = _OnSetDocLocator;
    m_SAXHandler.startDocument = _OnStartDocument;
    m_SAXHandler.endDocument = _OnEndDocument;
    m_SAXHandler.startElement = _OnStartElement;
    m_SAXHandler.endElement = _OnEndElement;
    m_SAXHandler.characters = _OnCharacters;
    m_SAXHandler.cdataBlock = _OnCdataBlock;
    m_SAXHandler.processingInstruction = _OnProcessingInstruction;
    m_SAXHandler.warning = _OnWarning;
    // Recoverable errors go to the warning path; only fatal errors reach OnError.
    m_SAXHandler.error = _OnWarning;
    m_SAXHandler.fatalError = _OnError;
    // Any value but the version-2 marker selects version-1 events.
    m_SAXHandler.initialized = 1;
    m_bInitialized = true;
}

void CJX_SAXInterface::GenerateWarning(const char* text)
{
    OnWarning(text);
}

void CJX_SAXInterface::GenerateError(const char* text)
{
    OnError(text);
}

void CJX_SAXInterface::OnSetDocLocator(xmlSAXLocator*) {}
void CJX_SAXInterface::OnStartDocument() {}
void CJX_SAXInterface::OnEndDocument() {}
void CJX_SAXInterface::OnStartElement(const unsigned char*, const unsigned char**) {}
void CJX_SAXInterface::OnEndElement(const unsigned char*) {}
void CJX_SAXInterface::OnCharacters(const unsigned char*, int) {}
void CJX_SAXInterface::OnCdataBlock(const unsigned char*, int) {}
void CJX_SAXInterface::OnWarning(const char*) {}
void CJX_SAXInterface::OnError(const char*) {}

// The list is null-terminated pairs of name and value, compared case-insensitively, and the first
// match wins. For example, asking for "ID" on the pairs id="7", ID="8" returns "7".
const unsigned char* CJX_SAXInterface::GetAttributeValue(const unsigned char** attributes, const unsigned char* name)
{
    if (attributes == nullptr || name == nullptr)
        return nullptr;
    // The holder keeps the binding alive for the comparisons below.
    CJX_XMLParserInterfacePTR parser;
    if (!parser.IsValid())
        return nullptr;
    for (const unsigned char** pair = attributes; pair[0] != nullptr; pair += 2)
        if (parser->pfn_xmlStrcasecmp(pair[0], name) == 0)
            return pair[1];
    return nullptr;
}

bool CJX_SAXInterface::Parse(const char* text, size_t length)
{
    // Feeds the text in pieces of 256 KiB. For 600000 bytes the pieces are 262144, 262144 and
    // 75712, then 0 ends the loop. An empty text yields 0 at once, and the parse fails.
    constexpr size_t kPiece = 256 * 1024;
    size_t offset = 0;
    return ParsePieces([&](const char*& bytes) -> size_t {
        bytes = text + offset;
        const size_t n = std::min(kPiece, length - offset);
        offset += n;
        return n;
    });
}

bool CJX_SAXInterface::ParsePieces(const NextPiece& next)
{
    CJX_XMLParserInterfacePTR parser;
    if (!parser.IsValid())
        return false;
    // The first bytes tell the parser the text's encoding.
    const char* bytes = nullptr;
    size_t count = next(bytes);
    // Each parse starts a fresh shape check, and the first piece must pass it before a parser
    // context exists.
    m_shape = CJX_XMLShapeCheck();
    if (count == 0 || !m_shape.Take(bytes, count))
        return false;
    // The handler table must be filled before it is handed to the new context.
    Initialize();
    m_bStopped = false;
    // Only the first bytes, at most 4, go to the context creation, for encoding detection. The
    // rest of the first piece follows through xmlParseChunk. The object itself is the user data
    // the trampolines cast back.
    xmlParserCtxtPtr context = parser->pfn_xmlCreatePushParserCtxt(
        &m_SAXHandler, this, bytes, static_cast<int>(std::min<size_t>(count, 4)), nullptr);
    if (context == nullptr)
        return false;
    // Entity references are replaced, so character events carry the replacement text rather than a
    // reference.
    context->replaceEntities = 1;
    // These stay set only while chunks are being parsed, so a StopParsing call from inside a
    // callback can reach xmlStopParser.
    m_pBinding = parser.Get();
    m_pContext = context;
    int result = 0;
    if (count > 4)
        result = parser->pfn_xmlParseChunk(context, bytes + 4, static_cast<int>(count - 4), 0);
    // Each piece is looked at before the parser takes it.
    while (result == 0 && !m_bStopped && (count = next(bytes)) > 0 && m_shape.Take(bytes, count))
        result = parser->pfn_xmlParseChunk(context, bytes, static_cast<int>(count), 0);
    // The terminating call, which finishes the document, is made only when nothing has failed.
    if (result == 0 && !m_bStopped && !m_shape.Refused())
        result = parser->pfn_xmlParseChunk(context, nullptr, 0, 1);
    m_pContext = nullptr;
    m_pBinding = nullptr;
    // An entity declaration makes libxml2 keep a placeholder document of its
    // own in the context, which freeing the context leaves behind.
    if (context->myDoc != nullptr) {
        parser->pfn_xmlFreeDoc(context->myDoc);
        context->myDoc = nullptr;
    }
    parser->pfn_xmlFreeParserCtxt(context);
    // True only when the parser reported no error, nothing stopped the parse and the shape check
    // refused nothing.
    return result == 0 && !m_bStopped && !m_shape.Refused();
}

void CJX_SAXInterface::StopParsing()
{
    // Set first so the feeding loop ends even when no context is active.
    m_bStopped = true;
    if (m_pBinding != nullptr && m_pContext != nullptr)
        m_pBinding->pfn_xmlStopParser(m_pContext);
}

void CJX_SAXInterface::_OnSetDocLocator(void* userData, xmlSAXLocatorPtr locator)
{
    static_cast<CJX_SAXInterface*>(userData)->OnSetDocLocator(locator);
}

void CJX_SAXInterface::_OnStartDocument(void* userData)
{
    static_cast<CJX_SAXInterface*>(userData)->OnStartDocument();
}

void CJX_SAXInterface::_OnEndDocument(void* userData)
{
    static_cast<CJX_SAXInterface*>(userData)->OnEndDocument();
}

void CJX_SAXInterface::_OnStartElement(void* userData, const xmlChar* name, const xmlChar** attributes)
{
    // The element's name and each attribute name go through the shape check. On the first refusal
    // the parse stops and the element is not forwarded.
    auto* self = static_cast<CJX_SAXInterface*>(userData);
    bool allowed = self->m_shape.TakeName(name);
    for (const xmlChar** pair = attributes; allowed && pair != nullptr && pair[0] != nullptr; pair += 2)
        allowed = self->m_shape.TakeName(pair[0]);
    if (!allowed) {
        self->StopParsing();
        return;
    }
    self->OnStartElement(name, attributes);
}

void CJX_SAXInterface::_OnEndElement(void* userData, const xmlChar* name)
{
    static_cast<CJX_SAXInterface*>(userData)->OnEndElement(name);
}

void CJX_SAXInterface::_OnCharacters(void* userData, const xmlChar* bytes, int length)
{
    static_cast<CJX_SAXInterface*>(userData)->OnCharacters(bytes, length);
}

void CJX_SAXInterface::_OnCdataBlock(void* userData, const xmlChar* bytes, int length)
{
    static_cast<CJX_SAXInterface*>(userData)->OnCdataBlock(bytes, length);
}

// Only the target's name is checked; processing instructions are otherwise dropped and never reach
// a virtual method.
void CJX_SAXInterface::_OnProcessingInstruction(void* userData, const xmlChar* target, const xmlChar*)
{
    auto* self = static_cast<CJX_SAXInterface*>(userData);
    if (!self->m_shape.TakeName(target))
        self->StopParsing();
}

void CJX_SAXInterface::_OnWarning(void* userData, const char* format, ...)
{
    // vsnprintf truncates the message to 1023 bytes. A null format counts as empty, and an empty
    // message is not forwarded.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(text, sizeof text, format != nullptr ? format : "", arguments);
    va_end(arguments);
    if (n > 0 && text[0] != '\0')
        static_cast<CJX_SAXInterface*>(userData)->OnWarning(text);
}

void CJX_SAXInterface::_OnError(void* userData, const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    int n = std::vsnprintf(text, sizeof text, format != nullptr ? format : "", arguments);
    va_end(arguments);
    if (n > 0 && text[0] != '\0')
        static_cast<CJX_SAXInterface*>(userData)->OnError(text);
}
