#!/usr/bin/env bash
# A live demo café within a minute: installs the dependencies, builds,
# prepares the program folder demo/ (automatic log-in as Admin, beacon and
# wake-up on 127.0.0.1, rate grids, member cards M1001..M1008 with password
# 123456) and starts ltservice with 20 simulated PCs (A-001..A-020), a few
# of which log members in. The simulator stops when ltservice exits.
#   tools/demo.sh              console window (needs a display; or run it
#                              under xvfb-run, or with QT_QPA_PLATFORM=offscreen)
#   tools/demo.sh --headless   no window; stop with Ctrl+C
set -euo pipefail
cd "$(dirname "$0")/.."

HEADLESS=0
for a in "$@"; do
  case "$a" in
    --headless) HEADLESS=1 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done

tools/install-deps.sh
cmake -B build -G Ninja >/dev/null
cmake --build build -j2

DEMO=demo
BIN=build/bin
mkdir -p "$DEMO"
if [ ! -f "$DEMO/lterv.ini" ]; then
  # UTF-8 is read as well; the program writes the file back in UTF-16LE.
  {
    printf '[netse]\nNetbarName=演示网吧\n'
    printf '[net]\nbeaconaddr=127.0.0.1\nwakeaddr=127.0.0.1\n'
  } > "$DEMO/lterv.ini"
fi
"$BIN/ltdemo-seed" "$DEMO"
# Admin has no password in a new database: an empty line is its password.
echo "" | "$BIN/ltservice" --home "$DEMO" --set-autologin Admin >/dev/null

args=(--home "$DEMO")
if [ "$HEADLESS" = 1 ]; then
  args+=(--headless)
elif [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: run 'xvfb-run tools/demo.sh', or 'tools/demo.sh --headless'." >&2
  exit 1
fi

SIM_PID=""
"$BIN/ltservice" "${args[@]}" &
SERVICE_PID=$!
cleanup() {
  [ -n "$SIM_PID" ] && kill "$SIM_PID" 2>/dev/null || true
  kill "$SERVICE_PID" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The client listener opens one second after the console is shown.
PORT=$(sed -n 's/^tcpcom=//p' "$DEMO/lterv.ini" 2>/dev/null | tr -d '\r\0' | head -1)
PORT=${PORT:-3377}
for _ in $(seq 1 100); do
  (echo > "/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  kill -0 "$SERVICE_PID" 2>/dev/null || { wait "$SERVICE_PID"; exit $?; }
  sleep 0.2
done

echo "ltservice runs (pid $SERVICE_PID); starting 20 simulated PCs on port $PORT"
"$BIN/ltclient-sim" --home "$DEMO" --server "127.0.0.1:$PORT" --count 20 --prefix A- --digits 3 --bind 127.0.0.2 \
  --hello-interval 5000 --rate 1 --cards M:1001:6 --password 123456 --checkout-after 0 \
  --duration 3600 --quiet &
SIM_PID=$!

set +e
wait "$SERVICE_PID"
rc=$?
set -e
kill "$SIM_PID" 2>/dev/null || true
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""
exit "$rc"
