#include "relay/socketsession.h"

// POSIX sockets are there without a start.
SocketSession::SocketSession()
    : m_started(true) {}

SocketSession::~SocketSession() = default;
