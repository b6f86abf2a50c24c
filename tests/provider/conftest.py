"""Starts one stand-in provider per test session, as the C++ integration tests do: a child
process with a run file, stopped at the end."""

import json
import os
import subprocess
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kvclient  # noqa: E402

STANDIN = os.path.join(HERE, "standin.py")


def start_standin(folder, extra_args=(), timeout=60):
    """(process, run facts) of a new stand-in whose run file lies in `folder`."""
    run_file = os.path.join(str(folder), "run.json")
    proc = subprocess.Popen([sys.executable, STANDIN, "--run-file", run_file] + list(extra_args),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.time() + timeout
    while not os.path.exists(run_file):
        if proc.poll() is not None:
            raise RuntimeError("the stand-in ended: " + proc.stderr.read().decode())
        if time.time() > deadline:
            proc.kill()
            raise RuntimeError("the stand-in did not start in time")
        time.sleep(0.05)
    with open(run_file, encoding="utf-8") as f:
        return proc, json.load(f)


def stop_standin(proc):
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    proc.stdout.close()
    proc.stderr.close()


@pytest.fixture(scope="session")
def standin(tmp_path_factory):
    proc, facts = start_standin(tmp_path_factory.mktemp("standin"))
    yield facts
    stop_standin(proc)


@pytest.fixture(autouse=True)
def no_faults_left(request):
    yield
    if "standin" in request.fixturenames:
        facts = request.getfixturevalue("standin")
        kvclient.Client(facts).admin("DELETE", "/faults")


@pytest.fixture
def client(standin):
    """A factory of clients of the session's stand-in."""
    return lambda: kvclient.Client(standin)


@pytest.fixture
def admin(standin):
    c = kvclient.Client(standin)
    return c.admin


@pytest.fixture
def accounts(standin):
    """Account facts by user name, identities included."""
    return {a["username"]: a for a in kvclient.Client(standin).admin("GET", "/accounts")}
