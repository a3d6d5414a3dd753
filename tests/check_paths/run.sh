#!/usr/bin/env bash
# Runs scripts/check-paths on the small tree beside this file. Every line
# marked "// refused" must be listed and nothing else; the tree without its
# refused files must pass.
# Usage: tests/check_paths/run.sh [WORK_DIR]
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
WORK=${1:-$(mktemp -d)}
mkdir -p "$WORK"

# compile_commands.json for the given sources, as CMake writes it.
write_commands() {
  local dir=$1 first=1 file
  shift
  mkdir -p "$dir"
  {
    echo "["
    for file in "$@"; do
      [ $first -eq 1 ] || echo ","
      first=0
      printf '{\n  "directory": "%s",\n  "command": "/usr/bin/c++ -I%s/src -std=c++20 -o %s.o -c %s",\n  "file": "%s"\n}' \
        "$dir" "$REPO" "$(basename "$file")" "$file" "$file"
    done
    echo "]"
  } >"$dir/compile_commands.json"
}

mapfile -t sources < <(find "$HERE/src" -name '*.cpp' | sort)
mapfile -t clean < <(grep -L '// refused' "${sources[@]}")
failed=0

echo "== the whole tree: every refused line is listed, nothing else"
write_commands "$WORK/all" "${sources[@]}"
status=0
"$REPO/scripts/check-paths" "$WORK/all" "$HERE" 2>"$WORK/all.err" || status=$?
cat "$WORK/all.err"
if [ $status -ne 1 ]; then
  echo "FAIL: exit status $status, expected 1"
  failed=1
fi
grep -n '// refused' "${sources[@]}" | sed -E "s#^$HERE/##; s#^([^:]*:[0-9]+):.*#\1#" | sort >"$WORK/expected"
grep -oE '^  src/[^:]*:[0-9]+' "$WORK/all.err" | sed 's/^  //' | sort >"$WORK/listed" || true
if ! diff -u "$WORK/expected" "$WORK/listed"; then
  echo "FAIL: the listed lines differ from the lines marked refused (- expected, + listed)"
  failed=1
fi
if ! grep -q 'platform::utf8_path' "$WORK/all.err"; then
  echo "FAIL: the report does not name platform::utf8_path"
  failed=1
fi

echo "== the clean files and the platform layer alone pass"
write_commands "$WORK/clean" "${clean[@]}"
if ! "$REPO/scripts/check-paths" "$WORK/clean" "$HERE"; then
  echo "FAIL: the clean files were refused"
  failed=1
fi
exit $failed
