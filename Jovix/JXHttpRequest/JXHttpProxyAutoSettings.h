#pragma once

// Automatic proxy settings: an ordered list of candidates found in the
// system's proxy configuration for the server a session talks to. Before each
// request the session starts at the first candidate that is usable now; when
// an attempt fails in a way that points at the proxy, the candidate is benched
// for five minutes and the next one is tried.
//
// JXHttpProxyAutoSettings is the portable part (candidates, bench times, the
// sequence); the platform part finds the candidates (LJXHttpProxyAutoSettings
// on Linux).

#include "Jovix/JXHttpRequest/JXHttpProxySettings.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <functional>
#include <vector>

class IJXHttpProxyAutoSettings : public JXHttpProxySettings {
public:
    // Sets the server the proxies are found for (scheme and authority, e.g.
    // "https://host:port") and finds them at once.
    virtual void SetTargetUrl(const CJXString& url) = 0;
    virtual CJXString GetTargetUrl() const = 0;

    // New automatic settings of this platform; the caller owns them. login
    // and password come from the owning session and play no part in finding
    // proxies.
    static IJXHttpProxyAutoSettings* Create(const CJXString& login, const CJXString& password);
};

// One candidate.
struct SAutoProxyHost {
    SAutoProxyHost(JXHttpProxySettings::EProxyType type, const CJXString& host, unsigned int port, bool useAuth,
                   const CJXString& user, const CJXString& password);
    SAutoProxyHost(const SAutoProxyHost& other) = default;
    SAutoProxyHost& operator=(const SAutoProxyHost& other) = default;

    JXHttpProxySettings::EProxyType type;
    CJXString host;
    unsigned int port;
    // Not usable before this UTC time; negative infinity when recorded.
    boost::posix_time::ptime retryAfter;
    bool useAuth;
    CJXString userName;
    CJXString password;
};

class JXHttpProxyAutoSettings : public IJXHttpProxyAutoSettings {
public:
    // The source of the current UTC time for benching.
    typedef std::function<boost::posix_time::ptime()> Clock_t;
    // How long a failed candidate is left out.
    static constexpr long kBenchMicroseconds = 300000000L;

    JXHttpProxyAutoSettings();
    ~JXHttpProxyAutoSettings() override;

    // Makes the first candidate that is not benched current; when all are
    // benched, the type becomes NONE (a direct connection). With no
    // candidate at all the current values stay as they are.
    void ResetProxySequence() override;
    // Benches the current candidate and makes the next usable one after it
    // current; false when there is none (or none was current).
    bool TryNextProxy() override;

    // Appends one candidate, usable at once; answers true.
    bool checkAndRecordProxySettings(EProxyType type, const CJXString& host, unsigned int port, bool useAuth,
                                     const CJXString& user, const CJXString& password);

    const std::vector<SAutoProxyHost>& GetCandidates() const { return m_candidates; }
    // The index of the current candidate; npos when none is current.
    size_t GetPosition() const { return m_position; }
    static constexpr size_t npos = static_cast<size_t>(-1);

    // Replaces the process-wide clock (null: the system's UTC clock, to the
    // second) and returns the clock that was set.
    static Clock_t SetClock(Clock_t clock);
    static boost::posix_time::ptime Now();

protected:
    // Takes the candidates out for a new discovery; no candidate is current
    // afterwards.
    std::vector<SAutoProxyHost> TakeCandidates();
    // After a discovery: candidates that were also in the earlier list (same
    // type, host and port) keep their bench time, so that finding the
    // proxies again does not make a failed proxy usable early.
    void KeepBenchTimes(const std::vector<SAutoProxyHost>& earlier);
    // Puts an earlier list back (a discovery that found nothing usable).
    void RestoreCandidates(std::vector<SAutoProxyHost> earlier);

private:
    size_t FirstUsableFrom(size_t start, const boost::posix_time::ptime& now) const;
    void MakeCurrent(size_t index);

    std::vector<SAutoProxyHost> m_candidates;
    size_t m_position;
};
