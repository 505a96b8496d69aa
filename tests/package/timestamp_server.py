"""A throwaway RFC 3161 time-stamp server on 127.0.0.1, for signing tests: a certificate of its
own (time-stamping key usage) and `openssl ts -reply` behind a small HTTP server on a thread.

    with TimeStampServer(folder) as tsa:
        osslsigncode sign ... -ts tsa.url
        osslsigncode verify ... -TSA-CAfile tsa.cert
"""

import http.server
import os
import subprocess
import tempfile
import threading

CONFIG = """\
[req]
distinguished_name = dn
prompt = no
x509_extensions = ext
[dn]
CN = Tolvane throwaway time stamps
[ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {serial}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class TimeStampServer:
    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.config = os.path.join(folder, "tsa.cnf")
        self.key = os.path.join(folder, "tsa.key")
        self.cert = os.path.join(folder, "tsa.pem")
        serial = os.path.join(folder, "tsa.serial")
        with open(self.config, "w") as f:
            f.write(CONFIG.format(serial=serial))
        with open(serial, "w") as f:
            f.write("01\n")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", self.key, "-out", self.cert, "-config", self.config],
                       check=True, capture_output=True)
        self.requests = 0
        self._httpd = http.server.HTTPServer(("127.0.0.1", 0), self._handler())
        self.url = f"http://127.0.0.1:{self._httpd.server_address[1]}"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)

    def _handler(self):
        tsa = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with tempfile.NamedTemporaryFile() as q:
                    q.write(query)
                    q.flush()
                    reply = subprocess.run(
                        ["openssl", "ts", "-reply", "-config", tsa.config, "-queryfile", q.name,
                         "-inkey", tsa.key, "-signer", tsa.cert, "-out", "-"],
                        capture_output=True).stdout
                tsa.requests += 1
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        return Handler

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._httpd.shutdown()
        self._httpd.server_close()
        return False
