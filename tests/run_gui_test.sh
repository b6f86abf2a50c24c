#!/usr/bin/env bash
# Runs a window test in a private X server (Xvfb) with its own D-Bus session and a small window
# manager (openbox), so that window state, activation and stacking behave as on a desktop.
# Listing the tests needs no display. Without Xvfb or dbus-run-session the test runs as it is and
# skips its window cases when it finds no display. A CRITICAL or WARNING of GLib, GTK or the web
# engine on the test's standard error fails it (toolkit_complaints.txt).
# The helpers (X server, D-Bus daemons and the services they start, the window manager, web
# engine processes) never hold the caller's standard output or error: everything started here
# writes into a log file, which one relay (tail) copies to the caller and which ends when this
# script ends, however it ends. The helpers run in a process group of their own, ended as a
# whole. Otherwise a helper that outlives the test (an accessibility bus still shutting down on a
# busy machine) keeps the caller (ctest) waiting for the end of the output of a finished test.
# Usage: run_gui_test.sh [--accessible] COMMAND [ARGUMENTS...]
set -u
here=$(cd "$(dirname "$0")" && pwd)

case "${1:-}" in
--inside | --session) ;;  # the settings below are made once, by the first call
*)
    # Leaks that the toolkit's libraries keep until exit (see lsan_gui.supp).
    export LSAN_OPTIONS="suppressions=$here/lsan_gui.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    # A type check that cannot judge the web engine's own objects (see ubsan_gui.supp).
    export UBSAN_OPTIONS="suppressions=$here/ubsan_gui.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
    export WEBKIT_DISABLE_COMPOSITING_MODE=1
    export GDK_BACKEND=x11
    # Window tests in the test process do not use accessibility, and without the bridge no at-spi
    # services start; tests that drive a program from outside (--accessible) read its gadgets
    # over it.
    if [ "${1:-}" = "--accessible" ]; then
        shift
    else
        export NO_AT_BRIDGE=1
    fi
    ;;
esac

if [ "${1:-}" = "--inside" ]; then
    shift
    ready=$(mktemp -d)
    # The test starts once the window manager has taken the screen (its start-up command ran), as
    # long as it lives: a window mapped before would be framed and moved under the test's feet
    # when the manager comes, which on a busy machine can take seconds.
    if command -v openbox >/dev/null; then
        openbox --sm-disable --startup "touch $ready/wm" >/dev/null 2>&1 &
        wm=$!
        while [ ! -e "$ready/wm" ] && kill -0 "$wm" 2>/dev/null; do sleep 0.02; done
    fi
    "$@"
    status=$?
    if [ -n "${wm:-}" ]; then
        # The manager ends on TERM; one that has not within a second (seen once on a busy machine:
        # it took the signal and went on polling) is killed, so it never keeps the runner waiting.
        kill "$wm" 2>/dev/null
        for _ in $(seq 50); do
            case "$(cut -d' ' -f3 "/proc/$wm/stat" 2>/dev/null)" in "" | Z) break ;; esac
            sleep 0.02
        done
        kill -KILL "$wm" 2>/dev/null
        wait "$wm" 2>/dev/null
    fi
    rm -rf "$ready"
    exit $status
fi

for arg in "$@"; do
    [ "$arg" = "--gtest_list_tests" ] && exec "$@"
done

if ! command -v Xvfb >/dev/null || ! command -v dbus-run-session >/dev/null; then
    exec "$@"
fi

if [ "${1:-}" = "--session" ]; then
    shift
    # The server takes the first free display number itself and says which (-displayfd): tests
    # that start at the same moment never share a server, as they could with `xvfb-run -a`, where
    # two of them may pick the same number and one then meets the other's server and its cookie.
    said=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$said" >/dev/null 2>&1 &
    server=$!
    # However long a busy machine makes it take, as long as the server lives.
    while ! grep -q . "$said" 2>/dev/null && kill -0 "$server" 2>/dev/null; do sleep 0.01; done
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
fi

log=$(mktemp)
{ tail -n +1 -s 0.1 --pid=$$ -f "$log" 2>/dev/null; rm -f "$log"; } &
exec >>"$log" 2>&1 </dev/null
# Not a process group leader (a background job of a script), so setsid makes the helpers' group
# without forking: its number is the pid.
setsid "$here/run_gui_test.sh" --session "$@" &
group=$!
endGroup() {
    kill -TERM -- "-$group" 2>/dev/null
    for _ in $(seq 50); do kill -0 -- "-$group" 2>/dev/null || break; sleep 0.02; done
    kill -KILL -- "-$group" 2>/dev/null
}
trap 'endGroup; exit 143' TERM INT HUP
wait "$group"
status=$?
endGroup
# The libraries' complaints about how our code calls them (a CRITICAL or WARNING of GLib, GTK or
# the web engine; the list and its few allowances in toolkit_complaints.txt) fail the test even
# when everything else passed.
list="$here/toolkit_complaints.txt"
complaint=$(sed -n 's/^complaint //p' "$list")
if grep -E "$complaint" "$log" | grep -qvE -f <(sed -n 's/^allowed //p' "$list"); then
    echo "run_gui_test.sh: a CRITICAL or WARNING of GLib, GTK or the web engine on standard error:"
    grep -E "$complaint" "$log" | grep -vE -f <(sed -n 's/^allowed //p' "$list")
    [ $status -ne 0 ] || status=1
fi
exit $status
