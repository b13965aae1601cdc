#pragma once

#include <QByteArrayView>

// Which characters the fonts the panes draw with would show wrongly, so that they show as their
// code point instead: what the glyphs judge (PaneInk), handed to everyone who decodes. The
// decoder's own rules (controls, characters that could pass for other text) need no verdict;
// without a PaneVerdicts only they apply.
//
// Threads: any thread asks; an implementation answers every thread the same, and never changes
// a verdict once given, since a verdict sets a character's length.
class PaneVerdicts {
public:
    // Whether cp (from U+00A0 on, not hidden by the decoder's rules) shows as its code point.
    // May wait for the verdict.
    virtual bool boxes(char32_t cp) const = 0;
    // Whether boxes() answers at once for every character in bytes (UTF-8). Those not known yet
    // are judged from now on: a caller that must not wait (the window's thread) leaves such
    // bytes to a thread that may.
    virtual bool known(QByteArrayView bytes) const = 0;

protected:
    ~PaneVerdicts() = default;
};
