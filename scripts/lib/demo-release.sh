# The demo's vendor key and signed release. Sourced by scripts/run and scripts/run-windows.
# The key is made once per build folder and never leaves it; no private key is in the sources.

# demo_key BUILD_DIR: prints the public key's path, making the pair on first use.
demo_key() {
  local prefix=$1/demo-key
  [[ -f $prefix.pem ]] || tools/sign-release/sign-release keygen "$prefix" >&2
  echo "$prefix.pub.pem"
}

# sign_demo BUILD_DIR CONTENT_DIR: signs the content folder with the demo key. The serial is
# the time, so that it grows from one demo to the next in a kept profile.
sign_demo() {
  tools/sign-release/sign-release sign "$1/demo-key.pem" "$2" "$(date +%s)"
}
