# The file-check benchmark; sourced by scripts/bench (which defines ROOT, BUILD,
# CACHE, CHECK, MEASURE, die, value, median, minimum).
CHECK_REPEAT=${BENCH_CHECK_REPEAT:-5}
CHECK_GENERATOR=1
# name:count:size:full-scan goal:quick-check goal (goals as ratios to the peer; - for none). The full
# scan's peer is the faster of b3sum (its mmap mode hashes one file on every core) and b3sum --no-mmap.
CHECK_SHAPES=("3x512MiB:3:536870912:1.0:-" "2000x16KiB:2000:16384:-:-" "20000x16KiB:20000:16384:0.4:1.0"
  "100000x16KiB:100000:16384:0.4:1.0")
# The quick check's time per file at the larger count within this factor of that at the smaller.
CHECK_FLAT=("2000x16KiB" "100000x16KiB" 1.3)
# BENCH_CHECK_ONLY="20000x16KiB ...": only the folders named.
if [[ -n ${BENCH_CHECK_ONLY:-} ]]; then
  kept=()
  for shape in "${CHECK_SHAPES[@]}"; do [[ " $BENCH_CHECK_ONLY " == *" ${shape%%:*} "* ]] && kept+=("$shape"); done
  CHECK_SHAPES=("${kept[@]}")
fi

mkdir -p "$BUILD"
CHECK_WORK=$(mktemp -d "$BUILD/check.XXXXXX")
trap 'rm -rf "$CHECK_WORK"' EXIT

echo "== check folders ($CACHE/check)"
for shape in "${CHECK_SHAPES[@]}"; do
  IFS=: read -r name count size _ <<<"$shape"
  dir=$CACHE/check/$name
  params="generator=$CHECK_GENERATOR count=$count size=$size"
  if [[ -f $dir/list && "$(cat "$dir/params" 2>/dev/null)" == "$params" ]]; then
    echo "$name: cached"
  else
    mkdir -p "$dir"
    "$CHECK" make --game "$dir/game" --list "$dir/list" --count "$count" --size "$size" || die "folder $name not written"
    echo "$params" >"$dir/params"
  fi
  cut -d' ' -f1 "$dir/list" >"$dir/paths"
  # The engine reads the release manifest of the list, as the launcher reads a fetched one.
  [[ $dir/manifest.json -nt $dir/list ]] || "$CHECK" manifest --list "$dir/list" --manifest "$dir/manifest.json" ||
    die "manifest of $name not written"
done

# Counted run: "syscalls ctx_switches" of one more run of a command.
PERF_OK=0
perf stat -e raw_syscalls:sys_enter,context-switches -x, true >/dev/null 2>&1 && PERF_OK=1
count_run() {  # out -- command...
  local out=$1; shift; shift
  if [[ $PERF_OK == 1 ]]; then
    perf stat -e raw_syscalls:sys_enter,context-switches -x, -o "$out.perf" -- "$@" >/dev/null 2>&1 ||
      die "counted run failed: $*"
    awk -F, '/raw_syscalls/ { s = $1 } /context-switches/ { c = $1 } END { print s, c }' "$out.perf" >"$out"
  else
    "$MEASURE" "$out.m" -- strace -f -c -o "$out.strace" -- "$@" >/dev/null 2>&1 || die "counted run failed: $*"
    local calls
    calls=$(awk '$NF == "total" { print $(NF - 1) }' "$out.strace")
    echo "$calls $(value "$out.m" ctx_switches)" >"$out"
  fi
}

