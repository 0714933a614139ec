#pragma once
// What another member of the product's group plants at a path of the shared
// folders that a program opens, and the checks that the program neither
// followed, waited on nor changed it.

#include <boost/filesystem/path.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace PackhallTest {

enum class EPlanted { Link, HardLink, Fifo, Folder };
inline constexpr EPlanted kEveryPlanted[] = {EPlanted::Link, EPlanted::HardLink, EPlanted::Fifo, EPlanted::Folder};
const char* PlantedName(EPlanted what);

// A private file of the test's user (mode 0600) outside the shared folders,
// whose content the planted entries lead to.
struct SVictim {
    boost::filesystem::path file;
    std::string bytes;
};
// Writes the victim's file.
SVictim MakeVictim(const boost::filesystem::path& file, const std::string& bytes);

// Plants at `at` (whose folder must be shared, see ShareFolder) a link or a
// hard link to the victim's file, a FIFO or a folder. Links, FIFOs and
// folders are planted by the other user (AsOtherUser); the hard link by the
// test's own id, as the kernel may forbid others to link to a file they
// cannot read while the folder does not. True when it was planted.
bool Plant(EPlanted what, const boost::filesystem::path& at, const SVictim& victim);

// The entry at `at` is what was planted there (a link still leading to the
// victim, a FIFO, a folder, the victim's second name) and the victim's file
// holds its bytes with mode 0600.
::testing::AssertionResult StillPlanted(EPlanted what, const boost::filesystem::path& at, const SVictim& victim);

// Runs `action` on a thread of its own and answers whether it ended within
// `limit`. If not, each FIFO given is opened and closed until the action
// ends, which releases an open() waiting on it, so that the test fails
// instead of hanging.
bool EndsWithoutWaiting(const std::function<void()>& action, const std::vector<boost::filesystem::path>& fifos,
                        std::chrono::milliseconds limit = std::chrono::seconds(10));

// An entry that nobody can change, rename or remove, root included, for the
// life of the object: the file system's immutable flag, as an administrator's
// `chattr +i` sets it (what blocks a removal for real). Made() is false
// where the file system or the process cannot set it; the flag is cleared
// again at the end, wherever the entry was moved meanwhile.
class ScopedImmutable {
public:
    explicit ScopedImmutable(const boost::filesystem::path& entry);
    ~ScopedImmutable();
    ScopedImmutable(const ScopedImmutable&) = delete;
    ScopedImmutable& operator=(const ScopedImmutable&) = delete;

    bool Made() const { return m_made; }
    // Clears the flag before the end (the block is lifted).
    void Lift();

private:
    int m_fd;
    bool m_made;
};

} // namespace PackhallTest
