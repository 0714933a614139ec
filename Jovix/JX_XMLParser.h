#pragma once

#include "Jovix/JX_XMLShape.h"

#include <libxml/HTMLparser.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlstring.h>

#include <cstddef>
#include <functional>

class CJXString;
class IJXDynamicLibrary;

// The XML parser library, loaded at run time and bound by function name. The
// program does not link it; its headers only give the types.
class CJX_XMLParserInterface {
public:
    virtual ~CJX_XMLParserInterface();
    // Loads and binds the library; true at once when it is already bound.
    virtual bool Initialize();

    // A bound interface, or null when the library or a function is missing.
    static CJX_XMLParserInterface* Create();

    // The file name the library is loaded by ("libxml2.so.2" unless changed).
    // A change takes effect the next time the binding is made.
    static void SetLibraryName(const CJXString& name);
    static CJXString GetLibraryName();

    decltype(&::xmlInitParser) pfn_xmlInitParser = nullptr;
    decltype(&::xmlCreatePushParserCtxt) pfn_xmlCreatePushParserCtxt = nullptr;
    decltype(&::xmlCreateIOParserCtxt) pfn_xmlCreateIOParserCtxt = nullptr;
    decltype(&::xmlParseChunk) pfn_xmlParseChunk = nullptr;
    decltype(&::xmlFreeParserCtxt) pfn_xmlFreeParserCtxt = nullptr;
    decltype(&::htmlCreatePushParserCtxt) pfn_htmlCreatePushParserCtxt = nullptr;
    decltype(&::htmlParseChunk) pfn_htmlParseChunk = nullptr;
    decltype(&::htmlFreeParserCtxt) pfn_htmlFreeParserCtxt = nullptr;
    decltype(&::xmlStopParser) pfn_xmlStopParser = nullptr;
    decltype(&::xmlCleanupParser) pfn_xmlCleanupParser = nullptr;
    decltype(&::xmlCleanupCharEncodingHandlers) pfn_xmlCleanupCharEncodingHandlers = nullptr;
    decltype(&::xmlEncodeEntitiesReentrant) pfn_xmlEncodeEntitiesReentrant = nullptr;
    void* pfn_xmlEncodeEntitiesReentrantText = nullptr;
    decltype(&::xmlEncodeSpecialChars) pfn_xmlEncodeSpecialChars = nullptr;
    decltype(&::xmlStrdup) pfn_xmlStrdup = nullptr;
    decltype(&::xmlStrndup) pfn_xmlStrndup = nullptr;
    decltype(&::xmlStrchr) pfn_xmlStrchr = nullptr;
    decltype(&::xmlStrstr) pfn_xmlStrstr = nullptr;
    decltype(&::xmlStrcasestr) pfn_xmlStrcasestr = nullptr;
    decltype(&::xmlStrcmp) pfn_xmlStrcmp = nullptr;
    decltype(&::xmlStrncmp) pfn_xmlStrncmp = nullptr;
    decltype(&::xmlStrcasecmp) pfn_xmlStrcasecmp = nullptr;
    decltype(&::xmlStrncasecmp) pfn_xmlStrncasecmp = nullptr;
    decltype(&::xmlStrlen) pfn_xmlStrlen = nullptr;
    decltype(&::xmlStrcat) pfn_xmlStrcat = nullptr;
    decltype(&::xmlStrncat) pfn_xmlStrncat = nullptr;
    decltype(&::xmlDetectCharEncoding) pfn_xmlDetectCharEncoding = nullptr;
    decltype(&::xmlCheckUTF8) pfn_xmlCheckUTF8 = nullptr;
    decltype(&::xmlUTF8Strlen) pfn_xmlUTF8Strlen = nullptr;
    decltype(&::xmlUTF8Strndup) pfn_xmlUTF8Strndup = nullptr;
    // Frees the placeholder document libxml2 makes for entity declarations in
    // event mode; the parser context does not free it.
    decltype(&::xmlFreeDoc) pfn_xmlFreeDoc = nullptr;
    // The library's memory-release function, as xmlMemGet reports it.
    xmlFreeFunc pfn_xmlFree = nullptr;

protected:
    CJX_XMLParserInterface();

private:
    CJX_XMLParserInterface(const CJX_XMLParserInterface&) = delete;
    CJX_XMLParserInterface& operator=(const CJX_XMLParserInterface&) = delete;

    // Not owned: the library stays loaded for the rest of the process.
    IJXDynamicLibrary* m_pLibrary = nullptr;
    bool m_bBound = false;
};

