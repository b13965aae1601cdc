#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

// A pipe whose read end goes to a pane or a store, which owns it from then on.
struct TestPipe {
    int readEnd = -1;
    int writeEnd = -1;
    // capacity: as large as the relay makes its display pipes, where the system allows it.
    explicit TestPipe(int capacity = 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
            if (capacity > 0)
                (void)::fcntl(writeEnd, F_SETPIPE_SZ, capacity);
        }
    }
    ~TestPipe() { closeWriteEnd(); }
    TestPipe(const TestPipe &) = delete;
    TestPipe &operator=(const TestPipe &) = delete;
    int capacity() const { return ::fcntl(writeEnd, F_GETPIPE_SZ); }
    bool write(const QByteArray &bytes) const {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(writeEnd, bytes.constData() + at, size_t(bytes.size() - at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }
    void closeWriteEnd() {
        if (writeEnd >= 0)
            ::close(writeEnd);
        writeEnd = -1;
    }
    // A pipe whose read end is closed reports an error to its writer.
    bool readEndClosed() const {
        pollfd p = {writeEnd, POLLOUT, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
    }
};
