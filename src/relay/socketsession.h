#pragma once

// The system's sockets, started for as long as this lives: Winsock wants WSAStartup() before a
// socket of the program's own is made and WSACleanup() when they are done with; POSIX needs
// neither (socketsession_winsock.cpp or socketsession_posix.cpp, chosen in CMake). Winsock
// counts each start, so Qt's own sockets, and every other session, keep theirs. The program makes
// one in main and hands it to the window, which hands it to its relay's sockets; a window made
// without one makes its own, and tests make theirs.
class SocketSession final {
public:
    SocketSession();
    ~SocketSession();
    SocketSession(const SocketSession &) = delete;
    SocketSession &operator=(const SocketSession &) = delete;

    // Whether sockets can be made: the system's sockets started.
    bool started() const { return m_started; }

private:
    bool m_started = false;
};
