#!/usr/bin/env bash
# Packs a staged install directory into a signed release: the gzip tarball of
# the directory's contents, its minisign signature and the latest.json
# manifest that the update server answers. See docs/updates.md.
#
#   package-release.sh --stage DIR --key SECRET_KEY --url-base URL --out OUT
#                      --checker PROGRAM [--pubkey PUBLIC_KEY] [--notes TEXT]
#
# DIR holds bin/nuvra-pos-terminal and the marker nuvra-pos-terminal.install,
# whose first line is the release's version. URL is where the tarball will be
# served from (the manifest's download URL is URL/NAME). PROGRAM is
# nuvra-package-check from a build of this checkout (the target of that name):
# the terminals' own package checks and bounds, run on the package. With
# --pubkey the signature is checked against that public key. A package that
# terminals would refuse, or a key that does not match, fails the release
# with nothing written to OUT.
set -euo pipefail

die() { echo "package-release: $*" >&2; exit 1; }

stage="" key="" url_base="" out="" pubkey="" notes="" checker=""
while (($#)); do
  case "$1" in
    --stage) stage="${2?missing value for $1}"; shift 2 ;;
    --key) key="${2?missing value for $1}"; shift 2 ;;
    --url-base) url_base="${2?missing value for $1}"; shift 2 ;;
    --out) out="${2?missing value for $1}"; shift 2 ;;
    --pubkey) pubkey="${2?missing value for $1}"; shift 2 ;;
    --notes) notes="${2?missing value for $1}"; shift 2 ;;
    --checker) checker="${2?missing value for $1}"; shift 2 ;;
    *) die "unknown argument: $1" ;;
  esac
done
[[ -n "$stage" && -n "$key" && -n "$url_base" && -n "$out" && -n "$checker" ]] ||
  die "usage: package-release.sh --stage DIR --key SECRET_KEY --url-base URL --out OUT --checker PROGRAM [--pubkey PUB] [--notes TEXT]"
command -v minisign >/dev/null || die "minisign is not installed (apt-get install minisign)"
[[ -f "$key" ]] || die "no secret key at $key"
[[ -x "$checker" && ! -d "$checker" ]] || die "no package checker at $checker (the nuvra-package-check target)"
[[ -d "$stage" ]] || die "no stage directory at $stage"
# Terminals install directories and regular files only; tar would leave a
# socket out without failing, so the stage is looked at before it is packed.
odd="$(find "$stage" -mindepth 1 ! -type f ! -type d -print -quit)"
[[ -z "$odd" ]] || die "$odd is neither a regular file nor a directory; terminals refuse such a package"
[[ -f "$stage/nuvra-pos-terminal.install" ]] || die "$stage/nuvra-pos-terminal.install is missing"
[[ "$url_base" == https://* ]] || die "the download URL must be https: $url_base"
plain_notes="${notes//[$'\n\r\t']/}"
[[ ! "$plain_notes" =~ [[:cntrl:]] ]] || die "the notes hold control characters"

IFS= read -r version < "$stage/nuvra-pos-terminal.install" || true
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
[[ "$version" =~ $semver ]] || die "the marker does not hold a semantic version: '$version'"


name="nuvra-pos-terminal-${version}-linux-x86_64.tar.gz"
# Everything is made and checked away from OUT; OUT sees only a whole release.
work="$(mktemp -d)"
published=()
trap 'rm -rf "$work" "${published[@]}"' EXIT

# Paths relative to DIR, owned by root, in a stable order, without set-id,
# sticky or world-write bits (terminals drop them too).
tar --sort=name --owner=0 --group=0 --numeric-owner --mode='ug-s,o-wt' -C "$stage" -czf "$work/$name" . ||
  die "could not pack $stage"
# The terminals' own checks and bounds, on the very bytes they will download.
"$checker" "$work/$name" "$version" || die "$stage does not make a package that terminals install"

# Tab-separated trusted comment; the updater checks the version: field
# against the version that the manifest announces.
comment="$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$name" "$version")"
# A password-protected key asks for its password on the terminal.
minisign -S -s "$key" -m "$work/$name" -x "$work/$name.minisig" -t "$comment" >&2 ||
  die "minisign could not sign with $key"
if [[ -n "$pubkey" ]]; then
  minisign -V -q -p "$pubkey" -m "$work/$name" -x "$work/$name.minisig" >/dev/null ||
    die "the signature does not verify with $pubkey: $key is not the release key"
fi

json_string() {
  local s="$1"
  s="${s//\\/\\\\}"; s="${s//\"/\\\"}"
  s="${s//$'\n'/\\n}"; s="${s//$'\r'/\\r}"; s="${s//$'\t'/\\t}"
  printf '"%s"' "$s"
}
signature="$(base64 -w0 < "$work/$name.minisig")"
{
  printf '{\n  "version": %s,\n' "$(json_string "$version")"
  printf '  "notes": %s,\n' "$(json_string "$notes")"
  printf '  "pub_date": "%s",\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  printf '  "platforms": {\n    "linux-x86_64-tarball": {\n'
  printf '      "url": %s,\n' "$(json_string "${url_base%/}/$name")"
  printf '      "signature": %s\n    }\n  }\n}\n' "$(json_string "$signature")"
} > "$work/latest.json"

# Each file appears under its name whole, the manifest last: a server never
# announces a package that is not there yet.
mkdir -p "$out"
for file in "$name" "$name.minisig" latest.json; do
  published=("$out/.$file.part")
  cp -- "$work/$file" "$out/.$file.part"
  mv -f -- "$out/.$file.part" "$out/$file"
done
published=()
echo "$out/$name"
echo "$out/$name.minisig"
echo "$out/latest.json"
