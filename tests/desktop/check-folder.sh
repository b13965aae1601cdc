#!/bin/sh
# Checks of the installed program folder, run by CTest:
#   check-folder.sh folder|entry|metainfo|archive CMAKE CPACK BUILD_DIR
# Exit 77 means a tool the check needs is missing (CTest reports the check as skipped).
set -eu
mode=$1 cmake=$2 cpack=$3 build=$4
skip=77
work=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-folder-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A folder name with a blank and a dollar sign: the program and add-to-menu must take it as it is.
folder="$work/Vantorel \$folder"
"$cmake" --install "$build" --prefix "$folder" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install failed"
}
id=org.example.vantorel
entry="$folder/share/applications/$id.desktop"
metainfo="$folder/share/metainfo/$id.metainfo.xml"

expected_files() {
    printf '%s\n' LICENSE README.txt add-to-menu vantorel vantorel.png \
        "share/applications/$id.desktop" "share/metainfo/$id.metainfo.xml" \
        share/icons/hicolor/scalable/apps/vantorel.svg
    for size in 16 22 24 32 48 64 128 256; do
        printf 'share/icons/hicolor/%sx%s/apps/vantorel.png\n' "$size" "$size"
    done
}

case $mode in
folder)
    expected_files | LC_ALL=C sort >"$work/expected"
    (cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/actual"
    diff -u "$work/expected" "$work/actual" || fail "the folder does not hold what it should"
    [ -x "$folder/vantorel" ] || fail "vantorel is not executable"
    [ -x "$folder/add-to-menu" ] || fail "add-to-menu is not executable"
    [ ! -e "$folder/settings.ini" ] || fail "a settings file is shipped"
    # The installed program looks for libraries in its own folder only: not in the build tree,
    # not outside the folder.
    if command -v readelf >/dev/null 2>&1; then
        runpath=$(readelf -d "$folder/vantorel" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
        [ "$runpath" = '$ORIGIN' ] || fail "the installed program's run path is '$runpath', not \$ORIGIN"
    fi
    grep -q '^Copyright (c) 2026 The Vantorel developers$' "$folder/LICENSE" || fail "LICENSE is not ours"
    grep -q 'xdg-utils' "$folder/README.txt" || fail "README.txt does not name xdg-utils for Help, Website"
    grep -q '^Exec=vantorel$' "$entry" || fail "the desktop entry does not start vantorel"
    grep -q '^Icon=vantorel$' "$entry" || fail "the desktop entry names another icon"
    grep -q 'libqt6widgets6' "$folder/README.txt" || fail "README.txt does not name the Qt packages"

    # add-to-menu puts an entry that starts this very folder's program into the user's menu,
    # and --remove takes out everything it put there.
    data="$work/data"
    XDG_DATA_HOME="$data" "$folder/add-to-menu" >/dev/null || fail "add-to-menu failed"
    menu="$data/applications/$id.desktop"
    [ -f "$menu" ] || fail "add-to-menu wrote no entry"
    grep -qxF 'Exec="'"$work"'/Vantorel \\$folder/vantorel"' "$menu" ||
        fail "the menu entry's Exec is wrong: $(grep '^Exec=' "$menu")"
    grep -qxF "Path=$folder" "$menu" || fail "the menu entry's Path is wrong: $(grep '^Path=' "$menu")"
    [ -f "$data/icons/hicolor/48x48/apps/vantorel.png" ] || fail "add-to-menu copied no icon"
    [ -f "$data/icons/hicolor/scalable/apps/vantorel.svg" ] || fail "add-to-menu left out the SVG"
    if command -v desktop-file-validate >/dev/null 2>&1; then
        desktop-file-validate "$menu" || fail "the menu entry is not valid"
    fi
    XDG_DATA_HOME="$data" "$folder/add-to-menu" --remove >/dev/null || fail "add-to-menu --remove failed"
    left=$(find "$data" -type f ! -name '*.cache' ! -name mimeinfo.cache)
    [ -z "$left" ] || fail "add-to-menu --remove left: $left"
    echo "the folder holds the program, its icons, its desktop entry and metainfo"
    ;;
entry)
    command -v desktop-file-validate >/dev/null 2>&1 || { echo "desktop-file-validate is missing"; exit $skip; }
    desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
    grep -qx 'Name=Vantorel' "$entry" || fail "Name is not Vantorel"
    grep -qx 'Categories=Network;Monitor;' "$entry" || fail "wrong Categories"
    grep -q '^Comment=..*' "$entry" || fail "no Comment"
    echo "the desktop entry is valid"
    ;;
metainfo)
    command -v appstreamcli >/dev/null 2>&1 || { echo "appstreamcli is missing"; exit $skip; }
    appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects the metainfo"
    grep -qF '<project_license>MIT</project_license>' "$metainfo" || fail "the metainfo names no MIT license"
    grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
        fail "the metainfo does not launch the desktop entry"
    echo "the metainfo is valid"
    ;;
archive)
    # The archive holds the same folder, under vantorel-<version>-Linux/.
    (cd "$work" && "$cpack" -G TGZ --config "$build/CPackConfig.cmake" -B "$work/pack" >"$work/cpack.log") || {
        cat "$work/cpack.log" >&2
        fail "cpack failed"
    }
    archive=$(find "$work/pack" -maxdepth 1 -name '*.tar.gz')
    [ "$(basename "$archive")" = vantorel-1.0.0-Linux.tar.gz ] || fail "the archive is called $(basename "$archive")"
    expected_files | sed 's|^|vantorel-1.0.0-Linux/|' | LC_ALL=C sort >"$work/expected"
    tar -tzf "$archive" | grep -v '/$' | LC_ALL=C sort >"$work/actual"
    diff -u "$work/expected" "$work/actual" || fail "the archive does not hold the folder"
    mkdir "$work/unpacked"
    tar -xzf "$archive" -C "$work/unpacked"
    [ -x "$work/unpacked/vantorel-1.0.0-Linux/vantorel" ] || fail "the unpacked program is not executable"
    echo "the archive unpacks into the program folder"
    ;;
*)
    fail "unknown check $mode"
    ;;
esac
