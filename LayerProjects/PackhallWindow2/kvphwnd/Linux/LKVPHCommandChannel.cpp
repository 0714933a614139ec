/*
 * Carries commands from later copies of the program to the running one over a Unix-domain stream
 * socket. SocketPath picks the socket's path in a per-user folder, and accepts the folder only
 * when the effective user owns it and no one else has access. The static Send connects without
 * blocking and writes the NUL-ended commands before a deadline. Listen binds the socket and hooks
 * OnAccept into the GLib main loop; OnAccept turns each client of the same user into a heap
 * Connection, keyed by descriptor in m_connections. OnReadable gathers that client's bytes until
 * it ends, closes it, and then passes each command to m_onCommand.
 */
#include "LayerProjects/PackhallWindow2/kvphwnd/Linux/LKVPHCommandChannel.h"

#include "Jovix/JXLog.h"
#include "Tools/PlatformSpecificFunctions/Linux/LProcess.h"

#include <glib-unix.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// The most a later copy may send at once; more is dropped with the
// connection.
constexpr size_t kMaxMessageBytes = 64 * 1024;

bool MakeAddress(const std::string& path, sockaddr_un& address)
{
    // The struct is zeroed even when the path is refused.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Refuses a path whose length plus its NUL would not fit in sun_path.
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

std::string LKVPHCommandChannel::SocketPath(const boost::filesystem::path& executable)
{
    const boost::filesystem::path runtime = Packhall::Linux::GetPrivateRuntimeDirectory();
    const std::string name = Packhall::Linux::GetSingleInstanceName(executable);
    if (runtime.empty() || name.empty())
        return {};
    const boost::filesystem::path folder = runtime / "packhall";
    ::mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) != 0)
        return {};
    const std::string path = (folder / (name + ".sock")).string();
    sockaddr_un address;
    // The address is built here only to check the path's length.
    return MakeAddress(path, address) ? path : std::string();
}

bool LKVPHCommandChannel::Send(const std::string& socketPath, const std::vector<std::string>& commands,
                               int patienceMilliseconds)
{
    sockaddr_un address;
    if (!MakeAddress(socketPath, address))
        return false;
    // Nothing here blocks: a running copy that hangs accepts nothing, its
    // queue fills, and a blocking connect or send would wait for it forever.
    // Every wait is bounded by the patience.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMilliseconds);
    // Clamps to 0 once the deadline has passed, so callers never see a negative wait.
    const auto leftMilliseconds = [&deadline] {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    };
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        ::close(fd);
        fd = -1;
        // The running copy may not listen yet (it is still starting), or its
        // queue is full (it is busy, or hangs).
        if ((error != ENOENT && error != ECONNREFUSED && error != EAGAIN && error != EINTR) || leftMilliseconds() == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20, leftMilliseconds())));
    }
    // Each command is followed by a NUL. An empty command sends a lone NUL, while an empty list
    // sends nothing, so the connection alone counts as success.
    std::string bytes;
    for (const auto& command : commands) {
        bytes += command;
        bytes.push_back('\0');
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a peer that has closed report EPIPE instead of raising SIGPIPE in
        // this process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        pollfd writable{fd, POLLOUT, 0};
        // If poll times out, the next send sees EAGAIN with no time left and the loop stops.
        if (n < 0 && errno == EAGAIN && leftMilliseconds() > 0 && ::poll(&writable, 1, leftMilliseconds()) >= 0)
            continue;
        break;
    }
    ::close(fd);
    // True once every byte is in the socket, whether or not the receiver has handled them yet.
    return done == bytes.size();
}

LKVPHCommandChannel::~LKVPHCommandChannel()
{
    // Close erases the entry from the map, so this loop ends.
    while (!m_connections.empty())
        Close(m_connections.begin()->second);
    if (m_listenSource)
        g_source_remove(m_listenSource);
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        ::unlink(m_path.c_str());
    }
}

bool LKVPHCommandChannel::Listen(const std::string& socketPath, std::function<void(const std::string&)> onCommand)
{
    sockaddr_un address;
    if (m_listenFd >= 0 || !MakeAddress(socketPath, address))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // The caller holds the single-instance lock, so a socket found here was
    // left by a copy that has ended.
    ::unlink(socketPath.c_str());
    // Under umask 0177, the socket file that bind creates gets mode 0600.
    const mode_t old = ::umask(0177);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 8) != 0) {
        ::close(fd);
        return false;
    }
    m_path = socketPath;
    m_listenFd = fd;
    m_onCommand = std::move(onCommand);
    // The source keeps a pointer to this object, so the destructor must remove it.
    m_listenSource = g_unix_fd_add(fd, G_IO_IN, &OnAccept, this);
    return true;
}

gboolean LKVPHCommandChannel::OnAccept(gint fd, GIOCondition, gpointer data)
{
    auto* self = static_cast<LKVPHCommandChannel*>(data);
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0)
        return G_SOURCE_CONTINUE;
    ucred peer{};
    socklen_t length = sizeof peer;
    // A failed credential lookup or a different user ID closes the client before anything is read.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        JXLog(EJXLogLevel::Warning, "refused a command from user %u", static_cast<unsigned>(peer.uid));
        ::close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* connection = new Connection{self, client, 0, {}};
    connection->source =
        g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                      &OnReadable, connection);
    self->m_connections[client] = connection;
    return G_SOURCE_CONTINUE;
}

gboolean LKVPHCommandChannel::OnReadable(gint fd, GIOCondition, gpointer data)
{
    auto* connection = static_cast<Connection*>(data);
    LKVPHCommandChannel* self = connection->owner;
    char block[4096];
    // A read of 0 means the sender has closed; it falls through to the hand-on below, as do
    // errors.
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return G_SOURCE_CONTINUE;
    if (n > 0) {
        connection->received.append(block, static_cast<size_t>(n));
        // Once the total passes 64 KiB, the buffer is cleared, so none of that connection's
        // commands is delivered.
        if (connection->received.size() <= kMaxMessageBytes)
            return G_SOURCE_CONTINUE;
        JXLog(EJXLogLevel::Warning, "dropped an oversized command message");
        connection->received.clear();
    }
    // The sender has finished: hand on every complete command, in order.
    std::vector<std::string> commands;
    size_t start = 0;
    // Bytes after the last NUL are dropped; for example, "A\0B\0C" yields A and B.
    for (size_t end; (end = connection->received.find('\0', start)) != std::string::npos; start = end + 1)
        commands.push_back(connection->received.substr(start, end - start));
    // Zeroed so that Close does not remove the source that is dispatching right now.
    connection->source = 0; // removed by returning G_SOURCE_REMOVE
    // The connection is freed before the callbacks run, so the commands are copied out first.
    self->Close(connection);
    for (const auto& command : commands)
        if (self->m_onCommand)
            self->m_onCommand(command);
    return G_SOURCE_REMOVE;
}

void LKVPHCommandChannel::Close(Connection* connection)
{
    // Called from the destructor too, where the source is still registered.
    if (connection->source)
        g_source_remove(connection->source);
    ::close(connection->fd);
    m_connections.erase(connection->fd);
    delete connection;
}
