#pragma once

// The catalogue-server client: sessions, the account check, the documents,
// package downloads and the reports.

#include "Model/ServerClient/IPHPackhallClient.h"
#include "Model/ServerClient/SolutionServerStrings.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class CJXHttpTimeBound;
class IJXHttpSession;
class IJXHttpResponse;

namespace Packhall {

// The headers that every request of every client sends ("User-Agent").
extern std::map<CJXString, CJXString> m_mCommonHeader;

// Switches the session's cookie file on: the user's private "PHSI" file,
// created with mode 0600 when missing. False when it cannot be provided.
bool enableCoockieFile(IJXHttpSession* session);

// Records a failed reply with the error manager and turns it into a result
// carrying the reply's status, "host" and "server" headers, reason phrase,
// error body and "x-kvph-action".
PHClientTypes::Result_t networkError(std::unique_ptr<IJXHttpResponse>& response, PHClientTypes::EResult_t kind,
                                     const CJXString& text);
// The same for a reply whose document cannot be read: status, host and
// server only.
PHClientTypes::Result_t xmlError(std::unique_ptr<IJXHttpResponse>& response, PHClientTypes::EResult_t kind,
                                 const CJXString& text);

class CPackhallClient : public IPHPackhallClient {
public:
    enum AuthorizationState_t {
        Authorized = 0,     // a session is open
        MustAuthorize = 1,  // open a session before the next request
        Rejected = 2,       // the server rejected the account
    };

    // The free-space test run before a package is written: bytes needed and
    // the file that will hold them.
    typedef std::function<Result_t(std::int64_t, const boost::filesystem::path&)> FreeSpaceCheck;

    // Reads the server settings (PHServerSettings) and makes the session.
    CPackhallClient();
    explicit CPackhallClient(const SPHServerSettings& settings);
    ~CPackhallClient() override;
    CPackhallClient(const CPackhallClient&) = delete;
    CPackhallClient& operator=(const CPackhallClient&) = delete;

    void PerformRunCheck(const CJXString& helpDeskId, const CJXString& unit, const CJXString& version,
                         boost::posix_time::ptime time, const CJXString& state) override;
    void ConfirmProfile(const CJXString& helpDeskId, const CJXString& unit) override;
    void LogError(const CJXString& helpDeskId, const CJXString& unit, const CJXString& ids, CJXString code,
                  CJXString message) override;

    void SetAutomaticProxyDetection() override;
    JXHttpProxySettings GetProxySettings() const override;
    void SetProxySettings(const CJXString& type, const CJXString& host, unsigned port, bool useAuthorization,
                          const CJXString& user, const CJXString& password) override;
    void SetProgressController(CJXProgressController* controller) override;
    void BeginTimeBound() override;
    void EndTimeBound() override;

    // A package is given the exchange time limit and one second more for
    // every this many bytes of its length.
    static constexpr long long kPackageBytesPerSecond = 16 * 1024;

    void SetLoginAndPassword(const CJXString& login, const CJXString& password, const CJXString& secureHelpDeskId,
                             const CJXString& helpDeskId) override;
    void SetUnitIdAndValue(const CJXString& unitId, const CJXString& unitValue) override;

    Result_t CheckLoginAndPassword() override;
    Result_t CheckLoginAndPassword(CJXString& secureHelpDeskId) override;
    Result_t GetProductsServerModifyTime(boost::posix_time::ptime& time) override;
    Result_t GetProfileServerModifyTime(boost::posix_time::ptime& time) override;
    void ResetAuthorizationState() override;

    Result_t ProductsInfoXmlRequest(DocumentHolder& document, boost::posix_time::ptime* version) override;
    Result_t DownloadProductRequest(const CJXString& code, CJXString& downloadId, int attempt,
                                    CJXStreamReadAccessor& data, CJXString* fileName, CJXString* filePath,
                                    std::string* sha256 = nullptr) override;
    Result_t UserProfileXmlRequest(DocumentHolder& document, boost::posix_time::ptime* version) override;
    Result_t NewsXmlRequest(DocumentHolder& document) override;

    AuthorizationState_t GetAuthorizationState() const { return authorizationState; }
    // Replaces the free-space test (the default is checkFSSize).
    void SetFreeSpaceCheck(FreeSpaceCheck check);

    // The user's cookie file.
    static boost::filesystem::path GetCookieFilePath();
    // The session id ("PHPSESSID") from the cookie file; empty when none.
    static CJXString GetSID();
    // Ends the server session; nothing in the programs calls it.
    Result_t LogoutRequest(IJXHttpSession* session);

private:
    Result_t AuthorizeRequest();
    // The result of a session that cannot keep its cookie: the folder named.
    Result_t CookieFolderError();
    // Runs a page request after a fresh session opening, again while the
    // page asks for a new session, at most six times.
    Result_t Repeat(const std::function<Result_t()>& page, const CJXString& exhaustedCode);

    Result_t ProductsInfoXmlRequest(IJXHttpSession* session, DocumentHolder& document,
                                    boost::posix_time::ptime* version);
    Result_t UserProfileXmlRequest(IJXHttpSession* session, const CJXString& unitId, const CJXString& unitValue,
                                   DocumentHolder& document, boost::posix_time::ptime* version);
    Result_t NewsXmlRequest(IJXHttpSession* session, const CJXString& helpDeskId, const CJXString& unitValue,
                            DocumentHolder& document);
    Result_t DownloadProductRequest(IJXHttpSession* session, const CJXString& code, CJXString& downloadId,
                                    int attempt, CJXStreamReadAccessor& data, CJXString* fileName,
                                    CJXString* filePath, std::string* sha256);

    // True when the address lies on the catalogue origin over https, where
    // the server account may be sent.
    bool IsCatalogueAddress(const CJXString& address) const;
    // "platf", "osversion" and "phversion".
    std::map<CJXString, CJXString> CommonParameters() const;
    // The os text of the reports: platform name and system version.
    CJXString OsText() const;
    void PostReport(const CJXString& url, const std::map<CJXString, CJXString>& params, bool withAccount);

    SolutionServerStrings strings;
    std::unique_ptr<IJXHttpSession> session;
    CJXString login;
    CJXString password;
    CJXString secureHelpDeskId;
    CJXString helpDeskId;
    CJXString unitId, unitValue;
    AuthorizationState_t authorizationState;
    boost::posix_time::ptime productsServerTime, profileServerTime;
    FreeSpaceCheck freeSpaceCheck;
    long exchangeTimeLimit;  // milliseconds
    int timeBounds = 0;      // BeginTimeBound calls not yet ended
    // The bound of the calling thread between the first BeginTimeBound and
    // the last EndTimeBound.
    std::unique_ptr<CJXHttpTimeBound> timeBound;
};

} // namespace Packhall
