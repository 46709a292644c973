#!/usr/bin/env bash
# Side by side: our ESC/POS encoder against @point-of-sale/receipt-printer-encoder
# (installed from the npm registry into a temporary directory) on the same
# 40-line receipt with a QR code, an EAN-13 barcode and a 576x200 logo.
#   bench/receipt_compare.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build-bench}"
cmake -S "$here/.." -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNUVRA_WITH_GTK=OFF >/dev/null
cmake --build "$build" --target escpos_compare >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm init -y >/dev/null && npm install --silent --no-audit --no-fund @point-of-sale/receipt-printer-encoder >/dev/null)
compare() {  # label, extra flag
  "$build/bench/escpos_compare" --dump $2 >"$work/receipt.json"
  read -r ours our_bytes < <("$build/bench/escpos_compare" 5000 $2)
  read -r theirs their_bytes < <(node "$here/receipt_compare.mjs" "$work/node_modules" "$work/receipt.json" 300)
  echo "$1"
  echo "  ours (C++):                              median ${ours} µs  (${our_bytes} bytes)"
  echo "  @point-of-sale/receipt-printer-encoder:  median ${theirs} µs  (${their_bytes} bytes)"
  awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "  ratio: ours is %.1fx faster\n", a / b }'
}
compare "receipt: 40 lines, QR, EAN-13, 576x200 logo" ""
compare "same receipt without the logo (39 lines)" --no-logo
