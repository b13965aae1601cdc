// Test support is mostly header-only; this file gives the library a translation unit.
#include "recordingmessageboxes.h"
