"""What a screen reader finds in the release program's windows, in English and in German: the
wizard's two pages, the compose window with its editor's tool bar, the settings with each of its
tabs, the proxy dialog, a message box, the contacts, the file chooser and the reading window. Every
control a user acts on (buttons, toggles, text fields, combo boxes, the informative pictures) has a
name on one line that says what it does, no two controls of a window share one, the part of a
combo box that takes the focus says the box's name, every push button offers an action (the drawn
Add button is pressed through it), and the program's
standard error holds no CRITICAL line of the toolkit, its accessibility layer or GObject while the
accessibility bus reads the windows as they open and close, also when a box is read by a tool that
then ends and the windows by one started after the box closed."""
import os
import re

import pytest

import driver
from driver import Atspi, labels_of, read_name

COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
WIZARD = "kessvo Configuration"
SETTINGS = {"en": "kessvo client configuration", "de": "kessvo Client Konfiguration"}
TABS = {"en": ("kessvo", "Identity file", "Program", "E-mail", "E-mail signature"),
        "de": ("kessvo", "Identitätsdatei", "Programm", "E-Mail", "E-Mail-Signatur")}
PROXY = re.compile(r"[Pp]roxy")
# What the controls that show no text of their own are called, and what they are.
UNCAPTIONED = {
    "en": {"pnlSettings": ("Settings", Atspi.Role.PAGE_TAB_LIST),
           "compose.editor": ("Message", Atspi.Role.DOCUMENT_TEXT),
           "reader.header": ("Message", Atspi.Role.DOCUMENT_WEB),
           "reader.body": ("Message text", Atspi.Role.DOCUMENT_WEB)},
    "de": {"pnlSettings": ("Einstellungen", Atspi.Role.PAGE_TAB_LIST),
           "compose.editor": ("Nachricht", Atspi.Role.DOCUMENT_TEXT),
           "reader.header": ("Nachricht", Atspi.Role.DOCUMENT_WEB),
           "reader.body": ("Nachrichtentext", Atspi.Role.DOCUMENT_WEB)},
}
CRITICAL = re.compile(r"CRITICAL")

# The roles of the controls a user acts on, and of the fields a screen reader names by label.
CONTROLS = {Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON, Atspi.Role.CHECK_BOX,
            Atspi.Role.RADIO_BUTTON, Atspi.Role.TEXT, Atspi.Role.PASSWORD_TEXT,
            Atspi.Role.ENTRY, Atspi.Role.COMBO_BOX, Atspi.Role.SPIN_BUTTON, Atspi.Role.PAGE_TAB}
# Pictures that say something: the sender's authentication.
INFORMATIVE_PICTURES = {"reader.auth"}
# A countdown in a name is read anew every second.
COUNTDOWN = re.compile(r"\(\s*\d+\s*\)")


def says_nothing(name):
    """A name of symbols, or of one letter ("B", "•≡", "1.≡", "■"), or with a countdown, says
    nothing of what the control does."""
    return sum(c.isalnum() for c in name) < 2 or COUNTDOWN.search(name) or "\n" in name


def shown_nodes(window):
    """(node, whether it is part of a web page) of every shown node under `window`; the parts of
    combo boxes and the rows of lists and menus are not gone into."""
    found = []

    def visit(node, in_page):
        if node is None:
            return
        visible, in_page = driver.shown(node, in_page)
        if not visible:
            return
        found.append((node, in_page))
        if node.get_role() == Atspi.Role.COMBO_BOX or node.get_role() in driver.NOT_SEARCHED:
            return
        for i in range(node.get_child_count()):
            visit(node.get_child_at_index(i), in_page)
    visit(window, False)
    return found


