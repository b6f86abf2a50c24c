"""scripts/main-job started from a terminal at a display, as the README tells a new user to: the
sender's first start opens the wizard (compose window next), the compose window shows the
message filled in, the recipient reads it in the reading window, and the job reports that
everything arrived."""
import os
import pty
import re
import subprocess

import driver

COMPOSE = "kessvo test provider kessvo client version 4.4.4-4252.x86_64"
WIZARD = "kessvo Configuration"
SUBJECT = "Quarterly figures for Bob"
# The reading window's title leads with the message's subject; an advertisement before it shows
# the program's own.
READER = SUBJECT + " – " + COMPOSE


def test_main_job_shows_its_windows(release, shots, work):
    # A terminal for its standard input: the job shows windows only to someone at one.
    terminal, job_side = pty.openpty()
    output = os.path.join(work, "job.out")
    errors = os.path.join(work, "job.err")
    environment = dict(os.environ, TMPDIR=work)
    with open(output, "w") as out, open(errors, "w") as err:
        job = subprocess.Popen(["/usr/bin/bash", os.path.join(driver.SOURCE, "scripts/main-job"),
                                release], stdin=job_side, stdout=out, stderr=err,
                               env=environment, start_new_session=True)
    os.close(job_side)
    seen = []
    try:
        told = driver.wait_for(lambda: re.search(r"e-mail\s+(\S+)\s+password\s+(\S+)",
                                                 open(errors).read()),
                               what="the job's instructions for the wizard")
        address, password = told.groups()

        program = driver.Program.adopt(WIZARD)
        seen.append(program)
        program.gadget("strWizardAccount")
        shots.take("wizard", program.window(WIZARD))
        program.type_into("strWizardAccount", address)
        program.type_into("strWizardPassword", password)
        program.click("btnWizardLogin")
        compose = program.window(COMPOSE)
        program.gadget("compose.to")
        shots.take("compose_after_wizard", compose)
        driver.close_window(program, compose)
        program.finish()

        # The message, filled in.
        program = driver.Program.adopt(COMPOSE, besides=[p.pid for p in seen])
        seen.append(program)
        compose = program.window(COMPOSE)
        driver.wait_for(lambda: program.text_of("compose.subject") == SUBJECT
                        and [r[0] for r in program.rows_of("compose.attachments")] ==
                        ["summary.txt", "figures.bin"], what="the message filled in")
        assert program.text_of("compose.to").startswith("bob@")
        shots.take("compose_filled_in", compose)
        driver.close_window(program, compose)
        program.finish()

        # The recipient reads it.
        program = driver.Program.adopt((READER, COMPOSE), besides=[p.pid for p in seen])
        seen.append(program)
        window = driver.reading_window(program, shots, "read", (
            SUBJECT, "Dear Bob, the quarterly figures are attached."))
        program.window(READER)
        driver.close_window(program, window)
        program.finish()

        assert job.wait(driver.TIMEOUT) == 0, open(errors).read()
        report = open(output).read()
        assert "everything arrived as it was sent" in report, report
    finally:
        os.close(terminal)
        if job.poll() is None:
            os.killpg(job.pid, 15)
            job.wait()
        for program in seen:
            program.kill()
