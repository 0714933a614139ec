#pragma once

#include "Jovix/JXKeyedHash.h"
#include "Jovix/JX_XMLDocument.h"
#include "Jovix/JX_XMLParser.h"
#include "Jovix/JX_XMLNode.h"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The document: builds its tree from parser events and writes it back as
// one line of XML.
class CJX_XMLDocument : public virtual IJX_XMLDocument, public virtual CJX_SAXInterface {
public:
    // One open element of the writer: whether the ">" of its start tag has
    // been written, and its name.
    struct CJX_XMLDocumentTagInfo {
        bool bStartTagClosed;
        CJXString sName;
    };

    // A mutable document with a new, empty root element of that name.
    explicit CJX_XMLDocument(const CJXString& rootName);
    // A document read from the stream; immutable documents keep the source.
    // A read that meets more than `maxElements` elements fails.
    CJX_XMLDocument(CJXStreamReadAccessor& accessor, bool immutable,
                    size_t maxElements = std::numeric_limits<size_t>::max());
    ~CJX_XMLDocument() override;
    CJX_XMLDocument(const CJX_XMLDocument&) = delete;
    CJX_XMLDocument& operator=(const CJX_XMLDocument&) = delete;

    // True when a constructor could not build the document.
    bool IsConstructionFailed() const { return m_bConstructionFailed; }

    // Parser events.
    void OnStartDocument() override;
    void OnEndDocument() override;
    void OnStartElement(const unsigned char* name, const unsigned char** attributes) override;
    void OnEndElement(const unsigned char* name) override;
    void OnCharacters(const unsigned char* bytes, int length) override;
    void OnCdataBlock(const unsigned char* bytes, int length) override;

    bool ReadFrom(CJXStreamReadAccessor& accessor) override;
    bool ReadFrom(const CJXString& path) override;
    bool WriteTo(CJXStreamWriteAccessor& accessor) override;
    bool WriteTo(const CJXString& path) override;
    bool WriteTo(const boost::filesystem::path& path) override;
    IJX_XMLNode* GetRootNode() override;
    const IJX_XMLNode* GetRootNode() const override;

    // Writing. WriteXML answers true only when the declaration, every piece of
    // the tree and the final flush were written in full; the Save operations
    // note any short write for it.
    virtual bool WriteXML(const CJXString& path);
    virtual bool WriteXML(CJXStreamWriteAccessor& accessor);
    virtual void SaveTagBegin(CJXStreamWriteAccessor& accessor, const CJXString& name);
    virtual void SaveTagEnd(CJXStreamWriteAccessor& accessor);
    virtual void SaveTagEnd(CJXStreamWriteAccessor& accessor, const CJXString& name);
    virtual void SaveContextBegin(CJXStreamWriteAccessor& accessor);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, const void* data, long length);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, const CJXString& text, bool encode);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, char value);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, int value);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, unsigned value);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, long value);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, unsigned long value);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, long long value);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, unsigned long long value);
    virtual void SaveTagContext(CJXStreamWriteAccessor& accessor, double value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, const void* data, long length);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, const CJXString& text);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, char value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, int value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, unsigned value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, long value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, unsigned long value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, long long value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, unsigned long long value);
    virtual void SaveTagAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, double value);
    virtual void WriteNode(CJXStreamWriteAccessor& accessor, IJX_XMLNode* node);
    virtual void SaveTabs();

private:
    explicit CJX_XMLDocument(bool immutable);

    bool Put(CJXStreamWriteAccessor& accessor, const char* bytes, unsigned long count);
    bool PutFormatted(CJXStreamWriteAccessor& accessor, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool InsideOpenStartTag() const;
    // The text entity-encoded (see jxXmlEncodeEntities), as character data
    // or as an attribute value.
    void PutEncoded(CJXStreamWriteAccessor& accessor, const CJXString& text, bool attributeValue);
    template <typename T>
    void SaveAttribute(CJXStreamWriteAccessor& accessor, const CJXString& name, const T& value);
    bool ParserOffset(size_t& offset) const;
    void AppendCharacters(const unsigned char* bytes, int length);
    // The shared name for a name the parser reports (null when it is not
    // UTF-8): one copy for all elements and attributes of a read.
    IJX_XMLNodeInternal::SharedName SharedNameOf(const unsigned char* utf8);

    // One open element of the reader: its node (null when it could not be
    // made), its text so far and its name.
    struct CReadElement {
        IJX_XMLNodeInternal* node;
        std::string text;
        IJX_XMLNodeInternal::SharedName name;
    };
    std::vector<CReadElement> m_aElementStack;
    // The names met by the read under way, which the document chooses.
    std::unordered_map<std::string, IJX_XMLNodeInternal::SharedName, SJXKeyedHash, std::equal_to<>> m_names;
    IJX_XMLNodeInternal* m_pRoot;
    IJX_XMLNodeInternal* m_pPendingRoot;
    std::vector<CJX_XMLDocumentTagInfo> m_aOpenTags;
    bool m_bTagJustBegun;
    bool m_bConstructionFailed;
    bool m_bImmutable;
    // The most elements a read may make, and how many the read under way
    // made.
    size_t m_nMaxElements;
    size_t m_nElements;
    // The source text the current tree's raw ranges point into, and the one
    // being read; they change places when a read installs its tree.
    std::unique_ptr<char[]> m_pSource;
    std::unique_ptr<char[]> m_pPendingSource;
    size_t m_nPendingSourceLength;
    bool m_bReadFailed;
    bool m_bEndDocumentSeen;
    bool m_bWriteFailed;
};