# A full scan starts without a file-state cache, in a folder of its own: the
# quick checks keep the cache their priming run wrote. The folders are removed
# before each run (no_scan_cache), outside the time measured: removing them is
# no part of a scan, and b3sum has no such step.
full_scan() {  # program local-folder client-folder
  "$1" run --full --game "$3/game" --manifest "$3/manifest.json" --local "$2"
}
# A quick check finds the cache its priming run wrote.
quick_check() {  # program local-folder client-folder
  "$1" run --quick --game "$3/game" --manifest "$3/manifest.json" --local "$2"
}
no_scan_cache() { rm -rf "$CHECK_WORK/scan" "$CHECK_WORK/before_scan"; }
engine_full() { full_scan "$CHECK" "$CHECK_WORK/scan" "$1"; }
engine_quick() { quick_check "$CHECK" "$CHECK_WORK/local" "$1"; }
# The earlier build (BENCH_BEFORE_DIR), with file-state caches of its own.
before_full() { full_scan "$BEFORE_CHECK" "$CHECK_WORK/before_scan" "$1"; }
before_quick() { quick_check "$BEFORE_CHECK" "$CHECK_WORK/before_local" "$1"; }
peer_b3sum_nommap() { (cd "$1/game" && xargs -a ../paths -d '\n' b3sum --no-mmap) >/dev/null; }
peer_b3sum() { (cd "$1/game" && xargs -a ../paths -d '\n' b3sum) >/dev/null; }
peer_find() { find "$1/game" -type f -printf '%s %T@\n' >/dev/null; }
export -f full_scan quick_check engine_full engine_quick before_full before_quick peer_b3sum_nommap peer_b3sum peer_find
export CHECK CHECK_WORK BEFORE_CHECK

# Timed warm (measure_warm in scripts/bench), each full scan without a cache.
measure() {  # label shape run -- function
  local label=$1 name=$2 run=$3
  measure_warm "$CHECK_WORK/m.$label.$name.$run" "$CHECK_WORK/$label.log" no_scan_cache -- \
    bash -c "$5 \"\$1\"" bench "$CACHE/check/$name" || die "$label over $name failed: $(tail -n 3 "$CHECK_WORK/$label.log")"
}

