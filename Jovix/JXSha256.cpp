/*
 * Computes SHA-256 step by step through OpenSSL's EVP interface, keeping the digest context and a
 * success flag in a private Context. Update and the file readers add bytes only while the flag
 * holds, and any failure clears it until Reset or CopyFrom. HexDigest finishes the digest and
 * clears the flag, so a second call returns an empty string.
 */
#include "Jovix/JXSha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

struct CJXSha256::Context {
    EVP_MD_CTX* md = nullptr;
    bool ok = false;
    ~Context() { EVP_MD_CTX_free(md); }
};

CJXSha256::CJXSha256() : m_context(new Context)
{
    m_context->md = EVP_MD_CTX_new();
    Reset();
}

CJXSha256::~CJXSha256() = default;

bool CJXSha256::Reset()
{
    // When EVP_MD_CTX_new failed, md is null and ok stays false, so every later call fails.
    m_context->ok = m_context->md && EVP_DigestInit_ex(m_context->md, EVP_sha256(), nullptr) == 1;
    return m_context->ok;
}

bool CJXSha256::CopyFrom(const CJXSha256& other)
{
    m_context->ok = other.m_context->ok && m_context->md &&
                    EVP_MD_CTX_copy_ex(m_context->md, other.m_context->md) == 1;
    return m_context->ok;
}

bool CJXSha256::Update(const void* bytes, std::size_t length)
{
    // A zero-length update skips OpenSSL and leaves ok as it is.
    if (m_context->ok && length > 0)
        m_context->ok = EVP_DigestUpdate(m_context->md, bytes, length) == 1;
    return m_context->ok;
}

bool CJXSha256::UpdateFromFile(const boost::filesystem::path& file, long long length)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return m_context->ok = false;
    const bool ok = UpdateFromDescriptor(fd, length);
    ::close(fd);
    return ok;
}

bool CJXSha256::UpdateFromDescriptor(int fd, long long length)
{
    std::vector<unsigned char> buffer(1 << 20);
    long long left = length;
    off_t offset = 0;
    while (m_context->ok && left != 0) {
        std::size_t want = buffer.size();
        // A negative left reads whole buffers until end of file; left 3000000 reads 1048576,
        // 1048576, then 902848.
        if (left > 0 && static_cast<unsigned long long>(left) < want)
            want = static_cast<std::size_t>(left);
        // pread by offset leaves the descriptor's own position unmoved.
        ssize_t n = ::pread(fd, buffer.data(), want, offset);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before `length` bytes is a failure; with a negative length it is success.
        if (n < 0 || (n == 0 && left > 0))
            m_context->ok = false;
        if (n <= 0)
            break;
        Update(buffer.data(), static_cast<std::size_t>(n));
        offset += n;
        if (left > 0)
            left -= n;
    }
    return m_context->ok;
}

std::string CJXSha256::HexDigest()
{
    static const char digits[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_context->ok || EVP_DigestFinal_ex(m_context->md, digest, &length) != 1)
        return std::string();
    m_context->ok = false;
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0f]);
    }
    return text;
}
