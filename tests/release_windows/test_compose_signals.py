"""A compose window ended by a signal while its container is on the way to the user's file leaves
nothing: not the container in the temporary folder (it is registered, and its header names the
recipient and the sender), nor a part of it beside the target. A logout ends programs with SIGTERM
or SIGHUP, Control+C of the terminal with SIGINT: the program's handlers remove what it named.
SIGKILL cannot be handled: the container it leaves goes at the next start, whatever its age, but
never while a running program still holds it."""
import os
import re
import signal
import subprocess
import tempfile
import time

import pytest

import driver

COMPOSE = re.compile(r"^kessvo test provider kessvo client version ")
RECIPIENT = "bob@example.com"
SUBJECT = "Großer Anhang – большой файл 大文件"
# As large as the attachment users met the fault with: the copy to another file system takes long
# enough to be caught in the middle.
LARGE = 300 << 20
SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]


def signal_id(number):
    return signal.Signals(number).name


def files_under(folder):
    found = set()
    for parent, folders, names in os.walk(folder):
        found.update(os.path.join(parent, name) for name in names + folders)
    return found


def containers_in(folder):
    return sorted(p for p in files_under(folder) if p.endswith(".kvc"))


def attachment(work, name, size):
    """A file of `size` bytes that no compression makes smaller."""
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = min(left, 16 << 20)
            f.write(os.urandom(piece))
            left -= piece
    return path


@pytest.fixture
def alice(people):
    profile = people("alice")
    profile.set_up("alice")
    return profile


@pytest.fixture
def other_file_system(alice):
    """A folder on another file system than the temporary folder, so that the container is
    copied there rather than renamed."""
    folder = tempfile.mkdtemp(prefix="kessvo-saved €-", dir="/dev/shm")
    if os.stat(folder).st_dev == os.stat(os.path.join(alice.home, "tmp")).st_dev:
        os.rmdir(folder)
        pytest.skip("/dev/shm is on the file system of the temporary folder")
    yield folder
    subprocess.run(["rm", "-rf", folder], check=False)


@pytest.fixture
def refusing_unnamed(work):
    """The preloaded library that makes a folder refuse unnamed files (refuse_unnamed.c)."""
    library = os.path.join(work, "refuse_unnamed.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-Wall", "-Werror", "-o", library,
                    os.path.join(os.path.dirname(__file__), "refuse_unnamed.c"), "-ldl"],
                   check=True)
    return library


def start(profile, extra=None):
    environment = profile.environment()
    environment.update(extra or {})
    program = driver.Program.start([profile.client], environment,
                                   "%s-run-%d" % (profile.home, len(profile.started)),
                                   profile.home)
    profile.started.append(program)
    return program


def press_create(program, shots, step, path):
    """The form filled in with `path` attached, and Create pressed."""
    compose = program.window(COMPOSE)
    program.click("compose.add")
    driver.choose_file(program, path)
    driver.wait_for(lambda: program.rows_of("compose.attachments"), what="the attachment listed")
    program.type_into("compose.to", RECIPIENT)
    program.type_into("compose.subject", SUBJECT)
    shots.take(step + "_filled_in", compose)
    program.click("compose.create")


def unless_a_box(program, condition):
    """`condition` for a long wait that a message box ends at once: a composition that failed
    (a full disk, say) says so in a box, and nothing waited for comes after it."""
    def asked():
        boxes = program.boxes()
        if boxes:
            raise driver.DriverError("a message box came instead: %r" % boxes[0][1])
        return condition()
    return asked


def to_the_save_chooser(program, shots, step, path):
    """Create pressed (press_create): the save chooser that asks where the created container
    goes, with the focus."""
    press_create(program, shots, step, path)
    # Composing a large attachment on a busy machine takes its time.
    chooser = lambda: next((w for w in program.windows()
                            if w.get_role() == driver.Atspi.Role.FILE_CHOOSER), None)
    dialog = driver.wait_for(unless_a_box(program, chooser), max(driver.TIMEOUT, 600),
                             "the save chooser")
    driver.wait_for(lambda: driver.has_state(dialog, driver.Atspi.StateType.ACTIVE),
                    what="the save chooser to have the focus")
    shots.take(step + "_save_chooser", dialog)
    return dialog


def type_location(dialog, target):
    driver.press("ctrl+l")
    location = driver.wait_for(lambda: driver.focused_text(dialog),
                               what="the chooser's location field")
    driver.type_into(location, target)
    return driver.wait_for(lambda: driver.find_button(dialog, ("Save",)), 30,
                           what="the chooser's Save button")


def writing_into(pid, folder, unnamed=False):
    """The file in `folder` the process has open (an unnamed one shows as "#<inode> (deleted)"),
    None when there is none; with `unnamed` only an unnamed one."""
    base = os.path.join(os.path.realpath(folder), "")
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except FileNotFoundError:
        return None
    for descriptor in descriptors:
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, descriptor))
        except OSError:
            continue
        if target.startswith(base) and (not unnamed or target.endswith(" (deleted)")):
            return target
    return None


