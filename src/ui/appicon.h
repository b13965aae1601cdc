#pragma once

#include <QIcon>

// The program's one picture, at every size the window, the tray and the About box ask for.
QIcon AppIcon();
