"""The signature tab of the settings dialog (-C): a signature typed in any script shows after Save
and a restart exactly as it was typed, while the settings file keeps it as the HTML that new
messages take; Save without a change leaves the file as it was."""
from test_settings import open_settings, save, stored, stored_signature

SIGNATURE = ("Mit freundlichen Grüßen\n"
             "Alice Example – Алиса · 爱丽丝 · שלום · مرحبا 🌍\n"
             "  Tel. 1 < 2 & 3, €5")


def signature_shown(program):
    program.tab("pnlSettings", "E-mail signature")
    return program.text_of("edtSignature")


def test_signature_reopens_as_typed(people, shots):
    alice = people("alice")
    alice.set_up("alice")

    program, window = open_settings(alice, shots, "opened")
    program.tab("pnlSettings", "E-mail signature")
    program.type_into("edtSignature", SIGNATURE)
    shots.take("typed", window)
    save(program, window)
    # Stored as HTML: references for the Latin-1 signs and letters, a break for each line.
    assert stored_signature(stored(alice)) == (
        "Mit freundlichen Gr&uuml;&szlig;en<br>\n"
        "Alice Example – Алиса &middot; 爱丽丝 &middot; שלום &middot; مرحبا 🌍<br>\n"
        "&nbsp;&nbsp;Tel. 1 &lt; 2 &amp; 3, €5")

    # After a restart: as typed; Save without a change keeps the file as it is.
    program, window = open_settings(alice, shots, "reopened")
    assert signature_shown(program) == SIGNATURE
    shots.take("reopened_signature", window)
    saved = alice.settings()
    save(program, window)
    assert alice.settings() == saved, "Save without a change rewrote the settings file"

    program, window = open_settings(alice, shots, "reopened_again")
    assert signature_shown(program) == SIGNATURE
    save(program, window)
