#pragma once

// Where the stream benchmarks begin: a relay started to a stream remote on a free local port,
// the idle resident size taken, and a client connected through it.

#include "benchsupport.h"
#include "relayfixture.h"
#include "streampeers.h"

#include <cstdio>
#include <memory>

struct RelayedStream {
    RelayFixture f;
    StreamRemote remote;
    quint16 localPort = freeLocalPort();
    qint64 idleKiB = 0;
    std::unique_ptr<QTcpSocket> client;
    QTcpSocket *server = nullptr;

    // False, with a line on stderr, when the relay did not reach the remote.
    bool open() {
        f.start(QStringLiteral("127.0.0.1"), QString::number(remote.port()),
                QString::number(localPort));
        runFor(200);
        idleKiB = ProcStats::rssKiB();
        ProcStats::resetPeak();
        client = f.connectClient(localPort);
        if (!waitUntil([&] { return remote.current() != nullptr; }, 10000)) {
            std::fprintf(stderr, "the relay did not connect\n");
            return false;
        }
        server = remote.current();
        return true;
    }
};
