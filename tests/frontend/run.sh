#!/usr/bin/env bash
# run.sh DIST DEPS_DIR TENANT_WEB_DOMAIN NONCE_TOKEN
# Installs the locked npm packages into DEPS_DIR (once per lock file), then
# runs the page tests against the staged frontend in DIST.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dist=$1 deps=$2
mkdir -p "$deps"
if ! cmp -s "$here/package-lock.json" "$deps/package-lock.json" || [[ ! -d "$deps/node_modules/playwright-core" ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$deps/"
  (cd "$deps" && npm ci --no-audit --no-fund --loglevel=error)
fi
export NUVRA_FRONTEND_DIST=$dist NUVRA_FRONTEND_DEPS=$deps NUVRA_TENANT_WEB_DOMAIN=$3 NUVRA_STYLE_NONCE_TOKEN=$4
exec node --test --test-reporter=spec "$here/pages.test.mjs"
