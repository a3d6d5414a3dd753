# The release tool's benchmark; sourced by scripts/bench (which defines BUILD,
# CACHE, CHECK, MEASURE, RELEASE_TOOL, die, value). Its client folder is the
# check benchmark's 3 x 512 MiB, made by the same generator into the same cache.
RELEASE_GOAL_MIB=256
release_dir=$CACHE/check/3x512MiB
release_params="generator=1 count=3 size=536870912"
echo "== release tool: 3 x 512 MiB ($release_dir)"
if [[ -f $release_dir/list && "$(cat "$release_dir/params" 2>/dev/null)" == "$release_params" ]]; then
  echo "3x512MiB: cached"
else
  mkdir -p "$release_dir"
  "$CHECK" make --game "$release_dir/game" --list "$release_dir/list" --count 3 --size 536870912 ||
    die "folder 3x512MiB not written"
  echo "$release_params" >"$release_dir/params"
fi

mkdir -p "$BUILD"
RELEASE_WORK=$(mktemp -d "$BUILD/release.XXXXXX")
# Cleans up after itself: a trap of its own would replace the check benchmark's.
"$RELEASE_TOOL" --new-key "$RELEASE_WORK/release.key" >/dev/null || die "no key made"
release_run() {  # label version
  "$MEASURE" "$RELEASE_WORK/m.$1" -- "$RELEASE_TOOL" --files "$release_dir/game" --out "$RELEASE_WORK/site" \
    --base-url http://127.0.0.1:1 --key "$RELEASE_WORK/release.key" --version "$2" >"$RELEASE_WORK/out.$1" ||
    die "release $1 failed: $(cat "$RELEASE_WORK/out.$1")"
}
release_run first 1.0.0
release_run again 1.0.1
printf '%-28s %10s %14s %12s\n' "run" "wall s" "peak RSS MiB" "new blobs"
for label in first again; do
  printf '%-28s %10s %14s %12s\n' "$label" "$(value "$RELEASE_WORK/m.$label" wall_s)" \
    "$(($(value "$RELEASE_WORK/m.$label" rss_kib) / 1024))" "$(value "$RELEASE_WORK/out.$label" new_blobs)"
done
peak=$(( $(value "$RELEASE_WORK/m.first" rss_kib) / 1024 ))
if (( peak < RELEASE_GOAL_MIB )); then goal=held; else goal=missed; fi
echo "goal: peak RSS under $RELEASE_GOAL_MIB MiB: $goal ($peak MiB)"
rm -rf "$RELEASE_WORK"
