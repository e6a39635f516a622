#!/usr/bin/env bash
# The HTML report and a sweep summary in a real browser: headless Chromium
# loads each, runs its script (which marks the body) without a console
# message, and leaves a screenshot of the report in the build tree.
# Usage: report_browser.sh AMISIM MODELS_DIR WORK_DIR
set -euo pipefail
amisim=$1 models=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "chromium not found: tools/install-deps.sh installs it" >&2; exit 1
fi
"$amisim" "$models/rx_hcm_ctle_high" --quiet --bits 8000 --report report.html > summary.txt
cat > sweep.json <<JSON
{"model": "$models/LP_rx", "channels": [{"name": "6 dB", "loss": 6}, {"name": "12 dB", "loss": 12}],
 "parameters": {"DFECDR.PhaseOffset": [0, 0.1]}, "stimulus": {"bits": 1000, "skip": 200}}
JSON
"$amisim" sweep --quiet --out sweep sweep.json

# One fresh profile per page; no network, no background services.
show() {
  rm -rf profile
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
      --disable-background-networking --disable-component-update --disable-sync \
      --user-data-dir="$work/profile" --enable-logging=stderr --v=0 "$@"
}
for page in report sweep; do
  show --dump-dom "file://$work/$page.html" > "$page.dom" 2> "$page.log"
  grep -q 'data-rendered="yes"' "$page.dom" || { echo "$page: the page's script did not run" >&2; exit 1; }
  if grep ':CONSOLE' "$page.log"; then echo "$page: console messages above" >&2; exit 1; fi
done
test "$(grep -o '<svg' report.dom | wc -l)" -ge 10
show --window-size=1100,7000 --screenshot="$work/report_screenshot.png" "file://$work/report.html" \
    > /dev/null 2>&1
test "$(stat -c %s report_screenshot.png)" -gt 20000
echo "report and sweep summary render; screenshot: $work/report_screenshot.png"
