"""The strict container reader on well-formed and on broken containers."""

import json
import os
import re
import subprocess
import sys

import pytest

import kvc
import kvclient
import kvcrypto as kc

IDENTITY = kvclient.identity_fields()
KVC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "kvc.py")


def container(**kw):
    kw.setdefault("attachments", [("a.txt", b"x" * 400), ("b.bin", b"\0" * 10)])
    return kvclient.compose("body text", IDENTITY, "bob@example.com", **kw)


def split(data):
    end = data.index(b"\xff")
    return data[:end].decode("utf-8"), data[end:]


def edit_header(data, pattern, replacement):
    header, rest = split(data)
    changed, n = re.subn(pattern, replacement, header, count=1, flags=re.M)
    assert n == 1, pattern
    return changed.encode("utf-8") + rest


def test_reads_and_decrypts_what_the_writer_makes():
    data, key = container(enforced=[("terms.pdf", b"%PDF" + b"t" * 500)], html=True)
    c = kvc.Container(data)
    assert c.header["FileCount"] == "4" and c.protocol() == ""
    entries = c.decrypt(key)
    assert [(e.name, e.flags) for e in entries] == [
        ("body.htm", "A"), ("a.txt", "ZA"), ("b.bin", "A"), ("terms.pdf", "EZA")]
    assert c.body == "body text" and entries[0].size == len("body text") + 3
    assert c.report()["containerHash"] == kc.digest("sha-256", data)


@pytest.mark.parametrize("pattern,replacement,message", [
    (r"^Offs_2=\d+", "Offs_2=$10", "plain decimal"),
    (r"^Offs_3=(\d+)", lambda m: "Offs_3=%d" % (int(m.group(1)) + 16), "end at"),
    (r"^Lgth_3=(\d+)", lambda m: "Lgth_3=%d" % (int(m.group(1)) + 16), "data area"),
    (r"^Lgth_2=\d+", "Lgth_2=-16", "plain decimal"),
    (r"^Flag_2=ZA", "Flag_2=za", "Flag_2"),
    (r"^FileCount=3", "FileCount=4", "FileCount"),
    (r"^FileCount=3", "FileCount=$3", "FileCount"),
    (r"^Fnam_2=part_1.txt", "Fnam_2=../../evil.txt", "Fnam_2"),
    (r"^Cipher=cbc-aes-256", "Cipher=AESECB", "Cipher"),
    (r"^Recipient=bob@example.com", "Recipient=bob@example.com; bob@example.com", "Recipient"),
    (r"^Certificate=[^\n]*", "Certificate=1|2", "twelve"),
    (r"^Subject=test\n", "", "in this order"),
    (r"^Type=velmo", "Type=ombrel", "Type"),
])
def test_refuses_broken_headers(pattern, replacement, message):
    data, _ = container()
    with pytest.raises(kvc.ContainerError, match=message):
        kvc.Container(edit_header(data, pattern, replacement))


def test_refuses_missing_or_late_end_mark_and_byte_order_marks():
    data, _ = container()
    header, rest = split(data)
    with pytest.raises(kvc.ContainerError, match="0xFF"):
        kvc.Container(header.encode() + b"X=" + b"y" * 32768 + rest)
    with pytest.raises(kvc.ContainerError, match="byte-order mark"):
        kvc.Container(b"\xef\xbb\xbf" + data)
    with pytest.raises(kvc.ContainerError, match="CR"):
        kvc.Container(data.replace(b"\n", b"\r\n", 1))


def test_warns_where_the_lenient_lookup_reads_elsewhere():
    data, key = container(subject="see filecount=7 and fsiz_1=1")
    c = kvc.Container(data)
    assert any("FileCount" in w for w in c.warnings)
    assert any("Fsiz_1" in w for w in c.warnings)
    c.decrypt(key)


def test_refuses_parts_that_do_not_match_their_entries():
    data, key = container()
    c = kvc.Container(edit_header(data, r"^Fsiz_3=10", "Fsiz_3=11"))
    with pytest.raises(kvc.ContainerError, match="Fsiz_3"):
        c.decrypt(key)
    c = kvc.Container(edit_header(data, r"^Fext_2=txt", "Fext_2=doc").replace(
        b"Fnam_2=part_1.txt", b"Fnam_2=part_1.doc"))
    with pytest.raises(kvc.ContainerError, match="extension"):
        c.decrypt(key)
    with pytest.raises(kvc.ContainerError, match="decrypt"):
        kvc.Container(data).decrypt(kc.random_hex(256))


def test_refuses_a_zipped_small_file():
    # a file under 250 bytes is never zipped by the writer
    data, key = kvclient.compose("b", IDENTITY, "bob@example.com",
                                 attachments=[("small.txt", b"s" * 300)])
    c = kvc.Container(edit_header(data, r"^Fsiz_2=300", "Fsiz_2=200"))
    with pytest.raises(kvc.ContainerError, match="is zipped"):
        c.decrypt(key)


def test_command_line(tmp_path, standin):
    data, key = container()
    path = tmp_path / "m.kvc"
    path.write_bytes(data)
    client = kvclient.Client(standin)
    client.login("carol", "carol-secret")
    client.register(data, key)
    run_file = tmp_path / "facts.json"
    run_file.write_text(json.dumps(standin))
    out = subprocess.run([sys.executable, KVC, str(path), "--run-file", str(run_file),
                          "--extract", str(tmp_path / "out")],
                         capture_output=True, text=True, check=True)
    report = json.loads(out.stdout)
    assert [e["name"] for e in report["entries"]] == ["body.asc", "a.txt", "b.bin"]
    assert (tmp_path / "out" / "2_a.txt").read_bytes() == b"x" * 400
    path.write_bytes(data[:-1])
    out = subprocess.run([sys.executable, KVC, str(path)], capture_output=True, text=True)
    assert out.returncode == 1 and "data area" in json.loads(out.stdout)["error"]

