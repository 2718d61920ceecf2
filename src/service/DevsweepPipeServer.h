#pragma once
// Stand-in for the named-pipe server of the driver-cleaning service: a Unix
// domain stream socket where one connection carries one message. A client
// writes its request and shuts down its sending side; the server reads to
// end of stream. Connections are served side by side on one thread, each
// with its own deadline, so a slow or silent client holds up nobody, and
// messages reach the handler one at a time in the order they complete.
//
// Every local user may connect, so no user may hold more than a few
// unfinished connections: one user's silent connections cannot keep another
// user's request waiting. A request that is complete when it is accepted is
// delivered at once and holds no place.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Who is on the other end of a connection, as the kernel tells it.
struct TDevsweepPeer {
    uid_t Uid = uid_t(-1);
    pid_t Pid = 0;
};

class TDevsweepPipeServer {
public:
    // Unfinished connections served at once, in all and from one user. A
    // user's unfinished connections beyond that are closed at once.
    static constexpr size_t MaxConnections = 64;
    static constexpr size_t MaxConnectionsPerPeer = 4;

    // A complete message, or the first MaxMessage + 1 bytes of a longer one
    // (the handler refuses those).
    using TMessageEvent = std::function<void(const TDevsweepPeer& Peer, const std::vector<uint8_t>& Message)>;
    // A connection dropped without a message, and why.
    using TErrorEvent = std::function<void(const TDevsweepPeer& Peer, const std::string& Text)>;

    TDevsweepPipeServer(std::string SocketPath, size_t MaxMessage, std::chrono::milliseconds Timeout);
    ~TDevsweepPipeServer();
    TDevsweepPipeServer(const TDevsweepPipeServer&) = delete;
    TDevsweepPipeServer& operator=(const TDevsweepPipeServer&) = delete;

    TMessageEvent OnMessage;
    TErrorEvent OnError;

    // Creates the socket, readable and writable by every local user, in a
    // folder that only its owner can change. Throws std::runtime_error naming
    // the socket and what failed.
    void Open();
    // Closes every connection and removes the socket file.
    void Close();
    bool Active() const { return FListenFd >= 0; }
    const std::string& SocketPath() const { return FSocketPath; }

    // Serves connections until ControlFd becomes readable and OnControl
    // returns false.
    void Run(int ControlFd, const std::function<bool()>& OnControl);

private:
    struct TConnection {
        int fd;
        std::chrono::steady_clock::time_point deadline;
        std::vector<uint8_t> data;
        TDevsweepPeer peer;
    };
    void Accept();
    // True when the connection is finished (message delivered or dropped).
    bool Read(TConnection& c);
    void Drop(TConnection& c);

    std::string FSocketPath;
    size_t FMaxMessage;
    std::chrono::milliseconds FTimeout;
    int FListenFd = -1;
    ino_t FSocketInode = 0;
    std::vector<TConnection> FConnections;
};
