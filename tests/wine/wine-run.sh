#!/bin/sh
# Runs a cross-built Windows program under Wine for CTest (the build's cross-compiling emulator):
#   wine-run.sh PREFIX QT_BIN PROGRAM.exe [ARGUMENTS...]
# PREFIX is the Wine prefix, made on first use; QT_BIN the folder of the Qt DLLs.
# Wine hands no QT_* variable to the program, so each goes across as WINEQT_*. A Qt Test with no
# console writes its log to the debugger, so tst_* programs write it to a file that is shown here.
set -eu
prefix=$1 qt_bin=$2
shift 2
program=$1
shift

export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/.ready" ]; then
    mkdir -p "$(dirname "$prefix")"
    (
        flock 9
        if [ ! -f "$prefix/.ready" ]; then
            wineboot --init >/dev/null 2>&1 || true
            wineserver -w
            # Qt finds Tahoma only among the prefix's own fonts; offscreen reads one folder.
            mkdir -p "$prefix/drive_c/windows/Fonts" "$prefix/qt-fonts"
            for font in /usr/share/wine/fonts/tahoma*.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf; do
                [ -f "$font" ] || continue
                cp "$font" "$prefix/qt-fonts/"
                case $font in */tahoma*) cp "$font" "$prefix/drive_c/windows/Fonts/" ;; esac
            done
            touch "$prefix/.ready"
        fi
    ) 9>"$prefix.lock"
fi

windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
WINEPATH="$(windows_path "$qt_bin");$(windows_path "$gcc_dir");$(windows_path /usr/x86_64-w64-mingw32/lib)"
WINEQT_QPA_FONTDIR=$(windows_path "$prefix/qt-fonts")
export WINEPATH WINEQT_QPA_FONTDIR
for name in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "export WINE$name=\"\$$name\""
done

# The first program to run starts the wineserver and Wine's own services, which keep the output
# they were handed open for as long as they run: on CTest's pipe, the test would last until
# every later one is done. They are handed a file instead, shown once the program is done.
out=$(mktemp "${TMPDIR:-/tmp}/vantorel-wine-out-XXXXXX")
rc=0
case $(basename "$program") in
tst_*)
    log=$(mktemp "${TMPDIR:-/tmp}/vantorel-wine-XXXXXX.txt")
    wine "$program" -o "$log,txt" "$@" >"$out" 2>&1 </dev/null || rc=$?
    cat "$out" "$log"
    rm -f "$log"
    ;;
*)
    wine "$program" "$@" >"$out" 2>&1 </dev/null || rc=$?
    cat "$out"
    ;;
esac
rm -f "$out"
exit $rc