CHECK_ROWS=()
CHECK_INSIDE=()
CHECK_COUNTS=()
CHECK_GOALS=()
CHECK_MET=1
declare -A PER_FILE_US
for shape in "${CHECK_SHAPES[@]}"; do
  IFS=: read -r name count size full_goal quick_goal <<<"$shape"
  dir=$CACHE/check/$name
  echo "== $name: warming the page cache and the file-state cache"
  (cd "$dir/game" && xargs -a ../paths -d '\n' cat) >/dev/null
  rm -rf "$CHECK_WORK/local"
  engine_quick "$dir" >/dev/null || die "priming quick check over $name failed"
  if [[ -n $BEFORE_CHECK ]]; then
    rm -rf "$CHECK_WORK/before_local"
    before_quick "$dir" >/dev/null || die "priming the earlier build's quick check over $name failed"
  fi

  echo "== $name: $CHECK_REPEAT interleaved run(s)"
  before_full_fn= before_quick_fn=
  [[ -n $BEFORE_CHECK ]] && before_full_fn=before_full before_quick_fn=before_quick
  commands=(engine_full $before_full_fn peer_b3sum_nommap peer_b3sum engine_quick $before_quick_fn peer_find)
  for i in $(seq "$CHECK_REPEAT"); do
    # Each run starts the pairs in another order, so no side always goes first.
    if (( i % 2 )); then
      order=("${commands[@]}")
    else
      order=(peer_b3sum peer_b3sum_nommap $before_full_fn engine_full peer_find $before_quick_fn engine_quick)
    fi
    for fn in "${order[@]}"; do
      measure "$fn" "$name" "$i" -- "$fn"
      # The engine also says how long the check itself took, its manifest already read.
      [[ $fn == engine_* || $fn == before_* ]] &&
        sed -n 's/.*the check itself \([0-9.]*\) s.*/\1/p' "$CHECK_WORK/$fn.log" >"$CHECK_WORK/in.$fn.$name.$i"
    done
    echo "run $i: full $(value "$CHECK_WORK/m.engine_full.$name.$i" wall_s) s," \
      "b3sum $(value "$CHECK_WORK/m.peer_b3sum.$name.$i" wall_s) s," \
      "b3sum --no-mmap $(value "$CHECK_WORK/m.peer_b3sum_nommap.$name.$i" wall_s) s," \
      "quick $(value "$CHECK_WORK/m.engine_quick.$name.$i" wall_s) s, find $(value "$CHECK_WORK/m.peer_find.$name.$i" wall_s) s" \
      "${BEFORE_CHECK:+(before: full $(value "$CHECK_WORK/m.before_full.$name.$i" wall_s) s, quick $(value "$CHECK_WORK/m.before_quick.$name.$i" wall_s) s)}"
  done
  for fn in "${commands[@]}"; do
    no_scan_cache
    count_run "$CHECK_WORK/c.$fn.$name" -- bash -c "$fn \"\$1\"" bench "$dir"
  done

  stat_of() {  # fn field reducer
    for f in "$CHECK_WORK"/m.$1.$name.*; do value "$f" "$2"; done | $3
  }
  cpu_of() {
    for f in "$CHECK_WORK"/m.$1.$name.*; do echo "$(value "$f" user_s) $(value "$f" sys_s)"; done |
      awk '{ print $1 + $2 }' | median
  }
  row() {  # label fn peer_fn
    local med min pmed pmin
    med=$(stat_of "$2" wall_s median); min=$(stat_of "$2" wall_s minimum)
    pmed=$(stat_of "$3" wall_s median); pmin=$(stat_of "$3" wall_s minimum)
    read -r sc cs <"$CHECK_WORK/c.$2.$name"
    read -r psc pcs <"$CHECK_WORK/c.$3.$name"
    awk -v l="$1 $name" -v m="$med" -v n="$min" -v pm="$pmed" -v pn="$pmin" -v c="$(cpu_of "$2")" \
      -v pc="$(cpu_of "$3")" -v sc="$sc" -v cs="$cs" -v psc="$psc" -v pcs="$pcs" -v k="$count" 'BEGIN {
      printf "| %-24s | %7.3f | %7.3f | %7.3f | %7.3f | %5.2f | %5.2f | %6.2f | %6.2f | %6.1f | %6.1f | %5.2f | %5.2f |",
        l, m, n, pm, pn, m / pm, n / pn, c, pc, sc / k, psc / k, cs / k, pcs / k }'
  }
  inside_of() { cat "$CHECK_WORK"/in.$1.$name.* | median; }
  ratio_of() { awk -v a="$(stat_of "$1" wall_s median)" -v b="$(stat_of "$2" wall_s median)" 'BEGIN { printf "%.2f", a / b }'; }
  # The full scan's peer: whichever b3sum mode was faster here.
  fast_b3=peer_b3sum_nommap fast_b3_name="b3sum --no-mmap"
  if awk -v a="$(stat_of peer_b3sum wall_s median)" -v b="$(stat_of peer_b3sum_nommap wall_s median)" \
    'BEGIN { exit !(a < b) }'; then fast_b3=peer_b3sum fast_b3_name=b3sum; fi
  CHECK_INSIDE+=("$(awk -v l="$name" -v f="$(inside_of engine_full)" -v q="$(inside_of engine_quick)" \
    -v pf="$(stat_of $fast_b3 wall_s median)" -v pq="$(stat_of peer_find wall_s median)" -v pn="$fast_b3_name" \
    'BEGIN { printf "%-13s full scan %.3f s (%.2f of %s), quick check %.3f s (%.2f of find)", l, f, f / pf, pn, q, q / pq }')")
  CHECK_ROWS+=("$(row "full scan" engine_full $fast_b3)")
  [[ -n $BEFORE_CHECK ]] && CHECK_ROWS+=("$(row "  before" before_full $fast_b3)")
  CHECK_ROWS+=("$(row "quick (warm)" engine_quick peer_find)")
  before_full_ratio= before_quick_ratio=
  if [[ -n $BEFORE_CHECK ]]; then
    CHECK_ROWS+=("$(row "  before" before_quick peer_find)")
    CHECK_INSIDE+=("$(awk -v l="  before" -v f="$(inside_of before_full)" -v q="$(inside_of before_quick)" \
      'BEGIN { printf "%-13s full scan %.3f s, quick check %.3f s", l, f, q }')")
    before_full_ratio=" (before $(ratio_of before_full $fast_b3))"
    before_quick_ratio=" (before $(ratio_of before_quick peer_find))"
  fi
  for peer in peer_b3sum peer_b3sum_nommap; do
    [[ $peer == peer_b3sum ]] && label="b3sum" || label="b3sum --no-mmap"
    CHECK_ROWS+=("$(awk -v l="  $label" -v m="$(stat_of $peer wall_s median)" -v mn="$(stat_of $peer wall_s minimum)" \
      -v c="$(cpu_of $peer)" 'BEGIN { printf "| %-24s | %7.3f | %7.3f |         |         |       |       | %6.2f |", l, m, mn, c }')")
  done

  goal() {  # text ratio goal
    if [[ $3 == - ]]; then CHECK_GOALS+=("$1 = $2 (no goal)"); return; fi
    local ok
    ok=$(awk -v r="$2" -v g="$3" 'BEGIN { print (r <= g) ? "met" : "NOT met" }')
    CHECK_GOALS+=("$1 = $2, goal <= $3: $ok")
    [[ $ok == met ]] || CHECK_MET=0
  }
  goal "full scan $name: engine / $fast_b3_name (the faster b3sum; engine / b3sum $(ratio_of engine_full peer_b3sum), / b3sum --no-mmap $(ratio_of engine_full peer_b3sum_nommap))$before_full_ratio" \
    "$(ratio_of engine_full $fast_b3)" "$full_goal"
  goal "warm quick check $name: engine / find$before_quick_ratio" "$(ratio_of engine_quick peer_find)" "$quick_goal"
  # Per file from the time inside the process: its start would swamp a small folder's figure.
  PER_FILE_US[$name]=$(awk -v a="$(inside_of engine_quick)" -v k="$count" 'BEGIN { printf "%.2f", a / k * 1e6 }')
