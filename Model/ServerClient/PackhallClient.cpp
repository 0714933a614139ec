#include "Model/ServerClient/PackhallClient.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXHttpRequest/JXHttpProxySettings.h"
#include "Jovix/JXHttpRequest/JXHttpResponse.h"
#include "Jovix/JXHttpRequest/JXHttpSession.h"
#include "Jovix/JXHttpRequest/JXHttpTimeBound.h"
#include "Jovix/JXLog.h"
#include "Jovix/JXSharedFolder.h"
#include "Jovix/JXStreamAccessor.h"
#include "Jovix/JX_XMLDocument.h"
#include "Model/PHErrorManager.h"
#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/Linux/LSharedQueue.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"
#include "Tools/PlatformSpecificFunctions/PlatformCommonFunctions.h"
#include "Tools/PlatformSpecificFunctions/ProcessControl.h"

#include <errno.h>

#include <boost/date_time/posix_time/time_parsers.hpp>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>

namespace fs = boost::filesystem;
using boost::posix_time::ptime;

namespace Packhall {

using namespace PHClientTypes;

std::map<CJXString, CJXString> m_mCommonHeader;

namespace {

typedef std::map<CJXString, CJXString> Fields;

const wchar_t kMark[] = L"(KVPH)";

// The user agent is the same for every client; it is set once, so clients
// made on different threads never write the shared map at the same time.
void SetCommonHeader()
{
    static std::once_flag once;
    std::call_once(once, [] {
        m_mCommonHeader[L"User-Agent"] = CJXString(L"Kestrova (KVPH/") + kPackhallClientVersion + L") LibCURL";
    });
}

void Push(IJXHttpResponse::EResult result, IPHErrorManager::EErrorType_t type, unsigned long code,
          const CJXString& detail, const CJXString& message)
{
    IPHErrorManager::GetInstance()->PushError(
        IPHErrorManager::PHError(static_cast<IPHErrorManager::HttpResult_t>(result), type, code, detail, message));
}

// The error manager uploads its records through a client of its own.
class CErrorReportClient : public IPHErrorReportClient {
public:
    void SetAutomaticProxyDetection() override { m_client.SetAutomaticProxyDetection(); }
    void SetProxySettings(const CJXString& type, const CJXString& host, unsigned port, bool useAuthorization,
                          const CJXString& user, const CJXString& password) override
    {
        m_client.SetProxySettings(type, host, port, useAuthorization, user, password);
    }
    void LogError(const CJXString& helpDeskId, const CJXString& unitId, const CJXString& ids, const CJXString& code,
                  const CJXString& message) override
    {
        m_client.LogError(helpDeskId, unitId, ids, code, message);
    }

private:
    CPackhallClient m_client;
};

const bool kReportClientRegistered = [] {
    IPHErrorManager::SetReportClientFactory([] { return std::unique_ptr<IPHErrorReportClient>(new CErrorReportClient()); });
    return true;
}();


void PushNoResponse(const CJXString& code)
{
    Push(IJXHttpResponse::eResultFailed, IPHErrorManager::ErrorTypeNetwork, 0, CJXString(), code);
}

bool IsMarked(const IJXHttpResponse& response, int status)
{
    return response.GetStatusCode() == status && response.GetStatusReasonPhrase().HasSuffix(kMark);
}

// The page codes of the shared reply rule.
struct PageCodes {
    const CJXString& noResponse;
    const CJXString& rejected;
    const CJXString& refused;
    const CJXString& failure;
};

// The reply rule that every page request shares: true when the request went
// through (result 0) and the page's own branch decides; otherwise `out`
// holds the outcome.
bool ReplyRule(std::unique_ptr<IJXHttpResponse>& response, const PageCodes& codes, Result_t& out)
{
    if (!response) {
        PushNoResponse(codes.noResponse);
        out = Result_t(ResultFailed);
        return false;
    }
    switch (response->GetResult()) {
    case IJXHttpResponse::eResultOk:
        return true;
    case IJXHttpResponse::eResultHttpError:
        if (IsMarked(*response, 403))
            out = networkError(response, ResultRejected, codes.rejected);
        else if (IsMarked(*response, 401))
            out = Result_t(ResultReauthorize);
        else
            out = networkError(response, ResultRefused, codes.refused);
        return false;
    default:
        out = networkError(response, ResultFailed, codes.failure);
        return false;
    }
}

// Turns automatic redirects off for the life of a request; they are on
// again on every way out.
class RedirectsOff {
public:
    explicit RedirectsOff(IJXHttpSession* session) : m_session(session) { m_session->EnableRedirect(false); }
    ~RedirectsOff() { m_session->EnableRedirect(true); }
    RedirectsOff(const RedirectsOff&) = delete;
    RedirectsOff& operator=(const RedirectsOff&) = delete;

private:
    IJXHttpSession* m_session;
};

// Keeps the server account off the session while requests go where it must
// not be sent (Clear), and puts it back on every way out.
class AccountGuard {
public:
    AccountGuard(IJXHttpSession* session, const CJXString& login) : m_session(session), m_login(login) {}
    ~AccountGuard()
    {
        if (m_cleared)
            m_session->SetBasicAuthLogin(m_login);
    }
    AccountGuard(const AccountGuard&) = delete;
    AccountGuard& operator=(const AccountGuard&) = delete;

