"""Command-line operations started at a display (from the desktop, or by a mail program) tell
their failures in a box, since no one reads their standard error; the box names the code the
program ends with, and Return (a real key) presses its OK. A refusal before or around the
configuration (no configuration, a password check value edited by hand, a client key that no
longer fits the settings) shows its own box instead: titled as the program names it, its text
alone, one OK, in the language of the settings. An operation of a client without configuration
shows the configuration wizard first, as every start at a display does: completed, the operation
goes on with the new account; closed, the box says that the client cannot work without one.
Without a display the text goes to standard error, with the same exit status."""
import os
import re

import pytest

import driver

BOX = "kessvo status message"
COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
WIZARD = "kessvo Configuration"
LANGUAGES = ("en", "de", "fr", "cn")


def create(work, facts, body="body.html", *attachments):
    return ["-M", "-o", os.path.join(work, "out.kvc"), "-i", os.path.join(work, body), "-s",
            "Angebot €", "-r", facts["email"], "-d", "3",
            *(os.path.join(work, a) for a in attachments)]


def text_of_size(size):
    """`size` bytes of text that shrinks in a zip archive."""
    text, line = bytearray(), 0
    while len(text) < size:
        text += ("Zeile %d äöü\n" % line).encode("utf-8")
        line += 1
    return bytes(text[:size])


def attachments(work, count, stem, ext, size=1, numbered=True):
    """`count` files of the same `size` bytes of text, each in a folder of its own in the work
    folder, named stem + a three-digit number + ext (all stem + ext when not `numbered`); their
    paths from the work folder."""
    names = []
    for i in range(count):
        os.makedirs(os.path.join(work, "%03d" % i), exist_ok=True)
        names.append(os.path.join("%03d" % i, stem + ("%03d" % i if numbered else "") + ext))
        with open(os.path.join(work, names[-1]), "wb") as f:
            f.write(text_of_size(size) if size > 1 else b"x")
    return names


def extract(work, container="nowhere.kvc"):
    return ["-E", "-i", os.path.join(work, container), "-o", work]


# (name, the profile's state, arguments given the work folder and the account facts, the box's
# text, exit status). States: "configured" (set up with -A), "unconfigured" (a new home),
# "password edited" (set up, then the settings file's password line changed by hand), "check
# value edited" (set up, then the client key's check value in the settings changed by hand).
FAILURES = [
    ("create_missing_attachment", "configured",
     lambda work, facts: create(work, facts, "body.html", "Счёт 请款.pdf"), "File not found: ", 60),
    ("create_missing_body", "configured",
     lambda work, facts: create(work, facts, "Brief 📄 نص.html"), "File not found: ", 60),
    ("create_names_too_long", "configured",
     lambda work, facts: create(work, facts, "body.html",
                                *attachments(work, 120, "n" * 83, ".txt")),
     "Too many attachments: one kessvo file holds at most ", 86),
    ("extract_missing_container", "configured", lambda work, facts: extract(work),
     "File not found: ", 60),
    ("configuration_wrong_password", "configured",
     lambda work, facts: ["-G", "-e", facts["email"], "-p", "wrong password", "-o",
                          os.path.join(work, "config.json")],
     "Invalid login or password.", 10),
]
IDS = [f[0] for f in FAILURES]

# (name, state, arguments, the box's title and text as numbers of the main texts, what follows
# the text, exit status).
REFUSALS = [
    ("create_unconfigured", "unconfigured", lambda work, facts: create(work, facts), 50, 520, "",
     1),
    ("extract_unconfigured", "unconfigured", lambda work, facts: extract(work, "any.kvc"), 50, 520,
     "", 1),
    ("create_password_edited", "password edited", lambda work, facts: create(work, facts), 1, 22,
     " [security alert]", 77),
    ("create_key_changed", "check value edited", lambda work, facts: create(work, facts), 1, 511,
     "", 77),
]
REFUSAL_IDS = [r[0] for r in REFUSALS]