done
small=${CHECK_FLAT[0]} large=${CHECK_FLAT[1]}
if [[ -n ${PER_FILE_US[$small]:-} && -n ${PER_FILE_US[$large]:-} ]]; then
  flat=$(awk -v a="${PER_FILE_US[$small]}" -v b="${PER_FILE_US[$large]}" 'BEGIN { printf "%.2f", b / a }')
  goal "quick check time per file (inside the process): ${PER_FILE_US[$small]} us at $small, ${PER_FILE_US[$large]} us at $large, ratio" \
    "$flat" "${CHECK_FLAT[2]}"
fi

echo
echo "File check benchmark: $(nproc) processors, page cache warm, $CHECK_REPEAT interleaved run(s);"
echo "times in seconds (median, minimum); CPU is user + sys (median); syscalls and context switches"
echo "per file from one counted run ($([[ $PERF_OK == 1 ]] && echo "perf stat" || echo "strace -c -f")); peer = the faster b3sum mode"
echo "(full scan; both modes listed below it) / find -printf (quick check)."
echo
printf '| %-24s | %-7s | %-7s | %-7s | %-7s | %-5s | %-5s | %-6s | %-6s | %-6s | %-6s | %-5s | %-5s |\n' \
  work median min "peer md" "peer mn" ratio "r min" CPU "p CPU" sys/f "p sys/f" cs/f "p cs/f"
printf '%s\n' "${CHECK_ROWS[@]}"
echo
echo "The check itself, timed inside the process (medians; no process start, manifest already read):"
printf '  %s\n' "${CHECK_INSIDE[@]}"
echo
echo "Goals:"
printf '  %s\n' "${CHECK_GOALS[@]}"
if [[ $CHECK_MET == 1 ]]; then echo "All check goals met."; else echo "Some check goals NOT met."; fi
echo
rm -rf "$CHECK_WORK"
trap - EXIT
