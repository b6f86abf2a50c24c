"""A reading window ended by a signal takes its decrypted pages with it, and the work folders of
the program and the library: a logout ends programs with SIGTERM or SIGHUP, Control+C of the
terminal with SIGINT, and none of them may leave the message's plain text, or an empty folder of
the ended process, in the temporary folder until some later start cleans it up."""
import glob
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
def container(people, work):
    """A message from alice to bob, made on the command line; bob's profile and the file."""
    alice, bob = people("alice"), people("bob")
    alice.set_up("alice")
    recipient = bob.set_up("bob")["email"]
    body = os.path.join(work, "body.html")
    with open(body, "w", encoding="utf-8") as f:
        f.write("<html><head><meta charset='utf-8'></head><body><p>%s</p></body></html>"
                % BODY_TEXT)
    outbox = os.path.join(work, "outbox")
    os.makedirs(outbox)
    alice.command("-M", "-o", os.path.join(outbox, "message_#id.kvc"), "-i", body,
                  "-s", SUBJECT, "-r", recipient, "-d", "3")
    made = glob.glob(os.path.join(outbox, "message_*.kvc"))
    assert len(made) == 1, made
    return bob, made[0]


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
    assert not [p for p in left if not os.path.basename(p).endswith(".log")], left
