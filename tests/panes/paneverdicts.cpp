#include "panes/rows/panedecoder.h"
#include "panes/view/trafficpane.h"

#include <QApplication>
#include <QTextStream>

// Prints for each code point given (hexadecimal) whether the panes show it as its code point
// ("boxed") or as itself ("shown") with the fonts and on the display it runs with: what a test of
// the running program learns of its boxes from the program's own code, not from a guess of what
// the fonts draw.
//   paneverdicts 2400 4E2D
int main(int argc, char **argv) {
    QApplication application(argc, argv);
    // Sets the panes' font and cells, as the program's panes do.
    const auto shared = std::make_shared<PaneShared>();
    const TrafficPane pane(nullptr, nullptr, shared);
    QTextStream out(stdout);
    for (const QString &argument : application.arguments().mid(1)) {
        bool ok = false;
        const uint cp = argument.toUInt(&ok, 16);
        if (!ok || cp < 0xa0 || cp > 0x10ffff) {
            QTextStream(stderr) << "not a code point from U+00A0 on: " << argument << '\n';
            return 2;
        }
        out << argument
            << (PaneDecoder::showsAsCodePoint(char32_t(cp), &shared->ink) ? " boxed" : " shown")
            << '\n';
    }
    return 0;
}
