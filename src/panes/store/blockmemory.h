#pragma once

#include <cstddef>

// Memory for the panes' blocks, taken from the system as a mapping of its own and given back
// whole, so that what a cleared pane held leaves the process: a heap may keep freed blocks for
// its own later use. Each block is aligned to its size where the system
// backs such blocks with large pages (size: a power of two). Nullptr when the system has no
// memory to give.
unsigned char *mapBlockMemory(size_t size);
// Gives back a mapping that mapBlockMemory(size) made.
void unmapBlockMemory(unsigned char *data, size_t size);