    void Clear()
    {
        m_session->SetBasicAuthLogin(CJXString());
        m_cleared = true;
    }
    void Restore()
    {
        if (m_cleared)
            m_session->SetBasicAuthLogin(m_login);
        m_cleared = false;
    }

private:
    IJXHttpSession* m_session;
    const CJXString& m_login;
    bool m_cleared = false;
};

// "YYYY-MM-DD HH:MM:SS[.fraction]" as sent in "Content-Version"; false for
// any other text.
bool ParseVersionTime(const CJXString& text, ptime& time)
{
    const char* ascii = text.GetUSASCIIStringBuffer();
    std::string s = ascii ? ascii : "";
    if (s.size() < 19)
        return false;
    static const char pattern[] = "dddd-dd-dd dd:dd:dd";
    for (size_t i = 0; i < 19; ++i) {
        bool digit = s[i] >= '0' && s[i] <= '9';
        if (pattern[i] == 'd' ? !digit : s[i] != pattern[i])
            return false;
    }
    if (s.size() > 19) {
        if (s[19] != '.' || s.size() == 20)
            return false;
        for (size_t i = 20; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9')
                return false;
    }
    try {
        ptime parsed = boost::posix_time::time_from_string(s);
        if (parsed.is_special())
            return false;
        time = parsed;
        return true;
    } catch (...) {
        JXLogCaught(EJXLogLevel::Warning, "reading a time the server sent");
        return false;
    }
}

// A reply's modification time into *version. A missing header leaves the
// version unknown; a header that is not a time is a failed reply.
bool ReadContentVersion(const IJXHttpResponse& response, ptime* version)
{
    if (!version)
        return true;
    CJXString text = response.GetHeaderFieldValueByName(L"Content-Version");
    if (text.IsEmpty()) {
        *version = ptime(boost::posix_time::not_a_date_time);
        return true;
    }
    ptime parsed;
    if (!ParseVersionTime(text, parsed))
        return false;
    *version = parsed;
    return true;
}

// The body of a reply read as a document; null when it is none.
const IJX_XMLDocument* ReadDocument(const IJXHttpResponse& response)
{
    CJXStreamReadAccessor data = response.GetData();
    if (!data.IsValid())
        return nullptr;
    {
        // The position is shared with the response's own accessor, which
        // left it at the end.
        CJXStreamReadSession session(data);
        session.Seek(0, CJXStreamBaseSession::JXSeekBegin);
    }
    return IJX_XMLDocument::CreateImmutableWithContentsOfStream(data);
}

// A "Content-Length" text as a byte count: 0 when it is missing or not a
// plain decimal number that fits.
std::int64_t ParseLength(const CJXString& text)
{
    const char* ascii = text.GetUSASCIIStringBuffer();
    std::string s = ascii ? ascii : "";
    if (s.empty() || s.size() > 18)
        return 0;
    std::int64_t value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A text from a reply made fit to be one file name: every "/", "\" and
// control character becomes "_".
CJXString SafeComponent(const CJXString& text)
{
    std::wstring s(text.GetBuffer() ? text.GetBuffer() : L"", text.Length());
    for (wchar_t& c : s)
        if (c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F)
            c = L'_';
    return CJXString(s);
}

// The server's file name reduced to its last component; empty when nothing
// usable is left.
CJXString SafeFileName(const CJXString& text)
{
    std::wstring s(text.GetBuffer() ? text.GetBuffer() : L"", text.Length());
    size_t slash = s.find_last_of(L"/\\");
    if (slash != std::wstring::npos)
        s = s.substr(slash + 1);
    std::wstring clean;
    for (wchar_t c : s)
        if (c >= 0x20 && c != 0x7F)
            clean += c;
    if (clean == L"." || clean == L"..")
        return CJXString();
    return CJXString(clean);
}

CJXString LowerCase(CJXString text)
{
    text.ToLower();
    return text;
}

// A header value fit to be sent back: printable US-ASCII of sensible length.
CJXString SendableValue(const CJXString& value)
{
    if (value.Length() > 256)
        return CJXString();
    for (unsigned long i = 0; i < value.Length(); ++i)
        if (value.GetBuffer()[i] < 0x20 || value.GetBuffer()[i] > 0x7E)
            return CJXString();
    return value;
}

// What names the package a reply is about: its ETag and its Last-Modified
// date, each empty when the reply has none fit to be sent back.
struct SPackageValidator {
    CJXString etag;
    CJXString lastModified;

    explicit SPackageValidator(const IJXHttpResponse& reply)
        : etag(SendableValue(reply.GetHeaderFieldValueByName(L"ETag"))),
          lastModified(SendableValue(reply.GetHeaderFieldValueByName(L"Last-Modified")))
    {
    }
    SPackageValidator() = default;

    bool IsEmpty() const { return etag.IsEmpty() && lastModified.IsEmpty(); }
    // What If-Range names the package by: the ETag, else the date.
    CJXString IfRange() const { return etag.IsEmpty() ? lastModified : etag; }
    // The same package: by the ETags when both have one, else by the dates.
    bool Same(const SPackageValidator& other) const
    {
        if (!etag.IsEmpty() && !other.etag.IsEmpty())
            return etag == other.etag;
        return !lastModified.IsEmpty() && lastModified == other.lastModified;
    }
    // The validator to send for a package known to be the same as `other`.
    SPackageValidator Common(const SPackageValidator& other) const
    {
        SPackageValidator common = *this;
        if (other.etag.IsEmpty())
            common.etag.Clear();
        return common;
    }
};

// The record beside a partial download of which package its bytes belong
// to: the partial file's name and the validator of the reply that began it.
// It is the user's own work file in the shared Temp folder: only a file of
// the user's own is read (anything else at its name is removed), and it is
// written whole under a new name and renamed into place.
const std::uint64_t kResumeRecordSizeLimit = 4096;

std::string ResumeRecordName(const CJXString& code)
{
    return SafeComponent(code + L".validator").GetUTF8Buffer();
}

bool ReadResumeRecord(const CJXSharedFolder& temp, const std::string& record, const std::string& partialName,
                      SPackageValidator& validator)
{
    const CJXDescriptor fd = Linux::OpenOwnWorkFile(temp, record);
    std::string bytes;
    if (!fd || !JXReadDescriptor(fd.Get(), bytes, kResumeRecordSizeLimit))
        return false;
    std::istringstream in(bytes);
    std::string name, etag, lastModified;
    if (!std::getline(in, name) || !std::getline(in, etag) || !std::getline(in, lastModified) || name != partialName)
        return false;
    validator.etag = SendableValue(CJXString::FromUTF8String(etag.c_str()));
    validator.lastModified = SendableValue(CJXString::FromUTF8String(lastModified.c_str()));
    return true;
}

bool WriteResumeRecord(const CJXSharedFolder& temp, const std::string& record, const std::string& partialName,
                       const SPackageValidator& validator)
{
    return JXFileUtilities::WriteFileWholeIn(temp.Fd(), record,
                                             partialName + "\n" + validator.etag.GetUTF8Buffer() + "\n"
                                                 + validator.lastModified.GetUTF8Buffer() + "\n",
                                             0644);
}

// Removes a partial file made under a fresh name (its own name was held by
// an entry that could not be removed) unless the download kept it: a later
// attempt would not find it, so it is not continued.
class CFreshPartial {
public:
    CFreshPartial(const CJXSharedFolder& temp, std::string name, bool fresh)
        : m_temp(temp), m_name(fresh ? std::move(name) : std::string())
    {
    }
    ~CFreshPartial()
    {
        if (!m_name.empty())
            m_temp.Remove(m_name);
    }
    CFreshPartial(const CFreshPartial&) = delete;
    CFreshPartial& operator=(const CFreshPartial&) = delete;
    void Keep() { m_name.clear(); }

private:
    const CJXSharedFolder& m_temp;
    std::string m_name;
};

} // namespace

// ---------------------------------------------------------------------------
// Shared functions

Result_t networkError(std::unique_ptr<IJXHttpResponse>& response, EResult_t kind, const CJXString& text)
{
    // A request without any reply says why on a second line of the record
    // and in the log: an untrusted certificate and an unreachable server
    // are different faults with the same code point.
    const EJXTransferFailure failure = response->GetTransferFailure();
    const std::string why = JXDescribeTransferFailure(failure, response->GetServerName());
    if (!why.empty()) {
        // The code point's first line: a second one may name the account.
        const std::string code = CJXString(text).GetUTF8Buffer();
        JXLog(EJXLogLevel::Warning, "%s: %s", code.substr(0, code.find('\n')).c_str(), why.c_str());
    }
    Push(response->GetResult(), IPHErrorManager::ErrorTypeNetwork, static_cast<unsigned long>(response->GetStatusCode()),
         response->GetStatusReasonPhrase(), why.empty() ? text : text + L"\n" + CJXString::FromUTF8String(why.c_str()));
    Result_t result(kind);
    result.transferFailure = failure;
    result.failedAt = CJXString::FromUTF8String(response->GetServerName().c_str());
    result.httpStatus = response->GetStatusCode();
    result.hostHeader = response->GetHeaderFieldValueByName(L"host");
    result.serverHeader = response->GetHeaderFieldValueByName(L"server");
    // A request given up without a reply that ended (one that stopped
    // coming, redirects without end) has no answer of the server to show:
    // the status line of a reply cut short, or of the last redirect, is not
    // one, and the alert says why the request was given up instead.
    if (failure == EJXTransferFailure::eNone) {
        result.reason = response->GetStatusReasonPhrase();
        result.errorBody = response->GetLastErrorBody();
        result.actionHeader = response->GetHeaderFieldValueByName(L"x-kvph-action");
    }
    return result;
}

Result_t xmlError(std::unique_ptr<IJXHttpResponse>& response, EResult_t kind, const CJXString& text)
{
    Push(response->GetResult(), IPHErrorManager::ErrorTypeXml, static_cast<unsigned long>(response->GetStatusCode()),
         response->GetStatusReasonPhrase(), text);
    Result_t result(kind);
    result.httpStatus = response->GetStatusCode();
    result.hostHeader = response->GetHeaderFieldValueByName(L"host");
    result.serverHeader = response->GetHeaderFieldValueByName(L"server");
    return result;
}

fs::path CPackhallClient::GetCookieFilePath()
{
    fs::path folder = GetCurrUserDirectory();
    if (folder.empty())
        return fs::path();
    return folder / "Norvane" / "Kestrova Packhall" / "PHSI";
}

bool enableCoockieFile(IJXHttpSession* session)
{
    // The session cookie belongs to the user: the file lives in the user's
    // own data folder, in a folder only the user can enter, and only the
    // user can read it. The transfer library keeps the mode of an existing
    // file when it rewrites it.
    fs::path file = CPackhallClient::GetCookieFilePath();
    if (file.empty())
        return false;
    boost::system::error_code ec;
    fs::path folder = file.parent_path();
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder.parent_path(), ec);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              ((info.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    if (!ok)
        return false;
    session->EnableCoockieFile(true, CJXString::FromUTF8String(file.c_str()));
    return true;
}

CJXString CPackhallClient::GetSID()
{
    fs::path file = GetCookieFilePath();
    if (file.empty())
        return CJXString();
    std::ifstream in(file.string());
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find("PHPSESSID");
        if (p == std::string::npos)
            continue;
        if (p + 10 > line.size())
            return CJXString();
        std::string value = line.substr(p + 10);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        return CJXString::FromUSASCIIString(value.c_str());
    }
    return CJXString();
}

// ---------------------------------------------------------------------------
// Object

IPHPackhallClient::~IPHPackhallClient() = default;

IPHPackhallClient* IPHPackhallClient::GetInstance()
{
    static CPackhallClient client;
    return &client;
}

CPackhallClient::CPackhallClient() : CPackhallClient(PHServerSettings::Read()) {}

CPackhallClient::CPackhallClient(const SPHServerSettings& settings)
    : strings(SolutionServerStrings::FromSettings(settings)),
      session(IJXHttpSession::Create(strings.strHttpLogin, strings.strHttpPassword, false)),
      authorizationState(MustAuthorize),
      productsServerTime(boost::posix_time::not_a_date_time),
      profileServerTime(boost::posix_time::not_a_date_time),
      freeSpaceCheck([](std::int64_t bytes, const fs::path& target) { return checkFSSize(bytes, target); }),
      exchangeTimeLimit(static_cast<long>(settings.exchangeTimeLimitSeconds) * 1000)
{
    if (!strings.strCAFile.IsEmpty())
        session->SetExtraCAFile(strings.strCAFile);
    // A slow or hostile server cannot hold the caller beyond this.
    session->SetRequestTimeLimit(exchangeTimeLimit);
    SetCommonHeader();
}

void CPackhallClient::BeginTimeBound()
{
    if (timeBounds++ == 0)
        timeBound = std::make_unique<CJXHttpTimeBound>(
            std::chrono::milliseconds(2 * static_cast<long long>(exchangeTimeLimit)));
}

void CPackhallClient::EndTimeBound()
{
    if (timeBounds > 0 && --timeBounds == 0)
        timeBound.reset();
}

CPackhallClient::~CPackhallClient() = default;

void CPackhallClient::SetFreeSpaceCheck(FreeSpaceCheck check)
{
    freeSpaceCheck = std::move(check);
}

void CPackhallClient::SetAutomaticProxyDetection()
{
    session->SetAutomaticProxyDetection();
}

JXHttpProxySettings CPackhallClient::GetProxySettings() const
{
    return session->GetProxy();
}

void CPackhallClient::SetProxySettings(const CJXString& type, const CJXString& host, unsigned port,
                                       bool useAuthorization, const CJXString& user, const CJXString& password)
{
    session->SetProxy(JXHttpProxySettings(type, host, port, useAuthorization, user, password));
}

void CPackhallClient::SetProgressController(CJXProgressController* controller)
{
    session->SetProgressController(controller);
}

void CPackhallClient::SetLoginAndPassword(const CJXString& newLogin, const CJXString& newPassword,
                                          const CJXString& newSecureHelpDeskId, const CJXString& newHelpDeskId)
{
    if (newLogin != login || newPassword != password) {
        authorizationState = MustAuthorize;
        login = newLogin;
        password = newPassword;
    }
    if (newSecureHelpDeskId != secureHelpDeskId || newHelpDeskId != helpDeskId) {
        authorizationState = MustAuthorize;
        secureHelpDeskId = newSecureHelpDeskId;
        helpDeskId = newHelpDeskId;
        IPHErrorManager::GetInstance()->SetIds(GetApplicationName(), helpDeskId, unitId);
    }
}

void CPackhallClient::SetUnitIdAndValue(const CJXString& newUnitId, const CJXString& newUnitValue)
{
    if (newUnitId == unitId && newUnitValue == unitValue)
        return;
    authorizationState = MustAuthorize;
    unitId = newUnitId;
    unitValue = newUnitValue;
    IPHErrorManager::GetInstance()->SetIds(GetApplicationName(), helpDeskId, unitId);
}

void CPackhallClient::ResetAuthorizationState()
{
    authorizationState = MustAuthorize;
}

Fields CPackhallClient::CommonParameters() const
{
    Fields params;
    params[L"platf"] = strings.strPlatf;
    params[L"osversion"] = GetOsVersionString();
    params[L"phversion"] = kPackhallClientVersion;
    return params;
}

CJXString CPackhallClient::OsText() const
{
    return strings.strPlatf + GetOsVersionString();
}

bool CPackhallClient::IsCatalogueAddress(const CJXString& address) const
{
    if (strings.strCatalogueHost.IsEmpty())
        return false;
    return address.HasPrefix(CJXString(L"https://") + strings.strCatalogueHost + L"/");
}

// ---------------------------------------------------------------------------
// Session opening and the account check

Result_t CPackhallClient::CookieFolderError()
{
    const fs::path file = GetCookieFilePath();
    const CJXString folder = CJXString::FromUTF8String((file.empty() ? file : file.parent_path()).c_str());
    Result_t result(ResultFailed);
    result.transferFailure = EJXTransferFailure::eLocalFolder;
    result.failedAt = folder;
    const CJXString why =
        CJXString::FromUTF8String(JXDescribeTransferFailure(result.transferFailure, folder.GetUTF8Buffer()).c_str());
    JXLogText(EJXLogLevel::Error, why.GetUTF8Buffer());
    Push(IJXHttpResponse::eResultFailed, IPHErrorManager::ErrorTypeNetwork, 0, CJXString(),
         CodePoints::AR04 + L"\n" + why);
    return result;
}

Result_t CPackhallClient::AuthorizeRequest()
{
    authorizationState = MustAuthorize;
    productsServerTime = ptime(boost::posix_time::not_a_date_time);
    profileServerTime = ptime(boost::posix_time::not_a_date_time);
    // The cookie file is on before the session is opened, so the session
    // cookie of the reply is kept for the page requests. Without it the
    // session would be lost after this request: say which folder cannot be
    // written instead of failing later for no reason the user can see.
    const bool cookies = enableCoockieFile(session.get());
    session->Cleanup();
    if (secureHelpDeskId.IsEmpty())
        return Result_t(ResultRejected);
    if (!cookies)
        return CookieFolderError();

    Fields params = CommonParameters();
    params[L"shdi"] = secureHelpDeskId;
    std::unique_ptr<IJXHttpResponse> response(session->Post(strings.strAuthorizeUrl, params, m_mCommonHeader, CJXString()));
    if (!response) {
        PushNoResponse(CodePoints::AR01);
        return Result_t(ResultFailed);
    }
    switch (response->GetResult()) {
    case IJXHttpResponse::eResultOk:
        break;
    case IJXHttpResponse::eResultHttpError:
        if (IsMarked(*response, 403)) {
            authorizationState = Rejected;
            return networkError(response, ResultRejected, CodePoints::AR03);
        }
        return networkError(response, ResultRefused, CodePoints::AR05);
    default:
        return networkError(response, ResultFailed, CodePoints::AR04);
    }
    std::unique_ptr<const IJX_XMLDocument> document(ReadDocument(*response));
    const IJX_XMLNode* root = document ? document->GetRootNode() : nullptr;
    if (!root || root->GetName() != strings.strCreateSessionOutputNode)
        return xmlError(response, ResultFailed, CodePoints::AR02);
    ptime time;
    const IJX_XMLNode* node = root->FindFirstNode(strings.strDownloads_LastDateTimeNode);
    if (node && node->GetValue(time))
        productsServerTime = time;
    node = root->FindFirstNode(strings.strProfile_LastDateTimeNode);
    if (node && node->GetValue(time))
        profileServerTime = time;
    authorizationState = Authorized;
    return Result_t(ResultOk);
}

Result_t CPackhallClient::CheckLoginAndPassword()
{
    switch (authorizationState) {
    case Authorized:
        return Result_t(ResultOk);
    case Rejected:
        return Result_t(ResultRejected);
    default:
        return AuthorizeRequest();
    }
}

Result_t CPackhallClient::CheckLoginAndPassword(CJXString& outSecureHelpDeskId)
{
    session->Cleanup();
    if (login.IsEmpty() || password.IsEmpty())
        return Result_t(ResultRejected);
    Fields params = CommonParameters();
    params[L"email"] = login;
    params[L"password"] = password;
    std::unique_ptr<IJXHttpResponse> response(session->Post(strings.strGetSHdiUrl, params, m_mCommonHeader, CJXString()));
    // Error texts name the login only, never the password form.
    const CJXString who = CJXString(L"\n") + login;
    if (!response) {
        PushNoResponse(CodePoints::CLAP01);
        return Result_t(ResultFailed);
    }
    switch (response->GetResult()) {
    case IJXHttpResponse::eResultOk: {
        CJXString body = response->GetDataAsText();
        if (!body.IsEmpty()) {
            body.Trim(L" \r\n");
            outSecureHelpDeskId = body;
        }
        return Result_t(ResultOk);
    }
    case IJXHttpResponse::eResultHttpError:
        if (IsMarked(*response, 403)) {
            authorizationState = Rejected;
            return networkError(response, ResultRejected, CodePoints::CLAP02 + who);
        }
        return networkError(response, ResultRefused, CodePoints::CLAP05 + who);
    default:
        return networkError(response, ResultFailed, CodePoints::CLAP04 + who);
    }
}

Result_t CPackhallClient::GetProductsServerModifyTime(ptime& time)
{
    if (authorizationState == Authorized) {
        time = productsServerTime;
        return Result_t(ResultOk);
    }
    if (authorizationState == Rejected) {
        time = ptime(boost::posix_time::neg_infin);
        return Result_t(ResultRejected);
    }
    Result_t result = AuthorizeRequest();
    if (authorizationState == Authorized) {
        time = productsServerTime;
    } else {
        authorizationState = MustAuthorize;
        time = ptime(boost::posix_time::neg_infin);
    }
    return result;
}

Result_t CPackhallClient::GetProfileServerModifyTime(ptime& time)
{
    if (authorizationState == Authorized) {
        time = profileServerTime;
        return Result_t(ResultOk);
    }
    if (authorizationState == Rejected) {
        time = ptime(boost::posix_time::neg_infin);
        return Result_t(ResultRejected);
    }
    Result_t result = AuthorizeRequest();
    if (authorizationState == Rejected) {
        time = ptime(boost::posix_time::neg_infin);
    } else if (authorizationState == Authorized) {
        time = profileServerTime;
    } else {
        authorizationState = MustAuthorize;
        time = ptime(boost::posix_time::not_a_date_time);
    }
    return result;
}

Result_t CPackhallClient::LogoutRequest(IJXHttpSession* target)
{
    std::unique_ptr<IJXHttpResponse> response(target->Get(strings.strUnAuthorizeUrl, Fields(), m_mCommonHeader, CJXString()));
    if (!response || response->GetResult() != IJXHttpResponse::eResultOk)
        return Result_t(ResultRefused);
    return Result_t(ResultOk);
}

Result_t CPackhallClient::Repeat(const std::function<Result_t()>& page, const CJXString& exhaustedCode)
{
    if (authorizationState == Rejected)
        return Result_t(ResultRejected);
    for (int attempt = 0;; ++attempt) {
        Result_t result = AuthorizeRequest();
        if (result.resultKind != ResultOk)
            return result;
        enableCoockieFile(session.get());
        result = page();
        if (result.resultKind != ResultReauthorize)
            return result;
        if (attempt == 5) {
            Push(IJXHttpResponse::eResultHttpError, IPHErrorManager::ErrorTypeNetwork,
                 static_cast<unsigned long>(result.httpStatus), result.reason, exhaustedCode);
            return result;
        }
    }
}

// ---------------------------------------------------------------------------
// Documents

Result_t CPackhallClient::ProductsInfoXmlRequest(DocumentHolder& document, ptime* version)
{
    return Repeat([&] { return ProductsInfoXmlRequest(session.get(), document, version); }, CodePoints::PIXR09);
}

Result_t CPackhallClient::UserProfileXmlRequest(DocumentHolder& document, ptime* version)
{
    return Repeat([&] { return UserProfileXmlRequest(session.get(), unitId, unitValue, document, version); },
                  CodePoints::UPXR06);
}

Result_t CPackhallClient::NewsXmlRequest(DocumentHolder& document)
{
    return Repeat([&] { return NewsXmlRequest(session.get(), helpDeskId, unitValue, document); }, CodePoints::NXR01);
}

Result_t CPackhallClient::ProductsInfoXmlRequest(IJXHttpSession* s, DocumentHolder& document, ptime* version)
{
    RedirectsOff redirects(s);
    std::unique_ptr<IJXHttpResponse> response(s->Post(strings.strGetProductsUrl, CommonParameters(), m_mCommonHeader, CJXString()));
    Result_t result(ResultOk);
    if (!ReplyRule(response, {CodePoints::PIXR01, CodePoints::PIXR06, CodePoints::PIXR10, CodePoints::PIXR07}, result))
        return result;
    if (response->GetStatusCode() != 302)
        return networkError(response, ResultFailed, CodePoints::PIXR02);
    CJXString location = response->GetHeaderFieldValueByName(L"location");
    if (location.IsEmpty())
        return networkError(response, ResultFailed, CodePoints::PIXR03);

    // The server account goes only to the catalogue origin over https.
    std::unique_ptr<IJXHttpResponse> reply;
    {
        AccountGuard account(s, strings.strHttpLogin);
        if (!IsCatalogueAddress(location))
            account.Clear();
        reply = s->Get(location, Fields(), m_mCommonHeader, CJXString());
    }
    if (!reply) {
        PushNoResponse(CodePoints::PIXR08);
        return Result_t(ResultFailed);
    }
    if (reply->GetResult() != IJXHttpResponse::eResultOk)
        return networkError(reply, ResultFailed, CodePoints::PIXR04);
    std::unique_ptr<const IJX_XMLDocument> received(ReadDocument(*reply));
    if (!received)
        return xmlError(reply, ResultFailed, CodePoints::PIXR05);
    ptime newVersion;
    if (!ReadContentVersion(*response, version ? &newVersion : nullptr))
        return networkError(response, ResultFailed, CodePoints::PIXR02 + L"\nContent-Version");
    document = std::move(received);
    if (version)
        *version = newVersion;
    return Result_t(ResultOk);
}

Result_t CPackhallClient::UserProfileXmlRequest(IJXHttpSession* s, const CJXString&, const CJXString& value,
                                                DocumentHolder& document, ptime* version)
{
    RedirectsOff redirects(s);
    Fields params;
    if (!value.IsEmpty()) {
        // The cookie file is written when the transfer handle ends: end it,
        // so the file holds the session that was just opened.
        s->Cleanup();
        params[L"u"] = GetSID();
        params[L"osversion"] = GetOsVersionString();
        params[L"phversion"] = kPackhallClientVersion;
    }
    std::unique_ptr<IJXHttpResponse> response(s->Post(strings.strGetProfileUrl, params, m_mCommonHeader, CJXString()));
    Result_t result(ResultOk);
    if (!ReplyRule(response, {CodePoints::UPXR01, CodePoints::UPXR04, CodePoints::UPXR07, CodePoints::UPXR05}, result))
        return result;
    if (response->GetStatusCode() != 200)
        return networkError(response, ResultFailed, CodePoints::UPXR02);
    std::unique_ptr<const IJX_XMLDocument> received(ReadDocument(*response));
    if (!received)
        return xmlError(response, ResultFailed, CodePoints::UPXR03);
    ptime newVersion;
    if (!ReadContentVersion(*response, version ? &newVersion : nullptr))
        return networkError(response, ResultFailed, CodePoints::UPXR02 + L"\nContent-Version");
    document = std::move(received);
    if (version)
        *version = newVersion;
    return Result_t(ResultOk);
}

Result_t CPackhallClient::NewsXmlRequest(IJXHttpSession* s, const CJXString& hdi, const CJXString& value,
                                         DocumentHolder& document)
{
    RedirectsOff redirects(s);
    Fields params;
    params[L"hdi"] = hdi;
    if (!value.IsEmpty()) {
        params[L"u"] = value;
        params[L"osversion"] = GetOsVersionString();
        params[L"phversion"] = kPackhallClientVersion;
    }
    std::unique_ptr<IJXHttpResponse> response(s->Post(strings.strGetNewsUrl, params, m_mCommonHeader, CJXString()));
    Result_t result(ResultOk);
    if (!ReplyRule(response, {CodePoints::NXR02, CodePoints::NXR05, CodePoints::NXR06, CodePoints::NXR07}, result))
        return result;
    if (response->GetStatusCode() == 304)
        return Result_t(ResultNotModified);
    if (response->GetStatusCode() != 200)
        return networkError(response, ResultFailed, CodePoints::NXR03);
    std::unique_ptr<const IJX_XMLDocument> received(ReadDocument(*response));
    if (!received)
        return xmlError(response, ResultFailed, CodePoints::NXR04);
    document = std::move(received);
    return Result_t(ResultOk);
}

// ---------------------------------------------------------------------------
// Package download

fs::path DownloadResumeRecord(const CJXString& code)
{
    const fs::path temp = PathManager::ProvideTempDirectory();
    return temp.empty() ? fs::path() : temp / ResumeRecordName(code);
}

Result_t CPackhallClient::DownloadProductRequest(const CJXString& code, CJXString& downloadId, int attempt,
                                                 CJXStreamReadAccessor& data, CJXString* fileName,
                                                 CJXString* filePath, std::string* sha256)
{
    return Repeat([&] {
        return DownloadProductRequest(session.get(), code, downloadId, attempt, data, fileName, filePath, sha256);
    }, CodePoints::sDPR15);
}

Result_t CPackhallClient::DownloadProductRequest(IJXHttpSession* s, const CJXString& code, CJXString& downloadId,
                                                 int attempt, CJXStreamReadAccessor& data, CJXString* fileName,
                                                 CJXString* filePath, std::string* sha256)
{
    RedirectsOff redirects(s);
    Fields params;
    params[L"code"] = code;
    params[L"platf"] = strings.strPlatf;
    params[L"lid"] = CJXString::FromFormat(L"%d", attempt);
    params[L"osversion"] = GetOsVersionString();
    params[L"phversion"] = kPackhallClientVersion;
    Fields headers = m_mCommonHeader;
    if (!downloadId.IsEmpty())
        headers[L"X-Kvph-Gdid"] = downloadId;
    CJXString address = strings.strDownloadUrl;

    std::unique_ptr<IJXHttpResponse> response(s->Post(address, params, headers, CJXString()));
    if (!response) {
        PushNoResponse(CodePoints::sDPR01);
        return Result_t(ResultFailed);
    }
    headers[L"X-Kvph-Did"] = response->GetHeaderFieldValueByName(L"X-Kvph-Did");
    if (downloadId.IsEmpty()) {
        downloadId = headers[L"X-Kvph-Did"];
        headers[L"X-Kvph-Gdid"] = downloadId;
    }
    Result_t result(ResultOk);
    if (!ReplyRule(response, {CodePoints::sDPR01, CodePoints::sDPR14, CodePoints::sDPR15, CodePoints::sDPR10}, result))
        return result;

    // Cleared for a foreign package address, the account is back on every
    // way out.
    AccountGuard account(s, strings.strHttpLogin);

    int status = response->GetStatusCode();
    if (status == 203)
        return Result_t(ResultReauthorize);
    if (status == 301 || status == 302 || status == 303 || status == 307) {
        address = response->GetHeaderFieldValueByName(L"location");
        if (address.IsEmpty())
            return networkError(response, ResultFailed, CodePoints::sDPR04);
        // Packages come over https only.
        if (!address.HasPrefix(L"https://"))
            return networkError(response, ResultFailed, CodePoints::sDPR16 + L"\nNot an https address: " + address);
        params.clear();
        if (!IsCatalogueAddress(address))
            account.Clear();
    } else if (status != 200) {
        return networkError(response, ResultFailed, CodePoints::sDPR05);
    }

    if (fileName) {
        CJXString disposition = response->GetHeaderFieldValueByName(L"content-disposition");
        unsigned long at = disposition.Find(L"filename=");
        if (at == CJXString::InvalidPos) {
            *fileName = CJXString();
        } else {
            CJXString name = disposition.SubString(at + 9, disposition.Length() - at - 9);
            name.Trim(L"\"' ");
            *fileName = SafeFileName(name);
        }
    }

    response = s->Head(address, params, headers);
    if (!response) {
        PushNoResponse(CodePoints::sDPR02);
        return Result_t(ResultFailed);
    }
    switch (response->GetResult()) {
    case IJXHttpResponse::eResultOk:
        break;
    case IJXHttpResponse::eResultHttpError:
        if (IsMarked(*response, 403))
            return networkError(response, ResultRejected, CodePoints::sDPR06);
        if (response->GetStatusCode() == 404)
            return networkError(response, ResultRefused,
                                CodePoints::sDPR07 + CJXString::FromFormat(L" (Not found) Code: %ls, Location: %ls",
                                                                           code.GetBuffer(), address.GetBuffer()));
        return networkError(response, ResultRefused, CodePoints::sDPR07);
    default:
        return networkError(response, ResultRefused, CodePoints::sDPR17);
    }

    CJXString lengthText = response->GetHeaderFieldValueByName(L"Content-Length");
    std::int64_t length = ParseLength(lengthText);
    CJXString ranges = response->GetHeaderFieldValueByName(L"Accept-Ranges");
    CJXString stamp = response->GetHeaderFieldValueByName(L"Last-Modified");
    stamp.ReplaceAll(L":", L".");
    stamp.ReplaceAll(L",", L".");
    stamp.ReplaceAll(L" ", L".");

    const CJXSharedFolder temp = CJXSharedFolder::Open(PathManager::ProvideTempDirectory());
    if (!temp.IsOpen()) {
        Push(IJXHttpResponse::eResultFailed, IPHErrorManager::ErrorTypeNetwork, 0, CJXString(),
             CodePoints::sDPR18 + L"\nNo temporary folder");
        return Result_t(ResultFailed);
    }
    const std::string name = SafeComponent(code + L"." + CJXString::FromFormat(L"%lld", static_cast<long long>(length)) +
                                           L"." + stamp + L".tmp").GetUTF8Buffer();
    const fs::path tempFile = temp.Path() / name;

    // A partial file is continued only with the package its bytes came
    // from: the record beside it names that package, the GET asks for the
    // range only if the server still has it (If-Range), and a server that
    // has another sends the whole new one, which replaces the partial bytes.
    // Only the user's own partial file is continued; whatever else another
    // member put at its name is removed, never continued or written through.
    const SPackageValidator validator(*response);
    bool resume = !stamp.IsEmpty() && !ranges.IsEmpty() && LowerCase(ranges) == L"bytes" && !validator.IsEmpty();
    const std::string record = ResumeRecordName(code);
    struct stat partialStatus;
    CJXDescriptor file = Linux::OpenOwnWorkFile(temp, name, &partialStatus);
    SPackageValidator saved;
    const bool recorded = resume && ReadResumeRecord(temp, record, name, saved);
    // Bytes of another package are not continued. (A partial file without
    // a record is from before records were kept: its name, with the size
    // and the date, is all there is.)
    const bool keep = resume && file && !(recorded && !saved.Same(validator));

    // Room for what is left to fetch: the bytes kept are part of the package.
    const std::int64_t kept = keep ? static_cast<std::int64_t>(partialStatus.st_size) : 0;
    Result_t space = freeSpaceCheck(std::max<std::int64_t>(length - kept, 0), tempFile);
    if (space.resultKind != ResultOk)
        return space;

    std::string made = name;
    if (!file)
        file = Linux::CreateOwnWorkFile(temp, name, 0644, made);
    else if (!keep && ::ftruncate(file.Get(), 0) != 0)
        file.Close();
    if (!file) {
        Push(IJXHttpResponse::eResultFailed, IPHErrorManager::ErrorTypeNetwork, 0, CJXString(),
             CodePoints::sDPR18 + L"\nThe package could not be written to " +
                 CJXString::FromUTF8String(tempFile.c_str()));
        return Result_t(ResultFailed);
    }
    CFreshPartial fresh(temp, made, made != name);
    Fields getHeaders = headers;
    if (recorded && saved.Same(validator))
        getHeaders[L"If-Range"] = saved.Common(validator).IfRange();
    else if (resume && WriteResumeRecord(temp, record, made, validator))
        getHeaders[L"If-Range"] = validator.IfRange();
    s->EnableAutoResume(resume);
    CJXString tempPath = CJXString::FromUTF8String((temp.Path() / made).c_str());
    // The package's own time limit grows with its length.
    s->SetRequestTimeLimit(exchangeTimeLimit + static_cast<long>(std::max<std::int64_t>(length, 0) /
                                                                 kPackageBytesPerSecond * 1000));
    response = s->GetIntoFile(address, params, getHeaders, file.Get(), tempPath);
    s->SetRequestTimeLimit(exchangeTimeLimit);
    s->EnableAutoResume(false);
    account.Restore();
    if (!response) {
        PushNoResponse(CodePoints::sDPR03);
        return Result_t(ResultFailed);
    }
    if (filePath)
        *filePath = tempPath;
    data = response->GetData();
    if (!data.IsValid())
        return networkError(response, ResultFailed, CodePoints::sDPR11);

    std::int64_t size = data.GetLength();
    if (response->GetResult() == IJXHttpResponse::eResultHttpError) {
        int getStatus = response->GetStatusCode();
        CJXString sizes = CJXString::FromFormat(L"\n%lld/%ls", static_cast<long long>(size), lengthText.GetBuffer());
        if (getStatus == 416) {
            if (size != length) {
                data = CJXStreamReadAccessor(nullptr);
                temp.Remove(made);
                return networkError(response, ResultFailed, CodePoints::sDPR13 + sizes);
            }
        } else if (IsMarked(*response, 403)) {
            return networkError(response, ResultRejected, CodePoints::sDPR08);
        } else {
            return networkError(response, ResultRefused, CodePoints::sDPR09 + sizes);
        }
    }
    // The transfer stopped because the package could not be written (the
    // transfer library's write error): a full volume, or one that refuses;
    // not a damaged package.
    const int kWriteError = 23;
    if (response->GetResult() == IJXHttpResponse::eResultFailed && response->GetStatusCode() == kWriteError) {
        Result_t space = freeSpaceCheck(length, tempFile);
        const bool full = space.resultKind == ResultDiskFull;
        Result_t failed = networkError(response, ResultFailed,
                                       CodePoints::sDPR18 + L"\nThe package could not be written to " + tempPath
                                           + (full ? CJXString(L": not enough space on the volume") : CJXString()));
        return full ? space : failed;
    }
    if (size <= 0)
        return networkError(response, ResultFailed, CodePoints::sDPR12);
    if (static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(length)) {
        Result_t longer = networkError(response, ResultFailed, CodePoints::sDPR19);
        longer.actionHeader = L"Cancel current";
        longer.reason = L"Range request not supported by proxy";
        return longer;
    }
    // A transfer given up because the server stopped sending in time is a
    // time-out, not a damaged package: its bytes so far stay to be continued.
    if (size < length && response->GetTransferFailure() == EJXTransferFailure::eTooSlow)
        return networkError(response, ResultFailed,
                            CodePoints::sDPR16 + CJXString::FromFormat(L"\nTimed out after %lld of %ls bytes",
                                                                       static_cast<long long>(size),
                                                                       lengthText.GetBuffer()));
    if (size < length)
        return networkError(response, ResultFailed,
                            CodePoints::sDPR20 + CJXString::FromFormat(L"\n%lld/%ls", static_cast<long long>(size),
                                                                       lengthText.GetBuffer()));
    if (sha256)
        *sha256 = response->GetBodySha256();
    fresh.Keep();
    Fields confirm;
    confirm[L"did"] = headers[L"X-Kvph-Did"];
    std::unique_ptr<IJXHttpResponse> confirmation(s->Post(strings.strConfirmDownloadUrl, confirm, headers, CJXString()));
    return Result_t(ResultOk);
}

// ---------------------------------------------------------------------------
// Reports

void CPackhallClient::PostReport(const CJXString& url, const Fields& params, bool withAccount)
{
    RedirectsOff redirects(session.get());
    AccountGuard account(session.get(), strings.strHttpLogin);
    if (!withAccount)
        account.Clear();
    session->Cleanup();
    std::unique_ptr<IJXHttpResponse> response(session->Post(url, params, m_mCommonHeader, CJXString()));
}

void CPackhallClient::PerformRunCheck(const CJXString& hdi, const CJXString& unit, const CJXString& version, ptime,
                                      const CJXString& state)
{
    Fields params;
    params[L"hdi"] = hdi;
    params[L"u"] = unit;
    params[L"p"] = L"kvph";
    params[L"v"] = version;
    params[L"o"] = OsText();
    params[L"m"] = state;
    params[L"pl"] = L"en";
    params[L"sl"] = GetCurrentSystemLocaldeIsoId();
    params[L"z"] = CJXString::FromFormat(L"%+g", static_cast<double>(GetTimeZoneBasicOffset()));
    PostReport(strings.strRuncheckUrl, params, false);
}

void CPackhallClient::ConfirmProfile(const CJXString& hdi, const CJXString& unit)
{
    Fields params;
    params[L"hdi"] = hdi;
    if (!unit.IsEmpty())
        params[L"u"] = unit;
    params[L"osversion"] = OsText();
    params[L"phversion"] = kPackhallClientVersion;
    PostReport(strings.strConfirmProfileUrl, params, true);
}

void CPackhallClient::LogError(const CJXString& hdi, const CJXString& unit, const CJXString& ids, CJXString code,
                               CJXString message)
{
    // An error report never carries a password or its hash, whatever text
    // reached the record.
    for (const CJXString* secret : {&password, &strings.strHttpPassword}) {
        if (!secret->IsEmpty()) {
            code.ReplaceAll(*secret, L"********");
            message.ReplaceAll(*secret, L"********");
        }
    }
    Fields params;
    params[L"hdi"] = hdi;
    if (!unit.IsEmpty())
        params[L"u"] = unit;
    params[L"p"] = L"kvph";
    params[L"v"] = kPackhallClientVersion;
    params[L"er"] = ids;
    params[L"o"] = OsText();
    params[L"t"] = code + L"\n" + message;
    params[L"pl"] = L"en";
    params[L"sl"] = GetCurrentSystemLocaldeIsoId();
    params[L"z"] = CJXString::FromFormat(L"%+g", static_cast<double>(GetTimeZoneBasicOffset()));
    PostReport(strings.strLogErrorUrl, params, false);
}

} // namespace Packhall
