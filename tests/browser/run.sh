#!/usr/bin/env bash
# run.sh PAGE_SERVER DEPS_DIR TENANT_WEB_DOMAIN FILE...
# Installs the locked npm packages into DEPS_DIR (once per lock file, under a
# lock: both suites share the directory), then runs the given *.test.mjs
# files, or one plain script such as screenshots.mjs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
server=$1 deps=$2 domain=$3
shift 3
if [[ ! -x /usr/bin/chromium ]]; then
  echo "/usr/bin/chromium is not installed (scripts/deps.sh --test installs it)" >&2
  exit 1
fi
mkdir -p "$deps"
(
  flock 9
  if ! cmp -s "$here/package-lock.json" "$deps/package-lock.json" || [[ ! -d "$deps/node_modules/playwright-core" ]]; then
    cp "$here/package.json" "$here/package-lock.json" "$deps/"
    (cd "$deps" && npm ci --no-audit --no-fund --loglevel=error)
  fi
) 9>"$deps/.install-lock"
export NUVRA_PAGE_SERVER=$server NUVRA_BROWSER_DEPS=$deps NUVRA_TENANT_WEB_DOMAIN=$domain
if [[ $1 == *.test.mjs ]]; then
  exec node --test --test-reporter=spec "$@"
fi
exec node "$@"
