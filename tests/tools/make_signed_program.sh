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
