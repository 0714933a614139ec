#include "Jovix/JXHttpRequest/JXHttpProxyAutoSettings.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

// The portable part alone, with candidates recorded by the test.
class TestAutoSettings : public JXHttpProxyAutoSettings {
public:
    void SetTargetUrl(const CJXString& url) override { m_target = url; }
    CJXString GetTargetUrl() const override { return m_target; }

    void Record(EProxyType type, const wchar_t* host, unsigned int port)
    {
        checkAndRecordProxySettings(type, host, port, false, L"", L"");
    }
    using JXHttpProxyAutoSettings::KeepBenchTimes;
    using JXHttpProxyAutoSettings::TakeCandidates;

private:
    CJXString m_target;
};

// A clock the test moves by hand, installed for the length of a test.
class FakeClock {
public:
    FakeClock() : m_now(time_from_string("2026-01-01 12:00:00"))
    {
        m_previous = JXHttpProxyAutoSettings::SetClock([this] { return m_now; });
    }
    ~FakeClock() { JXHttpProxyAutoSettings::SetClock(m_previous); }
    void Advance(const boost::posix_time::time_duration& d) { m_now += d; }
    void Set(const ptime& t) { m_now = t; }

private:
    ptime m_now;
    JXHttpProxyAutoSettings::Clock_t m_previous;
};

// The candidates of an HTTP proxy as the system reports one.
void RecordHttpProxy(TestAutoSettings& settings)
{
    settings.Record(JXHttpProxySettings::eProxyHttp, L"proxy", 8080);
    settings.Record(JXHttpProxySettings::eProxyHttp10, L"proxy", 8080);
    settings.Record(JXHttpProxySettings::eProxyNone, L"", 0);
}

} // namespace

TEST(JXHttpProxyAutoSettingsTest, NewSettingsAreDirectWithNoCandidate)
{
    TestAutoSettings settings;
    settings.ResetProxySequence();
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, settings.GetType());
    EXPECT_TRUE(settings.GetCandidates().empty());
    EXPECT_FALSE(settings.TryNextProxy());
}

TEST(JXHttpProxyAutoSettingsTest, RecordedCandidatesAreUsableAtOnceWithTheirCredentials)
{
    TestAutoSettings settings;
    EXPECT_TRUE(settings.checkAndRecordProxySettings(JXHttpProxySettings::eProxySocks5, L"socks", 1080, true, L"u",
                                                     L"pw"));
    ASSERT_EQ(1u, settings.GetCandidates().size());
    EXPECT_TRUE(settings.GetCandidates()[0].retryAfter.is_neg_infinity());
    settings.ResetProxySequence();
    EXPECT_EQ(JXHttpProxySettings::eProxySocks5, settings.GetType());
    EXPECT_EQ(L"socks", settings.GetHost());
    EXPECT_EQ(1080u, settings.GetPort());
    EXPECT_TRUE(settings.GetUseAuth());
    EXPECT_EQ(L"u", settings.GetUserName());
    EXPECT_EQ(L"pw", settings.GetPassword());
}

// Each failed candidate is benched for five minutes; the next request starts
// with the first candidate that is not benched, and benched ones come back
// in their place once their time is over.
TEST(JXHttpProxyAutoSettingsTest, FailedCandidatesAreBenchedForFiveMinutes)
{
    FakeClock clock;
    TestAutoSettings settings;
    RecordHttpProxy(settings);

    settings.ResetProxySequence();
    EXPECT_EQ(JXHttpProxySettings::eProxyHttp, settings.GetType());
    ASSERT_TRUE(settings.TryNextProxy());
    EXPECT_EQ(JXHttpProxySettings::eProxyHttp10, settings.GetType());
    EXPECT_EQ(L"proxy", settings.GetHost());
    EXPECT_EQ(8080u, settings.GetPort());
    ASSERT_TRUE(settings.TryNextProxy());
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, settings.GetType());
    EXPECT_EQ(time_from_string("2026-01-01 12:05:00"), settings.GetCandidates()[0].retryAfter);
    EXPECT_EQ(time_from_string("2026-01-01 12:05:00"), settings.GetCandidates()[1].retryAfter);

    // The direct connection worked; the next request starts there.
    clock.Advance(seconds(299));
    settings.ResetProxySequence();
    EXPECT_EQ(2u, settings.GetPosition());
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, settings.GetType());

    // Five minutes after benching, the proxy is first again.
    clock.Advance(seconds(1));
    settings.ResetProxySequence();
    EXPECT_EQ(0u, settings.GetPosition());
    EXPECT_EQ(JXHttpProxySettings::eProxyHttp, settings.GetType());
}

