// The SHA-256 of bytes in one call of OpenSSL, as the tests' own reference
// for digests the code computes piece by piece.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace PackhallTest {

// Lower-case hex.
inline std::string Sha256(const std::string& bytes)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &length, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += digits[out[i] >> 4];
        text += digits[out[i] & 15];
    }
    return text;
}

} // namespace PackhallTest
