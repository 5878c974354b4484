#!/usr/bin/env bash
# Client-link load benchmark (run by hand, not by CTest):
#   2,000 simulated PCs (each from its own loopback address, 127.0.1.1 and
#   up), a hello from each every 5 s, plus 50 member logins
#   per second (each PC and card logs in once; CHECKOUT_AFTER=ms adds a
#   checkout at the PC that long after each login), for DURATION seconds,
#   against ltservice --headless; then the same load against a minimal
#   loopback server that only reads and answers the records.
# Prints CPU of one core, CPU per record, login round trips and memory.
# Targets: server < 10% of one core, login p99 < 20 ms, RSS < 100 MB.
# A successful login commits the card mark and the session row in one
# transaction over both database files (synchronous=NORMAL, rollback journal):
# about 9 fdatasync calls, so the login round trip follows the disk's sync
# latency (logins that arrive together share one commit). Run with
# TMPDIR=/dev/shm to see the figures without disk syncs.
# The connections go through the shared epoll set; QT_STREAMS=1 adds a run of
# ltservice with one QTcpSocket per connection (LT_TCP_STREAMS=qt) to compare.
#   BUILD_DIR (default build), PCS (2000), RATE (50), DURATION (30)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
BIN=${BIN:-$BUILD_DIR/bin}
PCS=${PCS:-2000}
RATE=${RATE:-50}
DURATION=${DURATION:-30}
CARDS=${CARDS:-$PCS}
CHECKOUT_AFTER=${CHECKOUT_AFTER:-0}

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" -lt $((PCS * 2 + 200)) ]; then
  echo "open-file limit $(ulimit -n) is too low for $PCS connections" >&2
  exit 1
fi

HOME_DIR=$(mktemp -d)
trap 'kill $SERVICE_PID $MINIMAL_PID 2>/dev/null || true; rm -rf "$HOME_DIR"' EXIT
SERVICE_PID=""
MINIMAL_PID=""

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
MINIMAL_PORT=$(free_port)
{
  printf '[tcpcom]\ntcpcom=%s\n' "$PORT"
  printf '[net]\nbeaconaddr=127.0.0.1\nwakeaddr=127.0.0.1\n'
  printf '[ports]\nbeacon=%s\ncompanion=%s\nfiles=%s\nproclist=%s\n' "$(free_port)" "$(free_port)" "$(free_port)" "$(free_port)"
} > "$HOME_DIR/lterv.ini"
"$BIN/bench_clientlink_seed" "$HOME_DIR" "$CARDS" "$PCS" B- 4

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
sys_ticks() { awk '{print $15}' "/proc/$1/stat"; }
hwm_kb() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
wait_port() { for _ in $(seq 1 100); do (echo > "/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }
TCK=$(getconf CLK_TCK)

run_sim() {  # $1 port -> sim output
  "$BIN/ltclient-sim" --server "127.0.0.1:$1" --count "$PCS" --prefix B- --digits 4 --bind 127.0.1.1 \
    --hello-interval 5000 --rate "$RATE" --cards "B:1:$CARDS" --password pw \
    --checkout-after "$CHECKOUT_AFTER" --duration "$DURATION"
}

measure() {  # $1 name, $2 pid, $3 port
  local before after out sent secs cpu_s sys_before sys_s
  before=$(cpu_ticks "$2")
  sys_before=$(sys_ticks "$2")
  out=$(run_sim "$3")
  after=$(cpu_ticks "$2")
  sys_s=$(awk -v t=$(($(sys_ticks "$2") - sys_before)) -v h="$TCK" 'BEGIN {print t / h}')
  sent=$(sed -n 's/.* sent=\([0-9]*\).*/\1/p' <<<"$out" | head -1)
  secs=$(sed -n 's/.* seconds=\([0-9.]*\).*/\1/p' <<<"$out" | head -1)
  cpu_s=$(awk -v t=$((after - before)) -v h="$TCK" 'BEGIN {print t / h}')
  echo "$out" | sed "s/^/  [$1] /"
  awk -v n="$1" -v c="$cpu_s" -v k="$sys_s" -v s="$secs" -v r="$sent" -v m="$(hwm_kb "$2")" 'BEGIN {
    printf "  [%s] cpu %.2f s in %.1f s = %.1f%% of one core (%.1f%% in the kernel); %d records in, %.1f us CPU per record; peak RSS %.1f MB\n",
      n, c, s, 100 * c / s, 100 * k / s, r, (r > 0 ? 1e6 * c / r : 0), m / 1024 }'
}

run_service() {  # $1 name; LT_TCP_STREAMS from the environment
  echo "== ltservice --headless, $1 ($PCS PCs, hello every 5 s, $RATE logins/s, ${DURATION}s)"
  "$BIN/ltservice" --headless --home "$HOME_DIR" 2>"$HOME_DIR/service.err" &
  SERVICE_PID=$!
  wait_port "$PORT" || { echo "ltservice did not open its port" >&2; cat "$HOME_DIR/service.err" >&2; exit 1; }
  measure "$1" "$SERVICE_PID" "$PORT"
  kill "$SERVICE_PID"; wait "$SERVICE_PID" 2>/dev/null || true; SERVICE_PID=""
}

run_service ltservice
if [ "${QT_STREAMS:-0}" = 1 ]; then
  # Every PC and card logs in once: a fresh café for the second run.
  rm -rf "$HOME_DIR/feidat"
  "$BIN/bench_clientlink_seed" "$HOME_DIR" "$CARDS" "$PCS" B- 4
  LT_TCP_STREAMS=qt run_service ltservice-qt-sockets
fi

echo "== minimal loopback server (reads and answers the same records; the physical limit)"
"$BIN/bench_clientlink_minimal_server" "$MINIMAL_PORT" $((DURATION + 30)) >/dev/null &
MINIMAL_PID=$!
wait_port "$MINIMAL_PORT"
measure minimal "$MINIMAL_PID" "$MINIMAL_PORT"
kill "$MINIMAL_PID"; wait "$MINIMAL_PID" 2>/dev/null || true; MINIMAL_PID=""
echo "targets: ltservice < 10% of one core, login p99 < 20 ms, peak RSS < 100 MB"
