"""Command-line operations started at a display (from the desktop, or by a mail program) tell
their failures in a box, since no one reads their standard error; the box names the code the
program ends with, and Return (a real key) presses its OK. Without a display the text goes to
standard error, with the same exit status."""
import os
import re

import pytest

import driver

BOX = "kessvo status message"
NO_CONFIGURATION = "cannot operate without configuration data"


def create(work, facts, body="body.html", *attachments):
    return ["-M", "-o", os.path.join(work, "out.kvc"), "-i", os.path.join(work, body), "-s",
            "Angebot €", "-r", facts["email"], "-d", "3",
            *(os.path.join(work, a) for a in attachments)]


def extract(work, container="nowhere.kvc"):
    return ["-E", "-i", os.path.join(work, container), "-o", work]


# (name, the profile's state, arguments given the work folder and the account facts, the box's
# text, exit status). States: "configured" (set up with -A), "unconfigured" (a new home),
# "password edited" (set up, then the settings file's password line changed by hand).
FAILURES = [
    ("create_missing_attachment", "configured",
     lambda work, facts: create(work, facts, "body.html", "Счёт 请款.pdf"), "File not found: ", 60),
    ("create_missing_body", "configured",
     lambda work, facts: create(work, facts, "Brief 📄 نص.html"), "File not found: ", 60),
    ("extract_missing_container", "configured", lambda work, facts: extract(work),
     "File not found: ", 60),
    ("configuration_wrong_password", "configured",
     lambda work, facts: ["-G", "-e", facts["email"], "-p", "wrong password", "-o",
                          os.path.join(work, "config.json")],
     "Invalid login or password.", 10),
    ("create_unconfigured", "unconfigured", lambda work, facts: create(work, facts),
     NO_CONFIGURATION, 1),
    ("extract_unconfigured", "unconfigured", lambda work, facts: extract(work, "any.kvc"),
     NO_CONFIGURATION, 1),
    ("create_password_edited", "password edited", lambda work, facts: create(work, facts),
     "The password entered is invalid. [security alert]", 77),
]
IDS = [f[0] for f in FAILURES]


def edit_password_line(profile):
    """The stored account password replaced by hand with another text of the same form."""
    with open(profile.settings_file, "rb") as f:
        text = f.read().decode("utf-8-sig")
    line = re.search(r"^(kessvoPassword\s*=\s*)(\S+)\s*$", text, re.M)
    assert line, "no password line in the settings:\n" + text
    value = line.group(2)
    edited = value[:-1] + ("A" if value[-1] != "A" else "B")
    with open(profile.settings_file, "wb") as f:
        f.write(text.replace(line.group(0), line.group(1) + edited).encode("utf-8"))


@pytest.fixture
def alice(people, work):
    with open(os.path.join(work, "body.html"), "w", encoding="utf-8") as f:
        f.write("<html><body><p>Grüße</p></body></html>")

    def profile_in(state):
        profile = people("alice")
        facts = profile.standin.accounts["alice"]
        if state != "unconfigured":
            profile.set_up("alice")
        if state == "password edited":
            edit_password_line(profile)
        return profile, facts
    return profile_in


def the_box(program):
    return driver.wait_for(lambda: next(iter(program.boxes()), None), what="the failure's box")


def press_return(program, window, what):
    """A real Return key at the box (brought to the front as a click on its title would)."""
    driver.keys(program, window, "Return")
    program.wait_for_window_gone(window, what)


@pytest.mark.parametrize("name,state,arguments,says,status", FAILURES, ids=IDS)
def test_failure_is_told_in_a_box_at_a_display(alice, work, shots, name, state, arguments, says,
                                               status):
    profile, facts = alice(state)
    program = profile.start(*arguments(work, facts))
    window, text = the_box(program)
    shots.take(name, window)
    assert says in text, text
    assert "Status-Code %d." % status in text, text
    press_return(program, window, "Return to close the box")
    assert program.finish() == status


@pytest.mark.parametrize("name,state,arguments,says,status", FAILURES, ids=IDS)
def test_failure_goes_to_standard_error_without_a_display(alice, work, name, state, arguments,
                                                          says, status):
    profile, facts = alice(state)
    result = driver.run_quietly([profile.client, *arguments(work, facts)],
                                env=profile.environment(display=False), cwd=profile.home,
                                timeout=300)
    assert result.returncode == status, result.stdout
    assert says in result.stdout


def test_missing_body_is_told_before_the_login_and_return_answers_each_box(alice, work, shots):
    """The box comes before anything reaches the provider; its copy button's notice (a box of
    the toolkit) and then the box itself close with Return."""
    profile, facts = alice("configured")
    logins = len(profile.standin.requests("login"))
    program = profile.start(*create(work, facts, "fehlt €.html"))
    window, text = the_box(program)
    assert "fehlt €.html" in text, text
    assert len(profile.standin.requests("login")) == logins

    program.click("btnCopy", within=window)
    notice = driver.wait_for(lambda: next((w for w, _ in program.boxes()
                                           if w.get_role() == driver.Atspi.Role.ALERT), None),
                             what="the notice that the text was copied")
    shots.take("copied_notice", notice)
    press_return(program, notice, "Return to close the notice")
    assert driver.still_shown(window), "Return at the notice closed the box under it"
    press_return(program, window, "Return to close the box")
    assert program.finish() == 60
    assert len(profile.standin.requests("login")) == logins
