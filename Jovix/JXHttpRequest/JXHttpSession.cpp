/*
 * Sends HTTP requests through one libcurl easy handle per session, reused and reset for each
 * request. Each public request method fills a Request with pointers to its arguments and calls
 * Perform. Perform resets the handle and lets SetCommonOptions build the response (kept in memory,
 * or written to a path or descriptor) and set the shared options. It then adds the options for the
 * method and calls RunAttempts, which tries the proxy candidates in turn and turns the libcurl
 * code and status into the response's result, status code and transfer failure. libcurl's
 * callbacks reach the response through the pointer given as the user data; process-wide defaults
 * and libcurl's global init are guarded by mutexes.
 */
#include "Jovix/JXHttpRequest/JXHttpSession.h"

#include "Jovix/JXHttpRequest/JXHttpProxyAutoSettings.h"
#include "Jovix/JXHttpRequest/JXHttpTimeBound.h"
#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXLog.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// libcurl's global state

std::mutex& InitLock()
{
    // A function-local static is built on first use, so a CJXHttpLazyInit made during static
    // initialisation of another file still finds a constructed mutex.
    static std::mutex lock;
    return lock;
}
// Count of live CJXHttpLazyInit objects, changed only under InitLock(): libcurl's global init runs
// when it goes from 0 to 1, and its cleanup when it goes from 1 to 0.
int g_initCount = 0;

// Held from start-up to exit, so that libcurl stays initialised for the run.
const CJXHttpLazyInit g_staticInit;

// ---------------------------------------------------------------------------
// Process-wide defaults

struct Defaults {
    // PEM file whose certificates each new session adds to its trust store; empty means none.
    CJXString extraCAFile;
    long connectSeconds = 30;
    // With these values a transfer that moves fewer than 10 bytes per second for 60 seconds in a
    // row is aborted by libcurl.
    long lowSpeedBytes = 10;
    long lowSpeedSeconds = 60;
};

// Guards TheDefaults(): the setters and the session constructor both take it, so a session never
// copies half of an update.
std::mutex& DefaultsLock()
{
    static std::mutex lock;
    return lock;
}

// Read and written only under DefaultsLock(); sessions copy it when they are built, so a later
// change reaches only sessions made after it.
Defaults& TheDefaults()
{
    static Defaults defaults;
    return defaults;
}

// ---------------------------------------------------------------------------
// Encoding

