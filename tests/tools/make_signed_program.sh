#!/usr/bin/env bash
# Signs a program the way an operator would, with a test certificate authority made here: a root, and a
# code-signing certificate it issued. Usage: make_signed_program.sh TOOL PROGRAM OUT_DIR
# Writes OUT_DIR/root.der (the root, for the test prefix's store), signed.exe, tampered.exe (one byte of
# signed.exe changed after signing) and checks signed.exe with osslsigncode against the root.
set -euo pipefail
tool="$1"; program="$2"; out="$3"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 30 -subj "/CN=Quenlor Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl x509 -in root.pem -outform DER -out root.der
openssl req -newkey rsa:2048 -nodes -keyout publisher.key -out publisher.csr -subj "/CN=Quenlor Test Publisher" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >publisher.ext
openssl x509 -req -in publisher.csr -CA root.pem -CAkey root.key -CAcreateserial -out publisher.pem -days 30 \
  -extfile publisher.ext 2>/dev/null
# The key encrypted, its password in a file: the way the tool takes one.
printf 'test password\n' >pass.txt
openssl pkey -in publisher.key -aes256 -passout file:pass.txt -out publisher-encrypted.key
"$tool" sign-exe "$program" -o signed.exe --cert publisher.pem --key publisher-encrypted.key --pass-file pass.txt \
  --name "Quenlor test" --ca root.pem
osslsigncode verify -in signed.exe -CAfile root.pem >verify.log 2>&1 || { cat verify.log; exit 1; }
# One byte inside the signed program (the DOS stub's text) changed: the digest no longer matches.
cp signed.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek=80 conv=notrunc 2>/dev/null
cmp -s signed.exe tampered.exe && { echo "tampering changed nothing" >&2; exit 1; }
# With a time stamp from an RFC 3161 server on loopback (openssl ts answering, under a time-stamping
# certificate of the same root): osslsigncode takes the stamp and verifies it.
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n' >tsa.ext
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr -subj "/CN=Quenlor Test Time Stamps" 2>/dev/null
openssl x509 -req -in tsa.csr -CA root.pem -CAkey root.key -CAcreateserial -out tsa.pem -days 30 -extfile tsa.ext \
  2>/dev/null
cat >tsa.cnf <<'CNF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./tsa.serial
crypto_device = builtin
signer_cert = ./tsa.pem
certs = ./root.pem
signer_key = ./tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
echo 01 >tsa.serial
/usr/bin/python3 - "$out" <<'PY' &
import http.server, os, subprocess, sys
os.chdir(sys.argv[1])
class Stamp(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        open("request.tsq", "wb").write(query)
        ok = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "request.tsq",
                             "-out", "reply.tsr"], capture_output=True).returncode == 0
        body = open("reply.tsr", "rb").read() if ok else b""
        self.send_response(200 if ok else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        open("stamps.log", "a").write("stamped\n" if ok else "refused\n")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Stamp)
open("tsa.port.tmp", "w").write(str(server.server_address[1]))
os.rename("tsa.port.tmp", "tsa.port")
server.serve_forever()
PY
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f tsa.port ] && break; sleep 0.1; done
"$tool" sign-exe "$program" -o stamped.exe --cert publisher.pem --key publisher.key --ca root.pem \
  --timestamp "http://127.0.0.1:$(cat tsa.port)/" >stamped.log 2>&1 || { cat stamped.log; exit 1; }
grep -q stamped stamps.log || { echo "the time-stamping server was never asked" >&2; exit 1; }
osslsigncode verify -in stamped.exe -CAfile root.pem -TSA-CAfile root.pem >stamped-verify.log 2>&1 ||
  { cat stamped-verify.log; exit 1; }
grep -q "Timestamp Server Signature verification: ok" stamped-verify.log || { echo "no verified time stamp:" >&2; cat stamped-verify.log; exit 1; }

# Refusals: each a clear error, and nothing written.
refused() {  # WHAT EXPECTED_TEXT COMMAND...
  local what="$1" text="$2"; shift 2
  if "$@" >refused.log 2>&1; then echo "$what: succeeded" >&2; exit 1; fi
  grep -q "$text" refused.log || { echo "$what: no clear error:" >&2; cat refused.log >&2; exit 1; }
  [ ! -e refused.exe ] && [ ! -e refused.exe.qntmp ] || { echo "$what: left a file behind" >&2; exit 1; }
}
refused "a key of another certificate" "osslsigncode could not sign it" \
  "$tool" sign-exe "$program" -o refused.exe --cert publisher.pem --key root.key
refused "a wrong password" "osslsigncode could not sign it" \
  "$tool" sign-exe "$program" -o refused.exe --cert publisher.pem --key publisher-encrypted.key --pass-file publisher.ext
refused "no osslsigncode" "cannot start" env QN_OSSLSIGNCODE=/nonexistent/osslsigncode \
  "$tool" sign-exe "$program" -o refused.exe --cert publisher.pem --key publisher.key
refused "not a program" "not a Windows program" "$tool" sign-exe root.pem -o refused.exe --cert publisher.pem --key publisher.key
exit 0
