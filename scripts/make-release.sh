#!/usr/bin/env bash
# Builds the Release program, stages its install directory and makes the
# signed release package and its latest.json manifest. See docs/updates.md.
#
#   make-release.sh --key SECRET_KEY --url-base URL [--out OUT] [--notes TEXT]
#
# SECRET_KEY is the release key's minisign secret key file (never in the
# repository). URL is where the package will be served from. OUT defaults to
# dist/. The package goes through the terminals' own checks, and the signature
# is checked against the build's UPDATER_PUBKEY, so a package terminals would
# refuse, or one signed with any other key, fails here and not on the terminals.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "make-release: $*" >&2; exit 1; }

key="" url_base="" out="dist" notes=""
while (($#)); do
  case "$1" in
    --key) key="${2?missing value for $1}"; shift 2 ;;
    --url-base) url_base="${2?missing value for $1}"; shift 2 ;;
    --out) out="${2?missing value for $1}"; shift 2 ;;
    --notes) notes="${2?missing value for $1}"; shift 2 ;;
    *) die "unknown argument: $1" ;;
  esac
done
[[ -n "$key" && -n "$url_base" ]] || die "usage: make-release.sh --key SECRET_KEY --url-base URL [--out OUT] [--notes TEXT]"
[[ -f "$key" ]] || die "no secret key at $key"

# The shipped program: Release, no test hooks, no tests, and every build
# setting at its default (a fresh build directory keeps no cached override).
build=build-release
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVRA_TEST_BUILD=OFF -DBUILD_TESTING=OFF
cmake --build "$build" --target nuvra-pos-terminal nuvra-package-check -j"$(nproc)"

# Staged away from OUT: a refused release leaves OUT as it was.
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/stage" --strip

# The public half the program verifies with, as the build compiled it in.
pubkey_b64="$(sed -n 's/^UPDATER_PUBKEY:STRING=//p' "$build/CMakeCache.txt")"
[[ -n "$pubkey_b64" ]] || die "UPDATER_PUBKEY is not set in $build"
printf '%s' "$pubkey_b64" | base64 -d > "$tmp/release.pub" || die "UPDATER_PUBKEY is not Base64"

bash scripts/package-release.sh --stage "$tmp/stage" --key "$key" --url-base "$url_base" --out "$out" \
  --pubkey "$tmp/release.pub" --notes "$notes" --checker "$build/tools/package-check/nuvra-package-check"
