"""What the checking tool says of bundles; where a device can tell, it must agree."""

import gzip
import io
import json
import lzma
import re
import subprocess
import tarfile
from collections.abc import Callable, Iterator
from dataclasses import replace
from pathlib import Path

import pytest

from device.bundles import TOOL, Bundle
from device.virtual_device import VirtualDevice

KEY = "/etc/zelo/pubkeyprod.pem"

Member = tuple[tarfile.TarInfo, bytes]


def member(name: str, content: bytes = b"", mode: int = 0o755, **fields: object) -> Member:
    info = tarfile.TarInfo(name)
    info.mode = mode
    info.size = len(content)
    for field, value in fields.items():
        setattr(info, field, value)
    return info, content


def link(name: str, target: str) -> Member:
    return member(name, type=tarfile.SYMTYPE, linkname=target)


def packed(*members: Member) -> bytes:
    file = io.BytesIO()
    with tarfile.open(mode="w:gz", fileobj=file) as tar:
        for info, content in members:
            tar.addfile(info, io.BytesIO(content))
    return file.getvalue()


def script(text: bytes, mode: int = 0o755) -> bytes:
    return packed(member("run.sh", text, mode))


RUN = member("run.sh", b"#!/bin/sh -e\n")
GOOD = packed(RUN)
TAR = gzip.decompress(GOOD)


@pytest.fixture(scope="module")
def device(build: Path) -> Iterator[VirtualDevice]:
    with VirtualDevice(build) as device:
        device.set_pref("zelo.installer.download.retries", "0")
        yield device


def check(directory: Path, bundle: Bundle, key: Path, *options: str) -> subprocess.CompletedProcess[str]:
    (directory / "document.json").write_bytes(bundle.document)
    (directory / "bundle.tar.gz").write_bytes(bundle.archive)
    tool = TOOL.with_name("check-bundle")
    command: list[str | Path] = [tool, *options, "document.json", "bundle.tar.gz", key]
    return subprocess.run(command, cwd=directory, text=True, capture_output=True, check=False, timeout=60)


def judge(device: VirtualDevice, directory: Path, bundle: Bundle, code: str | None, finding: str) -> None:
    """The device shows just this code, or none; the tool has just this finding, or none."""
    device.publish(bundle)
    seen = len(device.shell_lines())
    assert device.start().wait() == 0
    shown = re.findall(r"showError (\d\d)", str(device.shell_lines()[seen:]))
    assert shown == ([code] if code else [])

    done = check(directory, bundle, device.path(KEY))
    assert done.stderr == ""
    findings = re.findall(r"(?:error|warning): .*", done.stdout)
    assert len(findings) == (1 if finding else 0), findings
    assert finding in done.stdout
    refused = finding.startswith("error: ")
    assert done.returncode == (1 if refused else 0)
    assert done.stdout.endswith("bundle.tar.gz: ok\n") == (not refused)