TEST(JXHttpProxyAutoSettingsTest, WithEveryCandidateBenchedTheRequestGoesDirect)
{
    FakeClock clock;
    TestAutoSettings settings;
    settings.Record(JXHttpProxySettings::eProxyHttp, L"proxy", 8080);
    settings.Record(JXHttpProxySettings::eProxyHttp10, L"proxy", 8080);

    settings.ResetProxySequence();
    ASSERT_TRUE(settings.TryNextProxy());
    // No candidate after the last one: the values stay those of the benched one.
    EXPECT_FALSE(settings.TryNextProxy());
    EXPECT_EQ(JXHttpProxySettings::eProxyHttp10, settings.GetType());
    EXPECT_EQ(JXHttpProxyAutoSettings::npos, settings.GetPosition());

    clock.Advance(seconds(10));
    settings.ResetProxySequence();
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, settings.GetType());
    EXPECT_FALSE(settings.TryNextProxy());
}

// A later candidate that is benched is skipped; an earlier one is not gone
// back to within the same request.
TEST(JXHttpProxyAutoSettingsTest, NextCandidateSkipsBenchedOnesAfterTheCurrent)
{
    FakeClock clock;
    TestAutoSettings settings;
    settings.Record(JXHttpProxySettings::eProxySocks5, L"s", 1080);
    settings.Record(JXHttpProxySettings::eProxySocks4, L"s", 1080);
    settings.Record(JXHttpProxySettings::eProxySocks4a, L"s", 1080);
    settings.Record(JXHttpProxySettings::eProxyNone, L"", 0);

    // Bench SOCKS4 alone: take it as current in one request and fail it.
    settings.ResetProxySequence();
    ASSERT_TRUE(settings.TryNextProxy()); // SOCKS5 benched, SOCKS4 current
    clock.Advance(seconds(301));          // SOCKS5 usable again
    ASSERT_TRUE(settings.TryNextProxy()); // SOCKS4 benched, SOCKS4A current
    EXPECT_EQ(JXHttpProxySettings::eProxySocks4a, settings.GetType());

    settings.ResetProxySequence();
    EXPECT_EQ(JXHttpProxySettings::eProxySocks5, settings.GetType());
    ASSERT_TRUE(settings.TryNextProxy());
    EXPECT_EQ(JXHttpProxySettings::eProxySocks4a, settings.GetType());
}

TEST(JXHttpProxyAutoSettingsTest, ClockWithoutATimeBenchesNothing)
{
    TestAutoSettings settings;
    settings.Record(JXHttpProxySettings::eProxyHttp, L"proxy", 8080);
    settings.Record(JXHttpProxySettings::eProxyNone, L"", 0);
    settings.ResetProxySequence();
    auto previous = JXHttpProxyAutoSettings::SetClock([] { return ptime(boost::posix_time::not_a_date_time); });
    // The attempts still move on and end.
    EXPECT_TRUE(settings.TryNextProxy());
    EXPECT_EQ(JXHttpProxySettings::eProxyNone, settings.GetType());
    EXPECT_FALSE(settings.TryNextProxy());
    JXHttpProxyAutoSettings::SetClock(previous);
    EXPECT_TRUE(settings.GetCandidates()[0].retryAfter.is_neg_infinity());
}

TEST(JXHttpProxyAutoSettingsTest, SystemClockIsUsedByDefault)
{
    const ptime before = boost::posix_time::second_clock::universal_time();
    const ptime now = JXHttpProxyAutoSettings::Now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, boost::posix_time::second_clock::universal_time());
}

// A new list keeps the bench time of a proxy that is in both lists.
TEST(JXHttpProxyAutoSettingsTest, NewListKeepsBenchTimesOfTheSameProxies)
{
    FakeClock clock;
    TestAutoSettings settings;
    RecordHttpProxy(settings);
    settings.ResetProxySequence();
    ASSERT_TRUE(settings.TryNextProxy()); // HTTP proxy:8080 benched

    std::vector<SAutoProxyHost> earlier = settings.TakeCandidates();
    EXPECT_TRUE(settings.GetCandidates().empty());
    settings.Record(JXHttpProxySettings::eProxyHttp, L"other", 8080);
    settings.Record(JXHttpProxySettings::eProxyHttp, L"proxy", 8080);
    settings.KeepBenchTimes(earlier);

    ASSERT_EQ(2u, settings.GetCandidates().size());
    EXPECT_TRUE(settings.GetCandidates()[0].retryAfter.is_neg_infinity());
    EXPECT_EQ(time_from_string("2026-01-01 12:05:00"), settings.GetCandidates()[1].retryAfter);
    EXPECT_FALSE(settings.TryNextProxy()); // nothing current after a new list
}
