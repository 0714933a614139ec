#include "Jovix/JX_XMLSupport.h"

#include <glib.h>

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
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(source), static_cast<gsize>(length));
    const size_t written = std::strlen(text);
    std::memcpy(target, text, written);
    g_free(text);
    return static_cast<int>(written);
}

int CJX_XMLSupport_Base64::Decode(const char* source, char* target, int length)
{
    if (source == nullptr || target == nullptr || length <= 0)
        return 0;
    // GLib skips characters outside the alphabet but reads on after a pad
    // character and drops a last group that lacks its padding: the input
    // ends at the first "=" here, and a cut-short group is padded.
    const void* pad = std::memchr(source, '=', static_cast<size_t>(length));
    const size_t end = pad ? static_cast<size_t>(static_cast<const char*>(pad) - source) : static_cast<size_t>(length);
    size_t digits = 0;
    for (size_t i = 0; i < end; ++i)
        if (std::memchr(m_sBase64Alphabet, source[i], 64) != nullptr)
            ++digits;
    gint state = 0;
    guint save = 0;
    guchar* out = reinterpret_cast<guchar*>(target);
    gsize written = g_base64_decode_step(source, end, out, &state, &save);
    if (digits % 4 >= 2)
        written += g_base64_decode_step("==", 4 - digits % 4, out + written, &state, &save);
    return static_cast<int>(written);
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

unsigned char* jxXmlEncodeEntities(const unsigned char* utf8, bool attributeValue)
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
        case '\t':
            if (attributeValue) {
                put("&#9;");
                ++p;
                continue;
            }
            break;
        case '\n':
            if (attributeValue) {
                put("&#10;");
                ++p;
                continue;
            }
            break;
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
