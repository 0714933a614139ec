#pragma once
// The start of the update checker process: links of the program's scheme and
// document files handed over by the desktop, then the switches and the
// launch sequence.

#include <string>
#include <vector>

namespace Packhall {

enum class ELaunchResult_t {
    eStay, // the agent keeps running with its timer
    eEnd,  // the process ends
};

// Looks at the switches "-Silent", "-SyncCallback" and "-Reindex" (each found
// anywhere inside an argument, case-sensitive) and runs the launch sequence,
// or only the index rebuild for "-Reindex".
ELaunchResult_t ApplySwitchesAndRun(const std::vector<std::string>& arguments);

// The whole start: every argument that is a link of the program's scheme is
// handled, every one that names an existing file is applied as a catalogue
// document opened by the user (followed by one check); then, unless a link
// ended the agent or another copy already runs the cycle, the switches and
// the launch sequence as above. A start whose only arguments are links it
// ignores (another letter case, broken escapes) starts nothing and ends.
// `exitRequested` tells whether a command asked the agent to end.
ELaunchResult_t StartUpdateChecker(const std::vector<std::string>& arguments, const bool& exitRequested);

} // namespace Packhall
