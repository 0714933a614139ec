/*
 * Keeps an ordered list of proxy candidates and walks it one attempt at a time. ResetProxySequence
 * makes the first candidate whose retryAfter has passed current, and TryNextProxy benches the
 * current one and moves forward. MakeCurrent copies the chosen candidate into the inherited fields
 * that ApplyToCurlHandle reads. Bench times come from one clock that the whole process shares
 * behind a mutex. TakeCandidates and RestoreCandidates leave no candidate current, so
 * ResetProxySequence must run before the list drives a request again.
 */
#include "Jovix/JXHttpRequest/JXHttpProxyAutoSettings.h"

#include <mutex>

namespace {

// Function-local statics, so the clock and its lock exist before their first use from any thread.
std::mutex& ClockLock()
{
    static std::mutex lock;
    return lock;
}

JXHttpProxyAutoSettings::Clock_t& CurrentClock()
{
    static JXHttpProxyAutoSettings::Clock_t clock;
    return clock;
}

// Identity of a proxy for carrying bench times over; credentials and retryAfter play no part.
bool SameProxy(const SAutoProxyHost& a, const SAutoProxyHost& b)
{
    return a.type == b.type && a.host == b.host && a.port == b.port;
}

} // namespace

// retryAfter starts at negative infinity, which lies before any ordinary time, so a new candidate
// passes FirstUsableFrom at once.
SAutoProxyHost::SAutoProxyHost(JXHttpProxySettings::EProxyType type_, const CJXString& host_, unsigned int port_,
                               bool useAuth_, const CJXString& user_, const CJXString& password_)
    : type(type_), host(host_), port(port_), retryAfter(boost::posix_time::neg_infin), useAuth(useAuth_),
      userName(user_), password(password_)
{
}

JXHttpProxyAutoSettings::JXHttpProxyAutoSettings() : m_position(npos) {}

JXHttpProxyAutoSettings::~JXHttpProxyAutoSettings() = default;

JXHttpProxyAutoSettings::Clock_t JXHttpProxyAutoSettings::SetClock(Clock_t clock)
{
    std::lock_guard<std::mutex> guard(ClockLock());
    Clock_t previous = CurrentClock();
    CurrentClock() = std::move(clock);
    return previous;
}

// The clock is copied under the lock and called only after the lock is released, so a clock that
// itself calls Now or SetClock cannot deadlock on the non-recursive mutex. An empty clock falls
// back to the system UTC clock, to whole seconds.
boost::posix_time::ptime JXHttpProxyAutoSettings::Now()
{
    Clock_t clock;
    {
        std::lock_guard<std::mutex> guard(ClockLock());
        clock = CurrentClock();
    }
    return clock ? clock() : boost::posix_time::second_clock::universal_time();
}

// Linear scan from start: retryAfter {12:05, neg_infin, 12:01} with now 12:02 and start 0 gives 1.
// A start at or past the end gives npos.
size_t JXHttpProxyAutoSettings::FirstUsableFrom(size_t start, const boost::posix_time::ptime& now) const
{
    for (size_t i = start; i < m_candidates.size(); ++i) {
        if (m_candidates[i].retryAfter <= now)
            return i;
    }
    return npos;
}

// Precondition: index < m_candidates.size(); the fields copied here are what the getters and
// ApplyToCurlHandle see.
void JXHttpProxyAutoSettings::MakeCurrent(size_t index)
{
    m_position = index;
    const SAutoProxyHost& candidate = m_candidates[index];
    m_type = candidate.type;
    m_host = candidate.host;
    m_port = candidate.port;
    m_useAuth = candidate.useAuth;
    m_userName = candidate.userName;
    m_password = candidate.password;
}

void JXHttpProxyAutoSettings::ResetProxySequence()
{
    if (m_candidates.empty())
        return;
    const size_t first = FirstUsableFrom(0, Now());
    // When every candidate is benched only the type is reset; host, port and credentials of the
    // last candidate remain, but eProxyNone makes ApplyToCurlHandle skip them.
    if (first == npos) {
        m_position = npos;
        m_type = eProxyNone;
        return;
    }
    MakeCurrent(first);
}

bool JXHttpProxyAutoSettings::TryNextProxy()
{
    if (m_position == npos || m_position >= m_candidates.size())
        return false;
    const boost::posix_time::ptime now = Now();
    // A clock that gives no time (not-a-date-time) benches nothing.
    if (!now.is_special())
        m_candidates[m_position].retryAfter = now + boost::posix_time::microseconds(kBenchMicroseconds);
    // The benched candidate itself is never taken again in the same request,
    // whatever the clock says, so the attempts always come to an end.
    const size_t next = FirstUsableFrom(m_position + 1, now);
    // Candidates before the current one are not revisited, even when their bench has run out. For
    // example, benching index 2 of 3 at 12:00:00 sets its retryAfter to 12:05:00 and ends the
    // sequence.
    if (next == npos) {
        m_position = npos;
        return false;
    }
    MakeCurrent(next);
    return true;
}

bool JXHttpProxyAutoSettings::checkAndRecordProxySettings(EProxyType type, const CJXString& host, unsigned int port,
                                                          bool useAuth, const CJXString& user,
                                                          const CJXString& password)
{
    // Duplicates are kept and the current position is left untouched.
    m_candidates.emplace_back(type, host, port, useAuth, user, password);
    return true;
}

std::vector<SAutoProxyHost> JXHttpProxyAutoSettings::TakeCandidates()
{
    std::vector<SAutoProxyHost> taken;
    taken.swap(m_candidates);
    m_position = npos;
    return taken;
}

// Compares every pair; when earlier holds duplicates, the first equal entry supplies the bench
// time.
void JXHttpProxyAutoSettings::KeepBenchTimes(const std::vector<SAutoProxyHost>& earlier)
{
    for (SAutoProxyHost& candidate : m_candidates) {
        for (const SAutoProxyHost& old : earlier) {
            if (SameProxy(candidate, old)) {
                candidate.retryAfter = old.retryAfter;
                break;
            }
        }
    }
}

void JXHttpProxyAutoSettings::RestoreCandidates(std::vector<SAutoProxyHost> earlier)
{
    // The inherited current values stay as they were until ResetProxySequence chooses again.
    m_candidates = std::move(earlier);
    m_position = npos;
}
