#pragma once

// The outcome of every catalogue-server operation and of the disk-space
// check: the kind of outcome, the HTTP status of the reply that decided it and
// the few reply texts that alerts, notices and the error log show or act on.

#include "Jovix/JXHttpRequest/JXTransferFailure.h"
#include "Jovix/JXString.h"

#include <cstdint>

namespace Packhall {
namespace PHClientTypes {

enum EResult_t {
    ResultOk = 0,           // the operation succeeded
    ResultRefused = 1,      // an HTTP error the server did not word for the user; offline mode
    ResultRejected = 2,     // the account was rejected or not given
    ResultUnavailable = 3,  // no server client or preferences for an account change
    ResultUnassigned = 4,   // produced by nothing; only has a status-file code
    ResultFailed = 5,       // any other failure
    ResultReauthorize = 6,  // the server asks for a new session
    ResultNotModified = 7,  // the news document has not changed
    ResultDiskFull = 8,     // not enough free space for a package
};

struct Result_t {
    EResult_t resultKind;
    // Status code of the deciding reply, 0 without one; for ResultDiskFull the
    // byte count that did not fit.
    int httpStatus;
    CJXString serverHeader;  // reply header "server"
    // Reply header "host"; for ResultDiskFull the name of the volume that
    // lacks space.
    CJXString hostHeader;
    CJXString reason;        // reason phrase, or a text set by the operation
    CJXString errorBody;     // body of the error reply
    CJXString actionHeader;  // reply header "x-kvph-action"
    // For ResultDiskFull: the byte count that did not fit, whole (httpStatus
    // holds it only up to INT_MAX).
    std::int64_t byteCount = 0;
    // A request that got no reply: why, and the server ("host[:port]") or,
    // for a folder of the user's that could not be written, that folder.
    EJXTransferFailure transferFailure = EJXTransferFailure::eNone;
    CJXString failedAt;

    Result_t(EResult_t kind) : resultKind(kind), httpStatus(0) {}
    Result_t(const Result_t& other) = default;
    Result_t& operator=(const Result_t& other) = default;
    ~Result_t() = default;
};

} // namespace PHClientTypes
} // namespace Packhall
