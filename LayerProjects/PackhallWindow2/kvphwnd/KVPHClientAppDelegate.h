#pragma once
// The window application's delegate: it makes the browser client and the main
// browser, carries out the menu actions and cleans up when the window closes.
// Everything here runs on the main thread.
//
// The window has no native menu bar: the menu is part of the page, whose
// items ask for "<prefix>window_menu?<action>" with one of the six action
// names below (onShowAbout, onShowPreferences, onShowHelpDesk,
// onShowMyAccount, onShowNews, testDevToolsShow).

#include <string>

namespace KVPHClientAppDelegate {

// Makes the browser client (the process's getHandler()) and asks the engine
// for the main browser on "<prefix>main", with "?" and the first program
// argument appended when there is one.
void createApp();

// The start address createApp opens.
std::string StartURL();

void onShowAbout();        // parseCommand('KVPH_ABOUT')
void onShowPreferences();  // parseCommand('KVPH_ACCOUNT')
void onShowHelpDesk();     // parseCommand('KVPH_HELP')
void onShowMyAccount();    // parseCommand('KVPH_MYACCOUNT')
void onShowNews();         // parseCommand('KVPH_NEWS')
void testDevToolsShow();   // the developer tools, when the debugging port is on

// True for the six action names above.
bool IsMenuAction(const std::string& name);
// Carries out the action of that name; false for any other name.
bool PerformMenuAction(const std::string& name);

// The window closed: releases the browser client.
void cleanup();

} // namespace KVPHClientAppDelegate
