#!/usr/bin/env python3
"""Ardo demo: a payment page's session, played through the headless host.

Every result the plug-ins give is checked against an independent computation
(Python's hashlib, the openssl command line) with the development keys and
root, which are test-only. Exits non-zero when a check fails.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import shutil
import subprocess
import sys
import tempfile


class Host:
    """ardo-host as a child process: one JSON request per line, replies and events back."""

    def __init__(self, program, env=None, extra_args=()):
        self.process = subprocess.Popen(
            [program, *extra_args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True, env=env)
        self.next_id = 1
        self.events = []

    def send(self, **request):
        request["id"] = self.next_id
        self.next_id += 1
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("ardo-host stopped")
            message = json.loads(line)
            if "event" in message:
                self.events.append(message)
                continue
            if message.get("id") != request["id"]:
                raise RuntimeError(f"unexpected reply {message}")
            return message

    def ok(self, **request):
        reply = self.send(**request)
        if not reply["ok"]:
            raise RuntimeError(f"{request['op']} failed: {reply['error']}")
        return reply["result"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


failures = []


def check(what, good, detail=""):
    print(f"  [{'ok' if good else 'FAILED'}] {what}{(': ' + detail) if detail else ''}")
    if not good:
        failures.append(what)


def open_envelope(hex_text, key_file):
    """The raw RSA block inside an envelope, opened with the matching private key."""
    with tempfile.NamedTemporaryFile() as sealed:
        sealed.write(bytes.fromhex(hex_text))
        sealed.flush()
        return subprocess.run(
            ["openssl", "pkeyutl", "-decrypt", "-inkey", key_file, "-in", sealed.name,
             "-pkeyopt", "rsa_padding_mode:none"], check=True, capture_output=True).stdout


def password_demo(host, fixtures):
    print("ArdoPassword: the masked box on a login page")
    exposure = host.ok(op="exposure", plugin="ArdoPassword")
    methods = {m["scriptName"] for m in exposure["methods"]}
    print(f"  script sees methods {sorted(methods)} and properties {exposure['properties']}")
    host.ok(op="create", element="login", plugin="ArdoPassword", arguments={"width": "200"})
    host.ok(op="set", element="login", property="OnEditEnterKeyUp", value="onLoginEnter")
    password = "correct horse 7"
    host.ok(op="user", element="login", action="focus")
    host.ok(op="user", element="login", action="type", text=password)
    host.ok(op="user", element="login", action="keyup", keyCode=36)
    check("Return calls the page's onLoginEnter",
          any(e["function"] == "onLoginEnter" for e in host.events))
    info = host.ok(op="call", element="login", method="GetInputInfo")
    check("GetInputInfo reports length 15 with lower-case, space and digit classes",
          info == 15 * 65536 + 8 + 32 + 2, str(info))
    salt = bytes.fromhex("04a1b2c3d4e5f6")
    host.ok(op="call", element="login", method="SetSalt", args=[salt.hex()])
    secret = password.encode()
    expected = {
        "GetSha1Value": hashlib.sha1(salt + secret).hexdigest().upper(),
        "GetSha1Value2": hashlib.sha1(salt + hashlib.md5(secret).digest()).hexdigest().upper(),
        "GetSha1Value3": hashlib.sha1(
            salt + hmac.new(salt[1:1 + salt[0]], secret, "md5").digest()).hexdigest().upper(),
    }
    for method, digest in expected.items():
        if method not in methods:
            print(f"  [--] {method} is not offered by this build")
            continue
        check(f"{method} equals the salted digest hashlib computes",
              host.ok(op="call", element="login", method=method) == digest)
    key_index = 7
    if "SelectRsaKey" in methods:
        host.ok(op="call", element="login", method="SelectRsaKey", args=[key_index])
    key_file = os.path.join(fixtures, "development-keys", f"rsa_private_key_{key_index:02d}.pem")
    for method in ("GetRsaPassword", "GetRsaPassword2", "GetRsaPassword3"):
        if method not in methods:
            print(f"  [--] {method} is not offered by this build")
            continue
        envelope = host.ok(op="call", element="login", method=method)
        block = open_envelope(envelope, key_file)
        ok = len(envelope) == 256 and block[:2] == b"\x00\x02" and block.endswith(secret)
        check(f"{method} opens with development key {key_index} to a type-2 block ending in the password", ok)
    host.ok(op="call", element="login", method="ClearText")
    check("ClearText empties the box", host.ok(op="call", element="login", method="GetInputInfo") == 0)
    host.ok(op="destroy", element="login")


def certificate_demo(program, fixtures):
    print("ArdoCertificate: a client certificate from request to signature")
    # The key store, its password and the CA's files live only for the run.
    with tempfile.TemporaryDirectory(prefix="ardo-demo-home-") as home, \
            tempfile.TemporaryDirectory(prefix="ardo-demo-ca-") as work:
        certificate_steps(program, fixtures, home, work)


def certificate_steps(program, fixtures, home, work):
    password_file = os.path.join(home, "key-store-password")
    with open(password_file, "w") as file:
        file.write("demo key store password\n")
    os.chmod(password_file, 0o600)
    env = dict(os.environ, HOME=home)
    host = Host(program, env=env, extra_args=["--keychain-password-file", password_file])
    try:
        exposure = host.send(op="exposure", plugin="ArdoCertificate")
        if not exposure["ok"]:
            print("  [--] the certificate plug-in is not part of this build")
            return
        methods = {m["scriptName"] for m in exposure["result"]["methods"]}
        print(f"  script sees methods {sorted(methods)}")
        host.ok(op="create", element="cert", plugin="ArdoCertificate")
        check("Version is 1203", host.ok(op="get", element="cert", property="Version") == 1203)
        if "Base64Encode" in methods:
            text = "pay 100.00 to shop 42"
            encoded = host.ok(op="call", element="cert", method="Base64Encode", args=[text])
            check("Base64Encode matches Python's base64", encoded == base64.b64encode(text.encode()).decode())
            check("Base64Decode gives the text back",
                  host.ok(op="call", element="cert", method="Base64Decode", args=[encoded]) == text)
        if not {"GetCSR", "ImportCert", "FindCert", "CertSign", "DelCert"} <= methods:
            print("  [--] the certificate store methods are not offered by this build")
            return
        host.ok(op="call", element="cert", method="SetSubject",
                args=["C=CN, ST=Ardo, L=Ardo, O=OFFICE, OU=THIS-PC, SN=Doe, CN=demo user, G=Jane, T=Buyer, E=jane@example.com"])
        host.ok(op="call", element="cert", method="SetChallenge", args=["demo", "challenge"])
        request = host.ok(op="call", element="cert", method="GetCSR")
        request_file = os.path.join(work, "request.pem")
        with open(request_file, "w") as file:
            file.write(request)
        verified = subprocess.run(["openssl", "req", "-in", request_file, "-verify", "-noout"],
                                  capture_output=True, text=True)
        check("openssl verifies the PKCS #10 request", verified.returncode == 0)
        serial = 4242
        certificate_file = os.path.join(work, "user.pem")
        root = os.path.join(fixtures, "development-root")
        subprocess.run(["openssl", "x509", "-req", "-in", request_file, "-CA", os.path.join(root, "root_ca.pem"),
                        "-CAkey", os.path.join(root, "root_ca_key.pem"), "-set_serial", str(serial),
                        "-days", "30", "-sha256", "-out", certificate_file],
                       check=True, capture_output=True)
        with open(certificate_file) as file:
            certificate = file.read()
        check("ImportCert installs the issued certificate",
              host.ok(op="call", element="cert", method="ImportCert", args=[certificate]) == 1)
        # The request's name values are BMPStrings, which FindCert compares only up to
        # their first zero byte: the e-mail address (an IA5String) is the subject
        # field it can match. CN is read from the issuer first: the root's name.
        check("FindCert by e-mail address gives its serial number",
              host.ok(op="call", element="cert", method="FindCert",
                      args=["E", "jane@example.com"]) == str(serial))
        check("FindCert by CN matches the issuer's common name",
              host.ok(op="call", element="cert", method="FindCert",
                      args=["cn", "Ardo Development Root CA"]) == str(serial))
        check("IsCertExist finds it",
              host.ok(op="call", element="cert", method="IsCertExist", args=[str(serial)]) == 1)
        message = b"order 1001: 100.00"
        signature = base64.b64decode(host.ok(op="call", element="cert", method="CertSign",
                                             args=[str(serial), base64.b64encode(message).decode()]))
        check("CertSign starts with the serial number", int.from_bytes(signature[:8], "big") == serial)
        public_key = subprocess.run(["openssl", "x509", "-in", certificate_file, "-pubkey", "-noout"],
                                    check=True, capture_output=True).stdout
        key_file = os.path.join(work, "user_public.pem")
        with open(key_file, "wb") as file:
            file.write(public_key)
        with open(os.path.join(work, "message"), "wb") as file:
            file.write(message)
        with open(os.path.join(work, "signature"), "wb") as file:
            file.write(signature[8:])
        verified = subprocess.run(["openssl", "dgst", "-sha1", "-verify", key_file, "-signature",
                                   os.path.join(work, "signature"), os.path.join(work, "message")],
                                  capture_output=True)
        check("openssl verifies the SHA-1/RSA signature with the certificate", verified.returncode == 0)
        check("DelCert removes it", host.ok(op="call", element="cert", method="DelCert", args=[str(serial)]) == 1)
        check("IsCertExist no longer finds it",
              host.ok(op="call", element="cert", method="IsCertExist", args=[str(serial)]) == -1)
    finally:
        host.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--host", required=True, help="path of ardo-host")
    parser.add_argument("--fixtures", required=True, help="tests/fixtures folder")
    arguments = parser.parse_args()
    print(subprocess.run([arguments.host, "--version"], capture_output=True, text=True).stdout.strip())
    host = Host(arguments.host)
    try:
        password_demo(host, arguments.fixtures)
    finally:
        host.close()
    certificate_demo(arguments.host, arguments.fixtures)
    print("demo finished: " + ("all checks passed" if not failures else f"{len(failures)} check(s) FAILED"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
