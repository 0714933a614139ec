// A member's process that holds a whole file locked, for tests that play a
// member of the group keeping every item lock of the shared lock file:
//   packhall_lock_holder FILE record|ofd RELEASE
// opens FILE for reading and writing, takes a write lock of all of it
// ("record": a POSIX record lock of the process, F_SETLK; "ofd": a lock of
// the open file description, F_OFD_SETLK) as soon as no other process holds
// a part of it (tried every few milliseconds for a minute), writes "held"
// and a line feed to standard output, then holds it until the file RELEASE
// exists (five minutes at most, so no test leaves it behind) and ends, which
// lets the lock go. Exit status 0 once it held the lock and let it go; 2 for
// wrong arguments; 3 when the file cannot be opened; 4 when it cannot be
// locked.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "record") != 0 && std::strcmp(argv[2], "ofd") != 0)) {
        std::fprintf(stderr, "usage: %s FILE record|ofd RELEASE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 3;
    }
    // From the first byte to any end the file may ever have.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    const bool ofd = std::strcmp(argv[2], "ofd") == 0;
    const auto taking = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &whole) != 0) {
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || std::chrono::steady_clock::now() >= taking) {
            std::fprintf(stderr, "cannot lock %s: %s\n", argv[1], std::strerror(errno));
            return 4;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("held\n");
    std::fflush(stdout);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (::access(argv[3], F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
}
