#pragma once
// Links of this system: the scheme "kestrovaph:" and the prefixes
// "phlaunch://" and "phopen://". They reach the programs from web pages,
// catalogue texts, notice files in a shared folder and server replies, so
// they are hostile input. Every program reads them through this one parser
// and applies the same rules to them:
//
// - a prefix is recognised only as written here, in lower case; a link of
//   these schemes written in another letter case, or whose percent escapes do
//   not decode (invalid escape, escaped NUL, not UTF-8), is ignored whole;
// - a link may send the window application only the commands meant for
//   links, and may start the update checker only with its switches;
// - a link may open only a document of a kind the desktop shows rather than
//   runs (LinkDocuments.h);
// - a link's text is never logged: it may carry a sign-in token.

#include "Tools/PlatformSpecificFunctions/LinkDocuments.h"

#include <boost/filesystem/path.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Packhall {

enum class EProgramLinkKind_t {
    eNotOurs, // no link of this system
    eIgnored, // a link of this system in another letter case, or one whose escapes do not decode
    eLaunch,  // "phlaunch://" program path, optionally "?" and one argument
    eOpen,    // "phopen://" path
    eCommand, // "kestrovaph:" command
};

struct SProgramLink {
    EProgramLinkKind_t kind = EProgramLinkKind_t::eNotOurs;
    // The text after the prefix as written, and with its escapes decoded.
    std::string raw;
    std::string text;
    // Commands: the known command word the text begins with ("ph_open" ...),
    // empty for a command this version does not know.
    std::string word;
    // Commands: the text split at every ";", empty pieces kept; piece 0 is
    // the command itself.
    std::vector<std::string> arguments;
    // Commands: the text after the word and the ";" right after it; none when
    // the word is not followed by ";".
    std::optional<std::string> rest;
};

// Reads a link. The escapes are decoded once, before the text is split, so
// an escaped ";" also separates arguments.
SProgramLink ParseProgramLink(const std::string& link);

// Percent escapes replaced (bytes read as UTF-8); none when an escape is
// invalid, a NUL byte is escaped or the result is not UTF-8.
std::optional<std::string> DecodeLinkText(const std::string& text);

// The window commands a link may carry: those that only show a part of the
// window ("KVPH_NEWS", "KVPH_PROXY" ...), never one that ends the window,
// cancels downloads or runs a flow of another program.
bool IsLinkWindowCommand(const std::string& command);

// True when a link may start the program with this argument: the window
// application with no argument or a link window command, the update checker
// with no argument or only its switches ("-Silent", "-SyncCallback",
// "-Reindex", separated by blanks: never a path), the other programs only
// without argument. The program is one of the system's own, given by path.
bool IsLinkProgramArgument(const boost::filesystem::path& program, const std::string& argument);

// The one program of this system that a "phlaunch://" link names, and the
// argument it carries; none when the link names another program or an
// argument that program may not take from a link (refusal logged).
struct SLaunchTarget {
    boost::filesystem::path program;
    std::string argument;
};
std::optional<SLaunchTarget> LaunchTargetOfLink(const SProgramLink& link);

// Whether a notice may open the address: an https address of one of the
// origins ("https://host[:port]") without a "\", blank or control character
// (which browsers read otherwise), or a program link that shows a part of
// the window ("kestrovaph:ph_browse;" with a link window command) or starts
// one of the system's own programs as IsLinkProgramArgument allows.
bool IsNoticeAddress(const std::string& address, const std::vector<std::string>& origins);

// A "mailto:" address as a mail program may be given it: the addresses (no
// character an address does not hold) and the first "subject" and "body"
// fields, written again with every reserved character escaped; every other
// field ("attach", "cc" ...) is dropped. None for an address that is not a
// mailto address, or whose addresses hold other characters or escapes that
// do not decode.
std::optional<std::string> MailAddressForDesktop(const std::string& address);

// The origin "scheme://host[:port]" of an absolute address: what comes
// before its path, query or fragment, without a user name or password. It
// names a page's site in comparisons and in the log, so it never carries a
// query or a password. Empty for an address without "://".
std::string OriginOf(const std::string& address);

} // namespace Packhall
