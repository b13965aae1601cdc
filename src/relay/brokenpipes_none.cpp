// No SIGPIPE here: a send to a peer gone away fails with an error the relay handles.
#include "relay/brokenpipes.h"

void ignoreBrokenPipes() {}
