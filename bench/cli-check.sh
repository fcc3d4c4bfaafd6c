#!/usr/bin/env bash
# A later check by talmira-cli of a backup whose files are all known, against find walking
# the same folder with the sizes and dates a check looks at; the whole program, start to
# exit, database opening and all. Not part of the test run:
#   bench/cli-check.sh [build/release/src/cli/talmira-cli] [files, 100000]
set -euo pipefail
cli="$(realpath "${1:-build/release/src/cli/talmira-cli}")"
files="${2:-100000}"
work="${TALMIRA_BENCH_DIR:-${TMPDIR:-/tmp}/talmira-cli-bench}"
folder="$work/backup-$files"
db="$work/bench.sqlite3"

if [ ! -f "$folder.complete" ]; then
  rm -rf "$folder" && mkdir -p "$folder"
  python3 - "$folder" "$files" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = os.path.join(root, f"d{i // 1000:03}")
    if i % 1000 == 0: os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"f{i:06}.bin"), "wb") as f:
        f.write(os.urandom(4096))
PY
  touch "$folder.complete"
fi
rm -f "$db" "$db"-wal "$db"-shm
"$cli" --db "$db" add "$folder" --name bench >/dev/null
"$cli" --db "$db" verify bench >/dev/null            # every file fingerprinted
"$cli" --db "$db" check bench >/dev/null || true     # the write-ahead log at its working size

best() {  # best wall time of three runs of "$@", in seconds
  local best=999999 t
  for _ in 1 2 3; do
    /usr/bin/time -f %e -o "$work/time" "$@" >/dev/null 2>&1 || true
    t=$(tail -1 "$work/time")
    best=$(python3 -c "print(min($best, $t))")
  done
  echo "$best"
}
ours=$(best "$cli" --db "$db" check bench)
walk=$(best find "$folder" -type f -printf '%s %T@\n')
printf '%-44s %8s s   find %6s s   %5.2fx\n' "later check by talmira-cli, $files known files" \
  "$ours" "$walk" "$(python3 -c "print($ours / $walk)")"
"$cli" --db "$db" history bench --limit 1
