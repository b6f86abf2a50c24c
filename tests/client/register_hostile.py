"""Writes the hostile container corpus and registers every container that opens as a transaction
of a sender at the stand-in provider, so that the recipient's client gets the key and meets the
hostile parts when it extracts them.

usage: register_hostile.py FOLDER FACTS_JSON USER PASSWORD

FACTS_JSON: {"providerUrl", "adminUrl", "caFile", "providerData"} of the running stand-in. The
sender logs in with the built-in identity, which the corpus's certificate names. Prints the number
of containers registered.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "provider"))

import kvclient  # noqa: E402


def main():
    folder, facts, user, password = sys.argv[1:5]
    subprocess.run([sys.executable, "-B", os.path.join(HERE, "..", "container",
                                                       "make_hostile_corpus.py"), folder],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    sender = kvclient.Client(json.loads(facts))
    sender.login(user, password)
    registered = 0
    for case in manifest["cases"]:
        if case["open"] != 0:
            continue
        with open(os.path.join(folder, case["file"]), "rb") as f:
            data = f.read()
        sender.register(data, manifest["messageKey"], recipients=manifest["recipient"],
                        subject="hostile")
        registered += 1
    print(registered)


if __name__ == "__main__":
    main()