// Keeps the process-wide parser binding alive. The binding is made by the
// first holder and released by the last one; creation, release and the
// count are serialised, so a binding is never torn down while another holder
// (and so a parse) still uses it.
class CJX_XMLParserInterfacePTR {
public:
    CJX_XMLParserInterfacePTR();
    ~CJX_XMLParserInterfacePTR();
    CJX_XMLParserInterfacePTR(const CJX_XMLParserInterfacePTR&) = delete;
    CJX_XMLParserInterfacePTR& operator=(const CJX_XMLParserInterfacePTR&) = delete;

    bool IsValid() const { return m_bValid; }
    // The binding; valid while this holder lives and IsValid() holds.
    CJX_XMLParserInterface* operator->() const { return m_pParser; }
    CJX_XMLParserInterface* Get() const { return m_pParser; }

    // Number of living holders and whether a binding exists, for diagnostics.
    static int GetHolderCount();
    static bool IsBound();

private:
    bool m_bValid;
    CJX_XMLParserInterface* m_pParser;

    static int m_gnCount;
    static CJX_XMLParserInterface* m_gpParser;
};

// Receives the events of the parser's version-1 event interface. Only the
// element, text and message events are connected (and the instructions',
// to count their names); declarations, entity look-ups and comments have no
// handler, so the parser resolves no entity of a document's own and loads
// no external subset. A document shaped as none of the system's is, whose
// parsing would cost time growing with the square of its size, is refused
// before the parser takes it (JX_XMLShape.h).
class CJX_SAXInterface {
public:
    CJX_SAXInterface();
    virtual ~CJX_SAXInterface();

    virtual void Initialize();
    virtual void GenerateWarning(const char* text);
    virtual void GenerateError(const char* text);
    virtual void OnSetDocLocator(xmlSAXLocator* locator);
    virtual void OnStartDocument();
    virtual void OnEndDocument();
    virtual void OnStartElement(const unsigned char* name, const unsigned char** attributes);
    virtual void OnEndElement(const unsigned char* name);
    virtual void OnCharacters(const unsigned char* bytes, int length);
    virtual void OnCdataBlock(const unsigned char* bytes, int length);
    virtual void OnWarning(const char* text);
    virtual void OnError(const char* text);

    // The value of the first attribute whose name equals name ignoring case,
    // in the parser's (name, value, ..., null) array; null when there is none.
    static const unsigned char* GetAttributeValue(const unsigned char** attributes, const unsigned char* name);

    // Parses a whole text, handing its events to this object as they come,
    // so that nothing of the text is kept but what the handlers keep. True
    // when it is a well-formed document of an allowed shape and no handler
    // stopped the parse.
    bool Parse(const char* text, size_t length);
    // Whether the last parse was refused for the document's shape: an
    // element of more attributes, more different names, a document type
    // with declarations of its own, an encoding whose markup is not read.
    bool RefusedForShape() const { return m_shape.Refused(); }

protected:
    // The pieces of one text in turn, each as its first byte and its
    // length; a length of 0 after the last.
    using NextPiece = std::function<size_t(const char*& bytes)>;
    // Parses the text `next` gives, piece by piece: the parser bounds how
    // much text it looks ahead at once, so a large document given whole is
    // refused, while in pieces its buffer is consumed as it goes (its other
    // limits, entity expansion and the length of one text, stay as they
    // are). Entities are replaced by their text. True as Parse.
    bool ParsePieces(const NextPiece& next);
    // Ends the parse under way (called from a handler): no further events
    // come, and the parse answers false.
    void StopParsing();
    // The parser's context while a parse runs (its place in the text);
    // null otherwise.
    xmlParserCtxtPtr ParserContext() const { return m_pContext; }

    static void _OnSetDocLocator(void* userData, xmlSAXLocatorPtr locator);
    static void _OnStartDocument(void* userData);
    static void _OnEndDocument(void* userData);
    static void _OnStartElement(void* userData, const xmlChar* name, const xmlChar** attributes);
    static void _OnEndElement(void* userData, const xmlChar* name);
    static void _OnCharacters(void* userData, const xmlChar* bytes, int length);
    static void _OnCdataBlock(void* userData, const xmlChar* bytes, int length);
    static void _OnProcessingInstruction(void* userData, const xmlChar* target, const xmlChar* data);
    static void _OnWarning(void* userData, const char* format, ...) __attribute__((format(printf, 2, 3)));
    static void _OnError(void* userData, const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool m_bInitialized;
    xmlSAXHandler m_SAXHandler;

private:
    // The binding and context of the parse under way, and whether a handler
    // stopped it.
    CJX_XMLParserInterface* m_pBinding = nullptr;
    xmlParserCtxtPtr m_pContext = nullptr;
    bool m_bStopped = false;
    // The shape of the document being parsed.
    CJX_XMLShapeCheck m_shape;
};
