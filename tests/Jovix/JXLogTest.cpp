/*
 * Checks that JXLog formats its messages printf-style and hands them to GLib's structured logging,
 * with the name given to JXLogSetProgramName as the domain and each EJXLogLevel mapped to a GLib
 * level. Record is installed as GLib's writer and copies every record into a static list that the
 * assertions read. While a sink set by JXLogSetSink is in place it takes the messages instead of
 * GLib, until it is cleared with nullptr. JXLogCaught, called inside a catch block, logs
 * "<operation> failed: " followed by the exception's text.
 */
#include "Jovix/JXLog.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

struct SLogged {
    GLogLevelFlags level;
    std::string domain;
    std::string message;
};

// A function-local static, created on first use and shared by every test in the process.
std::vector<SLogged>& Logged()
{
    static std::vector<SLogged> logged;
    return logged;
}

// GLib gives a field a negative length when its value is NUL-terminated. Only the domain and
// message fields are kept, and returning HANDLED tells GLib the record needs no further output.
GLogWriterOutput Record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    SLogged entry{level, {}, {}};
    for (gsize i = 0; i < count; ++i) {
        const std::string key = fields[i].key;
        const char* value = static_cast<const char*>(fields[i].value);
        const std::string text = fields[i].length < 0 ? std::string(value) : std::string(value, fields[i].length);
        if (key == "GLIB_DOMAIN")
            entry.domain = text;
        else if (key == "MESSAGE")
            entry.message = text;
    }
    Logged().push_back(entry);
    return G_LOG_WRITER_HANDLED;
}

TEST(JXLog, MessagesReachGLibUnderTheProgramsDomainWithoutAborting)
{
    // Each test case runs in its own process, so the writer is set once.
    g_log_set_writer_func(Record, nullptr, nullptr);
    JXLogSetProgramName("KVPHtest");
    // Error arrives as CRITICAL rather than GLib's ERROR level, which would abort the process.
    JXLog(EJXLogLevel::Error, "cannot write %s: %s", "/x/y", "No space left on device");
    JXLog(EJXLogLevel::Warning, "%d items skipped", 3);
    JXLog(EJXLogLevel::Notice, "started");
    // JXLogText takes the text as it is, so the "%" is not read as a conversion.
    JXLogText(EJXLogLevel::Info, "100% literal, not a format");

    ASSERT_EQ(Logged().size(), 4u);
    // The mask strips GLib's flag bits, such as the fatal bit, before the level is compared.
    EXPECT_EQ(Logged()[0].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_CRITICAL);
    EXPECT_EQ(Logged()[0].domain, "KVPHtest");
    EXPECT_EQ(Logged()[0].message, "cannot write /x/y: No space left on device");
    EXPECT_EQ(Logged()[1].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_WARNING);
    EXPECT_EQ(Logged()[1].message, "3 items skipped");
    EXPECT_EQ(Logged()[2].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_MESSAGE);
    EXPECT_EQ(Logged()[3].level & G_LOG_LEVEL_MASK, G_LOG_LEVEL_INFO);
    EXPECT_EQ(Logged()[3].message, "100% literal, not a format");
}

TEST(JXLog, ASinkTakesTheMessagesInsteadOfGLib)
{
    g_log_set_writer_func(Record, nullptr, nullptr);
    std::vector<std::pair<EJXLogLevel, std::string>> seen;
    JXLogSetSink([&](EJXLogLevel level, const std::string& text) { seen.emplace_back(level, text); });
    JXLog(EJXLogLevel::Warning, "a %s message of %zu bytes", "long", std::string(5000, 'x').size());
    JXLogSetSink(nullptr);
    // With the sink cleared, messages reach GLib again, so "after" is the only record there.
    JXLog(EJXLogLevel::Notice, "after");

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, EJXLogLevel::Warning);
    EXPECT_EQ(seen[0].second, "a long message of 5000 bytes");
    ASSERT_EQ(Logged().size(), 1u);
    EXPECT_EQ(Logged()[0].message, "after");
}

TEST(JXLog, ACaughtExceptionIsLoggedWithItsOperation)
{
    std::vector<std::string> seen;
    JXLogSetSink([&](EJXLogLevel, const std::string& text) { seen.push_back(text); });
    const std::function<void()> throws[] = {
        [] { throw std::runtime_error("disk full"); },
        [] { throw 42; },
    };
    for (const auto& thrower : throws) {
        try {
            thrower();
        } catch (...) {
            // Only valid inside a catch handler, where the current exception is available; a
            // non-standard exception such as the int gives "unknown exception".
            JXLogCaught(EJXLogLevel::Warning, "writing the queue");
        }
    }
    JXLogSetSink(nullptr);

    EXPECT_EQ(seen, (std::vector<std::string>{"writing the queue failed: disk full",
                                              "writing the queue failed: unknown exception"}));
}

} // namespace
