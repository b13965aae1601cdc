#pragma once

#include <QFont>

// The window's fonts are Tahoma. Where the system has none, the free Tahoma that Debian's
// fonts-wine installs outside fontconfig's path is loaded once.
QFont Tahoma(qreal pointSize, bool bold = false);
