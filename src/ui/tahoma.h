#pragma once

#include <QFont>

// The windows' fonts are Tahoma. Where the system has none, the free Tahoma that Debian's
// fonts-wine installs outside fontconfig's path is added to the application's fonts as this is
// made (after the QGuiApplication), and stays there for the rest of the process: widgets made with
// it may outlive this. The program makes one in main and hands it to the main window, which hands
// it to the About box; a window made without one makes its own, which finds the fonts already
// there when another has added them.
class TahomaFonts final {
public:
    TahomaFonts();
    TahomaFonts(const TahomaFonts &) = delete;
    TahomaFonts &operator=(const TahomaFonts &) = delete;

    QFont font(qreal pointSize, bool bold = false) const;
};
