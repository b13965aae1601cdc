#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

class SocketSession;

// What both socket layers do on a system socket: the raw layer on its own, the Qt layer on the
// descriptor under a QTcpSocket. The few calls that differ between POSIX and Winsock are here,
// so the layers above read the same on both; the build compiles rawsocket_posix.cpp or
// rawsocket_winsock.cpp for them.
namespace RawSocket {

// A socket as the system names it: a descriptor on POSIX, a SOCKET (pointer-sized) on Windows.
// Either fits a qintptr; no socket is negative (Winsock's INVALID_SOCKET reads as -1).
using Handle = qintptr;
constexpr Handle NoHandle = -1;

// The next close ends the connection with a reset: a plain close of a socket with unsent bytes
// hands them to the system, which goes on offering them to a peer that does not read for
// minutes, and the peer never learns that the connection is gone.
void resetOnClose(Handle fd);
// Ends this side's sending; the peer may go on sending.
void shutdownSending(Handle fd);
// What a look at the socket's input finds, without taking anything: bytes, the peer's end of
// sending (nothing before it), a broken connection (lastError() tells why), or nothing yet.
enum class Input { Bytes, Ended, Broken, Nothing };
Input peekInput(Handle fd);

// Resets the connection and closes the socket.
void cutShort(Handle fd);
void closeSocket(Handle fd);
// Bytes the system has yet to deliver on the socket: not sent, or not acknowledged by the peer;
// -1 where the system does not tell (Winsock).
int unacknowledged(Handle fd);
// Received bytes waiting to be read.
qint64 pendingInput(Handle fd);
// Non-blocking, and not handed to child processes.
void setNonBlocking(Handle fd);
void setNoDelay(Handle fd);

// The system's error number of the last call that failed on this thread, what a failed call
// means, and whether it only found nothing to do now (another try later may).
int lastError();
QString errorText(int error);
bool wouldBlock(int error);
// What a send that took nothing of a non-empty buffer counts as.
int brokenPipeError();

// The bytes moved, or -1 (lastError()). A send into a connection whose reader is gone is an
// error, never a signal.
qint64 sendSome(Handle fd, const char *data, qint64 size);
qint64 receiveSome(Handle fd, char *buffer, qint64 size);

// Starts a connection to the address without waiting: the socket, whose writability then tells
// that the attempt is over (pendingError() says how), or NoHandle with the error in `error`. The
// socket is made in `sockets`' session of the system's sockets.
Handle startConnect(const SocketSession &sockets, const QHostAddress &address, quint16 port,
                    int &error);
// The error a connection attempt ended with, or 0; taken from the socket.
int pendingError(Handle fd);
// What a receive that found the end (a zero recv(), or a peek at one) means: 0 for the peer's end
// of sending, or the error of a reset that the system passed off as an end. Wine takes a
// reset's error off the socket to tell it with FD_CLOSE, which Qt's event dispatcher drops;
// recv() then finds a plain end, and only SO_ERROR (or a poll) still tells the reset. Asked
// where the Winsock workarounds are built (socketwatch_peek.cpp).
int endError(Handle fd);
// The connected peer's address; null where there is none.
QHostAddress peerAddress(Handle fd);

} // namespace RawSocket
