"""A host program of libkessvo2.so in Python, through ctypes, as scripts load such libraries.

    python_host.py LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER PASSWORD IDENTITY
                   READER PASSWORD IDENTITY

Python's own SIGINT handler (KeyboardInterrupt) is in place before the library is loaded. When
descriptor 3 is open, Python's signal handler writes each signal's number there as it runs
(signal.set_wakeup_fd). Commands, one a line, fields separated by tabs; each answer is a line:
    compose CONTAINER ATTACHMENT RECIPIENT   "composed 1" / "composed 0"
    open CONTAINER                           "opened 1" / "opened 0"
    extract INDEX TARGET                     "extracted R"
    start INDEX TARGET                       the same on a daemon thread: "started", then
                                             "extracted R" from the thread
    actions                                  "actions kept", or "actions changed" and what changed
    read                                     "reading", then os.read of one byte of standard input:
                                             "read KeyboardInterrupt" or "read 1"
    quit                                     ends the program with 0
"ready" comes once both are logged in. A KeyboardInterrupt anywhere else ends the program as
Python ends it: by SIGINT.
"""
import ctypes
import os
import signal
import sys
import threading

WATCHED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGXFSZ, signal.SIGPIPE)


class SigAction(ctypes.Structure):
    """struct sigaction as glibc lays it out on x86-64."""
    _fields_ = [("handler", ctypes.c_void_p), ("mask", ctypes.c_ulong * 16),
                ("flags", ctypes.c_int), ("restorer", ctypes.c_void_p)]


libc = ctypes.CDLL(None, use_errno=True)


def action_of(number):
    now = SigAction()
    if libc.sigaction(number, None, ctypes.byref(now)) != 0:
        raise OSError(ctypes.get_errno(), "sigaction")
    # The kernel's 64 signals; glibc leaves the rest of the mask's room undefined.
    return (now.handler, now.flags, bytes(now.mask)[:8])


def say(line):
    os.write(1, (line + "\n").encode())


def main():
    (library_path, ca_file, url, provider_data, *accounts) = sys.argv[1:]
    try:
        os.fstat(3)
        os.set_blocking(3, False)
        signal.set_wakeup_fd(3)
    except OSError:
        pass
    before = {number: action_of(number) for number in WATCHED}

    lib = ctypes.CDLL(library_path)
    text = ctypes.c_char_p
    lib.kessvoSetSingleByteEncoded.argtypes = [ctypes.c_int64]
    lib.kessvoSetCACertFile.argtypes = [text]
    lib.kessvoNewSession.argtypes = [text] * 5
    lib.kessvoNewSession.restype = ctypes.c_int64
    lib.kessvoLogin.argtypes = [ctypes.c_int64]
    lib.kessvoLogin.restype = ctypes.c_int64
    lib.kessvoLastError.restype = ctypes.c_int64
    lib.kessvoComposeVelmo.argtypes = [ctypes.c_int64] + [text] * 7 + [ctypes.c_int64]
    lib.kessvoComposeVelmo.restype = ctypes.c_int64
    lib.kessvoCleanup.argtypes = [ctypes.c_int64]
    lib.kessvoCleanup.restype = ctypes.c_int64
    lib.kessvoDecryptContainer.argtypes = [ctypes.c_int64, text]
    lib.kessvoDecryptContainer.restype = ctypes.c_int64
    lib.kessvoParseExtractFile.argtypes = [ctypes.c_int64, ctypes.c_int64, text]
    lib.kessvoParseExtractFile.restype = ctypes.c_int64

    lib.kessvoSetSingleByteEncoded(1)
    lib.kessvoSetCACertFile(ca_file.encode())
    with open(provider_data, "rb") as f:
        data = f.read()

    def login(user, password, identity):
        session = lib.kessvoNewSession(url.encode(), data, user.encode(), password.encode(),
                                       identity.encode())
        if session == 0 or lib.kessvoLogin(session) != 1:
            sys.exit("%s cannot log in: code %d" % (user, lib.kessvoLastError()))
        return session

    sender = login(*accounts[0:3])
    reader = login(*accounts[3:6])
    opened = 0
    say("ready")
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        if not fields[0]:
            continue
        if fields[0] == "compose":
            op = lib.kessvoComposeVelmo(sender, fields[1].encode(),
                                        ('{"%s":{}}' % fields[2]).encode(),
                                        "<p>Grüße</p>".encode(), fields[3].encode(),
                                        b"Signale", b"Alice", b"", 7)
            if op:
                lib.kessvoCleanup(op)
            say("composed %d" % (1 if op else 0))
        elif fields[0] == "open":
            opened = lib.kessvoDecryptContainer(reader, fields[1].encode())
            say("opened %d" % (1 if opened else 0))
        elif fields[0] == "extract":
            say("extracted %d" % lib.kessvoParseExtractFile(opened, int(fields[1]),
                                                           fields[2].encode()))
        elif fields[0] == "start":
            index, target = int(fields[1]), fields[2].encode()
            threading.Thread(target=lambda: say("extracted %d" % lib.kessvoParseExtractFile(
                opened, index, target)), daemon=True).start()
            say("started")
        elif fields[0] == "actions":
            changed = ["%s:%s" % (signal.Signals(n).name,
                                  "".join(" " + field for field, a, b in
                                          zip(("handler", "flags", "mask"), before[n],
                                              action_of(n)) if a != b))
                       for n in WATCHED if action_of(n) != before[n]]
            say("actions " + ("changed " + " ".join(changed) if changed else "kept"))
        elif fields[0] == "read":
            say("reading")
            try:
                os.read(0, 1)
                say("read 1")
            except KeyboardInterrupt:
                say("read KeyboardInterrupt")
        elif fields[0] == "quit":
            return 0
        else:
            say("unknown command")
    return 0


if __name__ == "__main__":
    sys.exit(main())
