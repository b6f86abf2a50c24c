"""Command-line operations started at a display (from the desktop, or by a mail program) tell
their failures in a box, since no one reads their standard error; the exit status is the same
as without a display, where the text goes to standard error."""
import os

import pytest

import driver

# (name, arguments given the work folder and the account facts, the box's text, exit status)
FAILURES = [
    ("create_missing_attachment",
     lambda work, facts: ["-M", "-o", os.path.join(work, "out.kvc"), "-i",
                          os.path.join(work, "body.html"), "-s", "Angebot €", "-r",
                          facts["email"], "-d", "3", os.path.join(work, "Счёт 请款.pdf")],
     "File not found: ", 60),
    ("extract_missing_container",
     lambda work, facts: ["-E", "-i", os.path.join(work, "nowhere.kvc"), "-o", work],
     "File not found: ", 60),
    ("configuration_wrong_password",
     lambda work, facts: ["-G", "-e", facts["email"], "-p", "wrong password", "-o",
                          os.path.join(work, "config.json")],
     "Invalid login or password.", 10),
]


@pytest.fixture
def alice(people, work):
    profile = people("alice")
    facts = profile.set_up("alice")
    with open(os.path.join(work, "body.html"), "w", encoding="utf-8") as f:
        f.write("<html><body><p>Grüße</p></body></html>")
    return profile, facts


@pytest.mark.parametrize("name,arguments,says,status", FAILURES, ids=[f[0] for f in FAILURES])
def test_failure_is_told_in_a_box_at_a_display(alice, work, shots, name, arguments, says, status):
    profile, facts = alice
    program = profile.start(*arguments(work, facts))
    box = driver.wait_for(lambda: next(iter(program.boxes()), None), what="the failure's box")[0]
    shots.take(name, box)
    program.answer_box("OK", expect=says)
    assert program.finish() == status


@pytest.mark.parametrize("name,arguments,says,status", FAILURES, ids=[f[0] for f in FAILURES])
def test_failure_goes_to_standard_error_without_a_display(alice, work, name, arguments, says,
                                                          status):
    profile, facts = alice
    result = driver.run_quietly([profile.client, *arguments(work, facts)],
                                env=profile.environment(display=False), cwd=profile.home,
                                timeout=300)
    assert result.returncode == status, result.stdout
    assert says in result.stdout
