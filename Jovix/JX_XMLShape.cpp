#include "Jovix/JX_XMLShape.h"

#include "Jovix/JXKeyedHash.h"

#include <cstring>
#include <string_view>

namespace {

// The longest XML declaration read for its encoding: a real one is some
// fifty characters.
constexpr std::size_t kMaxDeclaration = 1024;

bool IsBlank(std::uint32_t unit)
{
    return unit == ' ' || unit == '\t' || unit == '\r' || unit == '\n';
}

bool Starts(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Whether the rest of a name is one or two decimal digits.
bool Number(std::string_view digits)
{
    return !digits.empty() && digits.size() <= 2 && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

// Encodings (by the name a declaration gives, in capitals) in which every
// byte below 0x80 is the ASCII character of that value: the characters of
// markup are the bytes read here, and no byte of another character is one
// of them.
bool ReadAsBytes(std::string_view name)
{
    for (const char* known : {"UTF-8", "UTF8", "US-ASCII", "ASCII", "ISO-LATIN-1", "LATIN1", "KOI8-R", "KOI8-U",
                              "EUC-JP", "EUC-KR", "EUC-CN", "GB2312", "GBK", "GB18030", "BIG5", "SHIFT_JIS", "SJIS"})
        if (name == known)
            return true;
    for (const char* family : {"ISO-8859-", "ISO8859-", "ISO_8859-"})
        if (Starts(name, family) && Number(name.substr(std::strlen(family))))
            return true;
    for (const char* family : {"WINDOWS-125", "CP125"})
        if (Starts(name, family) && name.size() == std::strlen(family) + 1 && name.back() >= '0' && name.back() <= '8')
            return true;
    return false;
}

} // namespace

bool CJX_XMLShapeCheck::Refuse()
{
    m_refused = true;
    return false;
}

bool CJX_XMLShapeCheck::Take(const char* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count && !m_refused; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (m_units == EUnits::Unknown) {
            // The parser tells the encoding by the first four bytes.
            m_head.push_back(static_cast<char>(byte));
            if (m_head.size() < 4)
                continue;
            const std::string_view head = m_head;
            using namespace std::string_view_literals;
            if (head == "\0\0\0<"sv || head == "<\0\0\0"sv || head == "\0\0<\0"sv || head == "\0<\0\0"sv ||
                head == "\x4c\x6f\xa7\x94"sv)
                return Refuse(); // UCS-4 or EBCDIC
            // A byte order mark: in UTF-16 one unit, in UTF-8 three bytes.
            if (Starts(head, "\xff\xfe") || head == "<\0?\0"sv)
                m_units = EUnits::Utf16LE;
            else if (Starts(head, "\xfe\xff") || head == "\0<\0?"sv)
                m_units = EUnits::Utf16BE;
            else
                m_units = EUnits::Bytes;
            if (m_units == EUnits::Bytes ? Starts(head, "\xef\xbb\xbf") : head[0] != '\0' && head[0] != '<')
                m_bomLeft = m_units == EUnits::Bytes ? 3 : 1;
            const std::string first = std::move(m_head);
            m_head.clear();
            Take(first.data(), first.size());
            continue;
        }
        if (m_units == EUnits::Bytes && !m_prolog && m_bomLeft == 0) {
            const auto* at = reinterpret_cast<const unsigned char*>(bytes);
            Bytes(at + i, at + count);
            break;
        }
        if (m_units == EUnits::Bytes) {
            Unit(byte);
        } else if (m_pendingByte < 0) {
            m_pendingByte = byte;
        } else {
            const auto first = static_cast<std::uint32_t>(m_pendingByte);
            m_pendingByte = -1;
            Unit(m_units == EUnits::Utf16LE ? (first | byte << 8) : (first << 8 | byte));
        }
    }
    return !m_refused;
}

bool CJX_XMLShapeCheck::TakeName(const unsigned char* name)
{
    if (m_refused || name == nullptr)
        return !m_refused;
    // The parser hands out each name from a table of its own, so a name met
    // before mostly comes at the same address as last time.
    const std::size_t slot = (reinterpret_cast<std::uintptr_t>(name) >> 4) % kRecent;
    if (m_recent[slot] == name)
        return true;
    m_recent[slot] = name;
    std::uint64_t key = JXKeyedHash(std::string_view(reinterpret_cast<const char*>(name)));
    if (key == ~std::uint64_t(0))
        key = 0; // the one key a key set cannot hold
    if (m_names.Insert(key) && m_names.Size() > kMaxNames)
        return Refuse();
    return true;
}

void CJX_XMLShapeCheck::Bytes(const unsigned char* at, const unsigned char* end)
{
    while (at < end && !m_refused) {
        if (m_markup == EMarkup::Text) {
            at = static_cast<const unsigned char*>(std::memchr(at, '<', static_cast<std::size_t>(end - at)));
            if (at == nullptr)
                return;
        } else if (m_markup == EMarkup::StartTag && m_quote != 0) {
            while (at < end && *at != m_quote && *at != '<')
                ++at;
            if (at == end)
                return;
        } else if (m_markup == EMarkup::StartTag) {
            while (at < end && *at != '<' && *at != '>' && *at != '=' && *at != '"' && *at != '\'')
                ++at;
            if (at == end)
                return;
        }
        Markup(*at++);
    }
}

void CJX_XMLShapeCheck::Unit(std::uint32_t unit)
{
    if (m_bomLeft > 0) {
        --m_bomLeft;
        return;
    }
    if (m_prolog)
        Prolog(unit);
    Markup(unit);
}

void CJX_XMLShapeCheck::Prolog(std::uint32_t unit)
{
    m_declaration.push_back(unit < 0x80 ? static_cast<char>(unit) : '\x80');
    const std::string_view read = m_declaration;
    if (read.size() <= 5) {
        if (read.back() != "<?xml"[read.size() - 1])
            m_prolog = false; // no declaration: the encoding is the one the first bytes tell
        return;
    }
    if (read.size() == 6 && !IsBlank(unit)) {
        m_prolog = false; // an instruction of another name
        return;
    }
    if (read.size() > kMaxDeclaration) {
        Refuse();
        return;
    }
    if (read.substr(read.size() - 2) == "?>") {
        m_prolog = false;
        Declared();
    }
}

void CJX_XMLShapeCheck::Declared()
{
    // Every "encoding" of the declaration names an encoding this check reads:
    // the parser takes the first it finds where it looks for one.
    const std::string_view text = m_declaration;
    for (std::size_t at = text.find("encoding"); at != std::string_view::npos; at = text.find("encoding", at + 1)) {
        std::size_t i = at + 8;
        while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i])))
            ++i;
        if (i >= text.size() || text[i] != '=') {
            Refuse();
            return;
        }
        ++i;
        while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i])))
            ++i;
        const std::size_t end = i < text.size() && (text[i] == '"' || text[i] == '\'') ? text.find(text[i], i + 1)
                                                                                      : std::string_view::npos;
        if (end == std::string_view::npos) {
            Refuse();
            return;
        }
        std::string name(text.substr(i + 1, end - i - 1));
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        const bool readable = m_units == EUnits::Bytes
                                  ? ReadAsBytes(name)
                                  : name == "UTF-16" || name == "UTF16" ||
                                        name == (m_units == EUnits::Utf16LE ? "UTF-16LE" : "UTF-16BE") ||
                                        name == (m_units == EUnits::Utf16LE ? "UTF16LE" : "UTF16BE");
        if (!readable) {
            Refuse();
            return;
        }
    }
}

