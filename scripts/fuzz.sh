#!/usr/bin/env bash
# A fuzz campaign: builds the libFuzzer targets with clang (in build-fuzz/),
# runs every target for N minutes on J jobs in all, shows progress, and
# writes a summary: executions, executions per second, coverage, operations
# and the long waits seen, and the findings (inputs saved in the findings
# directory). At the end every finding is run again alone, in a process of
# its own: one that does not fail alone as it failed in the campaign (the
# same check's message) is a fault of the harness (an outcome that depended
# on the inputs before it) and is reported as one.
#
#   scripts/fuzz.sh [--minutes N] [--jobs J] [--out DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes=10 jobs=4 out="$here/build-fuzz/campaign"
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: $0 [--minutes N] [--jobs J] [--out DIR]" >&2; exit 2 ;;
  esac
done
build="$here/build-fuzz"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPLATSMM_LIBFUZZER=ON >/dev/null
# Progress: the build's step count on a terminal, a line at its end in a
# log; its whole output in build-fuzz/build.log, shown when it fails.
on_terminal() { [ -t 1 ]; }
echo "building the fuzz targets in $build (output in $build/build.log)"
if ! cmake --build "$build" -j"$jobs" --target native_fuzz image_fuzz differential_fuzz platsmm_fuzz_seeds 2>&1 |
     tee "$build/build.log" | { if on_terminal; then
       grep --line-buffered -o '^\[[0-9]*/[0-9]*\]' | while read -r step; do printf '\rbuilding %s' "$step"; done; echo
     else cat >/dev/null; fi; }; then
  tail -n 40 "$build/build.log" >&2
  echo "fuzz.sh: the build failed; its output is in $build/build.log" >&2
  exit 2
fi
echo "built"

# Jobs by target: the native engine runs most inputs per second; the image
# engine and the differential mode get an eighth each (one at least).
targets=(native_fuzz image_fuzz differential_fuzz)
image_jobs=$(( jobs / 8 > 0 ? jobs / 8 : 1 ))
diff_jobs=$(( jobs / 8 > 0 ? jobs / 8 : 1 ))
native_jobs=$(( jobs - image_jobs - diff_jobs > 0 ? jobs - image_jobs - diff_jobs : 1 ))
declare -A share=([native_fuzz]=$native_jobs [image_fuzz]=$image_jobs [differential_fuzz]=$diff_jobs)

rm -rf "$out"
mkdir -p "$out/findings"
seconds=$(( minutes * 60 ))
start=$(date +%s)
deadline=$(( start + seconds ))
# One job: a failed check is written to the findings and the target goes
# on (PLATSMM_FUZZ_FINDINGS); after a sanitizer's report, which ends it, it
# runs again on the same corpus until the campaign's time is up.
run_job() {
  local t="$1" j="$2" now
  while now=$(date +%s); [ "$now" -lt "$deadline" ]; do
    PLATSMM_FUZZ_STATS="$out/stats/$t" PLATSMM_FUZZ_FINDINGS="$out/findings" "$build/fuzz/$t" -max_total_time=$(( deadline - now )) -timeout=120 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$out/findings/$t-" \
      "$out/corpus/$t" "$build/fuzz/seeds" >>"$out/$t.$j.log" 2>&1 || true
  done
}
mkdir -p "$out/stats"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  for ((j = 0; j < share[$t]; ++j)); do
    run_job "$t" "$j" &
    pids+=($!)
  done
done
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM

# The figures the targets keep (fuzz/target.cc): one line a process.
figure() {  # figure TARGET NAME: the sum over its processes
  cat "$out/stats/$1".* 2>/dev/null | awk -v k="$2" '{ for (i = 1; i < NF; ++i) if ($i == k) s += $(i + 1) } END { print s + 0 }'
}
# Finding files: every file but libFuzzer's slow-unit reports (inputs that
# took long in real time, one modeled wait access at a time; they failed no
# check) and the messages beside the findings.
finding_files() { ls "$out/findings" | grep -v -e '\.txt$' -e '-slow-unit-' || true; }
maxcov() {  # maxcov TARGET cov|ft
  cat "$out/$1".*.log 2>/dev/null | grep -a -o "$2: *[0-9]*" | grep -o "[0-9]*$" | sort -n | tail -1 || true
}
while kill -0 "${pids[@]}" 2>/dev/null; do
  line="$(( $(date +%s) - start ))s/${seconds}s"
  for t in "${targets[@]}"; do line+="  $t: $(figure "$t" inputs) inputs, $(figure "$t" operations) ops, cov $(maxcov "$t" cov)"; done
  line+="  findings $(finding_files | wc -l)"
  # On a terminal one line redrawn; in a log a line a minute, no carriage returns.
  if on_terminal; then
    printf '\r%s ' "$line"
  elif [ $(( ($(date +%s) - start) % 60 )) -lt 10 ]; then
    printf '%s\n' "$line"
  fi
  sleep 10
done
wait || true
on_terminal && echo
elapsed=$(( $(date +%s) - start ))

# Each finding alone: "replays" when it fails again with the message it
# was kept with (a libFuzzer artifact: when it fails again at all).
mkdir -p "$out/replay"
replays() {  # replays NAME
  local name="$1" log="$out/replay/$1.log" want
  if "$build/fuzz/${name%%-*}" -timeout=120 -rss_limit_mb=4096 "$out/findings/$name" \
      >"$log" 2>&1; then
    return 1
  fi
  [ -e "$out/findings/$name.txt" ] || return 0
  want="$(head -n 1 "$out/findings/$name.txt")"
  grep -a -q -F "fuzz check failed: $want" "$log"
}
unreplayed=()
for name in $(finding_files); do replays "$name" || unreplayed+=("$name"); done

summary="$out/summary.txt"
{
  echo "campaign: $minutes min ($elapsed s), $jobs jobs ($native_jobs native, $image_jobs image, $diff_jobs differential)"
  total_ops=0 total_inputs=0
  for t in "${targets[@]}"; do
    inputs=$(figure "$t" inputs) ops=$(figure "$t" operations)
    waits=""
    for w in "EC answer bound" "pointing-device attempts" "SMBus polls" "flash erase and program"; do
      waits+="$w $(cat "$out/stats/$t".* 2>/dev/null | awk -v k="long-wait[$w]" '{ n = split($0, f, " "); }
        { i = index($0, k); if (i) { rest = substr($0, i + length(k) + 1); split(rest, v, " "); s += v[1] } } END { print s + 0 }'), "
    done
    total_ops=$(( total_ops + ops )) total_inputs=$(( total_inputs + inputs ))
    echo "$t: executions $inputs, executions/s $(( inputs / elapsed )) ($(( inputs / elapsed / share[$t] )) a job), failed checks $(figure "$t" findings)," \
         "coverage cov $(maxcov "$t" cov) ft $(maxcov "$t" ft), operations $ops," \
         "restarts $(figure "$t" power-cycles) powered on and $(figure "$t" restarts-restored) from a snapshot," \
         "SMIs and calls $(figure "$t" runs), calls past 1 s in the known long waits: ${waits%, }"
  done
  echo "over all targets: executions $total_inputs, operations $total_ops"
  checks=0
  for t in "${targets[@]}"; do checks=$(( checks + $(figure "$t" findings) )); done
  echo "findings: $checks inputs failed a check; files in $out/findings:"
  for name in $(finding_files); do
    msg=""
    [ -e "$out/findings/$name.txt" ] && msg=": $(head -c 300 "$out/findings/$name.txt")"
    echo "  $name$msg"
  done
  echo "slow inputs (libFuzzer's slow-unit reports, not findings): $(ls "$out/findings" | grep -c -e '-slow-unit-' || true)"
  echo "findings run again alone: $(( $(finding_files | wc -l) - ${#unreplayed[@]} )) failed as in the campaign," \
       "${#unreplayed[@]} did not"
  for name in "${unreplayed[@]}"; do
    echo "  HARNESS FAULT: $name does not fail alone as it failed in the campaign (replay log: $out/replay/$name.log)"
  done
} | tee "$summary"
[ -z "$(finding_files)" ] && [ ${#unreplayed[@]} -eq 0 ]
