#!/usr/bin/env bash
# Runs dump_outputs from the Linux build (build/) and, under Wine, from the
# Windows build (build-windows/), and compares every output bit for bit.
set -euo pipefail
cd "$(dirname "$0")/../.."
export WINEDEBUG=-all WINEPREFIX="$PWD/build-windows/wineprefix"
build/tests/compare/dump_outputs > build-windows/outputs-linux.txt
wine build-windows/tests/compare/dump_outputs.exe > build-windows/outputs-windows.txt
python3 tests/compare/compare_outputs.py build-windows/outputs-linux.txt build-windows/outputs-windows.txt
