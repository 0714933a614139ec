#pragma once
// Seam of the account flows for tests: how the look at the update checker's
// report is put off by one second (a one-shot timer on the main loop).

#include <functional>

using KVPHDelayedRun = std::function<void(std::function<void()> task)>;

// Null puts the timer back.
void KVPHSetAccountSyncDelay(KVPHDelayedRun delay);
