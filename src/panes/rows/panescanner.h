#pragma once

#include "panes/rows/panedecoder.h"
#include "panes/rows/paneindex.h"
#include "panes/rows/panespan.h"

#include <QtGlobal>

#include <vector>

// How held bytes become display rows: the index of the rows found so far, and the scan that
// takes it further. Nothing here locks or holds bytes; callers hand in runs of what they hold.
namespace PaneScanner {

// Rows wrap after at most this many columns, which keeps a row's bytes within 16 bits.
constexpr int MaxColumns = 4096;

// A piece of indexing work, in stream order.
struct Step {
    enum Kind {
        Scan,   // bytes not yet looked at
        Break,  // a place where an ended stream left bytes that became units of their own
        Finish, // a stream ended here
    } kind;
    qint64 end;
};

// Every scan decodes with verdicts (see PaneDecoder::showsAsCodePoint(); none: the decoder's own
// rules only).
//
// Takes ix on to step.end over spans, which hold the bytes from ix.done on. Returns whether an
// ended stream left bytes that became units of their own (a break).
bool runStep(Index &ix, const Step &step, const std::vector<Span> &spans, int columns,
             const PaneVerdicts *verdicts);
// Decodes ix.done..end into units and places them in rows; with final false a unit that may
// continue past end is left for later.
void scan(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final,
          const PaneVerdicts *verdicts);
// The same without the vector instructions that classify sixteen bytes at once, as it runs on
// processors that lack them; for tests.
void scanPortable(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final,
                  const PaneVerdicts *verdicts);
// The same, the plain way: one decoded unit after another. scan() must give exactly its rows;
// tests and the fuzzer hold the two side by side.
void scanUnits(Index &ix, const std::vector<Span> &spans, int columns, qint64 end, bool final,
               const PaneVerdicts *verdicts);

} // namespace PaneScanner
