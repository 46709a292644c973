#!/usr/bin/env bash
# Installs what the shell needs, builds it and starts it on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
program=build/src/main/nuvra-pos-terminal
if [[ ! -x "$program" ]]; then
  # The build succeeded without the program: the window shell was left out
  # (NUVRA_WITH_GTK=OFF kept in build/CMakeCache.txt).
  echo "run: the build did not produce the program $program (is NUVRA_WITH_GTK off in build/CMakeCache.txt?)" >&2
  exit 1
fi
exec "$program"
