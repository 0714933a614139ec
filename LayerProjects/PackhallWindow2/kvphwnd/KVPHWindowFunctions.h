#pragma once
// Window functions that the browser host and the page bridge call; the window
// application defines what they do.

// Ends the window application's message loop (the last browser closed). Safe
// before the loop runs: the loop then does not start waiting.
void AppQuitMessageLoop();
// True once AppQuitMessageLoop was called; AppResetMessageLoop clears it.
bool AppIsMessageLoopQuitting();
void AppResetMessageLoop();

// The main browser closed: the window is gone; its clean-up runs on the main
// loop (the browser client is released).
void AppMainWindowClosed();

// Tells the page the size of its window ("onResize(width, height);").
void UIT_DoSetSize();

// The native view that hosts the main browser, the parent of the program's
// alerts. Chromium's window belongs to another process: always null here.
void* AppGetMainHwnd();
