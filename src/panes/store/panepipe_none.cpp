// Where no pipe reaches the store (no eventfd, no splice to fill one), none is attached and no
// reader thread starts: the relay hands the store its bytes directly.
#include "panes/store/panepipe.h"

void PanePipeReader::poke() {}

void PanePipeReader::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return;
        m_stop = true;
    }
    m_read.notify_all();
}

void PanePipeReader::attach(int fd) {
    Q_UNUSED(fd)
}

void PanePipeReader::drainLocked(Lock &lock) {
    Q_UNUSED(lock)
}

bool PanePipeReader::readHeldLocked(Lock &lock) {
    Q_UNUSED(lock)
    return false;
}

void PanePipeReader::run() {}

void PanePipeReader::endPipeLocked(Lock &lock) {
    Q_UNUSED(lock)
}
