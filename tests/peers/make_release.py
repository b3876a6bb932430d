#!/usr/bin/env python3
"""Makes a real release folder for the tests, signed by openssl.

    make_release.py OUT KEY [--version 1.4.2] [--program FILE] [--sign-only] [--done FILE]

KEY is an Ed25519 private key in PEM; when it does not exist, openssl makes a new pair. The
public key, 32 raw bytes as standard Base64, is written to KEY.pub. OUT receives the programs,
the licence, MorvUI's files (with --program, both programs are copies of that real program file),
manifest.json and manifest.json.sig (the raw 64-byte signature of
the exact bytes of manifest.json, made with `openssl pkeyutl -sign -rawin`). With --sign-only
only an existing OUT/manifest.json is signed again, after a test changed it.

Because a Windows test under Wine cannot wait for a Linux child, the outcome is also written to
the --done file last: "ok" or "error: <text>".
"""
import argparse
import base64
import hashlib
import json
import os
import subprocess
import sys


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def public_key(key):
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout
    return base64.b64encode(der[-32:]).decode()


def entry(root, path, rel, version):
    with open(os.path.join(root, path), "rb") as f:
        body = f.read()
    return {"path": rel, "size": len(body), "sha256": hashlib.sha256(body).hexdigest(), "version": version}


def write(root, path, body):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(body)


def make(out, version, program=None):
    programs = {"linux": "morvforge-linux", "windows": "morvforge-windows.exe"}
    if program:
        with open(program, "rb") as f:
            body = f.read()
        write(out, "morvforge-linux", body)
        write(out, "morvforge-windows.exe", body)
    else:
        write(out, "morvforge-linux", b"\x7fELF the Linux program " + version.encode() + b"\n")
        write(out, "morvforge-windows.exe", b"MZ the Windows program " + version.encode() + b"\n")
    write(out, "LICENSES.txt", b"The licences of MorvForge and of what it is built with.\n")
    addon = {
        "MorvUI.toc": ("## Interface: 11200\n## Title: MorvUI\n## Version: %s\nCore.lua\nMedia\\Logo.tga\n"
                       % version).encode(),
        "Core.lua": b"MorvUI = MorvUI or {}\n",
        "Media/Logo.tga": bytes(range(256)) * 4,
        "Locale/Empty.lua": b"",
    }
    for rel, body in addon.items():
        write(out, os.path.join("MorvUI", rel), body)
    manifest = {
        "version": version,
        "formats": {"morvbid": 1, "morvshit": 1},
        "programs": {p: entry(out, name, name, version) for p, name in programs.items()},
        "license": entry(out, "LICENSES.txt", "LICENSES.txt", version),
        "addon": [entry(out, os.path.join("MorvUI", rel), rel, version) for rel in sorted(addon)],
    }
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("key")
    p.add_argument("--version", default="1.4.2")
    p.add_argument("--program")
    p.add_argument("--sign-only", action="store_true")
    p.add_argument("--done")
    a = p.parse_args()
    try:
        if not os.path.exists(a.key):
            openssl("genpkey", "-algorithm", "ed25519", "-out", a.key)
        with open(a.key + ".pub", "w") as f:
            f.write(public_key(a.key))
        os.makedirs(a.out, exist_ok=True)
        if not a.sign_only:
            make(a.out, a.version, a.program)
        manifest = os.path.join(a.out, "manifest.json")
        openssl("pkeyutl", "-sign", "-rawin", "-inkey", a.key, "-in", manifest, "-out", manifest + ".sig")
        outcome = "ok"
    except Exception as e:  # the test reads the outcome from the file
        detail = getattr(e, "stderr", b"") or b""
        outcome = "error: %s %s" % (e, detail.decode(errors="replace").strip())
    if a.done:
        with open(a.done, "w") as f:
            f.write(outcome + "\n")
    if outcome != "ok":
        print(outcome, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
