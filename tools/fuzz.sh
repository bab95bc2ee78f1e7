#!/usr/bin/env bash
# A fuzzing campaign over every target of tests/fuzz: builds the `fuzz` preset (clang with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer), writes the seed corpora with the
# project's own generators, then runs each target for MINUTES (default 30) of its own CPU time,
# FUZZ_PARALLEL targets at a time (default 4; one process each). Inputs that crash, leak or
# time out land in build/fuzz/fuzz/crashes/TARGET/; copy one into
# tests/fuzz/regressions/TARGET/ with its fix, and the test suite replays it from then on.
# Usage: tools/fuzz.sh [MINUTES] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

minutes="${1:-30}"
shift || true
parallel="${FUZZ_PARALLEL:-4}"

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
  # in its time; every crash, timeout and leak input is kept.
  "$bin/fuzz_$t" "$corpus" "${extra[@]}" "${dict[@]}" \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((minutes * 60)) -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" >"$out/logs/$t.log" 2>&1 || true
}

echo "fuzz: ${#targets[@]} targets, $minutes minutes each, $parallel at a time"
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

# One line per target: executions, coverage (edges, features), corpus size, crash inputs.
status=0
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  last="$(grep -E '^#[0-9]+' "$log" | tail -1)"
  execs="$(echo "$last" | grep -oE '^#[0-9]+' | tr -d '#')"
  cov="$(echo "$last" | grep -o 'cov: [0-9]*' | awk '{print $2}')"
  ft="$(echo "$last" | grep -o 'ft: [0-9]*' | awk '{print $2}')"
  corp="$(echo "$last" | grep -o 'corp: [0-9]*' | awk '{print $2}')"
  found="$(find "$out/crashes/$t" -type f | wc -l)"
  printf '%-18s executions %-10s coverage %-6s features %-7s corpus %-5s crashes %s\n' \
    "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$found"
  [ "$found" -eq 0 ] || status=1
done
exit "$status"
