#pragma once
// The error manager: every failing step of an exchange with the catalogue
// server is kept in a bounded queue, appended as one line to "error.log" in
// the user's own state folder (PathManager::ProvideUserStateDirectory) and
// uploaded as an error report. Beside it, the status file "error" in the same
// folder, whose presence tells the user's other programs that the user's last
// exchange failed and whose content is a two-letter code.
//
// "error.log" line: time ":" TAB ids TAB code TAB TAB message LF, where time is
// the record's local time as 2013-02-01T10:20:30, ids the application name,
// "." and the session tag (empty before SetIds), code the result prefix, the
// kind prefix, the number and " (detail)" when there is a detail.

#include "Jovix/JXString.h"
#include "Tools/PHClientTypes.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <deque>
#include <functional>
#include <memory>

namespace Packhall {

// Outcome of an update check, as the update checker records it.
enum EUpdateResult {
    UpdateNothingNew = 0,
    UpdateDone = 1,
    UpdateBadAuthorization = 2,
    UpdateEmptyProfile = 3,
    UpdateError = 4,
};

// The outcome of an update: its code and the result of the server operation
// that decided it.
struct SUpdatesResult {
    EUpdateResult code;
    PHClientTypes::Result_t result;

    SUpdatesResult(EUpdateResult update, const PHClientTypes::Result_t& serverResult)
        : code(update), result(serverResult)
    {
    }
};

// Uploads error reports to the catalogue server; the server client provides
// the real one. Its outcome is not looked at.
class IPHErrorReportClient {
public:
    virtual ~IPHErrorReportClient() = default;
    virtual void SetAutomaticProxyDetection() = 0;
    virtual void SetProxySettings(const CJXString& type, const CJXString& host, unsigned port, bool useAuthorization,
                                  const CJXString& user, const CJXString& password) = 0;
    virtual void LogError(const CJXString& helpDeskId, const CJXString& unitId, const CJXString& ids,
                          const CJXString& code, const CJXString& message) = 0;
};

class IPHErrorManager {
public:
    enum EErrorType_t {
        ErrorTypeNone = 0,    // "UE."
        ErrorTypeXml = 1,     // "XE.": the reply was not a readable document
        ErrorTypeNetwork = 2, // "NE.": the request failed or was refused
        ErrorTypeAE = 3,      // "AE."
        ErrorTypeDB = 4,      // "DB.": logged, never uploaded
    };

    // Outcome of the failed HTTP request, with the values of the HTTP
    // client's result: 0 done, 1 empty URL, 2 host not resolved or not
    // reachable, 3 HTTP status 400 or above, 4 other failure.
    typedef int HttpResult_t;

    struct PHError {
        HttpResult_t httpResult;
        EErrorType_t errorType;
        unsigned long errorCode;
        CJXString errorDetail;  // trimmed
        CJXString errorMessage;
        boost::posix_time::ptime errorTime; // local time, whole seconds

        PHError(HttpResult_t result, EErrorType_t type, unsigned long code, const CJXString& detail,
                const CJXString& message);
        // Result 4, kind 0, code 0, empty texts, the current time.
        PHError();
        PHError(const PHError& other) = default;
        PHError& operator=(const PHError& other) = default;
        ~PHError() = default;
    };

    virtual void SetIds(const CJXString& application, const CJXString& helpDeskId, const CJXString& unitId) = 0;
    virtual void SetAutomaticProxyDetection() = 0;
    virtual void SetProxySettings(const CJXString& type, const CJXString& host, unsigned port, bool useAuthorization,
                                  const CJXString& user, const CJXString& password) = 0;
    // The newest record; PHError() when the queue is empty.
    virtual PHError PeekError() = 0;
    // Removes the oldest record.
    virtual void PopError() = 0;
    virtual void PushError(const PHError& error) = 0;
    virtual unsigned long GetSize() = 0;

    // The process-wide manager, built on the first call.
    static IPHErrorManager* GetInstance();
    // Makes the report client of the process-wide manager when it is built;
    // without one, nothing is uploaded.
    static void SetReportClientFactory(std::function<std::unique_ptr<IPHErrorReportClient>()> factory);

protected:
    ~IPHErrorManager() = default;
};

class CPHErrorManager : public IPHErrorManager {
public:
    // The manager uploads through reportClient; null uploads nothing.
    explicit CPHErrorManager(std::unique_ptr<IPHErrorReportClient> reportClient);
    ~CPHErrorManager();
    CPHErrorManager(const CPHErrorManager&) = delete;
    CPHErrorManager& operator=(const CPHErrorManager&) = delete;

    void SetIds(const CJXString& application, const CJXString& helpDeskId, const CJXString& unitId) override;
    void SetAutomaticProxyDetection() override;
    void SetProxySettings(const CJXString& type, const CJXString& host, unsigned port, bool useAuthorization,
                          const CJXString& user, const CJXString& password) override;
    PHError PeekError() override;
    void PopError() override;
    void PushError(const PHError& error) override;
    unsigned long GetSize() override;

    const CJXString& GetSessionTag() const { return sessionTag; }

private:
    std::deque<PHError> errors;
    CJXString sessionTag;
    std::unique_ptr<IPHErrorReportClient> reportClient;
    CJXString ids;
    CJXString helpDeskId;
    CJXString unitId;
    bool uploadErrors;
};

// The status file "error" in the user's own state folder: created or replaced with the
// text (its 32-bit characters in the machine's byte order), whole.
void WriteErrorLog(const CJXString& text);
// The status file's code of a check whose exchanges succeeded but whose
// documents could not be written on this computer (a local write failed:
// the log names the file and why). Not a failed connection.
inline constexpr char kStatusCodeWriteFailed[] = "WE";
// The status file's code of an exchange given up because the server took
// too long to answer (it took the request, then sent too little in time):
// not a connection that failed, and the user is told so.
inline constexpr char kStatusCodeTooSlow[] = "TS";
// The two-letter code of an update-check outcome ("NU", "UP", "BA", "EP",
// "UE"; ".." for any other value), as the status file holds it.
CJXString StatusCodeOf(EUpdateResult result);
void WriteErrorLog(EUpdateResult result);
void WriteErrorLog(const SUpdatesResult& result);
// The code of the result's kind; "SA" for a server account the server
// refused (HTTP 401 without the client's own repetition); "TS" for a
// request given up because the server was too slow.
void WriteErrorLog(const PHClientTypes::Result_t& result);
// Deletes the status file when it exists.
void CleanErrorLog();

} // namespace Packhall
