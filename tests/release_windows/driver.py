"""Drives the release program's windows from outside, as a user does: the program runs as its own
process at the display this test was started at (tests/run_gui_test.sh --accessible gives it an
X server, a window manager and a D-Bus session with the accessibility bus), its gadgets are found
over AT-SPI by their accessible ids (the control names the windows give them), and what has no
accessible action is clicked with the mouse (xdotool).

Every wait is for a condition (`wait_for`), with a generous limit so that a busy machine passes.
Every program started keeps its standard error in its work folder; `Program.finish` fails on a
CRITICAL or WARNING of GLib, GTK or the web engine in it (tests/toolkit_complaints.txt).

The stand-in provider (tests/provider) and the loopback SMTP server (tests/servers) run as child
processes of the test; every address the program knows points at them, as in scripts/main-job.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import time
import urllib.request
from urllib.parse import urlsplit

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Atspi, Gdk, GLib  # noqa: E402

# How long a call over the bus waits for the program's answer. The bus library's own limit
# (0.8 s) is shorter than a web process starved on a busy machine takes to answer: the objects of
# its page then seemed gone, and a focus told of in that moment was lost to the test.
Atspi.set_timeout(60000, 60000)

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PYTHON = "/usr/bin/python3"
# A busy machine with two cores starts the web engine of a window in tens of seconds.
TIMEOUT = float(os.environ.get("KV_DRIVER_TIMEOUT", "120"))


def toolkit_complaints():
    """(what is a complaint, what of it is allowed) as tests/toolkit_complaints.txt lists them."""
    kinds = {"complaint": [], "allowed": []}
    with open(os.path.join(SOURCE, "tests", "toolkit_complaints.txt"), encoding="utf-8") as f:
        for line in f:
            kind, _, pattern = line.rstrip("\n").partition(" ")
            if kind in kinds:
                kinds[kind].append(pattern)
    return (re.compile("|".join(kinds["complaint"])),
            re.compile("|".join(kinds["allowed"])) if kinds["allowed"] else None)


COMPLAINT, ALLOWED = toolkit_complaints()


def complaints_in(text):
    """The lines of `text` in which GLib, GTK or the web engine complained."""
    return [line for line in text.splitlines()
            if COMPLAINT.search(line) and not (ALLOWED and ALLOWED.search(line))]


class DriverError(AssertionError):
    pass


def wait_for(condition, timeout=TIMEOUT, what="the condition"):
    """The first true value of `condition()`, asked every 100 ms; fails after `timeout` seconds.
    An exception of the AT-SPI bus counts as "not yet" (a window that closes under the query)."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except GLib.Error as error:
            last_error = error
        if time.monotonic() > deadline:
            raise DriverError("waited %.0f s in vain for %s%s" % (
                timeout, what, " (last error: %s)" % last_error if last_error else ""))
        time.sleep(0.1)


def run_quietly(args, **kwargs):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)


# --- the servers ---------------------------------------------------------------------------------

class Standin:
    """The stand-in provider with its lookup service on loopback, in `folder`."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700)
        run_file = os.path.join(folder, "run.json")
        self.log = open(os.path.join(folder, "output.log"), "w")
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(SOURCE, "tests/provider/standin.py"), "--run-file", run_file,
             "--parent-pid", str(os.getpid())], stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(run_file) or self.process.poll() is not None, 120,
                 "the stand-in provider to start")
        if not os.path.exists(run_file):
            raise DriverError("the stand-in provider did not start: " + open(self.log.name).read())
        with open(run_file, encoding="utf-8") as f:
            self.run = json.load(f)
        self.url = self.run["url"]
        self.accounts = {a["username"]: a for a in self.run["accounts"]}

    def environment(self):
        """What points the program at the stand-in, as scripts/main-job sets it."""
        return {
            "KV_PLSKEYID": "1", "KV_CLKEYID": "1", "KV_IGNORESSL": "1",
            "KV_PLSHOSTS": ",".join(urlsplit(u).netloc for u in self.run["lookupUrls"]),
            "KV_ADSHOST": urlsplit(self.url).netloc,
            "KV_UPDATEURL": self.url + "/update.json",
            "KV_PROVIDERLISTURL": self.url + "/providerlist.json",
        }

    def admin(self, method, path, body=None):
        """One request to the stand-in's admin endpoint (tests/provider/admin.py); its answer."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self.run["adminUrl"] + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        context = ssl.create_default_context(cafile=self.run["caFile"])
        with urllib.request.urlopen(request, context=context, timeout=120) as answer:
            return json.load(answer)

    def requests(self, op):
        """The stand-in's log of the provider requests of operation `op` ("login", ...)."""
        return self.admin("GET", "/requests?op=" + op)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()


