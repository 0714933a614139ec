/*
 * Wraps a GLib MD5 checksum: update feeds bytes, finalize turns the running checksum into its hex
 * text and frees it, and hexdigest returns that text. Each object owns its checksum, so a copy
 * duplicates it and the destructor frees whatever is left.
 */
#include "Tools/md5.h"

#include "Jovix/JXString.h"

#include <glib.h>

#include <ostream>
#include <utility>

MD5::MD5()
    : checksum(g_checksum_new(G_CHECKSUM_MD5))
{
}

MD5::MD5(const std::string& text)
    : MD5()
{
    update(text.data(), static_cast<size_type>(text.size()));
    finalize();
}

MD5::MD5(const MD5& other)
    : checksum(other.checksum ? g_checksum_copy(other.checksum) : nullptr)
    , digest(other.digest)
{
}

MD5& MD5::operator=(const MD5& other)
{
    if (this != &other) {
        // Copy-and-swap: the copy takes over the old checksum and frees it when it leaves scope.
        MD5 copy(other);
        std::swap(checksum, copy.checksum);
        std::swap(digest, copy.digest);
    }
    return *this;
}

MD5::~MD5()
{
    if (checksum)
        g_checksum_free(checksum);
}

void MD5::init()
{
    // This reuses a checksum that is not yet finalized, or makes a new one after finalize, so the
    // same object can digest again.
    if (checksum)
        g_checksum_reset(checksum);
    else
        checksum = g_checksum_new(G_CHECKSUM_MD5);
    digest.clear();
}

void MD5::update(const unsigned char* input, size_type length)
{
    if (checksum && length > 0)
        g_checksum_update(checksum, input, length);
}

void MD5::update(const char* input, size_type length)
{
    update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize()
{
    if (checksum) {
        // The hex text belongs to the checksum, so it is copied into digest before the free.
        digest = g_checksum_get_string(checksum);
        g_checksum_free(checksum);
        checksum = nullptr;
    }
    return *this;
}

std::string MD5::hexdigest() const
{
    return digest;
}

std::ostream& operator<<(std::ostream& out, MD5 md5)
{
    return out << md5.hexdigest();
}

std::string md5(const std::string& text)
{
    return MD5(text).hexdigest();
}

CJXString md5(const CJXString& text)
{
    // Only a text of US-ASCII characters has bytes here; any other text is
    // digested as the empty text.
    const char* bytes = text.GetUSASCIIStringBuffer();
    std::string data(bytes ? bytes : "");
    return CJXString::FromUSASCIIString(md5(data).c_str());
}
