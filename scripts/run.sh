#!/usr/bin/env bash
# Installs what the shell needs, builds it and starts it on the user's display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
if [[ -x build/src/main/nuvra-pos-terminal ]]; then
  exec build/src/main/nuvra-pos-terminal
fi
echo "Built. The window shell is not part of this build yet; nothing to start."
