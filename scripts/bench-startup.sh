# The start-up benchmark; sourced by scripts/bench (which defines BIN, ROOT and
# die). The demo of scripts/run (its release on a loopback file server, the
# launcher built with the demo bundle) is started BENCH_STARTUP_ROUNDS times
# (default 10, after one start that fills the web view's caches) by
# bench_startup, which times each start to the main page drawn on the display.
# The display is a fresh Xvfb of its own unless BENCH_DISPLAY names one.
STARTUP_ROUNDS=${BENCH_STARTUP_ROUNDS:-10}
STARTUP_GOAL_S=1.5
echo "== start-up: the demo launcher to its main page drawn, $STARTUP_ROUNDS rounds"

STARTUP_XVFB_PID=
stop_startup_xvfb() {
  if [[ -n $STARTUP_XVFB_PID ]]; then
    kill "$STARTUP_XVFB_PID" 2>/dev/null || true
    wait "$STARTUP_XVFB_PID" 2>/dev/null || true
  fi
}
startup_display=${BENCH_DISPLAY:-}
if [[ -z $startup_display ]]; then
  # Xvfb picks a free display number and writes it once it accepts clients.
  startup_fifo=$(mktemp -u)
  mkfifo "$startup_fifo"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$startup_fifo" 2>/dev/null &
  STARTUP_XVFB_PID=$!
  startup_number=
  read -r -t 30 startup_number <"$startup_fifo" || true
  rm -f "$startup_fifo"
  [[ -n $startup_number ]] || { stop_startup_xvfb; die "Xvfb did not start"; }
  startup_display=:$startup_number
fi

# scripts/run starts the runner in the demo's folder: absolute paths.
startup_bin=$(cd "$BIN" && pwd)
rm -f "$startup_bin/startup-launcher.log"
# The arguments are split on white space: build paths with spaces are not supported here.
startup_status=0
DISPLAY=$startup_display JOBS=${BENCH_JOBS:-$(nproc)} VESNOR_RUN_UNDER=bench_startup \
  VESNOR_RUN_UNDER_ARGS="--rounds $STARTUP_ROUNDS --goal $STARTUP_GOAL_S --log $startup_bin/startup-launcher.log" \
  "$ROOT/scripts/run" >"$BIN/startup.log" 2>&1 || startup_status=$?
stop_startup_xvfb
sed -n '/^round |/,$p' "$BIN/startup.log" | grep -v '^scripts/run:'
[[ $startup_status == 0 ]] || die "start-up benchmark failed ($startup_status): $(tail -n 5 "$BIN/startup.log")"
echo "(the demo's build and run: $BIN/startup.log; the launcher's log of every round: $BIN/startup-launcher.log)"
