#pragma once

// What every helper thread of the panes does first: the store's (reader, indexer, faulters), the
// copiers and the glyph threads.
namespace PaneThreads {

// Names the calling thread, as tools such as top and perf show it.
void name(const char *name);
// Where cores are scarce the scheduler lets the calling thread wait instead of the window's (and
// the display server's): the store's helpers may lag, the window's thread may not.
void runBehindWindow();

} // namespace PaneThreads
