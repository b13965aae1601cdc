#pragma once

// Things the two peers of a relay can do wrong, each played against a main window until the relay
// has ended, and what the window and the peers were left with. The fault test checks the outcomes;
// the fault benchmark prints them as a table.

#include <QList>
#include <QString>
#include <QStringList>

class RelayFixture;

enum class Fault {
    ClientResetsMidTransfer,
    RemoteResetsMidTransfer,
    RemoteAcceptsAndNeverAnswers,
    RemoteNeverCompletesTheHandshake,
    RemoteClosesAtOnce,
    StopWhileTheInboundWaitHoldsData,
    StopAndStartAgainAtOnce,
    SecondClientWhileRelayed,
    BurstOfClientsAtStart,
};

struct FaultOutcome {
    bool ended = false;       // the relay ended within the time allowed
    bool idle = false;        // the window looked idle at the end
    QStringList boxes;        // titles of the boxes shown, in order
    qint64 delivered = 0;     // bytes the far peer of the broken stream received
    bool inOrder = true;      // ... each of them the byte sent at its position
    bool peersClosed = false; // every connection the relay had was closed by the end
    bool relaysAgain = false; // a fresh Start afterwards relays an exchange both ways
    QString failure;          // the first thing that went wrong, if any
};

QList<Fault> allFaults();
QString faultName(Fault fault);
// The box title that ends the fault: "Connection Error" or empty for none.
QString expectedBox(Fault fault);

// Plays the fault on a fresh relay of the window, the watchdog shortened to watchdogMs.
FaultOutcome playFault(Fault fault, RelayFixture &f, int watchdogMs);

// Exit in the middle of a transfer of 256 MiB each way. Vantorel runs in a child process (the
// program and arguments given; it is told its ports through the environment) that chooses Exit
// once `exitAfter` bytes have passed through it; this process plays both peers.
struct ExitOutcome {
    bool ended = false; // the child ended in time
    bool crashed = false;
    int exitCode = -1;
    qint64 up = 0;   // bytes the remote received
    qint64 down = 0; // bytes the client received
    bool inOrder = true;
    bool peersClosed = false; // both connections were closed by the child's end
    QByteArray output;        // what the child printed
    QString failure;
};
ExitOutcome playExit(const QString &program, const QStringList &arguments, qint64 exitAfter);

// In the child: whether this process was started as one, and its part: relay, choose Exit, and
// return 0 when the window closed and the event loop ended.
bool isExitChild();
int runExitChild();
