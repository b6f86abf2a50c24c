"""A reading window closed while its web process hangs goes at once. The web process is stopped
as it appears, before it has told the web engine who it is (the engine ends the whole program
when such a process dies unguarded), or once the message is shown. The window manager's close
(Alt+F4) takes the window off the screen within a second, the program ends within three seconds
of it, normally, and no process of the web engine is left."""
import os
import signal
import threading
import time

import gi
import pytest

import driver

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402,F401

SUBJECT = "Hängt € 挂起"
BODY_TEXT = "Зависает – 你好 – שלום – 😀"
WINDOW_GONE = 1.0
PROGRAM_ENDED = 3.0


def process_facts(pid):
    """(parent, state, program name) of a running process; None when there is none."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            stat = f.read().decode("utf-8", "replace")
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            program = f.read().split(b"\0")[0].decode("utf-8", "replace")
    except OSError:
        return None
    state, parent = stat[stat.rindex(")") + 2:].split()[:2]
    if state in "ZX":
        return None
    return int(parent), state, os.path.basename(program)


def still_starting(pid):
    """True while web process `pid` holds the socket over which it tells the engine its number
    (the fourth word of its command line): it has not told it yet."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            words = f.read().split(b"\0")
        return os.readlink("/proc/%d/fd/%s" % (pid, words[3].decode())).startswith("socket:")
    except (OSError, IndexError):
        return False


class HelperWatch(threading.Thread):
    """Notes every helper of the web engine that `program` starts, looking every millisecond;
    with `stop`, stops each web process as soon as it appears."""

    def __init__(self, program, stop):
        super().__init__(daemon=True)
        self.program, self.stop = program, stop
        self.helpers, self.stopped = set(), {}
        self.done = threading.Event()
        self.known = set()

    def run(self):
        while not self.done.is_set():
            for name in os.listdir("/proc"):
                if not name.isdigit() or int(name) in self.known:
                    continue
                pid = int(name)
                facts = process_facts(pid)
                if facts is None:
                    continue
                parent, _, program = facts
                if parent != self.program.pid:
                    self.known.add(pid)
                    continue
                # A child still carries the program's name until it starts its own.
                if not program.startswith("WebKit"):
                    continue
                self.known.add(pid)
                self.helpers.add(pid)
                if self.stop and program.startswith("WebKitWebProcess"):
                    os.kill(pid, signal.SIGSTOP)
                    self.stopped[pid] = still_starting(pid)
            time.sleep(0.001)

    def finish(self):
        self.done.set()
        self.join()


def listed(xid):
    """True while the window manager lists the X window `xid` among the windows it shows."""
    return any(GdkX11.X11Window.get_xid(w) == xid
               for w in Gdk.Screen.get_default().get_window_stack() or [])


def x_window(program, title):
    found = driver.run_quietly(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid),
                                "--name", "^%s$" % title]).stdout.split()
    return int(found[0]) if found else None


def close_by_window_manager(program, title):
    """Alt+F4 at the window titled `title` (raised with xdotool, not over the accessibility bus:
    the page's part of the window's tree is answered by the stopped process). How long it took
    the window to leave the screen and the program to end, counted from the key."""
    xid = driver.wait_for(lambda: x_window(program, title), what="the window %r" % title)
    driver.wait_for(lambda: driver.run_quietly(
        ["xdotool", "windowactivate", "--sync", str(xid)], timeout=60).returncode == 0,
        what="the window %r raised" % title)
    asked = time.monotonic()
    driver.press("alt+F4")
    gone = ended = None
    while time.monotonic() - asked < driver.TIMEOUT and (gone is None or ended is None):
        now = time.monotonic()
        if gone is None and not listed(xid):
            gone = now - asked
        if ended is None and not program.running():
            ended = now - asked
        time.sleep(0.005)
    return gone, ended


@pytest.mark.parametrize("moment", ["as_it_appears", "once_shown"])
def test_a_closed_reading_window_goes_at_once(message_to_bob, shots, moment):
    bob, path = message_to_bob(SUBJECT, BODY_TEXT)
    program = bob.start("-D", "-i", path)
    helpers = HelperWatch(program, stop=moment == "as_it_appears")
    helpers.start()
    try:
        if moment == "as_it_appears":
            window = program.window_with("reader.attachments")
            driver.wait_for(lambda: helpers.stopped, what="the web process stopped")
            assert all(helpers.stopped.values()), \
                "caught after it told the engine its number: %r" % helpers.stopped
            shots.take("hanging_as_it_appears", window)
        else:
            window = driver.reading_window(program, shots, "shown", (SUBJECT, BODY_TEXT))
            web = [pid for pid in helpers.helpers
                   if (process_facts(pid) or (0, "", ""))[2].startswith("WebKitWebProcess")]
            assert len(web) == 1, web
            os.kill(web[0], signal.SIGSTOP)
        gone, ended = close_by_window_manager(program, window.get_name())
    finally:
        helpers.finish()
    assert gone is not None and gone < WINDOW_GONE, "the window went after %r s" % gone
    assert ended is not None and ended < PROGRAM_ENDED, "the program ended after %r s" % ended
    assert program.finish() == 0, program.output()

    # The helpers end with the program (the network process once its connection has closed).
    def running_helpers():
        return sorted(pid for pid in helpers.helpers if process_facts(pid) is not None)
    try:
        driver.wait_for(lambda: not running_helpers(), PROGRAM_ENDED, "the web engine's helpers "
                        "to end")
    finally:
        # A process left stopped is woken, so that it ends by itself.
        for pid in running_helpers():
            os.kill(pid, signal.SIGCONT)