# An archive, the code that a device shows, and what the tool finds.
ARCHIVES: dict[str, tuple[bytes, str | None, str]] = {
    "good": (GOOD, None, ""),
    "empty": (b"", "01", "error: cannot be unpacked: it is empty"),
    "not compressed": (TAR, "01", "error: cannot be unpacked: a tar archive, but not compressed with gzip"),
    "xz": (lzma.compress(TAR), "01", "error: cannot be unpacked: compressed with xz, not gzip"),
    "cut short": (GOOD[:-20], "01", "error: cannot be unpacked: gzip: stdin: unexpected end of file"),
    "trailing bytes": (GOOD + b"garbage", "01", "error: cannot be unpacked: "),
    "absolute name": (packed(RUN, member("/x")), None, "warning: member '/x': the name is absolute"),
    "link outside": (packed(RUN, link("x", "../y")), None, "warning: member 'x': a link to '../y', outside"),
    "pipe": (packed(RUN, member("x", type=tarfile.FIFOTYPE)), None, "warning: member 'x': not a file"),
    "the daemon's": (packed(RUN, member("./zelo_installer.tar.gz")), None, "warning: member './zelo_"),
    "in its way": (packed(RUN, member("zelo_installer.tar.gz/x")), "01", "error: cannot be unpacked"),
    "owner": (packed(RUN, member("x", uname="joe")), None, "warning: member 'x': belongs to joe:0 (0:0)"),
    "number": (packed(RUN, member("x", gid=7)), None, "warning: member 'x': belongs to 0:7 (0:7)"),
    **{name: (packed(RUN, member(f"d/{name}", type=tarfile.DIRTYPE), member(f"d/{name}/x")), None,
              f"warning: member 'd/{name}': left by an editor or version control")
       for name in (".git", ".hg", ".svn", "run.sh~", "#run.sh#", ".run.sh.swp", ".DS_Store")},
    "itself": (packed(member(".", type=tarfile.DIRTYPE, mode=0), RUN), None, "work directory to 0000"),

    "no script": (packed(member("d/run.sh", b"#!/bin/sh\n")), "03", "error: run.sh: No such file"),
    "directory": (packed(member("run.sh", type=tarfile.DIRTYPE)), "03", "error: run.sh: not a regular file"),
    "link": (packed(member("r", b"#!/bin/sh -e\n"), link("run.sh", "r")), None, ""),
    "link out": (packed(link("run.sh", "/bin/sh")), None, "warning: member 'run.sh': a link to"),
    "not executable": (script(b"#!/bin/sh -e\n", 0o644), "03", "error: run.sh: not executable"),
    "for the group": (script(b"#!/bin/sh -e", 0o010), None, ""),
    "no interpreter": (script(b"exit 0\n"), "03", "error: run.sh: does not begin"),
    "relative": (script(b"#!lua\n"), "03", "error: run.sh: the interpreter lua has no absolute path"),
    "missing here": (script(b"#!/missing\n"), "03", "warning: run.sh: its interpreter /missing does not"),
    "carriage return": (script(b"#!/bin/sh -e\r"), "03", "error: run.sh: the interpreter line contains"),
    "quoted line end": (script(b"#!/bin/sh -e\n: 'a\r\nb'\n"), None, "warning: run.sh: has lines"),
    "syntax": (script(b"#!/bin/sh -e\nif\n"), "03", "warning: run.sh: sh -n fails here: sh: "),
    "program": (script(Path("/bin/true").read_bytes()), None, "warning: run.sh: a program, which"),
    "no set -e": (script(b"#!/bin/sh\n# set -e\n"), None, "warning: run.sh: has no set -e"),
    "set -ue": (script(b"#!/bin/sh\nset -ue\n"), None, ""),
    "set -u -e": (script(b"#!/bin/sh -u\n:; set -u -e\n"), None, ""),
    "set -o errexit": (script(b"#!/bin/sh\n  set -o errexit\n"), None, ""),
}


@pytest.mark.parametrize("archive, code, finding", ARCHIVES.values(), ids=ARCHIVES)
def test_archive(device: VirtualDevice, tmp_path: Path, archive: bytes, code: str | None,
                 finding: str) -> None:
    judge(device, tmp_path, device.sign(archive), code, finding)


Text = Callable[[bytes], bytes]


def changed(**members: object) -> Text:
    return lambda document: json.dumps({**json.loads(document), **members}).encode()


def also(member: bytes) -> Text:
    return lambda document: document.replace(b"}", b", " + member + b"}")


# A change of the document, the code that a device shows, and what the tool finds.
DOCUMENTS: dict[str, tuple[Text, str | None, str]] = {
    "not JSON": (lambda _: b"{", "02", "error: not JSON"),
    "too deep": (lambda _: b"[" * 100000, "02", "error: not JSON"),
    "no JSON number": (also(b'"x": NaN'), "02", "error: not JSON"),
    "half a pair": (also(b'"x": "\\ud800"'), "02", "error: not JSON"),
    "list": (lambda document: b"[" + document + b"]", "02", "error: not a JSON object"),
    "byte order mark": (lambda document: b"\xef\xbb\xbf" + document, None, ""),
    "arguments swapped": (lambda _: GOOD, "02", "error: not JSON: it looks like an archive"),
    "good, then bad": (also(b'"url": 1'), None, ""),
    "bad, then good": (lambda document: b'{"url": "http://a/", ' + document[1:], "02", "error: address http"),

    "url a number": (changed(url=1), "02", "error: no string member url"),
    "blank": (changed(url="https://a/ x"), "02", "error: address 'https://a/ x': contains a space"),
    "its own name": (changed(url="https://%6cocalHost:1/x"), "02", "error: address https://%6cocal"),
    "its own number": (changed(url="https://127.999.0.1/x"), "02", "error: address https://127.999"),
    "no port": (changed(url="https://a:port/"), "02", "error: address"),
    "no host": (changed(url="https:///x"), "02", "error: address https:///x: no host"),

    "no signature": (changed(signature=""), "00", "error: the signature is empty"),
    "url-safe": (changed(signature="-AAA"), "00", "error: the signature is empty or not base64"),
    "unpadded": (changed(signature="AAAAAA"), "00", "error: the signature is empty or not base64"),
    "folded": (lambda document: document[:-42] + b"\\n" + document[-42:], None, ""),
}


