"""Fixtures of the release-windows tests: the release tree, a private work folder, the stand-in
provider, the loopback SMTP server, the screenshots of the test and a message to read."""
import glob
import itertools
import os
import shutil
import tempfile

import pytest

import driver


def pytest_addoption(parser):
    parser.addoption("--release", required=True, help="the release build tree to drive")
    parser.addoption("--screenshots", required=True, help="folder for the screenshots")


@pytest.fixture
def release(request):
    tree = os.path.abspath(request.config.getoption("--release"))
    for part in ("bin/kessvo_client", "lib/libkessvo2.so", "lib/kessvo_windows.so"):
        if not os.path.exists(os.path.join(tree, part)):
            pytest.fail("the release tree %s holds no %s: build it (scripts/build-release)" %
                        (tree, part))
    return tree


@pytest.fixture
def work():
    folder = tempfile.mkdtemp(prefix="kessvo-release-windows.")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def standin(work):
    server = driver.Standin(os.path.join(work, "provider"))
    yield server
    server.stop()


@pytest.fixture
def smtp(work):
    server = driver.SmtpServer(os.path.join(work, "smtp"))
    yield server
    server.stop()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    if report.when == "call":
        item.failed_call = report.failed


@pytest.fixture
def shots(request):
    folder = os.path.join(request.config.getoption("--screenshots"), request.node.name)
    pictures = driver.Screenshots(folder)
    yield pictures
    # The screen as the failure left it.
    if getattr(request.node, "failed_call", False):
        pictures.take("failure", settle=False)


@pytest.fixture
def people(release, work, standin):
    """Makes the program's users by name (each with a home folder of its own); what they started
    is ended when the test is over, whatever its outcome."""
    made = []

    def person(name):
        made.append(driver.Profile(release, os.path.join(work, name), standin))
        return made[-1]
    yield person
    for profile in made:
        for program in profile.started:
            program.kill()


@pytest.fixture
def message_to_bob(people, work):
    """Makes messages from alice to bob on the command line: `make(subject, text)` gives bob's
    profile and the container of a message whose body is a paragraph of `text`."""
    alice, bob = people("alice"), people("bob")
    alice.set_up("alice")
    recipient = bob.set_up("bob")["email"]
    numbers = itertools.count(1)

    def make(subject, text):
        number = next(numbers)
        body = os.path.join(work, "body-%d.html" % number)
        with open(body, "w", encoding="utf-8") as f:
            f.write("<html><head><meta charset='utf-8'></head><body><p>%s</p></body></html>"
                    % text)
        outbox = os.path.join(work, "outbox-%d" % number)
        os.makedirs(outbox)
        alice.command("-M", "-o", os.path.join(outbox, "message_#id.kvc"), "-i", body,
                      "-s", subject, "-r", recipient, "-d", "3")
        containers = glob.glob(os.path.join(outbox, "message_*.kvc"))
        assert len(containers) == 1, containers
        return bob, containers[0]
    return make
