#!/usr/bin/env bash
# A fuzz campaign: builds the libFuzzer targets with clang (in build-fuzz/),
# runs every target for N minutes on J jobs in all (libFuzzer's fork mode:
# one fuzzer a target, as many workers as its share of the jobs), shows
# progress, and writes a summary: executions, executions per second,
# coverage, operations and the long waits seen, and the findings (inputs
# saved in the findings directory). At the end every finding is run again
# alone, in a process of its own: one that does not fail alone as it failed
# in the campaign (the same check's message) is a fault of the harness (an
# outcome that depended on the inputs before it) and is reported as one.
#
# The corpus is kept between campaigns in build-fuzz/corpus/<target>: a
# campaign starts from it (and from the seeds, and from --corpus DIR, a
# directory of inputs or of <target>/ directories of them), and at its end
# merges what it found into it (-merge=1: only inputs that add coverage).
#
#   scripts/fuzz.sh [--minutes N] [--jobs J] [--out DIR] [--corpus DIR]
#   scripts/fuzz.sh --coverage [--corpus DIR] [--out DIR]
#
# --coverage builds the driver with llvm's source-based coverage (in
# build-coverage/), runs the kept corpus, the seeds and --corpus DIR on the
# native engine, and writes an HTML report, a per-file summary of the
# driver's sources and the driver lines no input reaches (scripts/coverage.sh).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
minutes=10 jobs=4 out="" given=""
usage() { echo "usage: $0 [--minutes N] [--jobs J] [--out DIR] [--corpus DIR] | --coverage [--corpus DIR] [--out DIR]" >&2; exit 2; }
coverage=0
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --corpus) given="$(cd "$2" && pwd)"; shift 2 ;;
    --coverage) coverage=1; shift ;;
    *) usage ;;
  esac
done
if [ "$coverage" = 1 ]; then
  exec "$here/scripts/coverage.sh" ${out:+--out "$out"} ${given:+--corpus "$given"}
fi
out="${out:-$here/build-fuzz/campaign}"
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
kept="$build/corpus"
# The directories a target starts from beyond its own: the seeds, and what
# --corpus gave (its <target>/ directory, or the directory itself).
starts() {  # starts TARGET
  echo "$build/fuzz/seeds"
  if [ -n "$given" ]; then
    if [ -d "$given/$1" ]; then echo "$given/$1"; else echo "$given"; fi
  fi
}
seconds=$(( minutes * 60 ))
start=$(date +%s)
deadline=$(( start + seconds ))
# One fuzzer a target in fork mode: its workers each run a slice of the
# corpus and hand back what they found; a sanitizer's report, a time-out or
# running out of memory ends a worker, not the fuzzer (its input goes to
# the findings). A failed check is written to the findings and the worker
# goes on (PLATSMM_FUZZ_FINDINGS). Should the fuzzer itself stop, it starts
# again on the same corpus until the campaign's time is up.
run_job() {
  local t="$1" workers="$2" now
  local -a dirs
  mapfile -t dirs < <(starts "$t")
  while now=$(date +%s); [ "$now" -lt "$deadline" ]; do
    PLATSMM_FUZZ_STATS="$out/stats/$t" PLATSMM_FUZZ_FINDINGS="$out/findings" "$build/fuzz/$t" -fork="$workers" \
      -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time=$(( deadline - now )) -timeout=120 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$out/findings/$t-" \
      "$kept/$t" "${dirs[@]}" >>"$out/$t.log" 2>&1 &
    echo $! > "$out/$t.pid"
    wait $! || true
  done
}
# Stops a target's fuzzer and its workers, by their process ids.
stop_fuzzer() {  # stop_fuzzer TARGET
  local pid
  pid="$(cat "$out/$1.pid" 2>/dev/null)" || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  for worker in $(pgrep -P "$pid"); do kill -TERM "$worker" 2>/dev/null || true; done
  kill -TERM "$pid" 2>/dev/null || true
}
mkdir -p "$out/stats"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$kept/$t"
  ls "$kept/$t" | wc -l > "$out/corpus-before.$t"
  run_job "$t" "${share[$t]}" &
  pids+=($!)
done
trap 'for t in "${targets[@]}"; do stop_fuzzer "$t"; done; kill "${pids[@]}" 2>/dev/null || true' INT TERM

# The figures the targets keep (fuzz/target.cc): one line a process.
figure() {  # figure TARGET NAME: the sum over its processes
  cat "$out/stats/$1".* 2>/dev/null | awk -v k="$2" '{ for (i = 1; i < NF; ++i) if ($i == k) s += $(i + 1) } END { print s + 0 }'
}
# Finding files: every file but libFuzzer's slow-unit reports (inputs that
# took long in real time, one modeled wait access at a time; they failed no
# check) and the messages beside the findings.
finding_files() { ls "$out/findings" | grep -v -e '\.txt$' -e '-slow-unit-' || true; }
maxcov() {  # maxcov TARGET cov|ft
  cat "$out/$1".log 2>/dev/null | grep -a -o "$2: *[0-9]*" | grep -o "[0-9]*$" | sort -n | tail -1 || true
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
# A fork-mode fuzzer waits for its last workers: past the deadline they
# are stopped (their figures kept to their last 1024 inputs).
while kill -0 "${pids[@]}" 2>/dev/null && [ "$(date +%s)" -lt $(( deadline + 30 )) ]; do sleep 5; done
for t in "${targets[@]}"; do stop_fuzzer "$t"; done
wait || true
on_terminal && echo
elapsed=$(( $(date +%s) - start ))

# The kept corpus takes what the campaign added (the fuzzer wrote it into
# the kept directory): merged into a fresh directory, only inputs that add
# coverage stay, then that becomes the kept corpus.
for t in "${targets[@]}"; do
  merged="$kept/$t.merged"
  rm -rf "$merged" && mkdir -p "$merged" "$out/merge-findings"
  if PLATSMM_FUZZ_FINDINGS="$out/merge-findings" "$build/fuzz/$t" -merge=1 -timeout=120 -rss_limit_mb=4096 \
      "$merged" "$kept/$t" >"$out/$t.merge.log" 2>&1; then
    rm -rf "$kept/$t" && mv "$merged" "$kept/$t"
  else
    rm -rf "$merged"
    echo "$t: merge failed (see $out/$t.merge.log); the kept corpus stays as the campaign left it" >&2
  fi
done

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
  for t in "${targets[@]}"; do
    echo "$t corpus kept in $kept/$t: $(ls "$kept/$t" | wc -l) inputs (was $(cat "$out/corpus-before.$t"))"
  done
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