def controls_of(window):
    """(kind, id, name, group, labelled by) of every shown control under `window`, a web page's
    included, and of the items of a page's choice lists: no two of a group may share a name (a
    tab may be named as a field is, an item of a list as the list), but for a field and the option
    that labels it ("Use this proxy server" and the server's field below it)."""
    found = []
    for node, in_page in shown_nodes(window):
        role = node.get_role()
        ident = node.get_accessible_id() or ""
        # An editable combo box's own entry is the box.
        inner_entry = role == Atspi.Role.TEXT and node.get_parent() is not None and \
            node.get_parent().get_role() == Atspi.Role.COMBO_BOX
        if (role in CONTROLS and not inner_entry) or ident in INFORMATIVE_PICTURES:
            group = "tabs" if role == Atspi.Role.PAGE_TAB else "controls"
            found.append((node.get_role_name(), ident, read_name(node), group,
                          {label.get_accessible_id() for label in labels_of(node)}))
        # The page's lists (the editor's colours, while they show) are read here; the windows'
        # own lists name their entries by what they are.
        if role == Atspi.Role.LIST_BOX and in_page:
            list_name = read_name(node)
            found.extend(("list item of %r" % list_name, "", item.get_name(),
                          "items of " + list_name, set())
                         for item in (node.get_child_at_index(i)
                                      for i in range(node.get_child_count())))
    return found


def box_and_button_faults(window):
    """Where the keyboard would land on something a screen reader cannot name or press: a part of
    a combo box that takes the focus (its entry; its button when the tree shows it) and says
    another name than the box, a push button that offers no action (a drawn one once had none)."""
    faults = []
    for node, in_page in shown_nodes(window):
        role = node.get_role()
        if role == Atspi.Role.PUSH_BUTTON and not in_page and \
                not (driver.offers(node, "Action") and node.get_n_actions() > 0):
            faults.append("push button %r (%s) offers no action" % (
                node.get_name(), node.get_accessible_id() or "no id"))
        if role != Atspi.Role.COMBO_BOX:
            continue
        box = read_name(node)
        for i in range(node.get_child_count()):
            part = node.get_child_at_index(i)
            if part is None or not driver.has_state(part, Atspi.StateType.FOCUSABLE):
                continue
            if part.get_role() in (Atspi.Role.TOGGLE_BUTTON, Atspi.Role.PUSH_BUTTON,
                                   Atspi.Role.TEXT) and part.get_name() != box:
                faults.append("the focus on combo box %r (%s) says %s %r" % (
                    box, node.get_accessible_id() or "no id", part.get_role_name(),
                    part.get_name()))
    return faults


def faults_of(window):
    """What a screen reader user would miss in the window: unnamed controls, names that say
    nothing or span lines, names two controls share, and what box_and_button_faults finds."""
    faults, seen = box_and_button_faults(window), {}
    for kind, ident, name, group, labelled_by in controls_of(window):
        where = "%s %r (%s)" % (kind, name, ident or "no id")
        if not name.strip():
            faults.append("unnamed " + where)
            continue
        if says_nothing(name):
            faults.append("a name that says nothing, or on two lines: " + where)
        if (group, name) in seen:
            other, other_id, other_labelled_by = seen[group, name]
            if not (ident and ident in other_labelled_by) and \
                    not (other_id and other_id in labelled_by):
                faults.append("two controls named %r: %s and %s" % (name, other, where))
        seen[group, name] = (where, ident, labelled_by)
    return faults


def uncaptioned_faults(program, window, language):
    """The controls of UNCAPTIONED in `window` that are not called or not announced as they
    should be (a web view once was a nameless "filler", the row of tabs a nameless list)."""
    faults = []
    for ident, (name, role) in UNCAPTIONED[language].items():
        node = program.find(ident, within=window)
        if node is not None and (read_name(node).rstrip(" :") != name or node.get_role() != role):
            faults.append("%s: %s %r, not %s %r" % (ident, node.get_role_name(), read_name(node),
                                                    role.value_nick, name))
    return faults


def expect_named(program, window, shots, step, language=None):
    shots.take(step, window)
    faults = faults_of(window) + (uncaptioned_faults(program, window, language)
                                  if language else [])
    assert not faults, "%s:\n  %s\nthe window:\n%s" % (step, "\n  ".join(faults),
                                                       driver.outline(window, limit=12))
    return window


def no_criticals(program):
    lines = [line for line in program.output().splitlines() if CRITICAL.search(line)]
    assert not lines, "CRITICAL on standard error:\n  " + "\n  ".join(lines)


