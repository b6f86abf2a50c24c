"""The release program and library load only what was shipped with them. The program takes the
library from the lib folder beside its own folder (or the system's library paths), never from a
folder named when it was built: a copied tree whose library is gone, or cut off, refuses with the
box for a library that does not load and ends with 75, at a display and without one, and never
with a signal. So does a tree whose crypto library cannot be loaded, whatever happened to it, and
the user's settings stay as they were (it is no wrong key). A host program elsewhere finds the
crypto library beside libkessvo2.so without LD_LIBRARY_PATH."""
import os
import shutil
import subprocess

import pytest

import driver

TITLE = "kessvo client"
CANNOT_LOAD = "Can not initialize kessvo library. Please check installation or try to reinstall."
HASH_OF_ABC = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"


class NoProvider:
    """These starts end before anything reaches a provider."""

    def environment(self):
        return {}


def copied_tree(release, folder):
    """The release tree as a user copies it elsewhere: the program, its libraries, its files."""
    os.makedirs(os.path.join(folder, "bin"))
    shutil.copy2(os.path.join(release, "bin", "kessvo_client"), os.path.join(folder, "bin"))
    shutil.copytree(os.path.join(release, "lib"), os.path.join(folder, "lib"))
    shutil.copytree(os.path.join(release, "share"), os.path.join(folder, "share"))
    return folder


def remove_library(library):
    os.remove(library)


def cut_library(library):
    """The library's first 4,096 bytes, as an interrupted copy leaves it."""
    with open(library, "rb") as f:
        head = f.read(4096)
    with open(library, "wb") as f:
        f.write(head)


def emptied_library(library):
    with open(library, "wb"):
        pass


def text_for_library(library):
    with open(library, "w", encoding="utf-8") as f:
        f.write("Keine Bibliothek – не библиотека – 不是库\n")


def pipe_for_library(library):
    """A named pipe nobody writes to: opening it to read would wait for ever."""
    os.remove(library)
    os.mkfifo(library)


def folder_for_library(library):
    os.remove(library)
    os.makedirs(library)


def foreign_library(library):
    """The library as built for another machine: its ELF header names AArch64 (183)."""
    with open(library, "r+b") as f:
        f.seek(18)
        f.write((183).to_bytes(2, "little"))


# (name, what is done to the copied tree's lib/libkessvo2.so)
DAMAGES = [("library_removed", remove_library), ("library_cut_off", cut_library)]
DAMAGE_IDS = [d[0] for d in DAMAGES]

# (name, what is done to the copied tree's lib/libcryptoc.so)
CRYPTO_DAMAGES = [("crypto_removed", remove_library), ("crypto_cut_off", cut_library),
                  ("crypto_empty", emptied_library), ("crypto_text", text_for_library),
                  ("crypto_pipe", pipe_for_library), ("crypto_folder", folder_for_library),
                  ("crypto_other_machine", foreign_library)]
CRYPTO_DAMAGE_IDS = [d[0] for d in CRYPTO_DAMAGES]


@pytest.fixture
def damaged(release, work):
    started = []

    def tree_with(damage, library="libkessvo2.so"):
        tree = copied_tree(release, os.path.join(work, "copied tree €"))
        damage(os.path.join(tree, "lib", library))
        profile = driver.Profile(tree, os.path.join(work, "user"), NoProvider())
        started.append(profile)
        return profile
    yield tree_with
    for profile in started:
        for program in profile.started:
            program.kill()


def with_settings(profile):
    """A user who has settings (they name the language and an account); what the user folder
    holds, name by name."""
    folder = os.path.join(profile.home, ".kessvo")
    os.makedirs(folder, mode=0o700)
    with open(profile.settings_file, "w", encoding="utf-8") as f:
        f.write("[GUI]\nlanguage=de\n[kessvo]\nusername=Zoë Ünal\n")
    return user_folder(profile)


def user_folder(profile):
    folder = os.path.join(profile.home, ".kessvo")
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def create_arguments(work):
    return ["-M", "-o", os.path.join(work, "out.kvc"), "-i", os.path.join(work, "body.html"),
            "-s", "Angebot €", "-r", "someone@example.org", "-d", "3"]


def test_release_program_names_no_folder_of_its_build(release):
    with open(os.path.join(release, "bin", "kessvo_client"), "rb") as f:
        program = f.read()
    # (Its debugging information names the build folder; the library folder it must not.)
    folder = os.path.join(release, "lib")
    assert folder.encode() not in program, "the program names %s" % folder


