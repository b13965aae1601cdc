#pragma once

#include "panes/copy/panecopystream.h"
#include "panes/glyphs/paneink.h"

#include <memory>

// What the panes of one window share, made once by their owner (Form1) and handed to each: the
// glyph verdicts and masks (one answer for every pane, and one set of glyph threads), and what
// sees other X clients read the clipboard. Each pane holds it, so it goes after the last of
// them; a pane made without one makes its own.
struct PaneShared {
    PaneInk ink;
    const std::shared_ptr<PaneCopyTransfers> copyTransfers = std::make_shared<PaneCopyTransfers>();
};
