#!/usr/bin/env python3
"""ardo-host with a password file that does not open the key store: GetCSR
gives "", and standard error says the password is wrong.

Usage: wrong_key_store_password_test.py HOST_BINARY
"""
import json
import os
import subprocess
import sys
import tempfile


def get_csr(host, home, password_file):
    requests = [
        {'op': 'create', 'element': 'cert', 'plugin': 'ArdoCertificate'},
        {'op': 'call', 'element': 'cert', 'method': 'SetSubject', 'args': ['CN=wrong password test']},
        {'op': 'call', 'element': 'cert', 'method': 'GetCSR', 'args': []},
    ]
    run = subprocess.run([host, '--keychain-password-file', password_file],
                         input=''.join(json.dumps(r) + '\n' for r in requests),
                         env=dict(os.environ, HOME=home), capture_output=True, text=True,
                         timeout=120)
    replies = [json.loads(line) for line in run.stdout.splitlines()]
    return replies[-1]['result'], run.stderr


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix='ardo-host-test-') as home:
        right = os.path.join(home, 'right')
        wrong = os.path.join(home, 'wrong')
        for path, text in ((right, 'the right one\n'), (wrong, 'not it\n')):
            with open(path, 'w') as file:
                file.write(text)
            os.chmod(path, 0o600)
        csr, _ = get_csr(host, home, right)
        assert csr.startswith('-----BEGIN CERTIFICATE REQUEST-----'), csr[:60]
        csr, stderr = get_csr(host, home, wrong)
        assert csr == '', csr[:60]
        expected = "ardo-host: the key store's password in %s is wrong" % wrong
        assert expected in stderr, stderr
        assert stderr.count('is wrong') == 1, stderr
    print('ok')
    return 0


if __name__ == '__main__':
    sys.exit(main())
