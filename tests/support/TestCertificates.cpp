/*
 * Builds a small test certificate authority setup with OpenSSL, once per process, on first call to
 * Get. It makes two self-signed P-256 CAs and three server certificates signed by them. Each
 * server certificate is turned into PEM text of the certificate followed by its CA, plus its
 * private key. Only the trusted CA is also written to a file in a new unique temporary folder,
 * which the destructor removes. Any OpenSSL failure goes through Check and throws
 * std::runtime_error from the constructor.
 */
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace PackhallTest {

namespace {

// These deleters let unique_ptr free keys, certificates and memory BIOs on every path, including
// when Check throws partway through.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
struct BioFree { void operator()(BIO* b) const { BIO_free(b); } };
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void Check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificates: ") + what);
}

Key NewKey()
{
    // Returns null on failure, which Check turns into an exception.
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "key generation");
    return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const char* value)
{
    // There is no config database, so only literal values such as "hash" and "keyid" can be used.
    // Setting issuer and subject lets those values be computed from the certificates' keys.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    Check(ext != nullptr, "extension");
    Check(X509_add_ext(cert, ext, -1) == 1, "adding an extension");
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`; self-signed when issuer is null.
Cert NewCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey,
                    const char* subjectAltName)
{
    Cert cert(X509_new());
    Check(cert != nullptr, "certificate");
    // The value 2 means X.509 version 3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // The certificate is valid from one hour before creation to seven days after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Packhall tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    // A self-signed certificate is its own signer, so its issuer name equals its subject. Its key
    // identifier is hashed from the public key set just above, which is why the public key must be
    // set before this.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Only CAs get CA:TRUE and certificate signing. subjectAltName is read only for leaves; CAs
    // pass null for it.
    if (!issuer) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // "keyid" copies the signer's subject key identifier, which the CA received as its own
        // "hash" extension.
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    // A leaf is signed with its issuer's key, and a CA with its own key.
    Check(X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    // The data is not NUL-terminated, so the returned length bounds the copy. The copy is made
    // before the caller frees the BIO.
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(length));
}

std::string CertPem(X509* cert)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
    return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    Check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
    return BioText(bio.get());
}

TestKeyPair ServerPair(X509* ca, EVP_PKEY* caKey, long serial, const char* subjectAltName)
{
    Key key = NewKey();
    Cert cert = NewCertificate(key.get(), "Packhall test server", serial, ca, caKey, subjectAltName);
    // The leaf is placed before its CA, so a server using this PEM presents both.
    return {CertPem(cert.get()) + CertPem(ca), KeyPem(key.get())};
}

} // namespace

TestCertificates::TestCertificates()
{
    Key caKey = NewKey();
    Cert ca = NewCertificate(caKey.get(), "Packhall Test CA", 1, nullptr, nullptr, nullptr);
    Key otherKey = NewKey();
    // The second CA is never written to the CA file, so a client that trusts only that file
    // rejects certificates it signed.
    Cert other = NewCertificate(otherKey.get(), "Packhall Untrusted Test CA", 2, nullptr, nullptr, nullptr);

    const char* loopbackNames = "IP:127.0.0.1,DNS:localhost";
    m_trusted = ServerPair(ca.get(), caKey.get(), 10, loopbackNames);
    m_untrusted = ServerPair(other.get(), otherKey.get(), 11, loopbackNames);
    m_wrongHost = ServerPair(ca.get(), caKey.get(), 12, "DNS:wrong-host.invalid");
    m_trustedCaPem = CertPem(ca.get());

    // Each % in the pattern becomes a random hex digit, so separate test runs get separate
    // folders.
    boost::filesystem::path folder =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("packhall-ca-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    m_folder = folder.string();
    m_trustedCaFile = (folder / "test-ca.pem").string();
    std::ofstream out(m_trustedCaFile, std::ios::binary);
    out << m_trustedCaPem;
    Check(static_cast<bool>(out), "writing the CA file");
}

TestCertificates::~TestCertificates()
{
    // The error_code overload keeps this destructor from throwing during static destruction.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_folder, ignored);
}

const TestCertificates& TestCertificates::Get()
{
    // A function-local static is initialised once, even if several threads call Get at the same
    // time.
    static TestCertificates certificates;
    return certificates;
}

} // namespace PackhallTest
