#pragma once

// A write into a socket or pipe whose reader is gone (send, splice, tee, write) raises SIGPIPE,
// whose default ends the process. The relay takes EPIPE as that connection's error instead, so
// the signal is ignored for the whole process, before any thread starts. Idempotent.
void ignoreBrokenPipes();
