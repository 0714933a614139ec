#pragma once

// MD5 message digest (RFC 1321): a fixed-length fingerprint of a byte
// sequence, given as 32 lower-case hexadecimal digits. The digest itself is
// GLib's (GChecksum).

#include <cstdint>
#include <iosfwd>
#include <string>

class CJXString;
typedef struct _GChecksum GChecksum;

class MD5 {
public:
    typedef std::uint32_t size_type;

    MD5();
    explicit MD5(const std::string& text);
    MD5(const MD5& other);
    MD5& operator=(const MD5& other);
    ~MD5();

    void init();
    // Feeds bytes; ignored once finalized.
    void update(const unsigned char* input, size_type length);
    void update(const char* input, size_type length);
    // Stores the digest; a second call does nothing.
    MD5& finalize();
    // 32 lower-case hexadecimal digits; empty until finalize() ran.
    std::string hexdigest() const;

    friend std::ostream& operator<<(std::ostream& out, MD5 md5);

private:
    GChecksum* checksum;  // the digest in progress; null once finalized
    std::string digest;   // the hexadecimal digest once finalized
};

std::string md5(const std::string& text);
// Digest of the text's US-ASCII bytes (a text with any other character counts
// as empty), as 32 hexadecimal digits.
CJXString md5(const CJXString& text);
