#pragma once

// Certificates made at test time with OpenSSL for the loopback HTTPS server:
// a test CA that the client is told to trust, a second CA that it is not, and
// server certificates signed by them. Made once per test program.

#include <string>

namespace PackhallTest {

struct TestKeyPair {
    std::string certificatePem;  // the server certificate followed by its CA
    std::string privateKeyPem;
};

class TestCertificates {
public:
    // The process-wide set, made on first use.
    static const TestCertificates& Get();

    // PEM file of the trusted test CA, for the session's extra CA setting.
    const std::string& TrustedCaFile() const { return m_trustedCaFile; }
    // PEM text of the trusted test CA.
    const std::string& TrustedCaPem() const { return m_trustedCaPem; }

    // For 127.0.0.1 and localhost, signed by the trusted CA.
    const TestKeyPair& Trusted() const { return m_trusted; }
    // For 127.0.0.1 and localhost, signed by a CA nobody trusts.
    const TestKeyPair& Untrusted() const { return m_untrusted; }
    // Signed by the trusted CA, but for the name "wrong-host.invalid" only.
    const TestKeyPair& WrongHost() const { return m_wrongHost; }

    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

private:
    TestCertificates();

    std::string m_folder;
    std::string m_trustedCaFile;
    std::string m_trustedCaPem;
    TestKeyPair m_trusted;
    TestKeyPair m_untrusted;
    TestKeyPair m_wrongHost;
};

} // namespace PackhallTest
