#pragma once

// What the XML parser library is never given: a document shaped so that
// parsing it costs time growing with the square of its size. libxml2 (2.9)
// compares each attribute's name with those of every attribute before it in
// its element; keeps the names it meets in a table of a fixed number of
// places, so that each new name costs a walk through the ones before it once
// there are tens of thousands; and spends the like on a document type's own
// declarations (the values of an enumeration, the choices of a content model,
// the entities). No document of the system has more than a few dozen names,
// a few dozen attributes on one element or any declaration of its own, so a
// document beyond the bounds below is refused, whoever wrote it: its bytes
// are looked at once, as they come and before the parser takes them, and the
// names the parser reports are counted as it reports them. Both cost time in
// proportion to the document's size.
//
// The bytes are read as the parser reads them: as single bytes in UTF-8 and
// in the legacy encodings whose bytes below 0x80 are ASCII characters, as
// 16-bit units in UTF-16; a document in another encoding (or declaring one),
// in which the characters of markup may take other bytes, is refused.

#include "Jovix/JXTextPool.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CJX_XMLShapeCheck {
public:
    // The most attributes on one element (each is compared with every other
    // of its element) and the most different names of elements, attributes
    // and processing instructions in one document.
    static constexpr std::size_t kMaxAttributes = 64;
    static constexpr std::size_t kMaxNames = 4096;

    // Looks at the next bytes of the document; false once it is refused
    // (and so on every later call).
    bool Take(const char* bytes, std::size_t count);
    // Counts a name the parser reports; false once the document has more
    // different names than allowed.
    bool TakeName(const unsigned char* name);

    bool Refused() const { return m_refused; }

private:
    enum class EUnits { Unknown, Bytes, Utf16LE, Utf16BE };
    enum class EMarkup { Text, AfterLess, StartTag, Declaration, DocumentType };

    // Bytes read one by one after the declaration, runs of text and of a
    // start tag's names and values passed over at once.
    void Bytes(const unsigned char* at, const unsigned char* end);
    void Unit(std::uint32_t unit);
    void Prolog(std::uint32_t unit);
    void Markup(std::uint32_t unit);
    // Decides the encoding from the declaration read so far.
    void Declared();
    bool Refuse();

    static constexpr std::size_t kRecent = 64;

    bool m_refused = false;
    EUnits m_units = EUnits::Unknown;
    std::string m_head;       // the first bytes, until the units are known
    int m_pendingByte = -1;   // the first byte of a 16-bit unit
    int m_bomLeft = 0;        // units of a byte order mark still to come
    // The XML declaration at the document's start, as read so far, until
    // its end is met.
    std::string m_declaration;
    bool m_prolog = true;
    EMarkup m_markup = EMarkup::Text;
    std::uint32_t m_quote = 0;      // the quote of a value being read, or 0
    std::size_t m_matched = 0;      // of "!DOCTYPE" after a '<'
    std::size_t m_attributes = 0;   // '=' of the start tag being read
    CJXKeySet m_names;              // keyed hashes of the names counted
    // The names counted last, by where the parser keeps them.
    const unsigned char* m_recent[kRecent] = {};
};
