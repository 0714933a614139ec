#pragma once
// The entry of the window application KVPHwnd.
//
// A later copy hands every argument that begins with "KVPH_" to the running
// copy and ends with 666. The first copy starts Chromium (the engine), opens
// the main page and runs the main loop until the last browser has closed,
// then closes Chromium and ends with 0; when Chromium cannot be started or
// ends on its own it logs why and ends with 1. Arguments are never read as
// options: the first one only becomes the query of the main page.

int KVPHwndMain(int argc, char** argv);
