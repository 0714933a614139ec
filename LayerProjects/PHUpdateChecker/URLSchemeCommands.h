#pragma once
// Links of the program's scheme "kestrovaph:" and the prefixes "phlaunch://"
// and "phopen://", as the desktop hands them to the update checker.
//
// Links can come from any web page, so each command does only what is safe
// for a stranger to ask: "phlaunch://" starts only the system's own programs,
// files are opened only when they are plain documents (regular, no execute
// bit, no desktop entry or script), "ph_browse" passes only the window
// commands meant for links, "ph_activate" acts only while a sign-in is
// pending and talks only to the configured account site. Link texts are
// never logged whole (a sign-in token travels in them).

#include <string>

namespace Packhall {

enum class ELinkOutcome_t {
    eIgnored,  // not a link of ours, or its escapes do not decode
    eRefused,  // a link of ours that asks for something not allowed
    eHandled,  // carried out (or answered with an alert)
};

// Handles one link. Where a command ends the agent, ExitApplication is
// called before this returns.
ELinkOutcome_t HandleSchemeLink(const std::string& link);

// True for a text that names a link this program handles.
bool IsSchemeLink(const std::string& text);

// The window commands a link may send through "ph_browse".
bool IsLinkWindowCommand(const std::string& command);

// True for a file that may be opened from a link: a regular file without
// execute bits that is neither a desktop entry nor a script.
bool IsPlainDocument(const std::string& path);

} // namespace Packhall
