#pragma once
// Commands from later copies of the window application to the running copy:
// a Unix-domain socket in a private folder (mode 0700) of the user's runtime
// folder, one per executable file. A message is a command text ended by a NUL
// byte; a later copy sends its commands in order on one connection and does
// not wait for an answer. The running copy takes commands only from processes
// of its own user.

#include <boost/filesystem/path.hpp>
#include <glib.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class LKVPHCommandChannel {
public:
    // The socket of the running copy of the executable; empty when there is
    // no private folder for it or the path would be too long.
    static std::string SocketPath(const boost::filesystem::path& executable);

    // Sends the commands, in order, to the copy listening on the socket,
    // trying while that copy is still starting or busy, and never for longer
    // than patienceMilliseconds, even when that copy hangs. False when no
    // copy took them in that time.
    static bool Send(const std::string& socketPath, const std::vector<std::string>& commands,
                     int patienceMilliseconds);

    LKVPHCommandChannel() = default;
    ~LKVPHCommandChannel();
    LKVPHCommandChannel(const LKVPHCommandChannel&) = delete;
    LKVPHCommandChannel& operator=(const LKVPHCommandChannel&) = delete;

    // Listens on the main run loop (replacing a socket left by a copy that
    // ended); each command reaches onCommand there, in the order sent.
    bool Listen(const std::string& socketPath, std::function<void(const std::string&)> onCommand);

private:
    struct Connection {
        LKVPHCommandChannel* owner;
        int fd;
        unsigned source;
        std::string received;
    };
    static gboolean OnAccept(gint fd, GIOCondition condition, gpointer data);
    static gboolean OnReadable(gint fd, GIOCondition condition, gpointer data);
    void Close(Connection* connection);

    std::string m_path;
    int m_listenFd = -1;
    unsigned m_listenSource = 0;
    std::function<void(const std::string&)> m_onCommand;
    std::map<int, Connection*> m_connections;
};
