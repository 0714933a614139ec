#include "Model/PHErrorManager.h"

#include "Jovix/JXFileUtilities.h"
#include "Jovix/JXSharedFolder.h"

#include "Model/PathManager.h"
#include "Tools/PlatformSpecificFunctions/ServerTexts.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace Packhall {

using PHClientTypes::Result_t;

namespace {

// The queue keeps at most this many records before a push.
constexpr std::size_t kQueueLimit = 100;

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

std::function<std::unique_ptr<IPHErrorReportClient>()>& Factory()
{
    static std::function<std::unique_ptr<IPHErrorReportClient>()> factory;
    return factory;
}

const wchar_t* ResultPrefix(IPHErrorManager::HttpResult_t result)
{
    switch (static_cast<int>(result)) {
    case 0: return L"SU.";
    case 1: return L"UNF.";
    case 2: return L"NC.";
    case 3: return L"HRE.";
    case 4: return L"UE.";
    default: return L"";
    }
}

const wchar_t* KindPrefix(IPHErrorManager::EErrorType_t type)
{
    switch (static_cast<int>(type)) {
    case 1: return L"XE.";
    case 2: return L"NE.";
    case 3: return L"AE.";
    case 4: return L"DB.";
    default: return L"UE.";
    }
}

// The code field of a log line and of a report.
CJXString ErrorCode(const IPHErrorManager::PHError& error)
{
    CJXString code(ResultPrefix(error.httpResult));
    code += KindPrefix(error.errorType);
    code += CJXString::FromNumber(static_cast<double>(error.errorCode), 0, 0);
    if (!error.errorDetail.IsEmpty())
        code += CJXString(L" (") + error.errorDetail + L")";
    return code;
}

boost::posix_time::ptime LocalTimeNow()
{
    return boost::posix_time::second_clock::local_time();
}

// The user's own state folder: the status file and the log are about this
// user's exchanges only, so they never lie in the shared folders, where
// another user's file at the name would keep this user's from being
// written, and every user's window would show whichever user wrote last.
CJXSharedFolder UserStateFolder()
{
    const fs::path folder = PathManager::ProvideUserStateDirectory();
    return folder.empty() ? CJXSharedFolder() : CJXSharedFolder::Open(folder);
}

// Appends one whole line to the file `name` of the folder. O_APPEND puts
// every write at the end of the file at the moment of writing, so programs
// that log at the same time lose no line. The file is made when missing;
// one found is written only when it is a plain file with no second name.
void AppendLine(const CJXSharedFolder& folder, const std::string& name, const std::string& line)
{
    CJXDescriptor fd = folder.CreateFile(name, 0600);
    if (!fd && errno == EEXIST)
        fd = folder.OpenFile(name, SJXEntryRules(), nullptr, true);
    const int flags = fd ? ::fcntl(fd.Get(), F_GETFL) : -1;
    if (flags < 0 || ::fcntl(fd.Get(), F_SETFL, flags | O_APPEND) != 0)
        return;
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd.Get(), data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

IPHErrorManager::PHError::PHError(HttpResult_t result, EErrorType_t type, unsigned long code,
                                  const CJXString& detail, const CJXString& message)
    : httpResult(result), errorType(type), errorCode(code), errorDetail(detail), errorMessage(message),
      errorTime(LocalTimeNow())
{
    errorDetail.Trim();
}

IPHErrorManager::PHError::PHError()
    : httpResult(4), errorType(ErrorTypeNone), errorCode(0),
      errorTime(LocalTimeNow())
{
}

IPHErrorManager* IPHErrorManager::GetInstance()
{
    static CPHErrorManager instance([] {
        std::lock_guard<std::mutex> guard(FactoryLock());
        return Factory() ? Factory()() : std::unique_ptr<IPHErrorReportClient>();
    }());
    return &instance;
}

void IPHErrorManager::SetReportClientFactory(std::function<std::unique_ptr<IPHErrorReportClient>()> factory)
{
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factory() = std::move(factory);
}

CPHErrorManager::CPHErrorManager(std::unique_ptr<IPHErrorReportClient> client)
    : reportClient(std::move(client)), uploadErrors(true)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    sessionTag = CJXString::FromUTF8String(std::to_string(std::rand() % 8999 + 1000).c_str());
}

CPHErrorManager::~CPHErrorManager() = default;

void CPHErrorManager::SetIds(const CJXString& application, const CJXString& help, const CJXString& unit)
{
    ids = application + L"." + sessionTag;
    helpDeskId = help;
    unitId = unit;
}

void CPHErrorManager::SetAutomaticProxyDetection()
{
    if (reportClient)
        reportClient->SetAutomaticProxyDetection();
}

void CPHErrorManager::SetProxySettings(const CJXString& type, const CJXString& host, unsigned port,
                                       bool useAuthorization, const CJXString& user, const CJXString& password)
{
    if (reportClient)
        reportClient->SetProxySettings(type, host, port, useAuthorization, user, password);
}

IPHErrorManager::PHError CPHErrorManager::PeekError()
{
    return errors.empty() ? PHError() : errors.back();
}

void CPHErrorManager::PopError()
{
    if (!errors.empty())
        errors.pop_front();
}

unsigned long CPHErrorManager::GetSize()
{
    return errors.size();
}

void CPHErrorManager::PushError(const PHError& error)
{
    if (errors.size() > kQueueLimit)
        errors.pop_front();
    errors.push_back(error);

    const CJXString code = ErrorCode(error);
    CJXString line = CJXString::FromUTF8String(boost::posix_time::to_iso_extended_string(error.errorTime).c_str());
    line += L":\t";
    line += ids;
    line += L"\t";
    line += code;
    line += L"\t\t";
    line += error.errorMessage;
    line += L"\n";

    AppendLine(UserStateFolder(), "error.log", line.GetUTF8Buffer());

    if (uploadErrors && reportClient && error.errorType != ErrorTypeDB)
        reportClient->LogError(helpDeskId, unitId, ids, code, error.errorMessage);
}

void WriteErrorLog(const CJXString& text)
{
    const CJXSharedFolder folder = UserStateFolder();
    if (!folder.IsOpen())
        return;
    // Written whole to a temporary file and renamed into place, so a reader
    // never sees half a status; whatever was planted at the name is
    // replaced, never written through.
    static_assert(sizeof(wchar_t) == 4, "the status file holds 32-bit characters");
    const std::string bytes(reinterpret_cast<const char*>(text.GetBuffer()), text.Length() * sizeof(wchar_t));
    JXFileUtilities::WriteFileWholeIn(folder.Fd(), "error", bytes, 0600);
}

CJXString StatusCodeOf(EUpdateResult result)
{
    switch (result) {
    case UpdateNothingNew: return CJXString(L"NU");
    case UpdateDone: return CJXString(L"UP");
    case UpdateBadAuthorization: return CJXString(L"BA");
    case UpdateEmptyProfile: return CJXString(L"EP");
    case UpdateError: return CJXString(L"UE");
    }
    return CJXString(L"..");
}

void WriteErrorLog(EUpdateResult result)
{
    WriteErrorLog(StatusCodeOf(result));
}

void WriteErrorLog(const SUpdatesResult& result)
{
    WriteErrorLog(result.code);
}

void WriteErrorLog(const Result_t& result)
{
    // The server refused the account the request carried: not the network's
    // fault, and the user is told which account file to look at.
    if (IsRefusedAccount(result)) {
        WriteErrorLog(CJXString(L"SA"));
        return;
    }
    if (result.resultKind != PHClientTypes::ResultOk && result.transferFailure == EJXTransferFailure::eTooSlow) {
        WriteErrorLog(CJXString::FromUTF8String(kStatusCodeTooSlow));
        return;
    }
    switch (result.resultKind) {
    case PHClientTypes::ResultOk: WriteErrorLog(CJXString(L"OK")); break;
    case PHClientTypes::ResultRefused: WriteErrorLog(CJXString(L"NE")); break;
    case PHClientTypes::ResultRejected: WriteErrorLog(CJXString(L"BA")); break;
    case PHClientTypes::ResultUnavailable: WriteErrorLog(CJXString(L"IE")); break;
    case PHClientTypes::ResultUnassigned: WriteErrorLog(CJXString(L"PE")); break;
    case PHClientTypes::ResultFailed: WriteErrorLog(CJXString(L"UE")); break;
    case PHClientTypes::ResultReauthorize: WriteErrorLog(CJXString(L"NR")); break;
    case PHClientTypes::ResultDiskFull: WriteErrorLog(CJXString(L"DE")); break;
    default: WriteErrorLog(CJXString(L"..")); break;
    }
}

void CleanErrorLog()
{
    UserStateFolder().Remove("error");
}

} // namespace Packhall