def ended_by(program, number):
    driver.wait_for(lambda: not program.running(), what="the program to end")
    assert program.process.returncode == -number, program.output()


def left_in_temp(profile, before):
    """What a run left in the temporary folder: the user's private folder itself may stay (empty),
    as another run may be writing into it."""
    temp = os.path.join(profile.home, "tmp")
    shared = os.path.join(temp, "kessvo-%d" % os.geteuid())
    return sorted(p for p in files_under(temp) - before
                  if not p.endswith(".log") and p != shared)


@pytest.mark.parametrize("number", SIGNALS, ids=signal_id)
def test_signal_while_the_container_is_copied_leaves_nothing(alice, other_file_system, work,
                                                             shots, number):
    large = attachment(work, "Aufnahme €.bin", LARGE)
    before = files_under(os.path.join(alice.home, "tmp"))
    program = start(alice)
    step = "copy_" + signal_id(number)
    dialog = to_the_save_chooser(program, shots, step, large)
    # The whole container lies in the temporary folder, named, while the user chooses.
    waiting = containers_in(os.path.join(alice.home, "tmp"))
    assert len(waiting) == 1 and os.path.getsize(waiting[0]) > LARGE, waiting

    save = type_location(dialog, os.path.join(other_file_system, "created.kvc"))
    driver.click(save)
    copying = driver.wait_for(lambda: writing_into(program.pid, other_file_system), timeout=60,
                              what="the copy to the chosen folder to begin")
    os.kill(program.pid, number)
    ended_by(program, number)

    assert "(deleted)" in copying, copying
    assert os.listdir(other_file_system) == [], "the copy was complete before the signal"
    assert left_in_temp(alice, before) == []


def test_signal_while_the_library_composes_leaves_nothing(alice, work, shots):
    large = attachment(work, "Aufnahme €.bin", LARGE)
    temp = os.path.join(alice.home, "tmp")
    before = files_under(temp)
    program = start(alice)
    own_temp = os.path.join(temp, "kessvo-%d" % os.geteuid())
    press_create(program, shots, "composing", large)
    # The library writes the container into the program's temporary folder, without a name.
    composing = driver.wait_for(unless_a_box(program,
                                             lambda: writing_into(program.pid, own_temp,
                                                                  unnamed=True)),
                                timeout=max(driver.TIMEOUT, 600),
                                what="the library to write into the temporary folder")
    os.kill(program.pid, signal.SIGTERM)
    ended_by(program, signal.SIGTERM)
    assert re.search(r"/#\d+ \(deleted\)$", composing), composing
    assert left_in_temp(alice, before) == []


def test_signal_while_the_user_chooses_leaves_nothing(alice, work, shots):
    small = attachment(work, "Notiz 备注.bin", 4096)
    before = files_under(os.path.join(alice.home, "tmp"))
    program = start(alice)
    to_the_save_chooser(program, shots, "choosing", small)
    assert len(containers_in(os.path.join(alice.home, "tmp"))) == 1
    os.kill(program.pid, signal.SIGTERM)
    ended_by(program, signal.SIGTERM)
    assert left_in_temp(alice, before) == []


def test_signal_on_a_file_system_without_unnamed_files_leaves_nothing(
        alice, other_file_system, refusing_unnamed, work, shots):
    large = attachment(work, "Aufnahme €.bin", LARGE)
    before = files_under(os.path.join(alice.home, "tmp"))
    program = start(alice, {"LD_PRELOAD": refusing_unnamed,
                            "KV_REFUSE_UNNAMED_UNDER": os.path.realpath(other_file_system)})
    dialog = to_the_save_chooser(program, shots, "named", large)
    save = type_location(dialog, os.path.join(other_file_system, "created.kvc"))
    driver.click(save)
    copying = driver.wait_for(lambda: writing_into(program.pid, other_file_system), timeout=60,
                              what="the copy to the chosen folder to begin")
    os.kill(program.pid, signal.SIGTERM)
    ended_by(program, signal.SIGTERM)

    # The writer took the named road: its file had a name beside the target.
    assert re.search(r"/\.created\.kvc\.kvtmp-%d-\w{6}$" % program.pid, copying), copying
    assert os.listdir(other_file_system) == []
    assert left_in_temp(alice, before) == []


def test_next_start_removes_what_sigkill_left_and_only_that(alice, work, shots):
    small = attachment(work, "Notiz 备注.bin", 4096)
    temp = os.path.join(alice.home, "tmp")
    program = start(alice)
    to_the_save_chooser(program, shots, "killed", small)
    waiting = containers_in(temp)
    assert len(waiting) == 1, waiting

    # Another start while the compose window still holds its container leaves it alone.
    alice.command("-h")
    assert containers_in(temp) == waiting

    os.kill(program.pid, signal.SIGKILL)
    ended_by(program, signal.SIGKILL)
    assert containers_in(temp) == waiting
    # Seconds old: no age makes it go, only that nobody holds it any more.
    assert time.time() - os.path.getmtime(waiting[0]) < 30 * 60
    alice.command("-h")
    assert containers_in(temp) == []
