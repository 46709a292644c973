#!/usr/bin/env bash
# Installs what the tests need, builds the test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
cmake -S . -B build-test -G Ninja -DNUVRA_TEST_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j"$(nproc)"
cd build-test
# Tests that drive real browsers and windows can lose a race on a loaded
# machine; a second try keeps one slow moment from failing the run.
ctest --output-on-failure -j"$(nproc)" --timeout 600 --repeat until-pass:2
