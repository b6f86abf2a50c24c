"""A reading window ended by a signal takes its decrypted pages with it, and the work folders of
the program and the library: a logout ends programs with SIGTERM or SIGHUP, Control+C of the
terminal with SIGINT, and none of them may leave the message's plain text, or an empty folder of
the ended process, in the temporary folder until some later start cleans it up."""
import os
import signal

import pytest

import driver

SUBJECT = "Signal € Привет"
BODY_TEXT = "Der Körper 你好 שלום"
PAGES = ("kessvoBodyFile_", "kessvoHeaderFile_")


def files_under(folder):
    """Every file and folder below `folder`."""
    found = set()
    for parent, folders, names in os.walk(folder):
        found.update(os.path.join(parent, name) for name in names + folders)
    return found


def decrypted_pages(profile):
    return sorted(p for p in files_under(os.path.join(profile.home, "tmp"))
                  if os.path.basename(p).startswith(PAGES))


@pytest.fixture
def container(message_to_bob):
    """A message from alice to bob: bob's profile and the file."""
    return message_to_bob(SUBJECT, BODY_TEXT)


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP],
                         ids=lambda number: signal.Signals(number).name)
def test_signal_removes_the_decrypted_pages(container, shots, number):
    bob, path = container
    before = files_under(os.path.join(bob.home, "tmp"))
    program = bob.start("-D", "-i", path)
    driver.reading_window(program, shots, "open_" + signal.Signals(number).name,
                          (SUBJECT, BODY_TEXT))
    # The window shows its pages from files: both are there while it is open.
    pages = decrypted_pages(bob)
    assert len(pages) == 2, pages

    os.kill(program.pid, number)
    driver.wait_for(lambda: not program.running(), what="the program to end")
    # It ends as the signal meant: its parent sees the signal, not a normal end.
    assert program.process.returncode == -number, program.output()
    assert decrypted_pages(bob) == []
    left = sorted(files_under(os.path.join(bob.home, "tmp")) - before)
    # The user's private folder may stay, empty: another run may be writing into it.
    shared = os.path.join(bob.home, "tmp", "kessvo-%d" % os.geteuid())
    assert not [p for p in left
                if not os.path.basename(p).endswith(".log") and p != shared], left
