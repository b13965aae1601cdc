#pragma once

#include <QtGlobal>

// Which way a relay's bytes go: inside the kernel (splice and tee, on a pump thread) where the
// system offers it, or copied through a buffer on the window's thread.
namespace BytePaths {

// Whether this build has the kernel path at all.
bool kernelAvailable();
// Whether relays started from now on may use it. On by default; the tests and benchmarks switch
// it off to run the copying path.
void setKernelAllowed(bool allowed);
bool kernelAllowed();

// Bytes moved by splice() in this process so far, into the pipes and out of them; told by the
// pump threads.
qint64 splicedBytes();
void countSpliced(qint64 bytes);

} // namespace BytePaths
