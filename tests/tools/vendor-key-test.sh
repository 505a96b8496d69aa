#!/usr/bin/env bash
# The build's reading of the vendor's key (cmake/VendorKey.cmake): every encoding of a P-256
# public key gives the one form the program reads; any other key stops the build, saying why.
#   vendor-key-test.sh PATH-TO-VendorKey.cmake
module=$(realpath "$1")
source "$(dirname "$0")/harness.sh"
embed() { rm -f out.pem; cmake -DTOLVANE_VENDOR_KEY="$1" -DOUT=out.pem -P "$module" >log 2>&1; }

openssl ecparam -name prime256v1 -genkey -noout -out p256.pem
openssl ec -in p256.pem -pubout -out plain.pem 2>/dev/null
openssl ec -in p256.pem -pubout -conv_form compressed -out compressed.pem 2>/dev/null
openssl ec -in p256.pem -pubout -param_enc explicit -out explicit.pem 2>/dev/null
openssl ec -in p256.pem -pubout -outform DER -out plain.der 2>/dev/null
openssl ec -in p256.pem -pubout -conv_form compressed -outform DER -out compressed.der 2>/dev/null
sed 's/$/\r/' plain.pem >crlf.pem

for key in plain.pem compressed.pem explicit.pem plain.der compressed.der crlf.pem; do
  if ! embed "$key"; then
    fail "$key refused: $(cat log)"
  elif ! cmp -s out.pem plain.pem; then
    fail "$key gave $(cat out.pem), not the uncompressed key with the named curve"
  fi
done

openssl ecparam -name secp384r1 -genkey -noout -out p384.pem
openssl ec -in p384.pem -pubout -out p384.pub.pem 2>/dev/null
openssl ecparam -name secp256k1 -genkey -noout -out k256.pem
openssl ec -in k256.pem -pubout -out k256.pub.pem 2>/dev/null
openssl genrsa -out rsa.pem 2048 2>/dev/null
openssl rsa -in rsa.pem -pubout -out rsa.pub.pem 2>/dev/null
openssl genpkey -algorithm ed25519 -out ed.pem 2>/dev/null
openssl pkey -in ed.pem -pubout -out ed.pub.pem
printf 'not a key\n' >junk.pem
cases=(
  "p384.pub.pem|is a secp384r1 key"
  "k256.pub.pem|is a secp256k1 key"
  "rsa.pub.pem|is no elliptic-curve key"
  "ed.pub.pem|is no elliptic-curve key"
  "p256.pem|holds a private key"
  "junk.pem|holds no public key that openssl can read"
  "missing.pem|does not exist"
)
for c in "${cases[@]}"; do
  key=${c%%|*} why=${c#*|}
  if embed "$key"; then
    fail "$key was taken"
  elif ! tr -s ' \n' ' ' <log | grep -qF "$why"; then
    fail "$key: said $(cat log), not: $why"
  fi
done

finish "vendor key"
