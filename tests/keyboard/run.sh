#!/usr/bin/env bash
# run.sh DEPS_DIR DIST [script]: installs the locked npm packages into
# DEPS_DIR (once per lock file) and runs the keyboard's browser tests against
# the fixture page and the staged frontend in DIST, or the given script
# (screenshots.mjs) with the same packages.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deps=$1
if [[ ! -x /usr/bin/chromium ]]; then
  echo "SKIP: /usr/bin/chromium is not installed (scripts/deps.sh --test installs it)"
  exit 77
fi
mkdir -p "$deps"
if ! cmp -s "$here/package-lock.json" "$deps/package-lock.json" || [[ ! -d "$deps/node_modules/playwright-core" ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$deps/"
  (cd "$deps" && npm ci --no-audit --no-fund --loglevel=error)
fi
export NUVRA_KEYBOARD_DEPS=$deps NUVRA_FRONTEND_DIST=$2
if [[ $# -ge 3 ]]; then exec node "$here/$3"; fi
exec node --test --test-reporter=spec "$here/keyboard.test.mjs" "$here/start_page.test.mjs"
