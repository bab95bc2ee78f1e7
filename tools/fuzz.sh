#!/usr/bin/env bash
# A fuzzing campaign over every target of tests/fuzz: builds the `fuzz` preset (clang with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer), writes the seed corpora with the
# project's own generators, then runs each target until it has used MINUTES (default 30) of CPU
# time (its own and its workers', sampled every few seconds), FUZZ_PARALLEL targets at a time
# (default 4; one worker each). On a loaded machine that takes longer than MINUTES; a target
# is stopped after FUZZ_WALL_MINUTES (default four times MINUTES) whatever it used, and the
# summary gives the CPU seconds each really had. Inputs that crash, leak or time out land in
# build/fuzz/fuzz/crashes/TARGET/; copy one into tests/fuzz/regressions/TARGET/ with its fix,
# and the test suite replays it from then on.
# Usage: tools/fuzz.sh [MINUTES] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes="${1:-30}"
shift || true
parallel="${FUZZ_PARALLEL:-4}"
wall_minutes="${FUZZ_WALL_MINUTES:-$((minutes * 4))}"

# The fuzzer's runtime comes with clang's runtime libraries.
packages=(clang-14 libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
bash tools/setup.sh

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-6}"

out=build/fuzz/fuzz
bin=build/fuzz/tests/fuzz
rm -rf "$out/seeds"
"$bin/fuzz_seeds" "$out/seeds"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in "$bin"/fuzz_*; do
    name="$(basename "$f")"
    [ "$name" = fuzz_seeds ] && continue
    targets+=("${name#fuzz_}")
  done
fi

run_target() {
  local t="$1"
  local corpus="$out/corpus/$t" crashes="$out/crashes/$t"
  mkdir -p "$corpus" "$crashes" "$out/logs"
  local extra=()
  [ -d "$out/seeds/$t" ] && extra+=("$out/seeds/$t")
  [ -d "tests/fuzz/regressions/$t" ] && extra+=("tests/fuzz/regressions/$t")
  local dict=()
  [ -f "tests/fuzz/dict/$t.dict" ] && dict=("-dict=tests/fuzz/dict/$t.dict")
  # One worker process (-fork=1) that goes on after a crash, so a campaign finds what it can
  # in its time; every crash, timeout and leak input is kept. Its own session, so that
  # stopping it stops its workers too.
  setsid "$bin/fuzz_$t" "$corpus" "${extra[@]}" "${dict[@]}" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((wall_minutes * 60)) -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" >"$out/logs/$t.log" 2>&1 &
  local pid=$! used=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    used="$(cpu_seconds "$pid")"
    echo "$used" >"$out/logs/$t.cpu"
    if [ "$used" -ge $((minutes * 60)) ]; then
      stop_session "$pid"
      break
    fi
  done
  wait "$pid" 2>/dev/null || true
}

# Stops a target and its workers: an interrupt first (libFuzzer then prints its final
# statistics), then harder.
stop_session() {
  kill -INT -- "-$1" 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    pgrep -s "$1" >/dev/null || return 0
    sleep 1
  done
  kill -TERM -- "-$1" 2>/dev/null || true
  sleep 2
  kill -KILL -- "-$1" 2>/dev/null || true
}

# CPU seconds of the target started as session leader $1: its own and its reaped workers',
# and those of the workers running now.
cpu_seconds() {
  local tck total=0 p stat rest
  tck="$(getconf CLK_TCK)"
  for p in $(pgrep -s "$1" 2>/dev/null); do
    stat="$(cat "/proc/$p/stat" 2>/dev/null)" || continue
    rest="${stat#*) }"
    read -r -a f <<<"$rest"
    total=$((total + f[11] + f[12]))
    [ "$p" = "$1" ] && total=$((total + f[13] + f[14]))
  done
  echo $((total / tck))
}

echo "fuzz: ${#targets[@]} targets, $minutes CPU minutes each (at most $wall_minutes minutes), $parallel at a time"
running=0
for t in "${targets[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

# One line per target: CPU seconds, executions, coverage (edges, features), corpus size, crash
# inputs.
status=0
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  last="$(grep -E '^#[0-9]+' "$log" | tail -1)"
  execs="$(echo "$last" | grep -oE '^#[0-9]+' | tr -d '#')"
  cov="$(echo "$last" | grep -o 'cov: [0-9]*' | awk '{print $2}')"
  ft="$(echo "$last" | grep -o 'ft: [0-9]*' | awk '{print $2}')"
  corp="$(echo "$last" | grep -o 'corp: [0-9]*' | awk '{print $2}')"
  found="$(find "$out/crashes/$t" -type f | wc -l)"
  cpu="$(cat "$out/logs/$t.cpu" 2>/dev/null || echo '?')"
  printf '%-18s cpu-seconds %-6s executions %-10s coverage %-6s features %-7s corpus %-5s crashes %s\n' \
    "$t" "$cpu" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit "$status"
