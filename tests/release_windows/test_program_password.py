"""The program password of the release program: set in the settings dialog, it guards the
dialog; a wrong password is refused with a box and the program ends as every refused start does
(77), the right one opens it; the password dialog's
reset removes the configuration and starts the program anew with its wizard."""
import os

import driver
from test_settings import SETTINGS, open_settings, save, shows_what_is_stored, stored

WIZARD = "kessvo Configuration"


def test_program_password_and_reset(people, shots):
    alice = people("alice")
    password = alice.set_up("alice")["password"]
    secret = "Пароль 42 €"

    program, window = open_settings(alice, shots, "before_password")
    program.tab("pnlSettings", "Program")
    program.check("cboProtection2")
    program.type_into("strLocalPassword", secret)
    program.type_into("strLocalPasswordRepeat", secret)
    shots.take("password_set", window)
    save(program, window)
    assert stored(alice)["OTHER"]["usePass"] == "1"
    guarded = alice.settings()

    # A wrong password: the box says so and the dialog stays closed.
    program = alice.start("-C")
    ask = program.window_with("password.field")
    shots.take("password_asked", ask)
    program.type_into("password.field", "wrong password")
    program.click("password.ok")
    text = program.answer_box("OK")
    assert "password" in text.lower(), text
    assert program.finish() == 77

    # The right one opens the settings, which show the protection.
    program = alice.start("-C")
    program.window_with("password.field")
    program.type_into("password.field", secret)
    program.click("password.ok")
    window = program.window(SETTINGS)
    shows_what_is_stored(program, stored(alice), password)
    program.tab("pnlSettings", "Program")
    shots.take("password_accepted", window)
    program.click("btnCancel")
    program.wait_for_window_gone(window, "the settings to close")
    assert program.finish() == 0
    assert alice.settings() == guarded

    # Forgotten: the reset from the password dialog removes the configuration and starts the
    # program anew, with its wizard.
    program = alice.start("-C")
    program.window_with("password.field")
    program.click("password.reset")
    shots.take("reset_question", driver.wait_for(program.boxes, what="the reset question")[0][0])
    program.answer_box("Yes")
    assert program.finish() == 0
    assert not os.path.exists(alice.settings_file)
    again = driver.Program.adopt(WIZARD, besides=(program.pid,))
    alice.started.append(again)
    wizard = again.window(WIZARD)
    again.gadget("strWizardAccount")
    shots.take("wizard_after_reset", wizard)
    driver.close_window(again, WIZARD)
    again.answer_box("OK", expect="cannot operate without configuration data")
    again.finish()
    assert not os.path.exists(alice.settings_file)