bool IsAsciiAlnum(unsigned char c)
{
    // The ranges are spelled out, so the result never depends on the C locale as isalnum's would.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Percent-encodes every byte except ASCII letters and digits, with upper-case hex. For example, "a
// b/é" in UTF-8 becomes "a%20b%2F%C3%A9".
std::string Escape(const std::string& bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case is three output bytes per input byte.
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (IsAsciiAlnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high nibble goes first: 0xC3 gives 'C' then '3'.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// US-ASCII bytes of a text; empty when any character is outside US-ASCII.
std::string Ascii(const CJXString& text)
{
    std::string out;
    const wchar_t* p = text.GetBuffer();
    for (unsigned long i = 0; i < text.Length(); ++i) {
        // The `< 0` test covers a signed wchar_t. One character outside US-ASCII throws away the
        // whole result, so callers cannot tell a rejected text from an empty one.
        if (p[i] < 0 || p[i] > 0x7F)
            return std::string();
        out.push_back(static_cast<char>(p[i]));
    }
    return out;
}

// A form field: split at every space, each piece escaped, joined with "+".
std::string FormField(const CJXString& text)
{
    // Spaces become '+' and every other byte goes through Escape. "a b&c" gives "a+b%26c", two
    // spaces in a row give "++" (the empty piece between them escapes to nothing), and a trailing
    // space leaves a trailing '+'.
    std::string bytes = JXUtf8(text);
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t space = bytes.find(' ', start);
        // When no space is left, npos as the length takes the rest of the text as the last piece.
        out += Escape(bytes.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos)
            break;
        out += '+';
        start = space + 1;
    }
    return out;
}

// Each pair becomes "name=value" in the order the container iterates, joined with '&'; an empty
// container gives an empty string.
std::string FormEncode(const IJXHttpSession::Params& params)
{
    std::string out;
    for (const auto& [name, value] : params) {
        if (!out.empty())
            out += '&';
        out += FormField(name) + "=" + FormField(value);
    }
    return out;
}

// The URL as sent: scheme and "://" as given, then every piece between the
// characters ; / ? : - _ . ~ escaped. Raises invalid_url_exception for a URL
// that does not start with "http" or has no "://".
std::string EncodeUrl(const CJXString& url)
{
    std::string bytes = JXUtf8(url);
    size_t scheme = bytes.find("://");
    // Only the first four bytes are compared, so "https" passes too.
    if (bytes.compare(0, 4, "http") != 0 || scheme == std::string::npos)
        throw invalid_url_exception();
    std::string out = bytes.substr(0, scheme + 3);
    std::string piece;
    for (size_t i = scheme + 3; i < bytes.size(); ++i) {
        char c = bytes[i];
        // A separator ends the current piece and is copied as it is, so the dots of the host and
        // the colon before a port stay readable.
        if (std::string_view(";/?:-_.~").find(c) != std::string_view::npos) {
            out += Escape(piece) + c;
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    return out + Escape(piece);
}

// The query is added after the encoded URL behind a '?'. An empty parameter set gives the encoded
// URL alone; an invalid URL raises invalid_url_exception from EncodeUrl.
std::string AppendParameters(const CJXString& url, const IJXHttpSession::Params& params)
{
    std::string encoded = EncodeUrl(url);
    if (params.empty())
        return encoded;
    return encoded + "?" + FormEncode(params);
}

// RunAttempts treats these statuses like a failed transfer and tries the next proxy candidate. Any
// other status, 500 included, ends the attempts.
bool IsBadStatus(long status)
{
    return status == 400 || status == 403 || status == 404 || status == 444;
}

// Adds the certificates of a PEM file to the trust store of a new TLS
// context, next to the system's. Verification itself is unchanged.
CURLcode AddExtraCertificates(CURL*, void* sslContext, void* userData)
{
    // userData points at JXCurlOptions::extraCAFile, which lives until Perform returns, past every
    // handshake of the request.
    const auto* path = static_cast<const std::string*>(userData);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    BIO* bio = BIO_new_file(path->c_str(), "r");
    // A file that cannot be opened fails the handshake with CURLE_SSL_CACERT_BADFILE; BIO_free
    // accepts a null BIO.
    if (!bio || !store) {
        BIO_free(bio);
        return CURLE_SSL_CACERT_BADFILE;
    }
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // A certificate the store refuses is not counted; when no certificate at all is accepted,
        // the handshake fails.
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        // The store keeps its own reference to an added certificate, so the copy read here is
        // released either way.
        X509_free(cert);
    }
    ERR_clear_error();  // the end of the file is reported as an error
    BIO_free(bio);
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// Every rejected option becomes curl_set_options_exception. Perform catches it and returns a
// response with eResultFailed.
template <class T>
void Set(CURL* curl, CURLoption option, T value)
{
    if (curl_easy_setopt(curl, option, value) != CURLE_OK)
        throw CJXHttpSession::curl_set_options_exception();
}

// "host[:port]" of an address: what lies between "://" and the path, without
// a user name or password.
std::string ServerNameOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return std::string();
    const size_t start = scheme + 3;
    // When there is no '/', '?' or '#', find_first_of gives npos and substr takes the rest of the
    // URL.
    std::string authority = url.substr(start, url.find_first_of("/?#", start) - start);
    // rfind takes the last '@', so everything up to it (user name and password) is dropped.
    const size_t at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

// A memory response for a request that never reached libcurl: status 0, and the transfer failure
// left at its default.
std::unique_ptr<IJXHttpResponse> FailedResponse(IJXHttpResponse::EResult result)
{
    auto response = std::make_unique<CJXHttpMemoryResponse>();
    response->SetResult(result);
    response->SetStatusCode(0);
    return response;
}

} // namespace

// ---------------------------------------------------------------------------

CJXHttpLazyInit::CJXHttpLazyInit()
{
    // Only the first instance initialises libcurl's global state.
    std::lock_guard<std::mutex> guard(InitLock());
    if (g_initCount++ == 0)
        curl_global_init(CURL_GLOBAL_ALL);
}

CJXHttpLazyInit::~CJXHttpLazyInit()
{
    std::lock_guard<std::mutex> guard(InitLock());
    // Only the last instance to go cleans libcurl up.
    if (--g_initCount == 0)
        curl_global_cleanup();
}

// The function-local instance lives from the first call until exit, so the count stays above zero
// for that time.
void CJXHttpLazyInit::KeepStatic()
{
    static CJXHttpLazyInit keep;
}

// Owns the libcurl resources of one request that the handle points to: the header list, the
// multipart form, the diagnostic stream and the CA file path. It lives in Perform until
// RunAttempts has returned, so none of them is freed while the handle may still use it.
struct CJXHttpSession::JXCurlOptions {
    ~JXCurlOptions()
    {
        curl_slist_free_all(headers);
        curl_mime_free(mime);
        if (devNull)
            std::fclose(devNull);
    }
    // curl_slist_append returns null on failure and leaves the old list alone, so headers keeps
    // that list for the destructor and the failure becomes bad_alloc.
    void AddHeader(const std::string& line)
    {
        curl_slist* grown = curl_slist_append(headers, line.c_str());
        if (!grown)
            throw std::bad_alloc();
        headers = grown;
    }
    curl_slist* headers = nullptr;
    curl_mime* mime = nullptr;
    FILE* devNull = nullptr;
    // CURLOPT_SSL_CTX_DATA points at this string, so it must outlive every transfer of the
    // request.
    std::string extraCAFile;
};

// Borrowed pointers to the caller's arguments, valid only during Perform; each method fills just
// the members its EKind reads.
struct CJXHttpSession::Request {
    const Params* params = nullptr;
    const CJXString* body = nullptr;
    const Parts* parts = nullptr;
    const Params* files = nullptr;
    // An open file for the body (GetIntoFile), -1: none.
    int file = -1;
};

// Reaches only sessions created later, because each session copies the defaults in its
// constructor.
void IJXHttpSession::SetDefaultExtraCAFile(const CJXString& path)
{
    std::lock_guard<std::mutex> guard(DefaultsLock());
    TheDefaults().extraCAFile = path;
}

void IJXHttpSession::SetDefaultTimeouts(long connectSeconds, long lowSpeedBytes, long lowSpeedSeconds)
{
    std::lock_guard<std::mutex> guard(DefaultsLock());
    TheDefaults().connectSeconds = connectSeconds;
    TheDefaults().lowSpeedBytes = lowSpeedBytes;
    TheDefaults().lowSpeedSeconds = lowSpeedSeconds;
}

std::unique_ptr<IJXHttpSession> IJXHttpSession::Create(const CJXString& login, const CJXString& password, bool useManualProxy)
{
    return std::make_unique<CJXHttpSession>(login, password, useManualProxy);
}

CJXHttpSession::CJXHttpSession(const CJXString& login, const CJXString& password, bool useManualProxy)
    : m_login(login), m_password(password), m_automaticDetection(!useManualProxy)
{
    {
        // Copied under the lock so that a concurrent SetDefaultTimeouts cannot leave a mix of old
        // and new values.
        std::lock_guard<std::mutex> guard(DefaultsLock());
        const Defaults& d = TheDefaults();
        m_extraCAFile = d.extraCAFile;
        m_connectTimeout = d.connectSeconds;
        m_lowSpeedBytes = d.lowSpeedBytes;
        m_lowSpeedSeconds = d.lowSpeedSeconds;
    }
    // Only a session built for automatic detection gets auto settings. Without them
    // SetAutomaticProxyDetection does nothing and Current() always returns the manual settings.
    if (!useManualProxy)
        m_autoSettings.reset(IJXHttpProxyAutoSettings::Create(login, password));
    m_curl = curl_easy_init();
    if (!m_curl)
        throw curl_init_failure_exception();
}

CJXHttpSession::~CJXHttpSession()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);  // writes the cookie file
}

// Copies the settings field by field and switches to manual. The auto settings are kept, so
// SetAutomaticProxyDetection can switch back.
void CJXHttpSession::SetProxy(const JXHttpProxySettings& settings)
{
    m_manualSettings.SetType(settings.GetType());
    m_manualSettings.SetHost(settings.GetHost());
    m_manualSettings.SetPort(settings.GetPort());
    m_manualSettings.SetUseAuth(settings.GetUseAuth());
    m_manualSettings.SetUserName(settings.GetUserName());
    m_manualSettings.SetPassword(settings.GetPassword());
    m_automaticDetection = false;
}

JXHttpProxySettings CJXHttpSession::GetProxy() const
{
    return JXHttpProxySettings(Current());
}

void CJXHttpSession::SetAutomaticProxyDetection()
{
    if (m_autoSettings)
        m_automaticDetection = true;
}

// The automatic settings are returned only when detection is on and they exist; otherwise the
// manual settings, which are also the ones SetProxy fills.
JXHttpProxySettings& CJXHttpSession::Current() const
{
    if (m_automaticDetection && m_autoSettings)
        return *m_autoSettings;
    return m_manualSettings;
}

// An invalid URL gives empty text here instead of an exception.
std::string CJXHttpSession::AppendGetParametersToUrl(const CJXString& url, const Params& params)
{
    try {
        return AppendParameters(url, params);
    } catch (const invalid_url_exception&) {
        return std::string();
    }
}

// Escapes everything, then turns %7E, %5F, %2C, %2D and %2E back into their characters. "a,b c~"
// gives "a,b%20c~". A literal "%" in the input comes out as "%25", so no escape this loop undoes
// can come from the input's own text.
CJXString IJXHttpSession::EncodeStringStatic(const CJXString& text)
{
    std::string escaped = Escape(JXUtf8(text));
    static const std::pair<const char*, char> kept[] = {
        {"%7E", '~'}, {"%5F", '_'}, {"%2C", ','}, {"%2D", '-'}, {"%2E", '.'}};
    std::string out;
    for (size_t i = 0; i < escaped.size();) {
        bool replaced = false;
        if (escaped[i] == '%') {
            for (const auto& [sequence, c] : kept) {
                if (escaped.compare(i, 3, sequence) == 0) {
                    out.push_back(c);
                    i += 3;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.push_back(escaped[i++]);
    }
    // The text is pure ASCII at this point, so it converts whole.
    return CJXString::FromUSASCIIString(out.c_str());
}

// Decodes %XX escapes. "a%20b" gives "a b", while "%C3%A9" gives empty text because a decoded byte
// above 0x7F rejects the whole input. A '%' without two hex digits after it stays as it is, and
// '+' is not turned into a space.
CJXString IJXHttpSession::DecodeStringStatic(const CJXString& text)
{
    std::string bytes = JXUtf8(text);
    std::wstring out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '%' && i + 2 < bytes.size() && g_ascii_xdigit_value(bytes[i + 1]) >= 0 && g_ascii_xdigit_value(bytes[i + 2]) >= 0) {
            c = static_cast<unsigned char>(g_ascii_xdigit_value(bytes[i + 1]) * 16 + g_ascii_xdigit_value(bytes[i + 2]));
            i += 2;
        }
        if (c > 0x7F)
            return CJXString();
        out.push_back(static_cast<wchar_t>(c));
    }
    return CJXString(out);
}

// O_EXCL leaves an existing file, and its mode, as they are; an open that fails is ignored.
void CJXHttpSession::EnableCoockieFile(bool on, CJXString path)
{
    m_cookieFile = on;
    m_cookiePath = path;
    if (on && !path.IsEmpty()) {
        // The cookie file holds the session's state: create it private to
        // the user before libcurl writes it (libcurl keeps the mode it finds).
        int fd = ::open(path.MakeUnpredictablySystemEncodedString().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd >= 0)
            ::close(fd);
    }
}

// Affects only this session, from its next request, when SetCommonOptions reads them.
void CJXHttpSession::SetTimeouts(long connectSeconds, long lowSpeedBytes, long lowSpeedSeconds)
{
    m_connectTimeout = connectSeconds;
    m_lowSpeedBytes = lowSpeedBytes;
    m_lowSpeedSeconds = lowSpeedSeconds;
}

// The new handle's cookie store is empty, so the cookie file must be read again on the next
// request.
void CJXHttpSession::Cleanup()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
    m_cookiesLoaded = false;
    // When no new handle can be had, every later request ends with result 4.
    m_curl = curl_easy_init();
}

// Static trampolines for libcurl's C callbacks; the void* is the CJXHttpResponse that
// SetCommonOptions gave as the user data. When a write or header callback returns less than size ×
// count, libcurl aborts the transfer with a write error.
size_t CJXHttpSession::HeaderFunctionCallBack(char* data, size_t size, size_t count, void* response)
{
    return static_cast<CJXHttpResponse*>(response)->HeaderFunctionProcess(data, size, count);
}

size_t CJXHttpSession::WriteFunctionCallBack(char* data, size_t size, size_t count, void* response)
{
    return static_cast<CJXHttpResponse*>(response)->WriteFunctionProcess(data, size, count);
}

int CJXHttpSession::ProgressFunctionCallBack(void* response, curl_off_t downloadTotal, curl_off_t downloadNow,
                                             curl_off_t uploadTotal, curl_off_t uploadNow)
{
    static_cast<CJXHttpResponse*>(response)->ProgressFunctionProcess(
        static_cast<double>(downloadTotal), static_cast<double>(downloadNow), static_cast<double>(uploadTotal),
        static_cast<double>(uploadNow));
    // Returning 0 lets libcurl go on; this callback never aborts a transfer.
    return 0;
}

// An empty filePath keeps the body in memory; otherwise the body is written to that file.
std::unique_ptr<IJXHttpResponse> CJXHttpSession::Get(const CJXString& url, const Params& params, const Params& headers,
                                     const CJXString& filePath)
{
    Request r;
    r.params = &params;
    return Perform(EKind::eGet, url, r, headers, filePath);
}

// A negative descriptor fails before any request is made; name only labels the file in messages.
std::unique_ptr<IJXHttpResponse> CJXHttpSession::GetIntoFile(const CJXString& url, const Params& params,
                                                             const Params& headers, int file, const CJXString& name)
{
    if (file < 0)
        return FailedResponse(IJXHttpResponse::eResultFailed);
    Request r;
    r.params = &params;
    r.file = file;
    return Perform(EKind::eGet, url, r, headers, name);
}

// libcurl's NOBODY option makes this a HEAD request, and its response is always kept in memory.
std::unique_ptr<IJXHttpResponse> CJXHttpSession::Head(const CJXString& url, const Params& params, const Params& headers)
{
    Request r;
    r.params = &params;
    return Perform(EKind::eHead, url, r, headers, CJXString());
}

std::unique_ptr<IJXHttpResponse> CJXHttpSession::Post(const CJXString& url, const Params& params, const Params& headers,
                                      const CJXString& filePath)
{
    Request r;
    r.params = &params;
    return Perform(EKind::ePostParams, url, r, headers, filePath);
}

std::unique_ptr<IJXHttpResponse> CJXHttpSession::Post(const CJXString& url, const CJXString& body, const Params& headers,
                                      const CJXString& filePath)
{
    Request r;
    r.body = &body;
    return Perform(EKind::ePostBody, url, r, headers, filePath);
}

std::unique_ptr<IJXHttpResponse> CJXHttpSession::PostMultiPartAsBuffer(const CJXString& url, const Parts& parts,
                                                       const Params& headers, const CJXString& filePath)
{
    Request r;
    r.parts = &parts;
    return Perform(EKind::eMultiBuffer, url, r, headers, filePath);
}

std::unique_ptr<IJXHttpResponse> CJXHttpSession::PostMultiPartAsPTR(const CJXString& url, const Parts& parts, const Params& headers,
                                                    const CJXString& filePath)
{
    Request r;
    r.parts = &parts;
    return Perform(EKind::eMultiPtr, url, r, headers, filePath);
}

std::unique_ptr<IJXHttpResponse> CJXHttpSession::PostMultiPartAsFilePath(const CJXString& url, const Params& files,
                                                         const Params& headers, const CJXString& filePath)
{
    Request r;
    r.files = &files;
    return Perform(EKind::eMultiFile, url, r, headers, filePath);
}

std::unique_ptr<IJXHttpResponse> CJXHttpSession::Perform(EKind kind, const CJXString& url, const Request& request,
                                         const Params& headers, const CJXString& filePath)
{
    // Checked before the handle is touched; this is the only path to eResultEmptyUrl.
    if (url.IsEmpty())
        return FailedResponse(IJXHttpResponse::eResultEmptyUrl);
    std::unique_ptr<CJXHttpResponse> response;
    try {
        if (!m_curl)
            return FailedResponse(IJXHttpResponse::eResultFailed);
        // Clears the previous request's options; libcurl keeps live connections, caches and
        // cookies across a reset.
        curl_easy_reset(m_curl);
        JXCurlOptions options;
        // Created before the method options, because the Range header it adds uses the response's
        // current body size.
        response = SetCommonOptions(url, headers, filePath, request.file, options);

        switch (kind) {
        case EKind::eGet:
        case EKind::eHead:
            Set(m_curl, kind == EKind::eGet ? CURLOPT_HTTPGET : CURLOPT_NOBODY, 1L);
            // Replaces the URL set by SetCommonOptions with the encoded URL plus the query.
            if (!request.params->empty())
                Set(m_curl, CURLOPT_URL, AppendParameters(url, *request.params).c_str());
            break;
        case EKind::ePostParams:
            if (!request.params->empty()) {
                // libcurl copies the text, so the temporary string from FormEncode may go right
                // away.
                Set(m_curl, CURLOPT_COPYPOSTFIELDS, FormEncode(*request.params).c_str());
                // A header with no value stops libcurl from sending its own "Expect:
                // 100-continue". The list is set again because it may have been empty, and so
                // never set, in SetCommonOptions.
                options.AddHeader("Expect:");
                Set(m_curl, CURLOPT_HTTPHEADER, options.headers);
            }
            break;
        case EKind::ePostBody:
            if (!request.body->IsEmpty()) {
                std::string body = JXUtf8(*request.body);
                // Set before COPYPOSTFIELDS, because the copy takes that many bytes: a body
                // containing zero bytes is sent whole.
                Set(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
                Set(m_curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
            }
            break;
        case EKind::eMultiBuffer:
        case EKind::eMultiPtr:
        case EKind::eMultiFile: {
            bool empty = kind == EKind::eMultiFile ? request.files->empty() : request.parts->empty();
            if (!empty) {
                options.mime = curl_mime_init(m_curl);
                if (!options.mime)
                    throw std::bad_alloc();
                if (kind == EKind::eMultiFile) {
                    for (const auto& [name, path] : *request.files) {
                        std::string file = JXUtf8(path);
                        // A file that cannot be read is left out.
                        if (::access(file.c_str(), R_OK) != 0)
                            continue;
                        curl_mimepart* part = curl_mime_addpart(options.mime);
                        if (part && curl_mime_name(part, JXUtf8(name).c_str()) == CURLE_OK)
                            curl_mime_filedata(part, file.c_str());
                    }
                } else {
                    for (const auto& [name, data] : *request.parts) {
                        // Parts with no data pointer or a negative length are skipped.
                        if (!data.first || data.second < 0)
                            continue;
                        curl_mimepart* part = curl_mime_addpart(options.mime);
                        if (!part)
                            continue;
                        std::string field = JXUtf8(name);
                        curl_mime_name(part, field.c_str());
                        curl_mime_data(part, data.first, static_cast<size_t>(data.second));
                        // Only eMultiBuffer gives the part a file name (the field name), so the
                        // server sees a file upload; eMultiPtr parts stay plain fields.
                        if (kind == EKind::eMultiBuffer)
                            curl_mime_filename(part, field.c_str());
                    }
                }
                Set(m_curl, CURLOPT_MIMEPOST, options.mime);
                options.AddHeader("Expect:");
                Set(m_curl, CURLOPT_HTTPHEADER, options.headers);
            }
            // Multipart requests go to the URL as given.
            Set(m_curl, CURLOPT_URL, JXUtf8(url).c_str());
            break;
        }
        }

        // Sets the result, status code and transfer failure; the response is returned even when
        // the transfer failed.
        RunAttempts(*response);
        return response;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Warning, "HTTP request");
    }
    return FailedResponse(IJXHttpResponse::eResultFailed);
}

// The choice of response: with a descriptor (file ≥ 0) the body goes into that descriptor; without
// one, an empty filePath means memory and any other path means that file, resumed or not according
// to m_autoResume.
std::unique_ptr<CJXHttpResponse> CJXHttpSession::SetCommonOptions(const CJXString& url, const Params& headers,
                                                  const CJXString& filePath, int file, JXCurlOptions& options)
{
    std::unique_ptr<CJXHttpResponse> response;
    if (file >= 0)
        response = std::make_unique<CJXHttpFileResponse>(file, filePath, m_autoResume);
    else if (filePath.IsEmpty())
        response = std::make_unique<CJXHttpMemoryResponse>();
    else
        response = std::make_unique<CJXHttpFileResponse>(filePath, m_autoResume);
    // Bodies that go to files are the large ones (packages): libcurl gets
    // its largest receive buffer for them instead of the default 16 KiB.
    if (file >= 0 || !filePath.IsEmpty())
        Set(m_curl, CURLOPT_BUFFERSIZE, static_cast<long>(CURL_MAX_READ_SIZE));

    // May raise invalid_url_exception, which Perform turns into eResultFailed before any transfer.
    Set(m_curl, CURLOPT_URL, EncodeUrl(url).c_str());
    // The same response pointer is passed to every callback; it stays valid because Perform holds
    // it until RunAttempts returns.
    Set(m_curl, CURLOPT_WRITEDATA, static_cast<void*>(response.get()));
    Set(m_curl, CURLOPT_HEADERDATA, static_cast<void*>(response.get()));
    Set(m_curl, CURLOPT_WRITEFUNCTION, &CJXHttpSession::WriteFunctionCallBack);
    Set(m_curl, CURLOPT_HEADERFUNCTION, &CJXHttpSession::HeaderFunctionCallBack);
    // Error replies still reach the response with their headers and body; RunAttempts judges the
    // status itself.
    Set(m_curl, CURLOPT_FAILONERROR, 0L);

    // The catalogue server's reason phrases exist only in HTTP/1.x.
    Set(m_curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Certificates and host names are always verified.
    Set(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 means the certificate must name the host that was asked for.
    Set(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_extraCAFile.IsEmpty()) {
        // Kept in options so that the pointer handed to SSL_CTX_DATA stays valid for the whole
        // request.
        options.extraCAFile = m_extraCAFile.MakeUnpredictablySystemEncodedString();
        Set(m_curl, CURLOPT_SSL_CTX_FUNCTION, &AddExtraCertificates);
        Set(m_curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&options.extraCAFile));
    }
    // A stalled peer cannot hold the caller for ever.
    Set(m_curl, CURLOPT_CONNECTTIMEOUT, m_connectTimeout);
    Set(m_curl, CURLOPT_LOW_SPEED_LIMIT, m_lowSpeedBytes);
    Set(m_curl, CURLOPT_LOW_SPEED_TIME, m_lowSpeedSeconds);

    // libcurl's diagnostic output goes to /dev/null; when it cannot be opened, libcurl's default
    // stream stays. The file is closed by JXCurlOptions after the transfer.
    options.devNull = std::fopen("/dev/null", "w");
    if (options.devNull)
        Set(m_curl, CURLOPT_STDERR, options.devNull);

    if (m_progressController) {
        response->SetProgress(m_progressController, m_progressDescription);
        Set(m_curl, CURLOPT_XFERINFODATA, static_cast<void*>(response.get()));
        Set(m_curl, CURLOPT_XFERINFOFUNCTION, &CJXHttpSession::ProgressFunctionCallBack);
    }
    // Switched on even without a controller: libcurl's own meter then writes to the STDERR stream
    // set above.
    Set(m_curl, CURLOPT_NOPROGRESS, 0L);
    Set(m_curl, CURLOPT_FOLLOWLOCATION, m_followRedirects ? 1L : 0L);
    // A server that sends a request round in circles is given up after a
    // few rounds (libcurl 7.88 follows without end by default).
    Set(m_curl, CURLOPT_MAXREDIRS, kJXMaxRedirects);

    if (m_cookieFile) {
        std::string cookies = m_cookiePath.MakeUnpredictablySystemEncodedString();
        Set(m_curl, CURLOPT_COOKIEJAR, cookies.c_str());  // also switches the cookie engine on
        // The file is read into the handle's cookie store once; the store
        // outlives the per-request reset. The lines are handed over one by
        // one: a file named with CURLOPT_COOKIEFILE is lost by libcurl 7.88's
        // reset (a leak on every request).
        if (!m_cookiesLoaded || cookies != m_loadedCookiePath) {
            std::ifstream file(cookies);
            std::string line;
            while (std::getline(file, line)) {
                // Blank lines and comments are skipped, except "#HttpOnly_" lines, which are
                // cookie entries in the Netscape file format.
                if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0))
                    continue;
                // The result is not checked: a line libcurl rejects is simply not loaded.
                curl_easy_setopt(m_curl, CURLOPT_COOKIELIST, line.c_str());
            }
            m_cookiesLoaded = true;
            // A change of path makes the next request read the new file.
            m_loadedCookiePath = cookies;
        }
    }

    if (!m_login.IsEmpty()) {
        std::string login = Ascii(m_login);
        std::string password = Ascii(m_password);
        // A login or password outside US-ASCII sends no credentials.
        if (!login.empty() && (m_password.IsEmpty() || !password.empty()))
            Set(m_curl, CURLOPT_USERPWD, (login + ":" + password).c_str());
    }

    // A caller's own "Range" header (exact name) wins. Otherwise the request asks from the body's
    // current size: a resumed file of 1000 bytes sends "Range: bytes=1000-", and an empty body
    // sends "bytes=0-".
    if (m_autoResume && headers.find(CJXString(L"Range")) == headers.end())
        options.AddHeader("Range: bytes=" + std::to_string(response->GetDataSize()) + "-");
    for (const auto& [name, value] : headers)
        options.AddHeader(Ascii(name) + ": " + Ascii(value));
    // The list is handed over only when something may have been added to it.
    if (m_autoResume || !headers.empty())
        Set(m_curl, CURLOPT_HTTPHEADER, options.headers);

    if (m_automaticDetection && m_autoSettings) {
        unsigned long slash = CJXString::InvalidPos;
        unsigned long from = 0;
        for (int i = 0; i < 3; ++i) {
            slash = url.Find(from, L"/");
            if (slash == CJXString::InvalidPos)
                break;
            from = slash + 1;
        }
        CJXString base = slash == CJXString::InvalidPos ? url : url.Left(slash);
        // The target is changed only when it differs from the current one.
        if (base != m_autoSettings->GetTargetUrl())
            m_autoSettings->SetTargetUrl(base);
    }
    return response;
}

// Runs before each attempt, because TryNextProxy moves to another candidate between attempts.
void CJXHttpSession::setProxyParameters()
{
    // Type, address and credentials of the current candidate, with the
    // environment's no-proxy list switched off.
    if (!Current().ApplyToCurlHandle(m_curl))
        throw curl_set_options_exception();
}

void CJXHttpSession::RunAttempts(CJXHttpResponse& response)
{
    JXHttpProxySettings& settings = Current();
    // Each request starts again from the first proxy candidate.
    settings.ResetProxySequence();
    CURLcode code = CURLE_OK;
    long status = 0;
    // Whether the last attempt got as far as sending its request: a
    // time-out after that is a slow server, before it an unreachable one.
    bool requestSent = false;
    // The time limit covers the whole request: each attempt gets what is
    // left of it, and of the time to the deadline.
    using Clock = std::chrono::steady_clock;
    Clock::time_point end = Clock::time_point::max();
    // m_requestTimeLimit is in milliseconds; zero or less means no limit of its own.
    if (m_requestTimeLimit > 0)
        end = Clock::now() + std::chrono::milliseconds(m_requestTimeLimit);
    // A bound of the thread (a check of several requests) ends this request
    // by its own end too, and once it has ended sends nothing more.
    CJXHttpTimeBound* const bound = CJXHttpTimeBound::Current();
    if (bound)
        end = std::min(end, bound->End());
    bool notSent = false;
    for (bool first = true;; first = false) {
        // A further attempt starts from the response as it was at the start.
        if (!first && !response.ResetForNextAttempt()) {
            code = CURLE_WRITE_ERROR;
            break;
        }
        long left = 0;
        if (end != Clock::time_point::max()) {
            // For example, a limit of 10000 ms with 7000 ms used by the first attempt leaves 3000
            // ms for the second.
            left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) {
                code = CURLE_OPERATION_TIMEDOUT;
                notSent = true;
                break;
            }
        }
        if (bound && bound->Ended()) {
            code = CURLE_OPERATION_TIMEDOUT;
            notSent = true;
            break;
        }
        // Here 0 means no limit, which is what an attempt with no deadline gets.
        Set(m_curl, CURLOPT_TIMEOUT_MS, left);
        setProxyParameters();
        code = curl_easy_perform(m_curl);
        status = 0;
        // The status stays 0 when no reply came.
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t untilSent = 0;
        requestSent = curl_easy_getinfo(m_curl, CURLINFO_PRETRANSFER_TIME_T, &untilSent) == CURLE_OK && untilSent > 0;
        // Success needs a transfer without error and neither the status libcurl saw nor the
        // response's own status in IsBadStatus. Anything else moves on to the next candidate while
        // there is one.
        if (code == CURLE_OK && !IsBadStatus(status) && !IsBadStatus(response.GetStatusCode()))
            break;
        // When the candidates run out, the last attempt's code and status decide the result.
        if (!settings.TryNextProxy())
            break;
    }
    response.TrimLastErrorBody();
    // A late write failure turns a successful transfer into CURLE_WRITE_ERROR; an earlier error
    // code is kept.
    if (!response.FinishBody() && code == CURLE_OK)
        code = CURLE_WRITE_ERROR;

    int c = code;
    // For example, a 404 that lasted through every candidate becomes eResultHttpError with status
    // 404, while a 302 with redirects off is eResultOk.
    if (c == CURLE_OK && !(status < 400 && response.GetStatusCode() <= 399))
        c = CURLE_HTTP_RETURNED_ERROR;
    if (c == CURLE_OK) {
        response.SetResult(IJXHttpResponse::eResultOk);
        response.SetStatusCode(static_cast<int>(status));
    } else if (c == CURLE_COULDNT_RESOLVE_HOST || c == CURLE_COULDNT_CONNECT) {
        response.SetResult(IJXHttpResponse::eResultConnectFailed);
        response.SetStatusCode(static_cast<int>(status));
    } else if (c == CURLE_HTTP_RETURNED_ERROR) {
        response.SetResult(IJXHttpResponse::eResultHttpError);
        response.SetStatusCode(static_cast<int>(status));
    } else {
        // For these results the status code field holds the libcurl code, for example 28 for a
        // time-out.
        response.SetResult(IJXHttpResponse::eResultFailed);
        response.SetStatusCode(c);
    }
    // No reply at all, or none that ended (one that stopped coming in time,
    // redirects without end): why, and from which server, for the user and
    // the log.
    if (c != CURLE_OK && c != CURLE_HTTP_RETURNED_ERROR &&
        (status == 0 || c == CURLE_OPERATION_TIMEDOUT || c == CURLE_TOO_MANY_REDIRECTS)) {
        const char* url = nullptr;
        // The effective URL is the last one tried, after redirects, so the server named is the one
        // that failed.
        curl_easy_getinfo(m_curl, CURLINFO_EFFECTIVE_URL, &url);
        const std::string server = ServerNameOf(url ? url : "");
        if (!bound) {
            response.SetTransferFailure(JXClassifyTransferFailure(c, requestSent), server);
        } else if (notSent && bound->Ended()) {
            // Not sent: the request that ended the bound says why.
            response.SetTransferFailure(bound->Failure(), bound->Server());
        } else {
            // Out of time: the bound ends with this request. One not sent
            // because the bound's time was used up is given up as too slow
            // too (the exchange as a whole took too long).
            const EJXTransferFailure failure = JXClassifyTransferFailure(c, requestSent || notSent);
            // Only a time-out ends the bound; other failures leave it open for the requests that
            // follow.
            if (c == CURLE_OPERATION_TIMEDOUT)
                bound->EndWith(failure, server);
            response.SetTransferFailure(failure, server);
        }
    }
}

