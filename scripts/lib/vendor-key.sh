# The vendor's key for a release package. Sourced by scripts/package and scripts/package-windows.

# checked_vendor_key KEY UNVERIFIED: prints the public key's full path, or nothing for a package
# asked to be unverified; without either it says why no package is made and fails.
checked_vendor_key() {
  local key=$1 unverified=$2 me=${0##*/}
  if ((unverified)); then
    [[ -z $key ]] || { echo "$me: --unverified and a vendor key exclude each other" >&2; return 2; }
    return 0
  fi
  if [[ -z $key ]]; then
    echo "$me: no vendor key: give --vendor-key PUBLIC.pem (the key the program checks the" \
      "signed release list with), or --unverified for a package that trusts any server" >&2
    return 2
  fi
  [[ -f $key ]] || { echo "$me: $key is no file" >&2; return 2; }
  realpath "$key"
}
