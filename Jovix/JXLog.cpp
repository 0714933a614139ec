/*
 * Sends each message either to a test sink or to GLib's structured logging. One mutex serialises
 * the setters and every message, so the domain and the sink never change partway through a
 * message. The mutex, domain and sink are function-local statics built on first use. JXLog formats
 * its arguments and hands the text to JXLogText; JXLogCaught and JXLoggable prepare texts for it.
 */
#include "Jovix/JXLog.h"

#include <glib.h>

#include <cstdarg>
#include <exception>
#include <mutex>
#include <vector>

namespace {

std::mutex& LogMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& Domain()
{
    static std::string domain = "Packhall";
    return domain;
}

JXLogSink& Sink()
{
    static JXLogSink sink;
    return sink;
}

GLogLevelFlags GLevelOf(EJXLogLevel level)
{
    switch (level) {
    // G_LOG_LEVEL_ERROR would abort the program: an error of ours is
    // GLib's "critical".
    case EJXLogLevel::Error: return G_LOG_LEVEL_CRITICAL;
    case EJXLogLevel::Warning: return G_LOG_LEVEL_WARNING;
    case EJXLogLevel::Notice: return G_LOG_LEVEL_MESSAGE;
    case EJXLogLevel::Info: break;
    }
    return G_LOG_LEVEL_INFO;
}

std::string Format(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    // vsnprintf consumes the va_list it is given, so this sizing pass runs on a copy. A length of
    // 0, or an error, gives an empty text.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

} // namespace

void JXLogSetProgramName(const char* name)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    Domain() = (name && *name) ? name : "Packhall";
}

void JXLogSetSink(JXLogSink sink)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    Sink() = std::move(sink);
}

void JXLogText(EJXLogLevel level, const std::string& text)
{
    std::lock_guard<std::mutex> lock(LogMutex());
    // The sink runs under the lock, so it must not log through these functions itself: the mutex
    // is not recursive.
    if (Sink()) {
        Sink()(level, text);
        return;
    }
    // A length of -1 marks a NUL-terminated value. The message instead passes its exact size.
    const GLogField fields[] = {
        {"GLIB_DOMAIN", Domain().c_str(), -1},
        {"MESSAGE", text.c_str(), static_cast<gssize>(text.size())},
        {"SYSLOG_IDENTIFIER", Domain().c_str(), -1},
    };
    g_log_structured_array(GLevelOf(level), fields, G_N_ELEMENTS(fields));
}

void JXLog(EJXLogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = Format(format, args);
    va_end(args);
    JXLogText(level, text);
}

std::string JXLoggable(const std::string& text)
{
    constexpr std::size_t kLimit = 300;
    std::string shown;
    for (char c : text.substr(0, kLimit))
        shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    if (text.size() > kLimit)
        shown += "...";
    return shown;
}

void JXLogCaught(EJXLogLevel level, const char* operation)
{
    std::string what = "unknown exception";
    if (const std::exception_ptr caught = std::current_exception()) {
        try {
            // Rethrowing is the only way to look inside an exception_ptr. Outside a catch block
            // the pointer is null and the text stays "unknown exception".
            std::rethrow_exception(caught);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
    }
    JXLog(level, "%s failed: %s", operation, what.c_str());
}