// ---------------------------------------------------------------------------
// Convenience requests

namespace {

// One shared empty parameter set for the convenience requests.
const IJXHttpSession::Params kNone;

} // namespace

// Uses a new session with automatic proxy detection on each call; any result other than eResultOk
// gives empty text, just like an empty body.
CJXString IJXHttpSession::EasyRequestText(const CJXString& url)
{
    std::unique_ptr<IJXHttpSession> session(Create(CJXString(), CJXString(), false));
    std::unique_ptr<IJXHttpResponse> response(session->Get(url, kNone, kNone, CJXString()));
    return response->GetResult() == IJXHttpResponse::eResultOk ? response->GetDataAsText() : CJXString();
}

namespace {

// Streams the body of url into a new hidden file beside `target`, which is
// renamed into place by the caller (or removed when it is not wanted). The
// file's path is in `temporary` whenever one was made.
int DownloadBeside(const CJXString& url, const std::string& target, CJXProgressController* controller,
                   std::string& temporary, CJXString& fileName)
{
    // The descriptor is closed right away: the file response opens the file again by its path.
    int fd = JXFileUtilities::CreateTemporaryFileBeside(target, 0666, temporary);
    // Nothing has been downloaded here, and temporary may still be empty.
    if (fd < 0)
        return IJXHttpResponse::eResultFailed;
    ::close(fd);
    std::unique_ptr<IJXHttpSession> session(IJXHttpSession::Create(CJXString(), CJXString(), false));
    session->SetProgressController(controller);
    std::unique_ptr<IJXHttpResponse> response(
        session->Get(url, kNone, kNone, CJXString::FromUTF8String(temporary.c_str())));
    // Passed out so that EasyRequestFileToDirectory can use an attachment name.
    fileName = response->FileName();
    return response->GetResult();
}

} // namespace

