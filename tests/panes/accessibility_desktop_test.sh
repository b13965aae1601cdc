#!/bin/bash
# The pane tests that need assistive technology active, on a throw-away X desktop with the
# accessibility bus: what a screen reader is told of the text, as it grows and as boxes at its end
# are replaced. Exits 77 (skipped) where the desktop tools are missing.
#   tests/panes/accessibility_desktop_test.sh TST_PANETAIL TST_PANEBACKLOG
set -u
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xauth dbus-run-session; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "SKIP: at-spi2-core is not installed"; exit 77; }
tail=$(realpath "$1")
backlog=$(realpath "$2")
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 exec "$here/../support/desktop-session.sh" \
    bash -c '"$1" assistiveTechnologyHearsTheBoxesReplaced && "$2" insertEventsTellOnlyWhatCanBeRead' \
    - "$tail" "$backlog"