void CJX_XMLShapeCheck::Markup(std::uint32_t unit)
{
    switch (m_markup) {
    case EMarkup::Text:
        if (unit == '<')
            m_markup = EMarkup::AfterLess;
        break;
    case EMarkup::AfterLess:
        if (unit == '!') {
            m_markup = EMarkup::Declaration;
            m_matched = 1;
        } else if (unit == '?' || unit == '/') {
            m_markup = EMarkup::Text;
        } else {
            m_markup = EMarkup::StartTag;
            m_attributes = 0;
            m_quote = 0;
            Markup(unit);
        }
        break;
    case EMarkup::Declaration:
        // "<!" begins a comment, a character data section or the document
        // type declaration; only the last is looked into.
        if (unit == static_cast<unsigned char>("!DOCTYPE"[m_matched])) {
            if (++m_matched == 8) {
                m_markup = EMarkup::DocumentType;
                m_quote = 0;
            }
        } else {
            m_markup = EMarkup::Text;
            Markup(unit);
        }
        break;
    case EMarkup::DocumentType:
        // Its name and the quoted names of an external subset (never
        // loaded), up to its end; declarations of its own follow a '['.
        if (m_quote != 0) {
            if (unit == m_quote)
                m_quote = 0;
        } else if (unit == '"' || unit == '\'') {
            m_quote = unit;
        } else if (unit == '[') {
            Refuse();
        } else if (unit == '>') {
            m_markup = EMarkup::Text;
        }
        break;
    case EMarkup::StartTag:
        // Each attribute has its '=' outside the quotes of the values. The
        // parser reads an element's attributes up to its '>' or to the first
        // '<' (which no value may hold), so the '=' counted here are at least
        // its attributes, whatever the bytes are.
        if (unit == '<') {
            m_markup = EMarkup::AfterLess;
        } else if (m_quote != 0) {
            if (unit == m_quote)
                m_quote = 0;
        } else if (unit == '"' || unit == '\'') {
            m_quote = unit;
        } else if (unit == '>') {
            m_markup = EMarkup::Text;
        } else if (unit == '=' && ++m_attributes > kMaxAttributes) {
            Refuse();
        }
        break;
    }
}