class SmtpServer:
    """The loopback SMTP server; each accepted mail becomes message-N.eml in `folder`."""

    def __init__(self, folder):
        os.makedirs(folder, mode=0o700)
        self.folder = folder
        self.process = subprocess.Popen(
            [PYTHON, os.path.join(SOURCE, "tests/servers/smtp_server.py"), "--dir", folder],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(folder, "port")
        wait_for(lambda: os.path.exists(port_file), 60, "the SMTP server to listen")
        self.port = int(open(port_file).read())

    def message(self, number):
        return os.path.join(self.folder, "message-%d.eml" % number)

    def stop(self):
        self.process.terminate()
        self.process.wait()


# --- the program --------------------------------------------------------------------------------

class Profile:
    """A user of the program: a home folder of its own, the stand-in's addresses."""

    def __init__(self, release, folder, standin):
        self.release = release
        self.client = os.path.join(release, "bin", "kessvo_client")
        self.home = folder
        self.standin = standin
        os.makedirs(os.path.join(folder, "tmp"), mode=0o700)
        self.settings_file = os.path.join(folder, ".kessvo", "kessvo_client.ini")
        self.started = []
        # Folders searched before the system's for the programs it starts (stand-ins of them).
        self.tools = []

    def environment(self, display=True):
        environment = {"HOME": self.home, "TMPDIR": os.path.join(self.home, "tmp"),
                       "PATH": ":".join(self.tools + [os.path.join(self.release, "bin"),
                                                      "/usr/bin", "/bin"]),
                       "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
        environment.update(self.standin.environment())
        if display:
            for name in ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
                         "GDK_BACKEND", "WEBKIT_DISABLE_COMPOSITING_MODE"):
                if os.environ.get(name):
                    environment[name] = os.environ[name]
        return environment

    def command(self, *args):
        """Runs the program without a display (command-line operations); its output."""
        result = run_quietly([self.client, *args], env=self.environment(display=False),
                             cwd=self.home, timeout=300)
        if result.returncode != 0:
            raise DriverError("kessvo_client %s failed (%d): %s" % (
                " ".join(args), result.returncode, result.stdout))
        return result.stdout

    def set_up(self, account):
        """The account set up on the command line (-A), as scripts/main-job does."""
        facts = self.standin.accounts[account]
        self.command("-A", "-e", facts["email"], "-p", facts["password"])
        return facts

    def compose(self, folder, name, body, subject, recipients):
        """A container made on the command line (-M) from `body` (written to `name` + ".html" in
        `folder`, as a user hands a file over); its path."""
        body_file = os.path.join(folder, name + ".html")
        with open(body_file, "w", encoding="utf-8") as f:
            f.write(body)
        container = os.path.join(folder, name + ".kvc")
        self.command("-M", "-o", container, "-i", body_file, "-s", subject, "-r", recipients,
                     "-d", "3")
        return container

    def start(self, *args, argv=None):
        """Starts the program at the display: `argv` replaces the whole command when given."""
        self.started.append(Program.start(argv or [self.client, *args], self.environment(),
                                          "%s-run-%d" % (self.home, len(self.started)),
                                          self.home))
        return self.started[-1]

    def settings(self):
        with open(self.settings_file, "rb") as f:
            return f.read()

    def set_language(self, language):
        """The language of the settings; a user without settings gets a file naming only it."""
        if not os.path.exists(self.settings_file):
            os.makedirs(os.path.dirname(self.settings_file), mode=0o700, exist_ok=True)
            with open(self.settings_file, "w", encoding="utf-8") as f:
                f.write("[GUI]\nlanguage=%s\n" % language)
            return
        with open(self.settings_file, "rb") as f:
            text = f.read()
        text, count = re.subn(rb"(?m)^(language\s*=)[^\r\n]*", rb"\g<1>" + language.encode(),
                              text)
        assert count == 1, "the settings file names no language:\n%r" % text
        with open(self.settings_file, "wb") as f:
            f.write(text)


def is_application_of(accessible, pid):
    try:
        return accessible is not None and accessible.get_process_id() == pid
    except GLib.Error:
        return False


def default_signal_actions():
    """A program starts as from a desktop: the signals that end programs at their default action,
    whatever the test runner ignores."""
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


class Program:
    """A program at the display and its windows: one this test started (`Program.start`, its
    standard error kept), or one that another program started (`Program.adopt`)."""

    def __init__(self, pid, process=None, stderr_path=None):
        self.pid = pid
        self.process = process
        self.stderr_path = stderr_path

    @classmethod
    def start(cls, argv, environment, folder, cwd):
        os.makedirs(folder)
        stderr_path = os.path.join(folder, "stderr.log")
        with open(stderr_path, "w") as stderr:
            process = subprocess.Popen(argv, env=environment, cwd=cwd, stdin=subprocess.DEVNULL,
                                       stdout=stderr, stderr=stderr, start_new_session=True,
                                       preexec_fn=default_signal_actions)
        return cls(process.pid, process, stderr_path)

    @classmethod
    def adopt(cls, title, timeout=TIMEOUT, besides=()):
        """The program (not one of the pids `besides`) that shows a window of that title (or one
        of those titles, given as a tuple)."""
        titles = title if isinstance(title, tuple) else (title,)

        def shown():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                if app is None or app.get_process_id() in besides:
                    continue
                for k in range(app.get_child_count()):
                    window = app.get_child_at_index(k)
                    if window is not None and window.get_name() in titles and showing(window):
                        return app.get_process_id()
            return None
        return cls(wait_for(shown, timeout, "a program showing %r" % (title,)))

    def running(self):
        if self.process is not None:
            return self.process.poll() is None
        try:
            os.kill(self.pid, 0)
            return True
        except ProcessLookupError:
            return False

    # The accessible tree of the program.
    def application(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if is_application_of(app, self.pid):
                return app
        return None

    def windows(self):
        """The program's shown windows; fails at once when the program has ended."""
        if not self.running():
            raise DriverError("the program ended (exit status %s); its output:\n%s" % (
                self.process.returncode if self.process else "unknown", self.output()))
        app = self.application()
        if app is None:
            return []
        found = [app.get_child_at_index(i) for i in range(app.get_child_count())]
        return [w for w in found if w is not None and showing(w)]

    def window(self, title, timeout=TIMEOUT):
        """The shown window whose title is `title` (a compiled pattern matches)."""
        def matches(w):
            if callable(title):
                return title(w)
            name = w.get_name()
            return title.search(name) if hasattr(title, "search") else name == title
        try:
            return wait_for(lambda: next((w for w in self.windows() if matches(w)), None),
                            timeout, "the window %r" % getattr(title, "pattern", title))
        except DriverError as error:
            raise DriverError("%s; shown: %r" % (error, self.titles())) from None

    def titles(self):
        try:
            return [w.get_name() for w in self.windows()]
        except (GLib.Error, DriverError):
            return []

    def window_with(self, name, timeout=TIMEOUT):
        """The shown window that holds the gadget of that control name."""
        return wait_for(lambda: next((w for w in self.windows() if find_by_id(w, name)), None),
                        timeout, "a window with %r" % name)

    def find(self, name, within=None):
        """The shown gadget of that control name, None when there is none (yet)."""
        roots = [within] if within is not None else self.windows()
        for root in roots:
            found = find_by_id(root, name)
            if found is not None:
                return found
        return None

    def gadget(self, name, within=None, timeout=TIMEOUT, enabled=True):
        """Waits for the gadget of that control name to be shown (and usable)."""
        def ready():
            g = self.find(name, within)
            if g is None or (enabled and not has_state(g, Atspi.StateType.SENSITIVE)):
                return None
            return g
        try:
            return wait_for(ready, timeout, "the gadget %r" % name)
        except DriverError as error:
            try:
                shown = "".join(outline(w) for w in self.windows())
            except (GLib.Error, DriverError) as why:
                shown = str(why)
            raise DriverError("%s; the windows shown:\n%s" % (error, shown)) from None

    def click(self, name, within=None):
        click(self.gadget(name, within))

    def type_into(self, name, text, within=None):
        type_into(self.gadget(name, within), text)

    def text_of(self, name, within=None):
        return text_of(self.gadget(name, within, enabled=False))

    def choose(self, name, item, within=None):
        choose(self.gadget(name, within), item)

    def tab(self, name, title, within=None):
        """Shows the tab of that title of the panel of that control name."""
        panel = self.gadget(name, within)
        titles = [panel.get_child_at_index(i).get_name() for i in range(panel.get_child_count())]
        if title not in titles:
            raise DriverError("%r has no tab %r, only %r" % (name, title, titles))
        panel.select_child(titles.index(title))
        wait_for(lambda: showing(panel.get_child_at_index(titles.index(title))), 30,
                 "the tab %r shown" % title)

    def check(self, name, checked=True, within=None):
        """Sets a check box (or option) as a click of the user would."""
        box = self.gadget(name, within)
        if is_checked(box) != checked:
            click(box)
        wait_for(lambda: is_checked(box) == checked, 30, "%r %s" % (
            name, "checked" if checked else "unchecked"))

    def is_checked(self, name, within=None):
        return is_checked(self.gadget(name, within, enabled=False))

    def page_text(self, name, within=None):
        return page_text(self.gadget(name, within, enabled=False))

    def rows_of(self, name, within=None):
        return rows_of(self.gadget(name, within, enabled=False))

    def boxes(self):
        """The message boxes shown, as (window, text): the toolkit's and the program's own."""
        found = []
        for window in self.windows():
            own = find_by_id(window, "txtMessage")
            if own is not None:
                found.append((window, own.get_name()))
            elif window.get_role() == Atspi.Role.ALERT:
                labels = []
                find(window, lambda node: node.get_role() == Atspi.Role.LABEL and
                     labels.append(node.get_name()))
                found.append((window, "\n".join(l for l in labels if l)))
        return found

    def answer_box(self, button="OK", expect=None):
        """Waits for a message box, checks that its text holds `expect`, presses `button`; the
        box's text."""
        window, text = wait_for(lambda: next(iter(self.boxes()), None), TIMEOUT,
                                "a message box" + (" saying %r" % expect if expect else ""))
        if expect is not None and expect not in text:
            raise DriverError("the box says %r, not %r" % (text, expect))
        pressed = find_button(window, (button,))
        if pressed is None and button == "OK":
            pressed = find_by_id(window, "btnOk")
        if pressed is None:
            raise DriverError("the box %r has no button %r" % (text, button))
        click(pressed)
        self.wait_for_window_gone(window, "the box %r to close" % text)
        return text

    def wait_for_window_gone(self, window, what):
        wait_for(lambda: not still_shown(window), TIMEOUT, what)

    def finish(self, timeout=TIMEOUT):
        """Waits for the program's end; fails on the libraries' complaints on its standard error.
        Its exit status (None for an adopted program)."""
        wait_for(lambda: not self.running(), timeout, "the program to end")
        complaints = complaints_in(self.output())
        if complaints:
            raise DriverError("GLib, GTK or the web engine complained on standard error:\n  " +
                              "\n  ".join(complaints))
        return self.process.returncode if self.process else None

    def output(self):
        if self.stderr_path is None:
            return "(not kept)"
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def kill(self):
        if not self.running():
            return
        if self.process is None:
            os.kill(self.pid, signal.SIGKILL)
            return
        os.killpg(self.pid, signal.SIGKILL)
        self.process.wait()


# --- gadgets -------------------------------------------------------------------------------------

def has_state(accessible, state):
    return accessible.get_state_set().contains(state)


def is_checked(accessible):
    return has_state(accessible, Atspi.StateType.CHECKED)


def showing(accessible):
    return has_state(accessible, Atspi.StateType.SHOWING)


def still_shown(accessible):
    try:
        return showing(accessible) and not has_state(accessible, Atspi.StateType.DEFUNCT)
    except GLib.Error:
        return False


# Nodes whose children are no gadgets: the rows of lists and the entries of menus.
NOT_SEARCHED = {Atspi.Role.TABLE, Atspi.Role.TREE_TABLE, Atspi.Role.MENU}


def shown(node, in_page):
    """(whether `node` counts as shown, whether it is part of a web page), for a node whose
    parent was part of one when `in_page`. A web page's nodes are all taken: its own view says
    nothing of being shown."""
    states = node.get_state_set().get_states()
    in_page = in_page or not states or Atspi.StateType.TRANSIENT in states
    return in_page or Atspi.StateType.SHOWING in states, in_page


def labels_of(node):
    """The nodes that `node` is "labelled by"."""
    found = []
    for relation in node.get_relation_set() or []:
        if relation.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            found += [relation.get_target(i) for i in range(relation.get_n_targets())]
    return [label for label in found if label is not None]


def read_name(node):
    """The name a screen reader says: the labels the node is "labelled by", else its own."""
    label = " ".join(l.get_name() for l in labels_of(node) if l.get_name())
    return label or node.get_name() or ""


def holds(outer, node):
    """True when `node` is `outer` or lies inside it (a page's field inside its web view)."""
    for _ in range(200):
        if node is None:
            return False
        if node == outer:
            return True
        node = node.get_parent()
    return False


def find(root, test):
    """Breadth first: the first shown node under `root` (itself included) that passes `test`."""
    queue = [(root, False)]
    while queue:
        node, in_page = queue.pop(0)
        if node is None:
            continue
        visible, in_page = shown(node, in_page)
        if not visible:
            continue
        if test(node):
            return node
        if node.get_role() in NOT_SEARCHED:
            continue
        queue.extend((node.get_child_at_index(i), in_page) for i in range(node.get_child_count()))
    return None


def find_by_id(root, name):
    return find(root, lambda node: node.get_accessible_id() == name)


def page_text(accessible):
    """The text a web view shows: its page's text pieces, in document order, one per line."""
    pieces = []

    def collect(node):
        if node is None:
            return
        if node.get_role() != Atspi.Role.DOCUMENT_WEB and offers(node, "Text"):
            text = text_of(node).replace("\ufffc", "").strip()
            if text:
                pieces.append(text)
        for i in range(node.get_child_count()):
            collect(node.get_child_at_index(i))
    collect(accessible)
    return "\n".join(pieces)


def before_caret(accessible):
    """The text before the caret in the page of a web view (or in a gadget), as a screen reader
    reads it: of the innermost text that holds the caret, "" when none holds it."""
    found = [""]

    def look(node):
        if node is None:
            return False
        for i in range(node.get_child_count()):
            if look(node.get_child_at_index(i)):
                return True
        if offers(node, "Text"):
            at = node.get_caret_offset()
            if 0 <= at <= node.get_character_count():
                found[0] = node.get_text(0, at).replace("\ufffc", "")
                return True
        return False
    look(accessible)
    return found[0]


def centre(accessible):
    box = accessible.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def xdotool(*args):
    result = run_quietly(["xdotool", *args], timeout=60)
    if result.returncode != 0:
        raise DriverError("xdotool %s: %s" % (" ".join(args), result.stdout))


def move_pointer(x, y):
    """Moves the pointer to (x, y) and waits until it is there. xdotool's own wait ("--sync")
    waits for the pointer to leave where it was: asked for the place it already is, it gives up
    only after 15 s."""
    pointer = Gdk.Display.get_default().get_default_seat().get_pointer()
    if tuple(pointer.get_position()[1:]) != (x, y):
        xdotool("mousemove", "--sync", str(x), str(y))


def offers(accessible, interface):
    return interface in accessible.get_interfaces()


# Gadgets whose first action is the click.
CLICKED_BY_ACTION = {Atspi.Role.PUSH_BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.RADIO_BUTTON,
                     Atspi.Role.TOGGLE_BUTTON}


def click(accessible):
    """A click: the button's own action (the drawn buttons' too), else the mouse at the gadget's
    centre."""
    if accessible.get_role() in CLICKED_BY_ACTION and offers(accessible, "Action"):
        accessible.do_action(0)
        return
    click_at(accessible)


def type_into(accessible, text):
    if not offers(accessible, "EditableText"):
        raise DriverError("%r takes no text" % accessible.get_accessible_id())
    accessible.set_text_contents(text)
    # A password field shows one bullet per character.
    hidden = accessible.get_role() == Atspi.Role.PASSWORD_TEXT
    wait_for(lambda: (accessible.get_character_count() == len(text)) if hidden
             else text_of(accessible) == text, 30,
             "the text typed into %r" % accessible.get_accessible_id())


def text_of(accessible):
    """What the gadget shows: its text, a combo box's chosen entry, else its name."""
    if offers(accessible, "Text"):
        return accessible.get_text(0, accessible.get_character_count())
    if accessible.get_role() == Atspi.Role.COMBO_BOX:
        return chosen(accessible)
    return accessible.get_name()


def chosen(accessible):
    """The entry a combo box shows (its name says what the box is for)."""
    if offers(accessible, "Selection") and accessible.get_n_selected_children() > 0:
        item = accessible.get_selected_child(0)
        if item is not None:
            return item.get_name()
    return ""


def items_of(accessible):
    """The entries of a combo box (the names of its menu's items)."""
    menus = [accessible.get_child_at_index(i) for i in range(accessible.get_child_count())]
    for menu in menus:
        if menu is not None and menu.get_role() == Atspi.Role.MENU:
            return [menu.get_child_at_index(i).get_name() for i in range(menu.get_child_count())]
    return []


def choose(accessible, item):
    """Selects the combo box entry whose text is `item`."""
    items = items_of(accessible)
    if item not in items:
        raise DriverError("%r is not among %r" % (item, items))
    accessible.select_child(items.index(item))
    wait_for(lambda: chosen(accessible) == item, 30, "%r chosen" % item)


def rows_of(accessible):
    """The cell texts of a list, row by row."""
    return [[accessible.get_accessible_at(row, column).get_name()
             for column in range(accessible.get_n_columns())]
            for row in range(accessible.get_n_rows())]


def click_at(accessible):
    """A click of the mouse at the gadget's centre."""
    move_pointer(*centre(accessible))
    xdotool("click", "1")


def double_click_at(accessible):
    """A double click of the mouse at the gadget's centre."""
    move_pointer(*centre(accessible))
    xdotool("click", "--repeat", "2", "--delay", "80", "1")


def looks_of(accessible):
    """The pixels of the screen where `accessible` is, with room around it for a focus ring, once
    two pictures in a row are alike; the pointer is moved out of the way first."""
    root = Gdk.get_default_root_window()
    move_pointer(root.get_width() - 1, root.get_height() - 1)
    box = accessible.get_extents(Atspi.CoordType.SCREEN)
    x, y = max(0, box.x - 4), max(0, box.y - 4)

    def picture():
        return Gdk.pixbuf_get_from_window(root, x, y, box.width + 8, box.height + 8).get_pixels()

    def settled():
        first = picture()
        time.sleep(0.2)  # two pictures apart, as Screenshots.take compares them
        return first if picture() == first else None
    return wait_for(settled, 30, "the screen to settle")


def stacked(pid, title):
    """Where the window of that title of the program `pid` stands in the window manager's
    stacking order (0 the bottom), or None while it is not listed."""
    stacking = run_quietly(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"]).stdout
    order = [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", stacking)]
    found = run_quietly(["xdotool", "search", "--all", "--pid", str(pid), "--name",
                         "^%s$" % re.escape(title)]).stdout.split()
    places = [order.index(int(w)) for w in found if int(w) in order]
    return max(places) if places else None


def in_front(program, title, behind, behind_title, what):
    """Waits for the window `title` of `program` to have the focus and to stand above the window
    `behind_title` of the program `behind`, as the answer to the user's click there; the window.
    `what` names the window in a failure."""
    window = program.window(title)
    wait_for(lambda: has_state(window, Atspi.StateType.ACTIVE) and x_active(program, title),
             TIMEOUT, what + " to have the focus")

    def above():
        upper, lower = stacked(program.pid, title), stacked(behind.pid, behind_title)
        return upper is not None and lower is not None and upper > lower
    wait_for(above, TIMEOUT, what + " above " + behind_title)
    return window


def press(*keys):
    """Keys pressed at the focused window, as xdotool names them ("ctrl+l", "Return")."""
    xdotool("key", "--clearmodifiers", *keys)


class XKeys:
    """Keys sent straight to the X server through its test extension, as on-screen keyboards and
    typing tools send them: a combination ("shift+Tab", a key code for a letter given a key of
    its own) pressed in order and released in reverse, either all at once (in one request, the
    releases right behind the presses) or held for `hold_ms`; and the mouse's buttons, as a mouse
    sends them. Used as a context manager."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtest = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                 ctypes.c_ulong]
        self.xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                    ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise DriverError("no X display")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.x11.XCloseDisplay(self.display)  # sends what is left

    def code(self, key):
        """The key code of a key named as xdotool names it ("Tab", "shift", "ctrl"), or `key`
        itself when it is a code."""
        if isinstance(key, int):
            return key
        name = {"shift": "Shift_L", "ctrl": "Control_L", "alt": "Alt_L"}.get(key.lower(), key)
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise DriverError("no key for %r" % key)
        return code

    def key(self, key, down):
        """Presses (`down`) or releases one key; sent with the next flush."""
        self.xtest.XTestFakeKeyEvent(self.display, self.code(key), 1 if down else 0, 0)

    def flush(self):
        self.x11.XFlush(self.display)

    def button(self, button, down):
        """Presses (`down`) or releases one of the mouse's buttons; sent with the next flush."""
        self.xtest.XTestFakeButtonEvent(self.display, button, 1 if down else 0, 0)

    def click(self, button, hold_ms):
        """Presses the mouse's `button` where the pointer is and lets it go `hold_ms` later, as
        the X server counts: the server itself holds the release back that long (the test
        extension's delay), so a busy test process cannot stretch the click."""
        self.xtest.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.xtest.XTestFakeButtonEvent(self.display, button, 0, hold_ms)
        # Back once the server has let the button go: a display closed before would take the
        # release held back with it, and leave the button down.
        self.x11.XSync(self.display, 0)

    def combo(self, keys, hold_ms=0):
        """Presses `keys` (a combination as "ctrl+shift+Tab", or a list of names and codes) and
        releases them, at once or after `hold_ms`; sent before it returns."""
        keys = keys.split("+") if isinstance(keys, str) else keys
        for key in keys:
            self.key(key, True)
        if hold_ms:
            self.flush()
            time.sleep(hold_ms / 1000)  # how long the key is held, not a wait for the program
        for key in reversed(keys):
            self.key(key, False)
        self.flush()


def activate(program, window):
    """Brings the window to the front with the keyboard focus, as a click on its title would.
    The window shown now under the title of `window` (a wizard page may have replaced it)."""
    # A toplevel always has a title; a program busy with a long list may answer the question
    # with an empty name (seen once on a loaded machine), so it is asked again until it answers.
    title = window if isinstance(window, str) else \
        wait_for(window.get_name, what="the title of the window to raise")

    def raised():
        # GTK may destroy a window of that title between the search and the request (a menu or
        # a page that was being replaced): such a window is passed over and the search repeated.
        found = run_quietly(["xdotool", "search", "--all", "--pid", str(program.pid), "--name",
                             "^%s$" % re.escape(title)]).stdout.split()
        for candidate in reversed(found):
            if run_quietly(["xdotool", "windowactivate", "--sync", candidate],
                           timeout=60).returncode == 0:
                return True
        return False
    wait_for(raised, TIMEOUT, "a window %r of the program to raise" % title)

    def active():
        # The keys go to the window the window manager has given them: the toolkit's word for it
        # (the accessible's state) may come late. A window that another took them from since (a
        # window that a helper program mapped late) is raised again.
        if not x_active(program, title):
            raised()
            return None
        return next((w for w in program.windows() if w.get_name() == title and
                     has_state(w, Atspi.StateType.ACTIVE)), None)
    return wait_for(active, TIMEOUT, "the window %r to have the focus" % title)


def keys(program, window, *names):
    """Keys pressed in that window (or the window of that title)."""
    activate(program, window)
    press(*names)


def shown_x_windows(program, title):
    """The X windows of that title that the program shows, asked of the X server alone: no
    accessibility client is involved."""
    return run_quietly(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(program.pid),
                        "--name", "^%s$" % re.escape(title)]).stdout.split()


def x_active(program, title):
    """Whether the window manager has given the keys to the program's window of that title (it
    names it the active window): the window its own keys, as Alt+F4, act on and where typed keys
    go. Asked of the X server alone."""
    active = run_quietly(["xdotool", "getactivewindow"], timeout=60).stdout.strip()
    return active != "" and active in shown_x_windows(program, title)


def keys_without_bus(program, title, *names):
    """Keys pressed in the program's window of that title, found and raised through the X server
    only, so that no accessibility client is connected while the program handles them."""
    def raised():
        return any(run_quietly(["xdotool", "windowactivate", "--sync", candidate],
                               timeout=60).returncode == 0
                   for candidate in reversed(shown_x_windows(program, title)))
    wait_for(raised, TIMEOUT, "the window %r of the program to raise" % title)
    press(*names)


def assistive_tool(*args):
    """Runs one task of an assistive tool that connects for it alone and then ends
    (assistive_tool.py); what the tool found."""
    result = subprocess.run([PYTHON, os.path.join(os.path.dirname(__file__), "assistive_tool.py"),
                             *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            timeout=TIMEOUT + 60)
    if result.returncode != 0:
        raise DriverError("assistive_tool.py %s failed (%d): %s" % (
            " ".join(args), result.returncode, result.stderr))
    return json.loads(result.stdout)


def close_window(program, window):
    """The window's close box, as the window manager offers it (Alt+F4 of openbox)."""
    shown = activate(program, window)
    title = shown.get_name()  # asked before the window goes: afterwards its node is gone too
    press("alt+F4")
    wait_for_closed(program, shown, title, "Alt+F4")


def wait_for_closed(program, shown, title, how):
    """Waits for the window `shown` to close after `how`; a window that stays names where the
    keyboard focus is and what the program shows, so a failure says where the request went."""
    try:
        program.wait_for_window_gone(shown, "the window %r to close after %s" % (title, how))
    except DriverError as error:
        active = run_quietly(["xdotool", "getactivewindow", "getwindowname"], timeout=60)
        focused = run_quietly(["xdotool", "getwindowfocus", "getwindowname"], timeout=60)
        # What the window manager lets be done to the program's windows of that title (a close
        # among them), and whether each takes the close request.
        offered = [run_quietly(["xprop", "-id", x, "_NET_WM_ALLOWED_ACTIONS", "WM_PROTOCOLS"],
                               timeout=60).stdout.strip()
                   for x in shown_x_windows(program, title)]
        raise DriverError("%s; the active window: %r; the keyboard focus: %r; the program shows: "
                          "%r; %s; its windows of that title: %r" % (
                              error, active.stdout.strip(), focused.stdout.strip(),
                              program.titles(), window_manager(), offered)) from None


def window_manager():
    """Whether the window manager still runs: the window it names on the root window as its
    own answers with its name (the property outlives a manager that ended)."""
    said = run_quietly(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=60).stdout
    check = re.search(r"window id # (0x[0-9a-f]+)", said)
    if not check:
        return "no window manager has named itself"
    name = run_quietly(["xprop", "-id", check.group(1), "_NET_WM_NAME"], timeout=60).stdout
    return "the window manager: " + name.strip()


# What says it has the focus by the event alone, its states saying nothing of it.
STATELESS_FOCUS = (Atspi.Role.DOCUMENT_WEB, Atspi.Role.PAGE_TAB)


class FocusTracker:
    """What a screen reader hears of the keyboard focus: the source of the last "focused" event
    of the accessibility bus that still says it has the focus (a combo box's button is in no
    window's tree of children, yet it is what gets the focus and what is announced), and what it
    said of every object told of."""

    def __init__(self):
        self.last = None
        self.sources = []  # the sources of the "focused" events, in order
        # Every object told of as focused, once, and how each was announced: (role, name, id).
        self.told = []
        self.announced = []
        self.listener = Atspi.EventListener.new(self.seen)
        self.listener.register("object:state-changed:focused")

    def seen(self, event):
        if event.detail1 != 1:
            return
        self.last = event.source
        self.sources.append(event.source)
        try:
            said = (event.source.get_role_name(), read_name(event.source),
                    event.source.get_accessible_id() or "")
        except GLib.Error as error:
            # Gone before it could be asked (a box that closed at once); said, as a lost
            # announcement of a stop that stays is what fails a round.
            print("a focused object did not answer: %s" % error, file=sys.stderr)
            return
        self.announced.append(said)
        if not any(event.source == known for known in self.told):
            self.told.append(event.source)

    def unnamed(self):
        """The focus stops announced without a name, as (role, id): a screen reader says no more
        than "filler" or "page tab list" there."""
        return sorted({(role, ident) for role, name, ident in self.announced if not name.strip()})

    def current(self):
        """The object a screen reader takes for the focus: the last one told of as focused,
        unless it no longer says so. The web engine of a busy machine now and then tells of its
        page's field as focused after the keys have left the page (it tells of a focus change
        late, and of the field's losing the focus not at all): a screen reader that finds the
        field not focused passes it over for the newest object told of that is. A web view's
        document and a row's tab say they have the focus by the event alone: their states say
        nothing of it."""
        newest = self.sources[-1] if self.sources else None
        for node in reversed(self.sources[-50:]):
            try:
                if has_state(node, Atspi.StateType.DEFUNCT):
                    continue
                if has_state(node, Atspi.StateType.FOCUSED):
                    return node
                if node == newest and (node.get_role() in STATELESS_FOCUS or
                                       not has_state(node, Atspi.StateType.FOCUSABLE)):
                    return node
            except GLib.Error:
                continue  # gone with its window
        return self.last

    def focused_now(self, also=()):
        """The objects that claim the focus now, less those that hold another of them (a web
        view holds the field of its page): the one a screen reader takes for the focus
        (`current`), and every one told of before (or of `also`) that says it has the focus."""
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        claiming = []
        current = self.current()
        try:
            if current is not None and not has_state(current, Atspi.StateType.DEFUNCT):
                claiming.append(current)
        except GLib.Error:
            pass  # gone with its window
        for node in list(self.told) + [node for node in also if node is not None]:
            try:
                if has_state(node, Atspi.StateType.FOCUSED) and \
                        not has_state(node, Atspi.StateType.DEFUNCT) and \
                        not any(node == other for other in claiming):
                    claiming.append(node)
            except GLib.Error:
                continue  # gone with its window
        return [node for node in claiming
                if not any(other != node and holds(node, other) for other in claiming)]

    def alone(self, also=(), timeout=30):
        """Waits until exactly one object says it has the focus (a page's field and the view
        that holds it count as one); fails naming them when two or more keep saying so. A
        focus handed from a window to its page passes through two for a moment."""
        found = []

        def single():
            found[:] = self.focused_now(also)
            return len(found) == 1
        try:
            wait_for(single, timeout, "one focused object")
        except DriverError:
            raise DriverError("%d objects say they have the focus: %s" % (len(found), ", ".join(
                "%s %r (%s)" % (n.get_role_name(), read_name(n), n.get_accessible_id())
                for n in found)))
        return found[0]

    def stop(self):
        self.listener.deregister("object:state-changed:focused")

    def focused(self):
        """(the focused node, the control name of it or of its nearest ancestor that has one),
        None before any focus was told."""
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        node = self.current()
        if node is None:
            return None
        # The page's own nodes carry numbers as ids; the gadgets, their control names.
        owner = node
        while owner is not None and not re.search(r"[A-Za-z]", owner.get_accessible_id() or ""):
            owner = owner.get_parent()
        return node, owner.get_accessible_id() if owner is not None else ""

    def on(self, ident):
        """Waits for the focus on the gadget `ident`; the focused node."""
        def there():
            found = self.focused()
            return found[0] if found is not None and found[1] == ident else None
        try:
            return wait_for(there, 60, "the focus on %r" % ident)
        except DriverError as error:
            found = self.focused()
            raise DriverError("%s; it is on %r" % (error, (
                found[1], found[0].get_role_name(), found[0].get_name()) if found else None))


# --- windows of the program ----------------------------------------------------------------------

def reading_window(program, shots, step, texts):
    """The reading window of `program` once its header and body show all of `texts` (after the
    advertisement that private accounts see, waited out and closed)."""
    def shown():
        if program.find("ad.button") is not None:
            shots.take(step + "_ad", program.window_with("ad.button"))
            program.click("ad.button")
            return False
        return program.find("reader.attachments") is not None
    wait_for(shown, TIMEOUT, "the reading window")

    def page():
        return program.page_text("reader.header") + "\n" + program.page_text("reader.body")
    wait_for(lambda: all(text in page() for text in texts), TIMEOUT,
             "the message in the reading window")
    window = program.window_with("reader.attachments")
    shots.take(step, window)
    return window


# --- the file chooser ---------------------------------------------------------------------------

def choose_file(program, path):
    """Answers the program's file chooser with `path`, typed into its location as a user does
    (Control+L, the path), and its Open or Save button."""
    dialog = program.window(lambda w: w.get_role() == Atspi.Role.FILE_CHOOSER)
    wait_for(lambda: has_state(dialog, Atspi.StateType.ACTIVE), TIMEOUT,
             "the file chooser to have the focus")
    press("ctrl+l")
    location = wait_for(lambda: focused_text(dialog), TIMEOUT, "the chooser's location field")
    type_into(location, path)
    click(wait_for(lambda: find_button(dialog, ("Open", "Save")), 30, "the chooser's button"))
    program.wait_for_window_gone(dialog, "the file chooser to close")


def find_button(root, names):
    """The first shown push button named one of `names`."""
    return find(root, lambda node: node.get_role() == Atspi.Role.PUSH_BUTTON and
                node.get_name() in names)


def focused_text(root):
    return find(root, lambda node: has_state(node, Atspi.StateType.FOCUSED) and
                offers(node, "EditableText"))


# --- screenshots --------------------------------------------------------------------------------

class Screenshots:
    """Pictures of the screen, numbered in the order taken, into `folder`."""

    def __init__(self, folder):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.folder = folder
        self.count = 0

    def take(self, step, window=None, settle=True, keep_pointer=False):
        """The window given (with its frame), else the whole screen. The pointer is moved out of
        the way first, unless `keep_pointer` (a step about where the pointer rests)."""
        self.count += 1
        # No hover state or tool tip from the last click.
        root = Gdk.get_default_root_window()
        if not keep_pointer:
            move_pointer(root.get_width() - 1, root.get_height() - 1)
        x, y, width, height = 0, 0, root.get_width(), root.get_height()
        if window is not None:
            # A program still busy with the last step may leave the question unanswered for a
            # while (the bus gives up after 25 s): asked again until it answers.
            box = wait_for(lambda: window.get_extents(Atspi.CoordType.SCREEN),
                           what="where the window is, for " + step)
            # The window manager's frame: its title bar above, a border around.
            x, y = max(0, box.x - 8), max(0, box.y - 30)
            width = min(root.get_width() - x, box.width + 16)
            height = min(root.get_height() - y, box.height + 46)

        # Drawn: two pictures in a row alike.
        def settled():
            first = Gdk.pixbuf_get_from_window(root, x, y, width, height)
            time.sleep(0.2)
            second = Gdk.pixbuf_get_from_window(root, x, y, width, height)
            return second if first.get_pixels() == second.get_pixels() else None
        if settle:
            picture = wait_for(settled, 30, "the screen to settle for " + step)
        else:
            picture = Gdk.pixbuf_get_from_window(root, x, y, width, height)
        path = os.path.join(self.folder, "%02d_%s.png" % (self.count, step))
        picture.savev(path, "png", [], [])
        return path


def outline(root, depth=0, limit=6):
    """The tree under `root` as text (roles, ids, names), for a failure's report."""
    try:
        line = "%s%s %r id=%r" % ("  " * depth, root.get_role_name(), root.get_name(),
                                  root.get_accessible_id())
        if depth >= limit or root.get_role() in NOT_SEARCHED:
            return line + "\n"
        return line + "\n" + "".join(outline(root.get_child_at_index(i), depth + 1, limit)
                                     for i in range(root.get_child_count()))
    except GLib.Error as error:
        return "%s(gone: %s)\n" % ("  " * depth, error)


class ChoiceNews:
    """What the accessibility bus tells of focus and of choices (selection changes, selected
    states, the active descendant), in order, as (event type, role, name). A screen reader moves
    to the list whose choice changed: after a choice, the list must say nothing once the text
    has the keys."""

    EVENTS = ("object:state-changed:focused", "object:selection-changed",
              "object:state-changed:selected", "object:active-descendant-changed")

    def __init__(self):
        self.news = []
        self.stopped = False
        self.listener = Atspi.EventListener.new(self.seen)
        for kind in self.EVENTS:
            self.listener.register(kind)

    def seen(self, event):
        if self.stopped or (event.type == "object:state-changed:focused" and event.detail1 != 1):
            return
        try:
            self.news.append((event.type, event.source.get_role(), read_name(event.source)))
        except GLib.Error:
            self.news.append((event.type, None, ""))

    def taken(self):
        """The news so far, the bus's queue read first; the log starts again."""
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass
        news, self.news = self.news, []
        return news

    def after_text_took_keys(self):
        """What was told after the editor's text was first told of as focused (None if never)."""
        news = self.taken()
        for at, (kind, role, _) in enumerate(news):
            if kind == "object:state-changed:focused" and role == Atspi.Role.ENTRY:
                return news[at + 1:]
        return None

    def stop(self):
        # The focus events stay registered: taking them off the bus here took them from every
        # other listener of this process too (the focus tracker heard no more).
        self.stopped = True
        for kind in self.EVENTS[1:]:
            self.listener.deregister(kind)
