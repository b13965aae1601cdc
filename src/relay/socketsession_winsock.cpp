#include "relay/socketsession.h"

#include <winsock2.h>

SocketSession::SocketSession() {
    WSADATA data{};
    m_started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// Each start that succeeded is ended by one cleanup; Winsock stays up while others hold theirs.
SocketSession::~SocketSession() {
    if (m_started)
        ::WSACleanup();
}
