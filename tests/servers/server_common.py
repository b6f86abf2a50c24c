"""Pieces shared by the loopback test servers: the port file, the event log and the watchdog."""
import json
import os
import threading
import time

LOOPBACK_HOSTS = {"127.0.0.1", "::1", "localhost"}


def write_port_file(folder, port):
    """Publishes the listening port; written under a temporary name and renamed, so a reader never
    sees half a number."""
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(port))
    os.replace(tmp, os.path.join(folder, "port"))


class EventLog:
    """One JSON object per line, appended and flushed at once so the test can read it any time."""

    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()

    def add(self, **event):
        line = json.dumps(event, sort_keys=True)
        with self._lock:
            with open(self._path, "a") as f:
                f.write(line + "\n")


def exit_with_parent():
    """Ends this process when the test program that started it is gone (a crashed test never
    leaves a server behind)."""
    parent = os.getppid()

    def watch():
        while True:
            if os.getppid() != parent:
                os._exit(0)
            time.sleep(0.5)

    threading.Thread(target=watch, daemon=True).start()