int IJXHttpSession::EasyRequestFile(const CJXString& url, const CJXString& path, CJXProgressController* controller)
{
    const std::string target = JXUtf8(path);
    // Without a target, nothing is requested.
    if (target.empty())
        return IJXHttpResponse::eResultFailed;
    std::string temporary;
    CJXString ignored;
    int result = DownloadBeside(url, target, controller, temporary, ignored);
    // A body that could not be put in place is a failure, not a download.
    if (result == IJXHttpResponse::eResultOk && ::rename(temporary.c_str(), target.c_str()) != 0)
        result = IJXHttpResponse::eResultFailed;
    // On any failure the temporary file goes and the target is left untouched. On success, rename
    // within the same directory replaces the target in one step.
    if (result != IJXHttpResponse::eResultOk && !temporary.empty())
        ::unlink(temporary.c_str());
    return result;
}

int IJXHttpSession::EasyRequestFileToDirectory(const CJXString& url, const CJXString& directory, CJXString& outPath,
                                               CJXProgressController* controller)
{
    const std::string folder = JXUtf8(directory);
    std::string temporary;
    CJXString name;
    // The directory is joined without a separator, so it is expected to end in '/': "/d/" gives
    // the temporary file a name beside "/d/download".
    int result = DownloadBeside(url, folder + "download", controller, temporary, name);
    if (result == IJXHttpResponse::eResultOk) {
        // The attachment's name (already reduced to a base name), or the
        // last piece of the address.
        if (name.IsEmpty()) {
            std::vector<CJXString> pieces;
            url.Split(L"/", pieces);
            if (!pieces.empty()) {
                name = pieces.back();
                if (name.IsEmpty() && pieces.size() > 1)
                    name = pieces[pieces.size() - 2];
            }
            unsigned long question = name.Find(L"?");
            if (question != CJXString::InvalidPos)
                name = name.Left(question);
        }
        // Rejects empty, ".", ".." and any name containing '/', so the renamed file can only be a
        // direct entry of the directory.
        if (name.IsEmpty() || name == L"." || name == L".." || name.Find(L"/") != CJXString::InvalidPos) {
            result = IJXHttpResponse::eResultFailed;
        } else {
            CJXString path = directory + name;
            // rename replaces an existing file of the same name; outPath is set only when it
            // succeeds.
            if (::rename(temporary.c_str(), path.GetUTF8Buffer()) == 0)
                outPath = path;
            else
                result = IJXHttpResponse::eResultFailed;
        }
    }
    if (result != IJXHttpResponse::eResultOk && !temporary.empty())
        ::unlink(temporary.c_str());
    return result;
}
