#pragma once

// The library's HTTP client: one object that owns one libcurl easy handle and
// runs synchronous requests on the calling thread. Every request is sent with
// HTTP/1.1, verifies the server's certificate and host name, carries a
// connect time-out and a low-speed abort, follows at most kJXMaxRedirects
// redirects (JXTransferFailure.h), and sets its proxy (or none)
// explicitly so that the environment cannot reroute it. Failures come back as
// responses with a result code; nothing escapes as an exception except from
// Create when libcurl gives no handle.

#include "Jovix/JXHttpRequest/JXHttpProxySettings.h"
#include "Jovix/JXHttpRequest/JXHttpResponse.h"
#include "Jovix/JXString.h"

#include <curl/curl.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

class CJXProgressController;
class IJXHttpProxyAutoSettings;

class IJXHttpSession {
public:
    enum EMultiPartParamType {
        eMultiPartFile = 0,   // a part sent as a file upload from memory
        eMultiPartPlain = 1,  // a part sent as plain field contents
    };

    using Params = std::map<CJXString, CJXString>;
    using Parts = std::map<CJXString, std::pair<const char*, long>>;

    virtual ~IJXHttpSession() = default;
    virtual void SetBasicAuthLogin(const CJXString& login) = 0;
    virtual void SetBasicAuthPassword(const CJXString& password) = 0;
    virtual void SetProxy(const JXHttpProxySettings& settings) = 0;
    virtual JXHttpProxySettings GetProxy() const = 0;
    virtual void SetAutomaticProxyDetection() = 0;
    virtual std::string AppendGetParametersToUrl(const CJXString& url, const Params& params) = 0;
    virtual CJXString EncodeString(const CJXString& text) = 0;
    virtual CJXString DecodeString(const CJXString& text) = 0;
    virtual std::unique_ptr<IJXHttpResponse> Get(const CJXString& url, const Params& params, const Params& headers,
                                 const CJXString& filePath) = 0;
    // As Get into a file, for a file the caller has open for reading and
    // writing (a file of a shared folder, opened and checked through the
    // folder): the body is written through a copy of the descriptor, never
    // by name; with auto-resume the file's bytes are kept and continued,
    // otherwise it is emptied first. `name` names the file in messages.
    virtual std::unique_ptr<IJXHttpResponse> GetIntoFile(const CJXString& url, const Params& params,
                                                         const Params& headers, int file, const CJXString& name) = 0;
    virtual std::unique_ptr<IJXHttpResponse> Head(const CJXString& url, const Params& params, const Params& headers) = 0;
    virtual std::unique_ptr<IJXHttpResponse> Post(const CJXString& url, const Params& params, const Params& headers,
                                  const CJXString& filePath) = 0;
    virtual std::unique_ptr<IJXHttpResponse> Post(const CJXString& url, const CJXString& body, const Params& headers,
                                  const CJXString& filePath) = 0;
    virtual std::unique_ptr<IJXHttpResponse> PostMultiPartAsBuffer(const CJXString& url, const Parts& parts, const Params& headers,
                                                   const CJXString& filePath) = 0;
    virtual std::unique_ptr<IJXHttpResponse> PostMultiPartAsPTR(const CJXString& url, const Parts& parts, const Params& headers,
                                                const CJXString& filePath) = 0;
    virtual std::unique_ptr<IJXHttpResponse> PostMultiPartAsFilePath(const CJXString& url, const Params& files,
                                                     const Params& headers, const CJXString& filePath) = 0;
    virtual void Cleanup() = 0;
    virtual void SetProgressController(CJXProgressController* controller) = 0;
    virtual void SetProgressDescription(const wchar_t* text) = 0;
    virtual void EnableRedirect(bool on) = 0;
    virtual void EnableAutoResume(bool on) = 0;
    virtual void EnableCoockieFile(bool on, CJXString path) = 0;
    // A PEM file of certificate authorities trusted in addition to the
    // system's (empty: the system's only). Verification stays on.
    virtual void SetExtraCAFile(const CJXString& path) = 0;
    // Seconds allowed for connecting, and the low-speed abort: a transfer
    // slower than `lowSpeedBytes` per second for `lowSpeedSeconds` ends.
    virtual void SetTimeouts(long connectSeconds, long lowSpeedBytes, long lowSpeedSeconds) = 0;
    // The longest a request may take as a whole, from its start to the end of
    // the reply, every proxy attempt included (0: no bound beyond the ones
    // above). A request that runs out of time ends with result 4 and status
    // 28, libcurl's code for a time-out. Applies to later requests.
    virtual void SetRequestTimeLimit(long milliseconds) = 0;
    // Requests are also held to the calling thread's bound, when it has one
    // (JXHttpTimeBound.h).

