/*
 * Stands in a full disk for tests. The constructor tries to mount a tmpfs of the given size inside
 * a mount namespace private to the process; FillLeaving then writes a filler file until only the
 * wanted free space remains. Without a mount it saves the soft RLIMIT_FSIZE, ignores SIGXFSZ and
 * lowers the limit instead. Empty undoes whichever was done, and the destructor calls it before
 * detaching the mount.
 */
#include "support/SmallVolume.h"

#include <boost/filesystem/operations.hpp>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace PackhallTest {

namespace {

const char* const kFilling = ".filling";

// The test process's own mount namespace, made once, with every mount
// private so that nothing mounted in it reaches the rest of the machine.
bool PrivateMountNamespace()
{
    // Static, so the namespace is made once per process and every later volume shares it; marking
    // every mount private recursively keeps new mounts from reaching the rest of the machine.
    static const bool made = ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

void SetFileSizeLimit(std::uint64_t bytes)
{
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit moves; the hard limit stays as it was.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

std::uint64_t FreeBytes(const boost::filesystem::path& folder)
{
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0)
        return 0;
    // Blocks available to unprivileged writers times the block size, e.g. 10 blocks of 4096 give
    // 40960; a failed statvfs reads as 0, which ends the filling loop.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

} // namespace

SmallVolume::SmallVolume(const boost::filesystem::path& folder, std::uint64_t bytes)
    : m_folder(folder), m_bytes(bytes)
{
    // For 1048576 bytes the options are "size=1048576,mode=0755".
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    m_mounted = PrivateMountNamespace()
        && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallVolume::~SmallVolume()
{
    Empty();
    // MNT_DETACH unmounts even while something still uses the volume.
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

void SmallVolume::FillLeaving(std::uint64_t freeBytes)
{
    if (!m_mounted) {
        // The original limit is saved only once, so a second FillLeaving does not save the already
        // lowered one.
        if (!m_limited) {
            struct rlimit limit;
            ::getrlimit(RLIMIT_FSIZE, &limit);
            m_savedLimit = limit.rlim_cur;
            // A write beyond the limit fails instead of ending the process.
            ::signal(SIGXFSZ, SIG_IGN);
            m_limited = true;
        }
        SetFileSizeLimit(freeBytes);
        return;
    }
    const int fd = ::open((m_folder / kFilling).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::vector<char> block(4096, 'f');
    // Stops once free space is at most freeBytes plus one block, so the free space left may exceed
    // freeBytes by up to 4096 bytes; a failed write also stops it.
    while (FreeBytes(m_folder) > freeBytes + block.size())
        if (::write(fd, block.data(), block.size()) <= 0)
            break;
    ::close(fd);
}

void SmallVolume::Empty()
{
    if (m_limited) {
        SetFileSizeLimit(m_savedLimit);
        m_limited = false;
    }
    if (m_mounted)
        ::unlink((m_folder / kFilling).c_str());
}

std::string SmallVolume::Describe() const
{
    return m_mounted ? "tmpfs of " + std::to_string(m_bytes) + " bytes at " + m_folder.string()
                     : "no mount allowed: a file size limit stands in for the full volume";
}

} // namespace PackhallTest
