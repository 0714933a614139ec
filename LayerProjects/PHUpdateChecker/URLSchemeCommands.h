#pragma once
// Links of the program's scheme "kestrovaph:" and the prefixes "phlaunch://"
// and "phopen://", as the desktop hands them to the update checker.
//
// Links can come from any web page, so each command does only what is safe
// for a stranger to ask, by the rules of ProgramLinks.h: "phlaunch://" starts
// only the system's own programs with arguments meant for links (never a
// path for this program), files are opened only when they are plain
// documents in the user's home folder or the content folder, "ph_browse"
// passes only the window commands meant for links, "ph_activate" acts only
// while a sign-in is pending and talks only to the configured account site.
// A link in another letter case is ignored. Link texts are never logged (a
// sign-in token travels in them).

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

// True for a text that is a link of the program's schemes, in any letter
// case (HandleSchemeLink ignores those not written as expected).
bool IsSchemeLink(const std::string& text);

} // namespace Packhall
