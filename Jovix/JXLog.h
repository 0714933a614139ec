#pragma once

// Diagnostics of every program, through one path: GLib's structured logging,
// which writes to the systemd journal when the program's standard error is
// connected to it and to standard error otherwise. The log domain is the
// program's name. Messages never carry a password, token or a link's query:
// callers log what they did and why, not the secrets they handled.

#include <functional>
#include <string>

enum class EJXLogLevel {
    Error,   // an operation failed and the user may notice
    Warning, // something unexpected that the program worked around
    Notice,  // a normal but noteworthy event (shown by default)
    Info,    // detail, shown only when G_MESSAGES_DEBUG names the program
};

// Sets the log domain (the program's name, e.g. "KVPHdwnld"). Until it is
// called the domain is "Packhall".
void JXLogSetProgramName(const char* name);

// Logs one message, printf-style. Safe from any thread.
void JXLog(EJXLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void JXLogText(EJXLogLevel level, const std::string& text);

// Inside a catch block: logs "<operation> failed: <what was caught>", the
// exception's text or "unknown exception" for one that is no std::exception.
// The operation names what was being done, never the data it handled.
void JXLogCaught(EJXLogLevel level, const char* operation);

// A text from outside (a path, a name any user may choose) as it may appear
// in a line of the log: control characters replaced by "?", cut to a
// readable length ("..." after it).
std::string JXLoggable(const std::string& text);

// Test seam: while a sink is set, messages go to it instead of GLib (null
// restores GLib). The sink is called under the log's lock.
using JXLogSink = std::function<void(EJXLogLevel, const std::string&)>;
void JXLogSetSink(JXLogSink sink);
