#pragma once
// Carrying out the targets that links, notice clicks, alert buttons and the
// server's action instructions name: commands for the window application,
// documents for the host editors, addresses for the desktop, and the action
// strings "open ", "prefs ", "wnd " and "upd ".
//
// Addresses can come from outside (a server header, a balloon file), so only
// these are carried out, by the rules of ProgramLinks.h: "kestrovaph:ph_browse;"
// with a window command meant for links, "kestrovaph:ph_open;" documents that
// pass the link document filter, "phlaunch://" addresses that start one of
// this system's own programs with an argument it may take from a link, and
// http, https and other "kestrovaph:" addresses, which go to the desktop's
// opener. A link of this system in another letter case opens nothing.

#include "Jovix/JXString.h"

#include <boost/filesystem/path.hpp>

#include <string>

namespace Packhall {

// What the desktop does for this system. The real one asks GIO for a
// document's default application, starts host editors with the document as
// argument, hands other documents to xdg-open and then to GIO's opener
// ("gio open") until one opens it, and addresses to xdg-open; tests replace
// it.
class IPHDesktopOpener {
public:
    virtual ~IPHDesktopOpener() = default;
    // The program that opens the document by default; empty when none.
    virtual boost::filesystem::path GetDefaultApplication(const boost::filesystem::path& document) = 0;
    // Starts the application with the document path as its argument.
    virtual bool OpenInApplication(const boost::filesystem::path& application,
                                   const boost::filesystem::path& document) = 0;
    // Hands a document path or an address to the desktop's opener.
    virtual bool OpenWithDesktop(const std::string& target) = 0;
    // Hands a document to the desktop's openers in turn; false when none of
    // them opened it. Waits a few seconds at most for each opener's answer.
    // By default as OpenWithDesktop with the document's path.
    virtual bool OpenDocumentWithDesktop(const boost::filesystem::path& document)
    {
        return OpenWithDesktop(document.string());
    }

    // The opener in use; SetInstance(nullptr) goes back to the real one.
    static IPHDesktopOpener& GetInstance();
    static void SetInstance(IPHDesktopOpener* opener);
};

// Dispatches an address: the window-application command and document forms
// of "kestrovaph:" and "phlaunch://" answer whether they were carried out; a
// link of this system in another letter case, with broken escapes, or in the
// "phopen://" form is refused (false); an address that cannot be parsed opens
// nothing and answers true; an address of another scheme than http, https or
// kestrovaph is refused (false); the others go to the desktop and answer true.
bool OpenURL(const CJXString& address);

// Opens a document, preferring the suite's copy of its host editor; true when
// it was handed on to an editor that started or to a desktop opener that
// opened it. Only regular files without execute permission are opened.
bool OpenFile(const boost::filesystem::path& document);

// Starts one of this system's own programs from a "phlaunch://" address
// (program path, "?", argument); any other program, and an argument the
// program may not take from a link, is refused.
bool LaunchPHUrl(const CJXString& address);

// Starts the window application with the command as its single argument;
// false when it does not exist or the start failed.
bool SendWndCommand(const CJXString& command);

// Carries out an action string; true for the four known forms, false for
// anything else. The server sends these, so "wnd " passes only a window
// command meant for links and "upd " only the update checker's switches.
bool performAction(const CJXString& action);

// The address that carries out the action when opened; empty for an
// unrecognised or empty action.
CJXString getActionUrl(const CJXString& action);

} // namespace Packhall
