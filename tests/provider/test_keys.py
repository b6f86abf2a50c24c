"""tools/keygen and the key material it wrote into the repository."""

import importlib.machinery
import importlib.util
import os
import re
import ssl
import subprocess
import sys

import pytest

import kvcrypto as kc

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
KEYGEN = os.path.join(REPO, "tools", "keygen")


def read(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return f.read()


def cpp_literals(path):
    """name -> text of the string constants of the generated source."""
    source = read(os.path.dirname(path), os.path.basename(path))
    literals = {}
    for m in re.finditer(r'const char (\w+)\[\] =((?:\s*"(?:[^"\\\n]|\\.)*")+);', source):
        pieces = re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(2))
        literals[m.group(1)] = re.sub(r"\\(.)", lambda e: "\n" if e.group(1) == "n"
                                      else e.group(1), "".join(pieces))
    return literals


def keygen_module():
    loader = importlib.machinery.SourceFileLoader("keygen", KEYGEN)
    spec = importlib.util.spec_from_loader("keygen", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def check_key_set(cpp, keys):
    """The generated source and the key folder belong together."""
    lit = cpp_literals(cpp)
    assert set(lit) == {"kLookupServiceKey%d" % i for i in (1, 2, 3, 4)} | {
        "kClearingServiceKey6", "kClearingServiceKey7", "kDefaultIdentityText"}
    assert lit["kLookupServiceKey1"] == kc.rsa_public_of(read(keys, "lookup1_private.hex"))
    assert lit["kLookupServiceKey1"] == read(keys, "lookup1_public.hex")
    for i in (1, 2, 3, 4):
        key = kc.rsa_public_key(lit["kLookupServiceKey%d" % i])
        assert key.key_size == 2048 and lit["kLookupServiceKey%d" % i].isupper()
    assert len(set(lit[k] for k in lit if k.startswith("kLookup"))) == 4
    private6 = kc.x25519_key(read(keys, "clearing6_private.zb32"))
    assert lit["kClearingServiceKey6"] == kc.zbase32_text(kc.x25519_public(private6))
    assert len(lit["kClearingServiceKey7"]) == 52
    identity = lit["kDefaultIdentityText"]
    assert identity == read(keys, "default_identity.txt")
    lines = identity.split("\n")
    assert len(lines) == 12 and not identity.endswith("\n")
    fields = kc.parse_identity_text(identity)
    assert [l.split("=")[0] for l in lines].count("VATNumber") == 0
    assert (fields["UserID"], fields["KeyLength"], fields["KeyType"], fields["ProviderID"],
            fields["OwnerType"], fields["AuthLevel"]) == ("1", "1024", "RSA", "1", "organisation",
                                                           "0")
    assert fields["OwnerName"] == fields["OwnerOrganisation"] == "kessvo default identity"
    assert re.match(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$", fields["KeyDate"])
    assert kc.rsa_public_of(fields["PrivateKey"]) == fields["PublicKey"]
    index, sig, key = read(keys, "provider_data.txt").split("|")
    assert index == "1" and kc.rsa_verify(lit["kLookupServiceKey1"], key, sig)
    assert kc.rsa_public_of(read(keys, "provider_private.hex")) == key
    ctx = ssl.create_default_context(cafile=os.path.join(keys, "ca.pem"))
    ctx.load_cert_chain(os.path.join(keys, "server.pem"), os.path.join(keys, "server_key.pem"))


def test_committed_keys_belong_together():
    check_key_set(os.path.join(REPO, "src", "session", "built_in_keys.cpp"),
                  os.path.join(REPO, "tests", "keys"))


def test_committed_source_is_what_keygen_writes():
    # the generated source stays as keygen lays it out (clang-format clean)
    path = os.path.join(REPO, "src", "session", "built_in_keys.cpp")
    lit = cpp_literals(path)
    rendered = keygen_module().built_in_keys_cpp(
        {i: lit["kLookupServiceKey%d" % i] for i in (1, 2, 3, 4)},
        {i: lit["kClearingServiceKey%d" % i] for i in (6, 7)}, lit["kDefaultIdentityText"])
    assert rendered == read(os.path.dirname(path), os.path.basename(path))


def test_long_literals_never_cut_an_escape(tmp_path):
    text = "a\n" * 100 + 'q"\\'
    source = keygen_module().cpp_constant("kText", text)
    assert max(len(line) for line in source.split("\n")) <= 100
    for line in source.split("\n")[1:]:
        assert re.fullmatch(r'    "(?:[^"\\]|\\.)*";?', line), line
    (tmp_path / "t.cpp").write_text(source)
    assert cpp_literals(str(tmp_path / "t.cpp")) == {"kText": text}


def test_keygen_writes_a_fresh_set(tmp_path):
    cpp, keys, prod = tmp_path / "keys.cpp", tmp_path / "keys", tmp_path / "production"
    subprocess.run([sys.executable, KEYGEN, "--cpp-out", str(cpp), "--keys-out", str(keys),
                    "--production-out", str(prod)], check=True, capture_output=True)
    check_key_set(str(cpp), str(keys))
    lit = cpp_literals(str(cpp))
    for i in (2, 3, 4):
        assert kc.rsa_public_of(read(prod, "lookup%d_private.hex" % i)) == \
            lit["kLookupServiceKey%d" % i]
    private7 = kc.x25519_key(read(prod, "clearing7_private.zb32"))
    assert kc.zbase32_text(kc.x25519_public(private7)) == lit["kClearingServiceKey7"]
    assert os.stat(prod / "clearing7_private.zb32").st_mode & 0o077 == 0
    assert not any("lookup2" in n or "clearing7" in n for n in os.listdir(keys))


@pytest.mark.parametrize("folder", [os.path.join(REPO, "build-keys"), REPO])
def test_keygen_keeps_production_keys_out_of_the_repository(tmp_path, folder):
    result = subprocess.run([sys.executable, KEYGEN, "--cpp-out", str(tmp_path / "k.cpp"),
                             "--keys-out", str(tmp_path / "keys"), "--production-out", folder],
                            capture_output=True, text=True)
    assert result.returncode != 0 and "outside" in result.stderr
    assert not os.path.exists(os.path.join(REPO, "build-keys"))
