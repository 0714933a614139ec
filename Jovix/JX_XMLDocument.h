#pragma once

#include "Jovix/JXString.h"
#include "Jovix/JX_XMLNode.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>
#include <cstdint>
#include <string>


class CJXStreamReadAccessor;
class CJXStreamWriteAccessor;

// An XML document: one tree of elements owned by the document. Factories
// return a new document the caller deletes, or null.
class IJX_XMLDocument {
public:
    // Replaces the tree by the one parsed from the stream or file.
    virtual bool ReadFrom(CJXStreamReadAccessor& accessor) = 0;
    virtual bool ReadFrom(const CJXString& path) = 0;
    // Writes the document as one line of UTF-8 XML; false when any part of
    // it could not be written.
    virtual bool WriteTo(CJXStreamWriteAccessor& accessor) = 0;
    virtual bool WriteTo(const CJXString& path) = 0;
    virtual bool WriteTo(const boost::filesystem::path& path) = 0;
    virtual IJX_XMLNode* GetRootNode() = 0;
    virtual const IJX_XMLNode* GetRootNode() const = 0;
    virtual ~IJX_XMLDocument();

    // A mutable document whose root is a new, empty element; null for an
    // empty name.
    static IJX_XMLDocument* CreateWithRootNodeName(const CJXString& name);
    // Documents parsed from a whole stream, a text or a file; null when the
    // input cannot be read or is not well-formed XML. Immutable documents keep
    // their source text, so an element's inner and outer markup can be taken
    // out unchanged.
    static IJX_XMLDocument* CreateWithContentsOfStream(CJXStreamReadAccessor& accessor);
    static IJX_XMLDocument* CreateImmutableWithContentsOfStream(CJXStreamReadAccessor& accessor);
    static IJX_XMLDocument* CreateWithContentOfString(const CJXString& text);
    static IJX_XMLDocument* CreateWithContentsOfFile(const CJXString& path);
    static IJX_XMLDocument* CreateImmutableWithContentsOfFile(const CJXString& path);
    static IJX_XMLDocument* CreateWithContentsOfFile(const boost::filesystem::path& path);
    static IJX_XMLDocument* CreateImmutableWithContentsOfFile(const boost::filesystem::path& path);
    // An immutable document parsed from bytes already read (a file of a
    // shared folder, read through its checked descriptor).
    static IJX_XMLDocument* CreateImmutableWithBytes(const std::string& bytes);
    // The same, null when the document holds more than `maxElements`
    // elements: the tree costs a few hundred bytes of memory for each
    // element, whatever few bytes of text it takes, so a bound on the
    // elements bounds what the tree of a document from elsewhere can cost.
    static IJX_XMLDocument* CreateImmutableWithBytes(const std::string& bytes, std::size_t maxElements);

    // The text's UTF-8 form escaped for XML (see jxXmlEncodeEntities).
    static std::string EncodeXmlCharacters(const CJXString& text);
};