    // Process-wide defaults that every session created afterwards starts
    // with: an extra trusted CA file (tests trust their own test CA this way,
    // also for sessions made inside the library) and the time-outs.
    static void SetDefaultExtraCAFile(const CJXString& path);
    static void SetDefaultTimeouts(long connectSeconds, long lowSpeedBytes, long lowSpeedSeconds);

    // Raises CJXHttpSession::curl_init_failure_exception when libcurl gives
    // no handle.
    static std::unique_ptr<IJXHttpSession> Create(const CJXString& login, const CJXString& password, bool useManualProxy);
    static CJXString EncodeStringStatic(const CJXString& text);
    static CJXString DecodeStringStatic(const CJXString& text);
    static CJXString EasyRequestText(const CJXString& url);
    static int EasyRequestFile(const CJXString& url, const CJXString& path, CJXProgressController* controller);
    static int EasyRequestFileToDirectory(const CJXString& url, const CJXString& directory, CJXString& outPath,
                                          CJXProgressController* controller);
};

// A process-wide reference count on libcurl's global state.
class CJXHttpLazyInit {
public:
    CJXHttpLazyInit();
    ~CJXHttpLazyInit();
    CJXHttpLazyInit(const CJXHttpLazyInit&) = delete;
    CJXHttpLazyInit& operator=(const CJXHttpLazyInit&) = delete;
    static void KeepStatic();
};

class invalid_url_exception : public std::runtime_error {
public:
    invalid_url_exception() : std::runtime_error("invalid URL") {}
};

class CJXHttpSession : public IJXHttpSession {
public:
    class curl_init_failure_exception : public std::runtime_error {
    public:
        curl_init_failure_exception() : std::runtime_error("libcurl gave no easy handle") {}
    };
    class curl_set_options_exception : public std::runtime_error {
    public:
        curl_set_options_exception() : std::runtime_error("a libcurl option could not be set") {}
    };

    // Per-request holder of the libcurl header list and multipart form.
    struct JXCurlOptions;

    CJXHttpSession(const CJXString& login, const CJXString& password, bool useManualProxy);
    ~CJXHttpSession() override;
    CJXHttpSession(const CJXHttpSession&) = delete;
    CJXHttpSession& operator=(const CJXHttpSession&) = delete;

