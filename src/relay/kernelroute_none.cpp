// A build without the kernel path: the forwarder copies every byte.

#include "relay/bytepaths.h"
#include "relay/kernelroute.h"

bool BytePaths::kernelAvailable() {
    return false;
}

std::unique_ptr<KernelRoute> startKernelRoute(BytePaths &, qintptr, qintptr, qint64,
                                              const std::function<void(int)> &,
                                              std::function<void(KernelRoute::End, int)>) {
    return nullptr;
}
