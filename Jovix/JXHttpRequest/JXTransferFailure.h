#pragma once

// Why a request ended without a reply from the server: the one place that
// sorts the transfer library's failures into what the user is told and what
// the log names. A request that got a reply (an HTTP error included) has
// eNone, unless the replies only sent it on without end.

#include <string>

enum class EJXTransferFailure {
    eNone = 0,
    eUnreachable,          // name not resolved, connection refused or timed out, proxy not reached
    eTooSlow,              // the server took the request but did not answer within the time limits
    eUntrustedCertificate, // the server's certificate was not trusted (or the trusted set could not be read)
    eLocalFolder,          // a folder of the user's could not be written (set by the caller)
    eTooManyRedirects,     // the server sent the request on to other addresses more than kJXMaxRedirects times
    eOther,                // any other failure of the transfer
};

// The most redirects a request follows before it is given up.
constexpr long kJXMaxRedirects = 5;

// The kind of a failed transfer from the transfer library's (libcurl's)
// result code; eNone for 0 (success). A time-out is a server too slow once
// the request went out to it (`requestSent`), a server not reached before.
EJXTransferFailure JXClassifyTransferFailure(int curlCode, bool requestSent = false);

// The failure in plain words for the user, naming the server ("host[:port]")
// or, for eLocalFolder, the folder; empty for eNone.
std::string JXDescribeTransferFailure(EJXTransferFailure failure, const std::string& subject);
