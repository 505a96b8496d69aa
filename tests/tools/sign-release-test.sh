#!/usr/bin/env bash
# tools/sign-release as a vendor meets it: keys, signing, and the check before an upload.
#   sign-release-test.sh PATH-TO-sign-release
tool=$(realpath "$1")
source "$(dirname "$0")/harness.sh"
# expect_ok WHAT COMMAND...: the command succeeds.
expect_ok() {
  local what=$1; shift
  "$@" >out 2>err || fail "$what: $(cat err)"
}
# expect_refused WHAT TEXT COMMAND...: the command fails and says TEXT.
expect_refused() {
  local what=$1 text=$2; shift 2
  if "$@" >out 2>err; then fail "$what: succeeded"; return; fi
  grep -qF -- "$text" err || fail "$what: said $(cat err), not: $text"
}
same() { cmp -s "$1" "$2"; }

# A release folder laid out as the site's /money/ folder, with what the program may ask for.
release() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/software"
  printf '2.1 1.3' >"$dir/rechnerversion.txt"
  printf 'zins.cls:Interest:Zinsen\r\nW\xe4rme.cld:Heat:W\xe4rme\r\n\x80uro.cls:Euro:Euro' \
    >"$dir/deflist.txt"
  printf 'ZINS' >"$dir/zins.cls"
  printf 'WAERME' >"$dir/Wärme.cld"
  printf 'EURO' >"$dir/€uro.cls"
  for f in Tolvane-Rechner.exe quarnel.exe Handbuch_Tolvane-Rechner.pdf \
           Handbuch_Tolvane_Berechnungsmodul.pdf; do
    printf '%s' "$f" >"$dir/$f"
  done
  printf 'SUDOKU' >"$dir/software/TolvaneSudokuResolver.exe"
}

# --- keys
expect_ok "keygen" "$tool" keygen vendor
[[ -s vendor.pem && -s vendor.pub.pem ]] || fail "keygen made no pair"
[[ $(stat -c %a vendor.pem) == 600 ]] || fail "the private key is readable by others"
cp vendor.pem kept.pem; cp vendor.pub.pem kept.pub.pem
expect_refused "keygen over an existing key" "never overwritten" "$tool" keygen vendor
same vendor.pem kept.pem && same vendor.pub.pem kept.pub.pem || fail "keygen changed a key"
cp vendor.pub.pem lonely.pub.pem
expect_refused "keygen over an existing public key" "lonely.pub.pem exists" "$tool" keygen lonely
[[ -e lonely.pem ]] && fail "keygen wrote a private key beside a public one"

openssl genrsa -out rsa.pem 2048 2>/dev/null
openssl ecparam -name secp384r1 -genkey -noout -out p384.pem
openssl ec -in p384.pem -pubout -out p384.pub.pem 2>/dev/null
openssl ecparam -name prime256v1 -genkey -noout -out other.pem
openssl ec -in other.pem -pubout -out other.pub.pem 2>/dev/null

# --- sign and verify
release rel
expect_ok "sign" "$tool" sign --expires 30d vendor.pem rel 7
grep -q '^serial 7$' rel/release.txt || fail "no serial 7 in the list"
grep -q '^signed 20[0-9-]*T[0-9:]*Z$' rel/release.txt || fail "no signing time in the list"
grep -q '^expires 20[0-9-]*T[0-9:]*Z$' rel/release.txt || fail "no expiry in the list"
# Names as the program asks for them: the definitions list's Windows-1252 bytes, encoded.
for name in money/W%E4rme.cld money/%80uro.cls money/zins.cls \
            software/TolvaneSudokuResolver.exe money/deflist.txt; do
  grep -q " $name\$" rel/release.txt || fail "the list does not name $name"
done
expect_ok "verify a fresh release" "$tool" verify vendor.pub.pem rel
grep -q "serial 7, 10 files" out || fail "verify said: $(cat out)"

