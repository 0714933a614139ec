#pragma once
// A file system that fills up, for the tests of what a full disk does.
//
// Where the test process may mount (root, as on the CI machine), a tmpfs of
// the given size is mounted over a folder, in a mount namespace of the test
// process alone: nothing is left mounted when the process ends, and nothing
// outside the process sees it. Where it may not, the process's file-size
// limit is lowered instead, so that every write beyond the size fails as a
// full disk's would (EFBIG instead of ENOSPC); a test then sees the same
// failure, only on every file system at once.

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace PackhallTest {

class SmallVolume {
public:
    // Mounts `bytes` of tmpfs over the (existing) folder; where mounting is
    // not allowed, the folder stays as it is until FillLeaving.
    SmallVolume(const boost::filesystem::path& folder, std::uint64_t bytes);
    // Unmounts, or restores the file size limit.
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    // True when a real small file system is mounted over the folder.
    bool Mounted() const { return m_mounted; }
    // Fills the volume up to `freeBytes` with a file of its own, or lowers the
    // file size limit to `freeBytes`.
    void FillLeaving(std::uint64_t freeBytes);
    // Removes the filling, or restores the file size limit.
    void Empty();
    // What the test runs on, for its log.
    std::string Describe() const;

private:
    boost::filesystem::path m_folder;
    bool m_mounted = false;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_savedLimit = 0;
    bool m_limited = false;
};

} // namespace PackhallTest
