#pragma once

// The client of the catalogue server.
//
// Requests are HTML-form POSTs (or GET/HEAD) over HTTPS through one HTTP
// session, each with the fixed user agent and, except for the two reports
// that clear it, basic authentication with the server account. A small
// authorization state decides whether a session must be opened first; the
// server's session cookie is kept in the user's private cookie file "PHSI".
// Every operation answers with a PHClientTypes::Result_t and records each
// failing step with the error manager.
//
// One client per program (GetInstance()); the error manager owns a second
// one for its uploads. A client is used by one thread at a time; requests
// block the calling thread.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/path.hpp>

#include <memory>

class CJXProgressController;
class CJXStreamReadAccessor;
class IJX_XMLDocument;
class JXHttpProxySettings;

namespace Packhall {

class IPHPackhallClient {
public:
    typedef PHClientTypes::Result_t Result_t;
    typedef std::unique_ptr<const IJX_XMLDocument> DocumentHolder;

    virtual ~IPHPackhallClient();

    // Reports; they never open a session, change no state and report nothing.
    virtual void PerformRunCheck(const CJXString& helpDeskId, const CJXString& unit, const CJXString& version,
                                 boost::posix_time::ptime time, const CJXString& state) = 0;
    virtual void ConfirmProfile(const CJXString& helpDeskId, const CJXString& unit) = 0;
    virtual void LogError(const CJXString& helpDeskId, const CJXString& unit, const CJXString& ids, CJXString code,
                          CJXString message) = 0;

    virtual void SetAutomaticProxyDetection() = 0;
    virtual JXHttpProxySettings GetProxySettings() const = 0;
    virtual void SetProxySettings(const CJXString& type, const CJXString& host, unsigned port, bool useAuthorization,
                                  const CJXString& user, const CJXString& password) = 0;
    virtual void SetProgressController(CJXProgressController* controller) = 0;

    // Every exchange ends within the settings' exchange time limit (a
    // package within more, by its length). A check of several exchanges is
    // bounded as a whole too: between BeginTimeBound and EndTimeBound every
    // request the calling thread makes (the error reports on the way
    // included) ends within twice that limit all together, and the first
    // one that runs out of time ends the check: later ones fail at once as
    // timed out, with that request's reason, without being sent
    // (JXHttpTimeBound.h). Bounds nest; an inner one keeps the outer one's
    // end. Both calls are made on the same thread.
    virtual void BeginTimeBound() = 0;
    virtual void EndTimeBound() = 0;

    // password is the stored form: the lower-case hex MD5 of the lower-case
    // hex MD5 of the password's US-ASCII bytes.
    virtual void SetLoginAndPassword(const CJXString& login, const CJXString& password,
                                     const CJXString& secureHelpDeskId, const CJXString& helpDeskId) = 0;
    virtual void SetUnitIdAndValue(const CJXString& unitId, const CJXString& unitValue) = 0;

    // Opens a session unless one is open (or the account was rejected).
    virtual Result_t CheckLoginAndPassword() = 0;
    // Exchanges e-mail and password for the secure help-desk id.
    virtual Result_t CheckLoginAndPassword(CJXString& secureHelpDeskId) = 0;

    virtual Result_t GetProductsServerModifyTime(boost::posix_time::ptime& time) = 0;
    virtual Result_t GetProfileServerModifyTime(boost::posix_time::ptime& time) = 0;
    virtual void ResetAuthorizationState() = 0;

    // The catalogue document; on ResultOk it replaces the holder's document
    // and, when version is not null, gives the catalogue version.
    virtual Result_t ProductsInfoXmlRequest(DocumentHolder& document, boost::posix_time::ptime* version) = 0;
    // The package of one item into the Temp folder (see CPackhallClient);
    // on ResultOk, sha256 (when not null) receives the package's lower-case
    // hex SHA-256, computed while it was written.
    virtual Result_t DownloadProductRequest(const CJXString& code, CJXString& downloadId, int attempt,
                                            CJXStreamReadAccessor& data, CJXString* fileName,
                                            CJXString* filePath, std::string* sha256 = nullptr) = 0;
    virtual Result_t UserProfileXmlRequest(DocumentHolder& document, boost::posix_time::ptime* version) = 0;
    // The news document, or ResultNotModified.
    virtual Result_t NewsXmlRequest(DocumentHolder& document) = 0;

    // The process-wide client, made on the first call.
    static IPHPackhallClient* GetInstance();
};

// The file in Temp that names the package a partial download of the item
// belongs to (DownloadProductRequest writes it before the first byte);
// empty when there is no Temp folder. It goes when the package has arrived.
boost::filesystem::path DownloadResumeRecord(const CJXString& code);

} // namespace Packhall