@pytest.mark.parametrize("change, code, finding", DOCUMENTS.values(), ids=DOCUMENTS)
def test_document(device: VirtualDevice, tmp_path: Path, change: Text, code: str | None,
                  finding: str) -> None:
    bundle = device.sign(GOOD)
    judge(device, tmp_path, replace(bundle, document=change(bundle.document)), code, finding)


def test_other_key(device: VirtualDevice, tmp_path: Path) -> None:
    judge(device, tmp_path, device.sign(GOOD, "dev"), "00", "error: the signature does not verify")


def findings(directory: Path, bundle: Bundle, key: Path) -> list[str]:
    return re.findall(r"(?:error|warning): .*", check(directory, bundle, key).stdout)


# What makes a private key, in each form that openssl writes.
PRIVATE = {
    "PKCS#8": "openssl genpkey -algorithm ED25519",
    "PKCS#8, encrypted": "openssl genpkey -algorithm ED25519 -aes256 -pass pass:word",
    "PKCS#1": "openssl genrsa -traditional 2048",
    "PKCS#1, encrypted": "openssl genrsa -traditional -aes256 -passout pass:word 2048",
    "SEC1": "openssl ecparam -name prime256v1 -genkey -noout",
    "SEC1, encrypted": "openssl ecparam -name prime256v1 -genkey -noout | openssl ec -aes256 -passout pass:w",
    "in a script": "printf 'cat <<END\\n'; openssl ecparam -name prime256v1 -genkey | sed 's/^/    /'",
    "in JSON": "openssl ecparam -name prime256v1 -genkey -noout | sed ':a; N; $!ba; s/\\n/\\\\n/g'",
}


@pytest.mark.parametrize("command", PRIVATE.values(), ids=PRIVATE)
def test_private_key_in_the_archive(device: VirtualDevice, tmp_path: Path, command: str) -> None:
    key = subprocess.run(command, shell=True, check=True, capture_output=True).stdout
    closed = member("d", type=tarfile.DIRTYPE, mode=0)
    bundle = device.sign(packed(RUN, closed, member("d/x", b"first\n" + key, 0)))
    found, = findings(tmp_path, bundle, device.path(KEY))
    assert found == "error: member 'd/x': holds a private key, which must never be published"


def test_no_private_key(device: VirtualDevice, tmp_path: Path) -> None:
    program = b"-----BEGIN RSA PRIVATE KEY-----\0-----END RSA PRIVATE KEY-----\0" + 64 * b"x"
    files = [member("public", device.path(KEY).read_bytes()), member("program", program)]
    assert findings(tmp_path, device.sign(packed(RUN, *files)), device.path(KEY)) == []


def test_unsuitable_key(device: VirtualDevice, tmp_path: Path) -> None:
    for key, says in ((device.keys.private("prod"), "error: a private key"),
                      (device.path("/etc/ssl/certs/ca-certificates.crt"), "error: a certificate"),
                      (device.path("/etc/hosts"), "error: not a public key")):
        found, = findings(tmp_path, device.sign(GOOD), key)
        assert says in found


def test_status(device: VirtualDevice, tmp_path: Path) -> None:
    risky = device.sign(ARCHIVES["owner"][0])
    assert check(tmp_path, risky, device.path(KEY)).returncode == 0
    assert check(tmp_path, risky, device.path(KEY), "--strict").returncode == 1
    assert check(tmp_path, device.sign(GOOD), device.path(KEY), "--strict").returncode == 0
    missing = check(tmp_path, risky, Path("missing"))
    assert (missing.returncode, missing.stderr) == (2, "check-bundle: missing: not a readable file\n")
