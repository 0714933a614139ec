#pragma once

// MD5 message digest (RFC 1321): a fixed-length fingerprint of a byte
// sequence, given as 32 lower-case hexadecimal digits.

#include <cstdint>
#include <iosfwd>
#include <string>

class CJXString;

class MD5 {
public:
    typedef std::uint32_t size_type;

    MD5();
    explicit MD5(const std::string& text);

    void init();
    void update(const unsigned char* input, size_type length);
    void update(const char* input, size_type length);
    MD5& finalize();
    // 32 lower-case hexadecimal digits; empty until finalize() ran.
    std::string hexdigest() const;

    friend std::ostream& operator<<(std::ostream& out, MD5 md5);

private:
    enum { blocksize = 64 };

    void transform(const std::uint8_t block[blocksize]);

    std::uint8_t buffer[blocksize];  // bytes of the current partial block
    std::uint32_t count[2];          // message length in bits, low word first
    std::uint32_t state[4];          // A, B, C, D
    std::uint8_t digest[16];
    bool finalized;
};

std::string md5(const std::string& text);
// Digest of the text's US-ASCII bytes (a text with any other character counts
// as empty), as 32 hexadecimal digits.
CJXString md5(const CJXString& text);
