#pragma once

#include <QtGlobal>

// What both socket layers do on a system descriptor: the raw layer on its own, the Qt layer on
// the descriptor under a QTcpSocket.
namespace RawSocket {

// The next close ends the connection with a reset: a plain close of a socket with unsent bytes
// hands them to the system, which goes on offering them to a peer that does not read for
// minutes, and the peer never learns that the connection is gone.
void resetOnClose(qintptr fd);
// Ends this side's sending; the peer may go on sending.
void shutdownSending(qintptr fd);
// What a look at the socket's input finds, without taking anything: bytes, the peer's end of
// sending (nothing before it), a broken connection, or nothing yet.
enum class Input { Bytes, Ended, Broken, Nothing };
Input peekInput(qintptr fd);

#ifdef Q_OS_UNIX
// Resets the connection and closes the descriptor.
void cutShort(int fd);
// Bytes the system has yet to deliver on the socket: not sent, or not acknowledged by the peer.
int unacknowledged(int fd);
void setNonBlocking(int fd);
void setNoDelay(int fd);
// The call found nothing to do now; another try later may.
bool wouldBlock(int error);
#endif

} // namespace RawSocket
