"""Makes a payment request as a sending program does: a host of the release tree's library
(libkessvo2.so through ctypes, texts as UTF-8) logs in as a stand-in account and composes the
request with its documents. Run as a program of its own, with the stand-in's environment, so that
the journey's process never loads the library.

    payment_request.py RELEASE RUN_FILE ACCOUNT IDENTITY_FILE OUTPUT RECIPIENT FILE...

RUN_FILE is the stand-in's run.json; the account's first identity is written to IDENTITY_FILE.
Exits 0 when OUTPUT was made, 1 with the library's error code otherwise."""
import ctypes
import json
import sys


def main(release, run_file, account, identity_file, output, recipient, *files):
    with open(run_file, encoding="utf-8") as f:
        run = json.load(f)
    facts = next(a for a in run["accounts"] if a["username"] == account)
    with open(identity_file, "w", encoding="utf-8") as f:
        f.write(facts["identities"][0]["identityText"])

    library = ctypes.CDLL(release + "/lib/libkessvo2.so")
    text = ctypes.c_char_p
    for name, arguments in (("kessvoSetSingleByteEncoded", [ctypes.c_int64]),
                            ("kessvoLastError", []),
                            ("kessvoNewSession", [text] * 5),
                            ("kessvoLogin", [ctypes.c_int64]),
                            ("kessvoLogout", [ctypes.c_int64]),
                            ("kessvoFreeSession", [ctypes.c_int64]),
                            ("kessvoComposeDunrix", [ctypes.c_int64] + [text] * 7 +
                             [ctypes.c_int64])):
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = ctypes.c_int64

    def utf8(value):
        return value.encode("utf-8")

    library.kessvoSetSingleByteEncoded(1)
    session = library.kessvoNewSession(utf8(run["url"]), utf8(run["providerData"]),
                                       utf8(account), utf8(facts["password"]),
                                       utf8(identity_file))
    if session == 0 or library.kessvoLogin(session) != 1:
        print("login failed: %d" % library.kessvoLastError(), file=sys.stderr)
        return 1
    file_list = json.dumps({path: {} for path in files}, ensure_ascii=False)
    made = library.kessvoComposeDunrix(session, utf8(output), utf8(file_list), utf8("Please pay"),
                                       utf8(recipient), utf8("Invoice 7"), b"", b"", 14)
    error = library.kessvoLastError()
    library.kessvoLogout(session)
    library.kessvoFreeSession(session)
    if made == 0:
        print("the request was not made: %d" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