@pytest.mark.parametrize("name,damage", DAMAGES, ids=DAMAGE_IDS)
def test_damaged_library_is_refused_with_the_box(damaged, release, work, shots, name, damage):
    # The build tree's own library is there to be taken, and must not be.
    assert os.path.exists(os.path.join(release, "lib", "libkessvo2.so"))
    profile = damaged(damage)
    program = profile.start(*create_arguments(work))
    window, text = driver.wait_for(lambda: next(iter(program.boxes()), None),
                                   what="the box for a library that does not load")
    shots.take(name, window)
    assert window.get_name() == TITLE
    assert text == CANNOT_LOAD, text
    driver.keys(program, window, "Return")
    program.wait_for_window_gone(window, "Return to close the box")
    assert program.finish() == 75, program.output()


@pytest.mark.parametrize("name,damage", DAMAGES, ids=DAMAGE_IDS)
def test_damaged_library_is_refused_without_a_display(damaged, work, name, damage):
    profile = damaged(damage)
    result = driver.run_quietly([profile.client, *create_arguments(work)],
                                env=profile.environment(display=False), cwd=profile.home,
                                timeout=300)
    # A negative status is the signal that ended the program (SIGBUS for a cut-off library).
    assert result.returncode == 75, result.stdout
    assert "%s: %s" % (TITLE, CANNOT_LOAD) in result.stdout, result.stdout


@pytest.mark.parametrize("name,damage", CRYPTO_DAMAGES, ids=CRYPTO_DAMAGE_IDS)
def test_damaged_crypto_library_is_refused_with_the_box(damaged, release, work, shots, name,
                                                        damage):
    assert os.path.exists(os.path.join(release, "lib", "libcryptoc.so"))
    profile = damaged(damage, "libcryptoc.so")
    before = with_settings(profile)
    program = profile.start(*create_arguments(work))
    window, text = driver.wait_for(lambda: next(iter(program.boxes()), None),
                                   what="the box for a library that does not load")
    shots.take(name, window)
    assert window.get_name() == TITLE
    assert text == CANNOT_LOAD, text
    driver.keys(program, window, "Return")
    program.wait_for_window_gone(window, "Return to close the box")
    assert program.finish() == 75, program.output()
    assert user_folder(profile) == before


@pytest.mark.parametrize("name,damage", CRYPTO_DAMAGES, ids=CRYPTO_DAMAGE_IDS)
def test_damaged_crypto_library_is_refused_without_a_display(damaged, work, name, damage):
    profile = damaged(damage, "libcryptoc.so")
    before = with_settings(profile)
    result = driver.run_quietly([profile.client, *create_arguments(work)],
                                env=profile.environment(display=False), cwd=profile.home,
                                timeout=300)
    assert result.returncode == 75, result.stdout
    assert "%s: %s" % (TITLE, CANNOT_LOAD) in result.stdout, result.stdout
    assert user_folder(profile) == before


@pytest.fixture
def crypto_host(work):
    """The C host program, compiled from its source into a folder of its own."""
    folder = os.path.join(work, "host")
    os.makedirs(folder)
    host = os.path.join(folder, "crypto_host")
    subprocess.run(["cc", "-std=c11", "-Wall", "-Werror", "-I",
                    os.path.join(driver.SOURCE, "include"), "-o", host,
                    os.path.join(os.path.dirname(__file__), "crypto_host.c"), "-ldl"],
                   check=True)
    return host


def run_host(host, library):
    environment = {"PATH": "/usr/bin:/bin", "HOME": os.path.dirname(host),
                   "TMPDIR": os.path.dirname(host)}
    result = subprocess.run([host, library], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=environment, cwd=os.path.dirname(host), timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def shipped_into(release, folder, *names):
    os.makedirs(folder)
    for name in names:
        shutil.copy2(os.path.join(release, "lib", name), folder)
    return os.path.join(folder, "libkessvo2.so")


def test_host_elsewhere_finds_the_crypto_library_beside_the_library(release, work, crypto_host):
    # Neither the host's folder nor "../lib" from it holds a crypto library; the library's own
    # folder does.
    library = shipped_into(release, os.path.join(work, "vendor", "kessvo €"), "libkessvo2.so",
                           "libcryptoc.so")
    assert not os.path.exists(os.path.join(os.path.dirname(crypto_host), "..", "lib"))
    assert run_host(crypto_host, library) == [HASH_OF_ABC, "0"]


def test_host_without_a_crypto_library_gets_75(release, work, crypto_host):
    library = shipped_into(release, os.path.join(work, "alone"), "libkessvo2.so")
    assert run_host(crypto_host, library) == ["75"]
