#pragma once

#include "panes/rows/paneverdicts.h"

#include <QByteArrayView>
#include <QFont>
#include <QImage>
#include <QObject>

#include <memory>

struct PaneInkTable;

// Which characters the panes draw as their glyph and which as their code point, decided by what
// the panes' font and the fonts the system falls back on actually draw; and those glyphs, drawn
// once each as a mask of their cell(s).
//
// A character shows as its code point when no font has it (every such character would draw as
// the same empty box), when its glyph has no ink, or when its ink does not fit its cell(s) even
// moved within them. What fits is drawn only inside its cell(s).
//
// One for both panes, made by their owner (PaneShared) and handed to each, not one per pane: the
// verdict sets a character's length, so every thread that decodes (the indexing threads,
// painting, assistive technology, edits) must read the same answer, and the panes share one
// font. Its stores decode with it as their PaneVerdicts.
//
// Threads: any thread asks. The threads "pane glyphs" (on Linux one to four, by the processors;
// elsewhere one), started by configure() and stopped as it goes, are the only ones that draw, each
// with fonts of its own, all taking from the same queues: the first drawing of a script finds its
// fallback font there, never on the window's thread. A thread that asks for a verdict not known yet
// waits for it (the indexing threads; the window's thread only where it indexes itself, for short
// appends and edits). Verdicts are atomics read without a lock; the one mutex guards the queues of
// characters to look at and the masks drawn. It is never held while drawing, and may be taken while
// a store's mutex is held (a store indexes under its lock), never the other way round.
class PaneInk final : public QObject, public PaneVerdicts {
    Q_OBJECT

public:
    PaneInk();
    // Stops the glyph threads; whoever asks (the stores) is gone before.
    ~PaneInk() override;
    PaneInk(const PaneInk &) = delete;
    PaneInk &operator=(const PaneInk &) = delete;

    // The font and cells of the panes; the first call counts, later ones are ignored, so that no
    // verdict given ever changes. dpi: the logical dots per inch the font is drawn at.
    void configure(const QFont &font, qreal charWidth, int lineHeight, int ascent, qreal ratio,
                   qreal dpi);
    bool configured() const;

    // Whether cp (from U+00A0 on) shows as its code point. Before configure() nothing is boxed by
    // this rule, and nothing is remembered.
    bool boxes(char32_t cp) const override;

    // Whether boxes() answers at once for every character in bytes (UTF-8). Those it does not
    // know yet are looked at on the glyph thread from now on: a caller that must not wait (the
    // window's thread) leaves such bytes to a thread that may.
    bool known(QByteArrayView bytes) const override;

    // The glyph of cp (a character that boxes() draws) as a mask of its cell(s): white ink on
    // transparency, in device pixels. A null image while it is not drawn (yet, or again after the
    // masks were dropped to bound their memory): it is drawn then, and drawn() says when.
    QImage glyph(char32_t cp);

signals:
    // On the window's thread: masks asked for by glyph() are ready.
    void drawn();

private:
    const std::unique_ptr<PaneInkTable> m_table;
};
