#!/usr/bin/env bash
# Runs a window test in a private X server (Xvfb) with its own D-Bus session and a small window
# manager (openbox), so that window state, activation and stacking behave as on a desktop.
# Listing the tests needs no display. Without Xvfb or dbus-run-session the test runs as it is and
# skips its window cases when it finds no display. A Gtk-CRITICAL or Gtk-WARNING on the test's
# standard error fails it.
# Usage: run_gui_test.sh [--accessible] COMMAND [ARGUMENTS...]
set -u
here=$(cd "$(dirname "$0")" && pwd)

# Leaks that the toolkit's libraries keep until exit (see lsan_gui.supp).
export LSAN_OPTIONS="suppressions=$here/lsan_gui.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
# A type check that cannot judge the web engine's own objects (see ubsan_gui.supp).
export UBSAN_OPTIONS="suppressions=$here/ubsan_gui.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11
# Window tests in the test process do not use accessibility, and without the bridge no at-spi
# services start; tests that drive a program from outside (--accessible) read its gadgets over it.
if [ "${1:-}" = "--accessible" ]; then
    shift
else
    export NO_AT_BRIDGE=1
fi

if [ "${1:-}" = "--inside" ]; then
    shift
    ready=$(mktemp -d)
    if command -v openbox >/dev/null; then
        openbox --sm-disable --startup "touch $ready/wm" >/dev/null 2>&1 &
        wm=$!
        for _ in $(seq 100); do [ -e "$ready/wm" ] && break; sleep 0.02; done
    fi
    # Standard error is shown as it comes and kept: the toolkit's complaints about how our code
    # calls it (Gtk-CRITICAL, Gtk-WARNING) fail the test even when everything else passed.
    # A pipeline, not a process substitution: waiting for the substitution's tee could hang
    # once bash had reaped it.
    { "$@" 2>&1 1>&3 3>&- | tee "$ready/stderr" >&2; } 3>&1
    status=${PIPESTATUS[0]}
    # A test's language whose locale the machine lacks is the machine's matter, not our code's.
    if grep -E 'Gtk-(CRITICAL|WARNING)' "$ready/stderr" |
        grep -qv 'Locale not supported by C library'; then
        echo "run_gui_test.sh: Gtk-CRITICAL or Gtk-WARNING on standard error (see above)" >&2
        [ $status -ne 0 ] || status=1
    fi
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
    rm -rf "$ready"
    exit $status
fi

for arg in "$@"; do
    [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

if ! command -v Xvfb >/dev/null || ! command -v dbus-run-session >/dev/null; then
    exec "$@"
fi

# The server takes the first free display number itself and says which (-displayfd): tests that
# start at the same moment never share a server, as they could with `xvfb-run -a`, where two of
# them may pick the same number and one then meets the other's server and its cookie.
said=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$said" 2>/dev/null &
server=$!
for _ in $(seq 1000); do
    grep -q . "$said" 2>/dev/null && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.01
done
number=$(head -n 1 "$said")
rm -f "$said"
if [ -z "$number" ]; then
    echo "run_gui_test.sh: Xvfb did not start" >&2
    kill "$server" 2>/dev/null
    exit 1
fi
DISPLAY=":$number" dbus-run-session -- "$here/run_gui_test.sh" --inside "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit $status
