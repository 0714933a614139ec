#include "Jovix/JX_XMLSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

CJX_XMLSupport_MIMECode::~CJX_XMLSupport_MIMECode() = default;

const char CJX_XMLSupport_Base64::m_sBase64Alphabet[66] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

int CJX_XMLSupport_Base64::Encode(const char* source, char* target, int length)
{
    if (source == nullptr || target == nullptr || length <= 0)
        return 0;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
    int written = 0;
    int i = 0;
    for (; i + 2 < length; i += 3) {
        unsigned group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        target[written++] = m_sBase64Alphabet[(group >> 18) & 0x3F];
        target[written++] = m_sBase64Alphabet[(group >> 12) & 0x3F];
        target[written++] = m_sBase64Alphabet[(group >> 6) & 0x3F];
        target[written++] = m_sBase64Alphabet[group & 0x3F];
    }
    int rest = length - i;
    if (rest > 0) {
        unsigned group = in[i] << 16;
        if (rest == 2)
            group |= in[i + 1] << 8;
        target[written++] = m_sBase64Alphabet[(group >> 18) & 0x3F];
        target[written++] = m_sBase64Alphabet[(group >> 12) & 0x3F];
        target[written++] = rest == 2 ? m_sBase64Alphabet[(group >> 6) & 0x3F] : '=';
        target[written++] = '=';
    }
    return written;
}

namespace {

int Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

int CJX_XMLSupport_Base64::Decode(const char* source, char* target, int length)
{
    if (source == nullptr || target == nullptr || length <= 0)
        return 0;
    int written = 0;
    unsigned group = 0;
    int digits = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if (c == '=')
            break;
        int value = Base64Value(c);
        if (value < 0)
            continue;
        group = (group << 6) | static_cast<unsigned>(value);
        if (++digits == 4) {
            target[written++] = static_cast<char>((group >> 16) & 0xFF);
            target[written++] = static_cast<char>((group >> 8) & 0xFF);
            target[written++] = static_cast<char>(group & 0xFF);
            group = 0;
            digits = 0;
        }
    }
    if (digits == 2) {
        target[written++] = static_cast<char>((group >> 4) & 0xFF);
    } else if (digits == 3) {
        target[written++] = static_cast<char>((group >> 10) & 0xFF);
        target[written++] = static_cast<char>((group >> 2) & 0xFF);
    }
    return written;
}

namespace {

bool IsXmlChar(unsigned long c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes the sequence that starts at p; answers its length, or 0 when it is
// cut short, malformed or not a character XML allows.
size_t DecodeSequence(const unsigned char* p, unsigned long& code)
{
    size_t length;
    if (p[0] >= 0xC0 && p[0] <= 0xDF) {
        length = 2;
        code = p[0] & 0x1F;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        length = 3;
        code = p[0] & 0x0F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF7) {
        length = 4;
        code = p[0] & 0x07;
    } else {
        return 0;
    }
    // Stops at the terminator: a following byte outside 0x80-0xBF (the 0 byte
    // included) ends the sequence early.
    for (size_t i = 1; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    return IsXmlChar(code) ? length : 0;
}

} // namespace

unsigned char* jxXmlEncodeEntities(const unsigned char* utf8)
{
    if (utf8 == nullptr)
        return nullptr;
    size_t size = 1000;
    size_t used = 0;
    unsigned char* out = static_cast<unsigned char*>(std::malloc(size));
    if (out == nullptr)
        return nullptr;
    auto put = [&](const char* text) {
        size_t n = std::strlen(text);
        std::memcpy(out + used, text, n);
        used += n;
    };
    const unsigned char* p = utf8;
    while (*p != 0) {
        // No single input byte produces more than 11 output bytes, so a margin
        // of 100 bytes always leaves room for the next piece and the 0.
        if (used > size - 100) {
            unsigned char* grown = static_cast<unsigned char*>(std::realloc(out, size * 2));
            if (grown == nullptr) {
                std::free(out);
                return nullptr;
            }
            out = grown;
            size *= 2;
        }
        unsigned char c = *p;
        char reference[16];
        switch (c) {
        case '\r': put("&#13;"); ++p; continue;
        case '"': put("&quot;"); ++p; continue;
        case '&': put("&amp;"); ++p; continue;
        case '\'': put("&apos;"); ++p; continue;
        case '<': put("&lt;"); ++p; continue;
        case '>': put("&gt;"); ++p; continue;
        default: break;
        }
        if (c == '\t' || c == '\n' || (c >= 0x20 && c <= 0x7F)) {
            out[used++] = c;
            ++p;
            continue;
        }
        if (c < 0x20) {
            ++p;
            continue;
        }
        unsigned long code = 0;
        size_t length = DecodeSequence(p, code);
        if (length > 0) {
            std::snprintf(reference, sizeof reference, "&#x%lX;", code);
            p += length;
        } else {
            std::snprintf(reference, sizeof reference, "&#%d;", static_cast<int>(c));
            ++p;
        }
        put(reference);
    }
    out[used] = 0;
    return out;
}