# A failed sign leaves the old pair byte for byte.
cp rel/release.txt old.txt; cp rel/release.txt.sig old.sig
unchanged() { same rel/release.txt old.txt && same rel/release.txt.sig old.sig || fail "$1 changed the old pair"; }
printf 'NEW' >rel/zins.cls
expect_refused "an RSA key" "no elliptic-curve key" "$tool" sign rsa.pem rel 8
unchanged "an RSA key"
expect_refused "a P-384 key" "is a secp384r1 key" "$tool" sign p384.pem rel 8
unchanged "a P-384 key"
expect_refused "a missing key" "holds no private key" "$tool" sign nothing.pem rel 8
unchanged "a missing key"
expect_refused "a public key to sign with" "holds no private key" "$tool" sign vendor.pub.pem rel 8
unchanged "a public key"
# openssl failing while it signs, after it made its output file.
mkdir -p failing-bin
cat >failing-bin/openssl <<'WRAP'
#!/bin/sh
if [ "$1" = dgst ]; then
  while [ $# -gt 0 ]; do [ "$1" = -out ] && : >"$2"; shift; done
  echo "openssl: signing failed" >&2
  exit 1
fi
exec /usr/bin/openssl "$@"
WRAP
chmod +x failing-bin/openssl
expect_refused "openssl failing while it signs" "signing failed" \
  env PATH="$scratch/failing-bin:$PATH" "$tool" sign vendor.pem rel 8
unchanged "openssl failing while it signs"
ls -A rel | grep -q '^\.release' && fail "a failed sign left its files beside the pair"

# Serials: 1 to 2^63 - 1, and above the folder's current one unless forced.
expect_refused "serial 0" "from 1 to 9223372036854775807" "$tool" sign vendor.pem rel 0
expect_refused "serial 2^63" "from 1 to 9223372036854775807" \
  "$tool" sign vendor.pem rel 9223372036854775808
expect_refused "serial 2^64 - 6" "from 1 to 9223372036854775807" \
  "$tool" sign vendor.pem rel 18446744073709551610
expect_refused "a serial in hex" "from 1 to 9223372036854775807" "$tool" sign vendor.pem rel 0x10
expect_refused "the same serial" "serial 7 is not above serial 7" "$tool" sign vendor.pem rel 7
expect_refused "a shorter serial" "serial 6 is not above serial 7" "$tool" sign vendor.pem rel 6
unchanged "a refused serial"
printf 'ZINS' >rel/zins.cls
expect_ok "the same serial, forced" "$tool" sign --force vendor.pem rel 7
expect_ok "a longer serial" "$tool" sign vendor.pem rel 10
expect_refused "9 after 10" "serial 9 is not above serial 10" "$tool" sign vendor.pem rel 9
expect_ok "the top of the range" "$tool" sign vendor.pem rel 9223372036854775807
grep -q '^serial 9223372036854775807$' rel/release.txt || fail "the top serial was not kept"
expect_refused "an expiry in the past" "lies in the past" \
  "$tool" sign --force --expires 2001-01-01T00:00:00Z vendor.pem rel 9223372036854775807
expect_refused "an expiry that is no time" "--expires takes" \
  "$tool" sign --force --expires tomorrow vendor.pem rel 9223372036854775807

# Links count as the file they name; folders other than software/ are refused by name.
release linked
mv linked/quarnel.exe quarnel-real.exe
ln -s "$scratch/quarnel-real.exe" linked/quarnel.exe
expect_ok "a link to a file" "$tool" sign vendor.pem linked 1
grep -q "^file 11 $(sha256sum <quarnel-real.exe | cut -d' ' -f1) money/quarnel.exe\$" \
  linked/release.txt || fail "the link is not listed as its file: $(grep quarnel linked/release.txt)"
expect_ok "verify through a link" "$tool" verify vendor.pub.pem linked
cp linked/release.txt old.txt; cp linked/release.txt.sig old.sig
unchanged() { same linked/release.txt old.txt && same linked/release.txt.sig old.sig || fail "$1 changed the old pair"; }
ln -s "$scratch/nowhere" linked/gone.cls
expect_refused "a dangling link" "linked/gone.cls is a link to nothing" \
  "$tool" sign vendor.pem linked 2
rm linked/gone.cls
mkdir linked/extra
expect_refused "a folder beside software/" "linked/extra is a folder" \
  "$tool" sign vendor.pem linked 2
rmdir linked/extra
mkdir linked/software/deeper
expect_refused "a folder in software/" "linked/software/deeper is a folder" \
  "$tool" sign vendor.pem linked 2
rmdir linked/software/deeper
printf 'X' >"linked/$(printf 'bad\xe4.cls')"
expect_refused "a name that is no UTF-8" "is no UTF-8 text" "$tool" sign vendor.pem linked 2
rm linked/bad*.cls
unchanged "a refused folder, link or name"

# --- verify finds what the program would refuse
release v
expect_ok "sign for verify" "$tool" sign vendor.pem v 1
printf 'ZINZ' >v/zins.cls
expect_refused "a changed file" "v/zins.cls: the SHA-256 differs" "$tool" verify vendor.pub.pem v
printf 'ZINS, longer' >v/zins.cls
expect_refused "a longer file" "v/zins.cls has 12 bytes, the list names 4" \
  "$tool" verify vendor.pub.pem v
printf 'ZINS' >v/zins.cls
rm v/Wärme.cld
expect_refused "a missing file" "money/W%E4rme.cld is listed but v/Wärme.cld is missing" \
  "$tool" verify vendor.pub.pem v
printf 'WAERME' >v/Wärme.cld
expect_ok "whole again" "$tool" verify vendor.pub.pem v
expect_refused "another vendor's key" "does not verify" "$tool" verify other.pub.pem v
cp v/release.txt.sig good.sig
openssl dgst -sha256 -sign other.pem -out v/release.txt.sig v/release.txt
expect_refused "a signature by another key" "does not verify" "$tool" verify vendor.pub.pem v
cp good.sig v/release.txt.sig
sed -i 's/^serial 1$/serial 2/' v/release.txt
expect_refused "a changed list" "does not verify" "$tool" verify vendor.pub.pem v
expect_refused "a key that is not P-256" "is a secp384r1 key" "$tool" verify p384.pub.pem v

# The signature as 64 bytes r || s, which the program takes too.
release raw
expect_ok "sign for a raw signature" "$tool" sign vendor.pem raw 1
ints=$(openssl asn1parse -inform DER -in raw/release.txt.sig | sed -n 's/.*INTEGER *:\([0-9A-F]*\)$/\1/p')
r=$(sed -n 1p <<<"$ints") s=$(sed -n 2p <<<"$ints")
pad() { printf '%064s' "$1" | tr ' ' 0; }
hex=$(pad "$r")$(pad "$s")
printf "$(sed 's/../\\x&/g' <<<"$hex")" >raw/release.txt.sig
[[ $(stat -c %s raw/release.txt.sig) == 64 ]] || fail "the raw signature is not 64 bytes"
expect_ok "verify a raw signature" "$tool" verify vendor.pub.pem raw

# A definition the list does not name, which the program would offer and never fetch.
release implied
printf 'zins.cls:Interest:Zinsen\r\nneu.cls:New:Neu' >implied/deflist.txt
expect_ok "sign without neu.cls" "$tool" sign vendor.pem implied 1
expect_refused "an offered file not listed" "may ask for money/neu.cls" \
  "$tool" verify vendor.pub.pem implied
rm implied/Handbuch_Tolvane-Rechner.pdf
expect_ok "sign without a manual" "$tool" sign vendor.pem implied 2
expect_refused "a manual not listed" "may ask for money/Handbuch_Tolvane-Rechner.pdf" \
  "$tool" verify vendor.pub.pem implied

finish "sign-release"
