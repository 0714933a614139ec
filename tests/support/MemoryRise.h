#pragma once
// What a piece of work costs in resident memory, measured in a child process
// of its own (forked), so that nothing the test process holds, or freed
// before, counts for or against it.

#include <chrono>
#include <functional>

namespace PackhallTest {

struct SMemoryRise {
    // How far the child's resident size rose above its size when the work
    // began, at its highest, in KiB (as far as it was seen, when the child
    // was ended); -1 when it could not be measured.
    long peakKiB = -1;
    // The work ended within the bounds. False when the child was ended
    // because its rise passed the limit or the work outlasted the deadline,
    // or when it could not be run.
    bool finished = false;
};

// Runs `work` in a child and answers its rise. A child whose rise passes
// `limitKiB`, or that outlasts `deadline`, is ended at once rather than
// waited for: a fault may make it take all the machine's memory.
SMemoryRise MemoryRiseOf(const std::function<void()>& work, long limitKiB,
                         std::chrono::milliseconds deadline = std::chrono::seconds(120));

// How many times more memory the same work takes in the sanitized build
// (guard zones around each block, freed blocks held back for a while) than
// in the plain one: 1 in the plain build.
long SanitizerMemoryFactor();

// What reading a file another member may have written may cost a program at
// most, in KiB: a generous bound on "a few tens of MB" (the sanitized build's
// factor included).
long FewTensOfMiB();

} // namespace PackhallTest
