"""Orca, the screen reader users run, listening to the test's display: its speech goes to no
synthesiser, what it would have said is read from its debug log.

Started as a module of its own (`python3 screen_reader.py PREFS LOG`), it runs Orca in this
process with a silent speech server, its settings in PREFS and its log in LOG. Orca's own
launcher is not used: it refuses to start while any other Orca of the same user runs anywhere
on the machine (journeys run side by side, each at its own display), and it names its process
"orca", so that another Orca would refuse to start beside it.

`ScreenReader` (a context manager) starts it for a journey and ends it and everything it started
at the end, however the journey ends. Where Orca cannot start, it fails with the reason.
"""
import os
import re
import signal
import subprocess
import sys
import time

# Orca is a Python program of the system's; it is run by the system's interpreter.
PYTHON = "/usr/bin/python3"
# How long Orca may take to connect to the bus and say it runs, on a busy machine.
START_TIMEOUT = float(os.environ.get("KV_DRIVER_TIMEOUT", "120"))
# What Orca said, one utterance an entry of its log, followed by the voice it was said in. An
# utterance of several lines (a box's text) goes on over the log's next lines, each indented. The
# voice follows as it is, in a list, or after a blank (a letter said in a voice of its own).
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=[a-z]+)? ?(?:\[?\{[^\n]*\}\]?)?$",
                    re.M | re.S)
INDENT = "\n" + " " * 18


class ScreenReaderError(AssertionError):
    pass


class ScreenReader:
    """Orca at the test's display and accessibility bus, its settings in `folder` and its log and
    output in `log_folder` (kept beside the journey's screenshots)."""

    def __init__(self, folder, log_folder):
        self.folder = folder
        self.log_path = os.path.join(log_folder, "orca-debug.log")
        self.output_path = os.path.join(log_folder, "orca-output.log")
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self):
        if not os.path.exists("/usr/lib/python3/dist-packages/orca/orca.py"):
            raise ScreenReaderError("Orca is not installed (Debian package orca, see "
                                    "scripts/install-deps)")
        prefs = os.path.join(self.folder, "orca-settings")
        home = os.path.join(self.folder, "orca-home")
        for made in (prefs, home):
            os.makedirs(made, mode=0o700, exist_ok=True)
        environment = dict(os.environ)
        # Its own settings everywhere: nothing of the user's is read or written.
        environment.update({
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"), "GSETTINGS_BACKEND": "memory",
        })
        environment.pop("NO_AT_BRIDGE", None)
        with open(self.output_path, "w") as output:
            self.process = subprocess.Popen(
                [PYTHON, os.path.abspath(__file__), prefs, self.log_path], env=environment,
                stdin=subprocess.DEVNULL, stdout=output, stderr=output, start_new_session=True)
        deadline = time.monotonic() + START_TIMEOUT
        while "ORCA: Starting ATSPI registry." not in self.log():
            if self.process.poll() is not None:
                raise ScreenReaderError("Orca ended at its start (status %s): %s\n%s" % (
                    self.process.returncode, self.output(), self.log()[-3000:]))
            if time.monotonic() > deadline:
                self.stop()
                raise ScreenReaderError("Orca did not start within %.0f s: %s\n%s" % (
                    START_TIMEOUT, self.output(), self.log()[-3000:]))
            time.sleep(0.1)
        if "SPEECH: Using speech server factory" not in self.log():
            raise ScreenReaderError("Orca runs without its silent speech server:\n" +
                                    self.log()[-3000:])

    def stop(self):
        """Ends Orca and whatever it started (its process group), at once if it does not go."""
        if self.process is None:
            return
        for number, wait in ((signal.SIGTERM, 5), (signal.SIGKILL, 30)):
            try:
                os.killpg(self.process.pid, number)
            except ProcessLookupError:
                break
            try:
                self.process.wait(wait)
            except subprocess.TimeoutExpired:
                continue
            try:
                os.killpg(self.process.pid, 0)  # a child left behind in its group
            except ProcessLookupError:
                break
        self.process.wait()

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def output(self):
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def mark(self):
        """Where the log is now: what is said after this point is `said(since=mark)`."""
        return len(self.log())

    def said(self, since=0):
        """What Orca said since `since`, one utterance an entry, in order."""
        return [m.group(1).replace(INDENT, "\n") for m in SPOKEN.finditer(self.log()[since:])]

    def wait_said(self, test, since, what, timeout=60):
        """Waits until `test(said)` holds for what Orca said since `since`; that speech."""
        deadline = time.monotonic() + timeout
        while True:
            said = self.said(since)
            if test(said):
                return said
            if self.process.poll() is not None:
                raise ScreenReaderError("Orca ended (status %s) while waiting for %s: %s" % (
                    self.process.returncode, what, self.output()))
            if time.monotonic() > deadline:
                raise ScreenReaderError("waited %.0f s in vain for Orca to say %s; it said:\n  %s"
                                        % (timeout, what, "\n  ".join(said)))
            time.sleep(0.1)


def run_orca(prefs, log_path):
    """Orca in this process, as its launcher starts it, with speech going nowhere."""
    sys.path.insert(1, "/usr/lib/python3/dist-packages")
    from gi.repository import GLib
    from orca import debug, speechserver

    class Silent(speechserver.SpeechServer):
        """A speech server that speaks nothing: Orca logs every utterance before it hands it
        over."""

        @staticmethod
        def getFactoryName():
            return "silent"

        @staticmethod
        def getSpeechServers():
            return [SERVER]

        @staticmethod
        def getSpeechServer(info=None):
            return SERVER

        @staticmethod
        def shutdownActiveServers():
            pass

        def getInfo(self):
            return ["silent", "silent"]

        def getVoiceFamilies(self):
            return []

        def sayAll(self, utterances, progress):
            """Says each utterance of a Say All as Orca's own speech server does: one at a time
            from the main loop, each logged as said and reported completed before the next is
            asked for (the base class says nothing of them)."""
            GLib.idle_add(self._say_next, utterances, progress)

        def _say_next(self, utterances, progress):
            try:
                context, acss = next(utterances)
            except StopIteration:
                return False
            debug.println(debug.LEVEL_INFO, "SPEECH OUTPUT: '%s'%s" % (context.utterance, acss),
                          True)
            context.currentOffset = context.startOffset
            context.currentEndOffset = None
            progress(context.copy(), speechserver.SayAllContext.PROGRESS)
            context.currentOffset = context.endOffset
            progress(context.copy(), speechserver.SayAllContext.COMPLETED)
            GLib.idle_add(self._say_next, utterances, progress)
            return False

    SERVER = Silent()
    factory = type(sys)("kv_silent_speech")
    factory.SpeechServer = Silent
    sys.modules["kv_silent_speech"] = factory

    debug.debugLevel = debug.LEVEL_INFO
    debug.eventDebugLevel = debug.LEVEL_OFF
    debug.debugFile = open(log_path, "w", buffering=1)
    from orca import orca
    manager = orca.getSettingsManager()
    # Keys are not echoed: what is said is what the keys reached, not the keys' names.
    manager.activate(prefs, {"speechServerFactory": "kv_silent_speech", "enableSpeech": True,
                             "enableBraille": False, "enableKeyEcho": False,
                             "enableSound": False})
    sys.path.insert(0, manager.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(run_orca(sys.argv[1], sys.argv[2]))
