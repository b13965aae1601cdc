// The kernel path on Linux: two pipes and a KernelPump.

#include "relay/bytepaths.h"
#include "relay/kernelpump.h"
#include "relay/kernelroute.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

void closeFd(int &fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

class SplicedRoute final : public KernelRoute {
public:
    explicit SplicedRoute(BytePaths &paths)
        : m_pump(paths) {}
    ~SplicedRoute() override {
        m_pump.stop();
        for (int *pipe : {m_forward, m_display}) {
            closeFd(pipe[0]);
            closeFd(pipe[1]);
        }
    }

    bool start(int from, int to, qint64 pipeBytes, const std::function<void(int)> &attach,
               std::function<void(End, int)> onEnd) {
        if (::pipe2(m_forward, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        if (::pipe2(m_display, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        // Larger pipes move more per call; where the system will not, the default size serves.
        ::fcntl(m_forward[1], F_SETPIPE_SZ, int(pipeBytes));
        ::fcntl(m_display[1], F_SETPIPE_SZ, int(pipeBytes));
        const KernelPump::Descriptors fds{from, to, m_forward[0], m_forward[1], m_display[1]};
        if (!m_pump.start(fds, pipeBytes, std::move(onEnd)))
            return false;
        // The view reads the display pipe from now on; the pump waits for it when it falls
        // behind. The write end stays here until the route goes, so the view reads to its end.
        int displayRead = m_display[0];
        m_display[0] = -1;
        if (attach)
            attach(displayRead);
        else
            closeFd(displayRead);
        return true;
    }

    qint64 held() const override { return m_pump.held(); }
    void stop() override { m_pump.stop(); }
    Rest takeRest() override { return m_pump.takeRest(); }

private:
    int m_forward[2] = {-1, -1};
    int m_display[2] = {-1, -1};
    KernelPump m_pump;
};

} // namespace

bool BytePaths::kernelAvailable() {
    return true;
}

std::unique_ptr<KernelRoute> startKernelRoute(BytePaths &paths, qintptr from, qintptr to,
                                              qint64 pipeBytes,
                                              const std::function<void(int)> &attach,
                                              std::function<void(KernelRoute::End, int)> onEnd) {
    auto route = std::make_unique<SplicedRoute>(paths);
    // Only Linux has the kernel path, and its descriptors are ints.
    if (!route->start(int(from), int(to), pipeBytes, attach, std::move(onEnd)))
        return nullptr;
    return route;
}