    void SetBasicAuthLogin(const CJXString& login) override { m_login = login; }
    void SetBasicAuthPassword(const CJXString& password) override { m_password = password; }
    void SetProxy(const JXHttpProxySettings& settings) override;
    JXHttpProxySettings GetProxy() const override;
    void SetAutomaticProxyDetection() override;
    std::string AppendGetParametersToUrl(const CJXString& url, const Params& params) override;
    CJXString EncodeString(const CJXString& text) override { return EncodeStringStatic(text); }
    CJXString DecodeString(const CJXString& text) override { return DecodeStringStatic(text); }
    std::unique_ptr<IJXHttpResponse> Get(const CJXString& url, const Params& params, const Params& headers,
                         const CJXString& filePath) override;
    std::unique_ptr<IJXHttpResponse> GetIntoFile(const CJXString& url, const Params& params, const Params& headers,
                                                 int file, const CJXString& name) override;
    std::unique_ptr<IJXHttpResponse> Head(const CJXString& url, const Params& params, const Params& headers) override;
    std::unique_ptr<IJXHttpResponse> Post(const CJXString& url, const Params& params, const Params& headers,
                          const CJXString& filePath) override;
    std::unique_ptr<IJXHttpResponse> Post(const CJXString& url, const CJXString& body, const Params& headers,
                          const CJXString& filePath) override;
    std::unique_ptr<IJXHttpResponse> PostMultiPartAsBuffer(const CJXString& url, const Parts& parts, const Params& headers,
                                           const CJXString& filePath) override;
    std::unique_ptr<IJXHttpResponse> PostMultiPartAsPTR(const CJXString& url, const Parts& parts, const Params& headers,
                                        const CJXString& filePath) override;
    std::unique_ptr<IJXHttpResponse> PostMultiPartAsFilePath(const CJXString& url, const Params& files, const Params& headers,
                                             const CJXString& filePath) override;
    void Cleanup() override;
    void SetProgressController(CJXProgressController* controller) override { m_progressController = controller; }
    void SetProgressDescription(const wchar_t* text) override { m_progressDescription = text ? text : L""; }
    void EnableRedirect(bool on) override { m_followRedirects = on; }
    void EnableAutoResume(bool on) override { m_autoResume = on; }
    void EnableCoockieFile(bool on, CJXString path) override;
    void SetExtraCAFile(const CJXString& path) override { m_extraCAFile = path; }
    void SetTimeouts(long connectSeconds, long lowSpeedBytes, long lowSpeedSeconds) override;
    void SetRequestTimeLimit(long milliseconds) override { m_requestTimeLimit = milliseconds > 0 ? milliseconds : 0; }

    // The automatic settings, when the session has them (for tests and
    // diagnostics).
    IJXHttpProxyAutoSettings* GetAutomaticSettings() const { return m_autoSettings.get(); }

    // libcurl callbacks; the user data is the response.
    static size_t HeaderFunctionCallBack(char* data, size_t size, size_t count, void* response);
    static size_t WriteFunctionCallBack(char* data, size_t size, size_t count, void* response);
    static int ProgressFunctionCallBack(void* response, curl_off_t downloadTotal, curl_off_t downloadNow,
                                        curl_off_t uploadTotal, curl_off_t uploadNow);

private:
    enum class EKind { eGet, eHead, ePostParams, ePostBody, eMultiBuffer, eMultiPtr, eMultiFile };
    struct Request;

    std::unique_ptr<IJXHttpResponse> Perform(EKind kind, const CJXString& url, const Request& request, const Params& headers,
                             const CJXString& filePath);
    // The response of a request: into the open `file` (-1: none), else
    // into the file at `filePath`, else in memory.
    std::unique_ptr<CJXHttpResponse> SetCommonOptions(const CJXString& url, const Params& headers, const CJXString& filePath,
                                      int file, JXCurlOptions& options);
    void RunAttempts(CJXHttpResponse& response);
    void setProxyParameters();
    JXHttpProxySettings& Current() const;

    CURL* m_curl = nullptr;
    CJXHttpLazyInit m_lazyInit;
    CJXString m_login;
    CJXString m_password;
    CJXString m_cookiePath;
    CJXProgressController* m_progressController = nullptr;
    std::wstring m_progressDescription;
    bool m_followRedirects = true;
    bool m_autoResume = false;
    bool m_cookieFile = false;
    bool m_cookiesLoaded = false;  // the cookie file was read into this handle
    std::string m_loadedCookiePath;
    bool m_automaticDetection = false;
    mutable JXHttpProxySettings m_manualSettings;
    std::unique_ptr<IJXHttpProxyAutoSettings> m_autoSettings;
    CJXString m_extraCAFile;
    long m_connectTimeout = 30;
    long m_lowSpeedBytes = 10;
    long m_lowSpeedSeconds = 60;
    long m_requestTimeLimit = 0; // milliseconds, 0: none
};