def test_box_read_by_one_tool_and_windows_by_the_next(people, shots):
    """A box read by an assistive tool that then ends, closed with Return while no tool is
    connected, and the program's windows read by a tool started afterwards: the new tool finds
    nothing of the closed box, and the program no broken piece of it (the toolkit printed
    CRITICAL lines for each). This test's own process stays off the program's accessibility
    bridge throughout: a client connected from before the box keeps the bridge listening, and
    that hides the fault."""
    alice = people("alice")
    alice.set_up("alice")
    program = alice.start("-C")
    box = driver.assistive_tool("read-box", str(program.pid), "--press", "btnCheckAccount")
    assert box["title"] == "Info" and "validated successfully" in box["text"], box
    assert box["nodes"] > 3, box
    shots.take("info_box")
    driver.keys_without_bus(program, "Info", "Return")
    driver.wait_for(lambda: not driver.shown_x_windows(program, "Info"), what="the box to close")
    found = driver.assistive_tool("walk", str(program.pid))
    assert found["titles"] == [SETTINGS["en"]], found
    assert found["nodes"] > 50, found
    no_criticals(program)
    driver.keys_without_bus(program, SETTINGS["en"], "alt+F4")
    program.finish()
    no_criticals(program)


@pytest.mark.parametrize("language", ["en", "de"])
def test_every_control_named_once(people, smtp, shots, work, language):
    alice = people("alice")
    alice.set_up("alice")
    alice.set_language(language)
    bob = people("bob")
    bob_address = bob.set_up("bob")["email"]
    bob.set_language(language)

    # The wizard of a user without settings, in the system's language (the machine has no
    # German locale to start it in): both pages, and the toolkit's box that a closed wizard
    # leaves.
    if language == "en":
        carol = people("carol")
        wizard_program = carol.start()
        wizard = wizard_program.window(WIZARD)
        wizard_program.gadget("strWizardAccount")
        expect_named(wizard_program, wizard, shots, "wizard_mail")
        focus = driver.FocusTracker()
        try:
            driver.keys(wizard_program, wizard, "ctrl+m")
            combo = wizard_program.gadget("cboWizardProvider")
            # The page opens with the focus in the provider box: on its button, which a screen
            # reader announces by the box's name.
            driver.activate(wizard_program, WIZARD)
            said = focus.on("cboWizardProvider").get_name()
            assert said and said == read_name(combo), (said, read_name(combo))
        finally:
            focus.stop()
        expect_named(wizard_program, wizard_program.window(WIZARD), shots, "wizard_provider")
        driver.close_window(wizard_program, wizard_program.window(WIZARD))
        box = driver.wait_for(lambda: next(iter(wizard_program.boxes()), None),
                              what="the box of the closed wizard")[0]
        expect_named(wizard_program, box, shots, "toolkit_box")
        wizard_program.answer_box("OK", expect="configuration data")
        wizard_program.finish()
        no_criticals(wizard_program)

    # The compose window, with its editor's tool bar.
    program = alice.start()
    compose = program.window(COMPOSE)
    editor = program.find("compose.editor", within=compose)
    combo = driver.wait_for(lambda: driver.find(program.find("compose.editor", within=compose),
                                                lambda n: n.get_role() == Atspi.Role.COMBO_BOX),
                            what="the editor's tool bar")
    expect_named(program, compose, shots, "compose", language)
    # The editor's colours by their colour, read while the list shows.
    driver.click_at(combo)
    colours = driver.wait_for(lambda: [entry[2] for entry in controls_of(compose)
                                       if entry[3].startswith("items")], 60, "the colours shown")
    assert len(colours) == 6, colours
    expect_named(program, compose, shots, "compose_colours", language)
    driver.keys(program, compose, "Escape")
    driver.wait_for(lambda: not any(entry[3].startswith("items")
                                    for entry in controls_of(compose)), 60, "the colours gone")
    # The editor's text, which is what takes the keys (and what is told of) when the editor does:
    # called what the window's label calls the editor, and a text of several lines that can be
    # typed into (the page once called it "Message text", and only the view said "Message").
    text = driver.find(editor, lambda n: n.get_role() == Atspi.Role.ENTRY)
    assert text is not None, driver.outline(editor, limit=8)
    assert read_name(text) == UNCAPTIONED[language]["compose.editor"][0], read_name(text)
    states = text.get_state_set().get_states()
    assert {Atspi.StateType.EDITABLE, Atspi.StateType.MULTI_LINE,
            Atspi.StateType.FOCUSABLE} <= set(states), states

    # The contacts, from the Recipient's button.
    program.click("compose.toContacts")
    contacts = program.window_with("contacts.search")
    expect_named(program, contacts, shots, "contacts")
    driver.close_window(program, contacts)

    # An attachment through the file chooser, the drawn Add button pressed by its accessible
    # action, as a screen reader presses it.
    attachment = os.path.join(work, "Отчёт €.txt")
    with open(attachment, "w", encoding="utf-8") as f:
        f.write("figures\n")
    add = program.gadget("compose.add")
    assert add.get_role() == Atspi.Role.PUSH_BUTTON and driver.offers(add, "Action")
    assert [add.get_action_name(i) for i in range(add.get_n_actions())] == ["click"]
    no_criticals(program)
    assert add.do_action(0)
    driver.choose_file(program, attachment)
    driver.wait_for(lambda: program.rows_of("compose.attachments"), what="the attachment listed")

    # The settings, tab by tab, with the outgoing mail set to the loopback server.
    program.click("compose.settings")
    settings = program.window(SETTINGS[language])
    for tab in TABS[language]:
        program.tab("pnlSettings", tab)
        expect_named(program, settings, shots, "settings_" + tab.replace(" ", "_"), language)
    program.tab("pnlSettings", TABS[language][0])

    # The proxy dialog from the first tab.
    program.click("btnProxySettings")
    proxy = program.window_with("strProxyURL")
    expect_named(program, proxy, shots, "proxy")
    program.click("btnCancel", within=proxy)
    program.wait_for_window_gone(proxy, "the proxy dialog to close")

    # A test mail by the button's accessible action, the box answered with Return, Save by its
    # action: the sequence that made the accessibility layer complain.
    program.tab("pnlSettings", TABS[language][3])
    program.check("chkSystemMailer", False)
    program.type_into("strSmtpServer", "127.0.0.1")
    program.type_into("strSmtpPort", str(smtp.port))
    program.check("chkSmtpTLS", False)
    program.click("btnTestMail")
    box = driver.wait_for(lambda: next(iter(program.boxes()), None), what="the test mail's box")[0]
    expect_named(program, box, shots, "message_box")
    driver.keys(program, box, "Return")
    program.wait_for_window_gone(box, "the box to close")
    program.click("btnSave")
    program.wait_for_window_gone(settings, "the settings to close")
    driver.close_window(program, compose)
    program.finish()
    no_criticals(program)

    # The reading window of a message from alice to bob.
    body = os.path.join(work, "body.txt")
    with open(body, "w", encoding="utf-8") as f:
        f.write("Grüße – Алиса 爱丽丝 🌍\n")
    container = os.path.join(work, "message.kvc")
    alice.command("-M", "-o", container, "-i", body, "-s", "Angebot 报价", "-r", bob_address,
                  "-d", "3", attachment)
    reader = bob.start("-D", "-i", container)
    window = driver.reading_window(reader, shots, "read", ("Angebot 报价", "Алиса"))
    expect_named(reader, window, shots, "reader", language)
    driver.close_window(reader, window)
    reader.finish()
    no_criticals(reader)


def test_status_box_announced_as_an_alert(people, shots, work):
    """The program's own status box is announced as the toolkit's boxes are: an alert named by
    its title that says its message, which a screen reader reads as the box appears (it once was a
    plain frame, of which a screen reader said only "OK")."""
    alice = people("alice")
    alice.set_up("alice")
    missing = os.path.join(work, "Счёт 请款 €.kvc")
    program = alice.start("-E", "-i", missing, "-o", work)
    box, text = driver.wait_for(lambda: next(iter(program.boxes()), None), what="the status box")
    shots.take("status_box", box)
    assert box.get_role() == Atspi.Role.ALERT, box.get_role_name()
    assert box.get_name() == "kessvo status message"
    assert box.get_description() == text and "File not found: " + missing in text, \
        (box.get_description(), text)
    assert not faults_of(box), faults_of(box)
    driver.keys(program, box, "Return")
    program.wait_for_window_gone(box, "the box to close")
    assert program.finish() == 60
    no_criticals(program)