def main_text(number, language):
    """Main text `number` in `language`, from the program's own table."""
    columns = None
    with open(os.path.join(driver.SOURCE, "resources", "client", "main.tsv"),
              encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if columns is None:
                columns = cells
            elif cells[0] == str(number):
                return cells[columns.index(language)].replace("\\n", "\n")
    raise AssertionError("no main text %d" % number)


def edit_line(profile, key):
    """The value of `key` in the settings file replaced by hand with another of the same form."""
    with open(profile.settings_file, "rb") as f:
        text = f.read().decode("utf-8-sig")
    line = re.search(r"^(%s\s*=\s*)(\S+)\s*$" % key, text, re.M)
    assert line, "no %s line in the settings:\n%s" % (key, text)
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
            edit_line(profile, "kessvoPassword")
        if state == "check value edited":
            edit_line(profile, "cryptoValidate")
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
    assert window.get_name() == BOX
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


def buttons_of(window):
    found = []
    driver.find(window, lambda node: node.get_role() == driver.Atspi.Role.PUSH_BUTTON and
                driver.showing(node) and found.append(node.get_name()))
    return found


@pytest.mark.parametrize("language", LANGUAGES)
@pytest.mark.parametrize("name,state,arguments,title,says,follows,status", REFUSALS,
                         ids=REFUSAL_IDS)
def test_refusal_shows_its_own_box_at_a_display(alice, work, shots, name, state, arguments, title,
                                                says, follows, status, language):
    profile, facts = alice(state)
    profile.set_language(language)
    program = profile.start(*arguments(work, facts))
    if state == "unconfigured":
        shots.take("%s_%s_wizard" % (name, language), program.window(WIZARD))
        driver.close_window(program, program.window(WIZARD))
    window, text = the_box(program)
    shots.take("%s_%s" % (name, language), window)
    assert window.get_role() == driver.Atspi.Role.ALERT
    assert window.get_name() == main_text(title, language)
    assert text == main_text(says, language) + follows, text
    assert buttons_of(window) == ["OK"]
    press_return(program, window, "Return to close the box")
    assert program.finish() == status
    if state == "check value edited":
        assert not os.path.exists(profile.settings_file), "the settings that no longer fit stay"


@pytest.mark.parametrize("name,state,arguments,title,says,follows,status", REFUSALS,
                         ids=REFUSAL_IDS)
def test_refusal_goes_to_standard_error_without_a_display(alice, work, name, state, arguments,
                                                          title, says, follows, status):
    profile, facts = alice(state)
    result = driver.run_quietly([profile.client, *arguments(work, facts)],
                                env=profile.environment(display=False), cwd=profile.home,
                                timeout=300)
    assert result.returncode == status, result.stdout
    told = "%s: %s%s" % (main_text(title, "en"), main_text(says, "en"), follows)
    assert told in result.stdout, result.stdout
    assert "Status-Code" not in result.stdout, result.stdout


def test_operation_of_an_unconfigured_client_runs_the_wizard_first(alice, work, shots):
    """The user completes the wizard; the operation then runs with the account it stored."""
    profile, facts = alice("unconfigured")
    program = profile.start(*create(work, facts))
    wizard = program.window(WIZARD)
    program.gadget("strWizardAccount")
    shots.take("create_wizard_first", wizard)
    driver.keys(program, wizard, "ctrl+m")
    program.choose("cboWizardProvider", "Stand-in Provider")
    driver.wait_for(lambda: program.text_of("strWizardUrl") == profile.standin.url,
                    what="the stand-in's address in the wizard")
    program.type_into("strWizardAccount", "alice")
    program.type_into("strWizardPassword", facts["password"])
    program.click("btnWizardLogin")
    assert program.finish() == 0, program.output()
    assert b"kessvoServer" in profile.settings()
    assert os.path.getsize(os.path.join(work, "out.kvc")) > 0


def test_settings_refused_by_the_password_check_end_as_every_refused_start(alice, shots):
    """-C refused by the check of the stored password ends with the code of every other
    operation refused there."""
    profile, facts = alice("password edited")
    program = profile.start("-C")
    window, text = the_box(program)
    shots.take("config_password_edited", window)
    assert text == main_text(22, "en") + " [security alert]", text
    press_return(program, window, "Return to close the box")
    assert program.finish() == 77


def test_the_compose_window_tells_the_count_that_fits(alice, work, shots):
    """Create in the compose window with 249 files of names of 90 characters: the box says how
    many of them fit, the count the tree before the header estimate sent (113), and nothing is
    registered."""
    profile, facts = alice("configured")
    name, stem, ext, size, numbered, sent_before = SHAPES[1]
    names = attachments(work, 249, stem, ext, size, numbered)
    program = profile.start("/COMPOSE", os.path.join(work, "body.html"), "Angebot €",
                            facts["email"], "3", *(os.path.join(work, n) for n in names))
    compose = program.window(COMPOSE)
    driver.wait_for(lambda: len(program.rows_of("compose.attachments")) == 249,
                    what="the 249 files listed")
    before = len(profile.standin.requests("newTransaction"))
    program.click("compose.create")
    window, text = the_box(program)
    shots.take("compose_window_" + name, window)
    assert "holds at most %d attachments, 249 were chosen" % sent_before in text, text
    assert "Status-Code 86." in text, text
    assert len(profile.standin.requests("newTransaction")) == before
    press_return(program, window, "Return to close the box")
    driver.close_window(program, compose)
    assert program.finish() == 0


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
    # The status box is an alert too: the notice is the other one.
    notice = driver.wait_for(lambda: next((w for w, _ in program.boxes()
                                           if w.get_role() == driver.Atspi.Role.ALERT and
                                           w != window), None),
                             what="the notice that the text was copied")
    shots.take("copied_notice", notice)
    press_return(program, notice, "Return to close the notice")
    assert driver.still_shown(window), "Return at the notice closed the box under it"
    press_return(program, window, "Return to close the box")
    assert program.finish() == 60
    assert len(profile.standin.requests("login")) == logins


TOO_MANY = re.compile(r"holds at most (\d+) attachments, (\d+) were chosen")

# 249 files of a shape each (as many as the program takes at once), and how many of them the tree
# before the client estimated the header (98ec069) sent through -M in this very set-up, measured:
# the most that went, their header ending before byte 32,768, one more ending with 77 (the header
# too long); None where all 249 went.
SHAPES = [
    ("short_ascii", "f", ".dat", 300, True, None),
    ("90_characters", "n" * 83, ".txt", 300, True, 113),
    ("chinese", "季度报告销售数据分析第一季度报告销售数据分析第一季度报告", ".xlsx", 300, True,
     112),
    ("emoji", "😀🎉 Party € budget ", ".txt", 300, True, 169),
    ("one_name_of_99999_bytes", "report-2026", ".pdf", 99999, False, 243),
]


def header_end(path):
    """Where the container's header ends: the place of its first 0xFF."""
    with open(path, "rb") as f:
        return f.read(40000).find(b"\xff")


@pytest.mark.parametrize("name,stem,ext,size,numbered,sent_before", SHAPES,
                         ids=[s[0] for s in SHAPES])
def test_every_set_whose_header_fits_goes_and_the_count_told_is_real(alice, work, name, stem, ext,
                                                                     size, numbered, sent_before):
    """What the tree before the header estimate sent goes; of a set that does not fit the
    program says how many fit (86, never 77, before anything is registered), that many go and
    one more ends with 86 and the same count."""
    profile, facts = alice("configured")
    names = attachments(work, 249, stem, ext, size, numbered)
    container = os.path.join(work, "out.kvc")

    def run(chosen):
        if os.path.exists(container):
            os.remove(container)
        return driver.run_quietly([profile.client, *create(work, facts, "body.html", *chosen)],
                                  env=profile.environment(display=False), cwd=profile.home,
                                  timeout=300)

    def registered():
        return len(profile.standin.requests("newTransaction"))

    before = registered()
    result = run(names)
    if sent_before is None:
        assert result.returncode == 0, result.stdout
        assert 0 < header_end(container) < 32768
        return
    assert result.returncode == 86, result.stdout
    counted = TOO_MANY.search(result.stdout)
    assert counted, result.stdout
    assert (int(counted.group(1)), int(counted.group(2))) == (sent_before, 249)
    assert registered() == before
    again = run(names[-sent_before:])
    assert again.returncode == 0, again.stdout
    assert 0 < header_end(container) < 32768
    assert registered() == before + 1
    more = run(names[-(sent_before + 1):])
    assert more.returncode == 86, more.stdout
    counted = TOO_MANY.search(more.stdout)
    assert counted, more.stdout
    assert (int(counted.group(1)), int(counted.group(2))) == (sent_before, sent_before + 1)
    assert registered() == before + 1
