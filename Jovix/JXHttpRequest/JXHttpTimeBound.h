#pragma once

// A bound in time on every request the calling thread makes while it lives,
// whatever session makes it: an exchange of several requests with servers
// (a check, with the error reports sent on its way) ends as a whole
//  - within `limit` of the bound's start, and
//  - at the first request that ran out of time (a server that was not
//    reached, or that stopped sending, within the session's time limits):
//    a server that does not answer is not asked again and again, each time
//    for the whole of a request's time limit.
// Once the bound has ended, a request fails at once without being sent, as
// timed out (libcurl's code 28), with the failure and server of the request
// that ended it; a request running when the limit passes ends as timed out.
//
// One thread: the bound is made, used and destroyed on the same thread. An
// inner bound made while the thread has one does nothing: the outer one
// holds.

#include "Jovix/JXHttpRequest/JXTransferFailure.h"

#include <chrono>
#include <string>

class CJXHttpTimeBound {
public:
    using Clock = std::chrono::steady_clock;

    explicit CJXHttpTimeBound(std::chrono::milliseconds limit);
    ~CJXHttpTimeBound();
    CJXHttpTimeBound(const CJXHttpTimeBound&) = delete;
    CJXHttpTimeBound& operator=(const CJXHttpTimeBound&) = delete;

    // The bound that holds for the calling thread; null when none does.
    static CJXHttpTimeBound* Current();

    // The moment by which every request ends.
    Clock::time_point End() const { return m_end; }
    // True once a request ran out of time; nothing more is sent then.
    bool Ended() const { return m_ended; }
    // Why the bound ended, and at which server ("host[:port]").
    EJXTransferFailure Failure() const { return m_failure; }
    const std::string& Server() const { return m_server; }

    // A request ran out of time with this failure at this server: the bound
    // ends (the first such request is the one named).
    void EndWith(EJXTransferFailure failure, const std::string& server);

private:
    Clock::time_point m_end;
    bool m_installed = false;
    bool m_ended = false;
    EJXTransferFailure m_failure = EJXTransferFailure::eNone;
    std::string m_server;
};
