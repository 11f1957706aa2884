#!/usr/bin/env bash
# A fuzz campaign: builds the libFuzzer targets with clang (in build-fuzz/),
# runs every target for N minutes on J jobs in all, shows progress, and
# writes a summary: executions, executions per second, coverage, operations
# and the long waits seen, and the findings (inputs saved in the findings
# directory).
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
cmake --build "$build" -j"$jobs" --target native_fuzz image_fuzz differential_fuzz platsmm_fuzz_seeds >/dev/null

# Jobs by target: the native engine runs most inputs per second; the image
# engine and the differential mode get a share each.
targets=(native_fuzz image_fuzz differential_fuzz)
image_jobs=$(( jobs / 4 > 0 ? jobs / 4 : 1 ))
diff_jobs=$(( jobs / 4 > 0 ? jobs / 4 : 1 ))
native_jobs=$(( jobs - image_jobs - diff_jobs > 0 ? jobs - image_jobs - diff_jobs : 1 ))
declare -A share=([native_fuzz]=$native_jobs [image_fuzz]=$image_jobs [differential_fuzz]=$diff_jobs)

rm -rf "$out"
mkdir -p "$out/findings"
seconds=$(( minutes * 60 ))
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$out/corpus/$t"
  for ((j = 0; j < share[$t]; ++j)); do
    PLATSMM_FUZZ_STATS="$out/$t.stats" "$build/fuzz/$t" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$out/findings/$t-" "$out/corpus/$t" "$build/fuzz/seeds" \
      >"$out/$t.$j.log" 2>&1 &
    pids+=($!)
  done
done
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM

last() { grep -h -o "$1: *[0-9]*" "$2" 2>/dev/null | tail -1 | grep -o "[0-9]*$" || echo 0; }
start=$(date +%s)
while kill -0 "${pids[@]}" 2>/dev/null; do
  line="$(( $(date +%s) - start ))s/${seconds}s"
  for t in "${targets[@]}"; do
    execs=0 cov=0
    for ((j = 0; j < share[$t]; ++j)); do
      n=$(grep -h -o "^#[0-9]*" "$out/$t.$j.log" 2>/dev/null | tail -1 | tr -d '#'); execs=$(( execs + ${n:-0} ))
      c=$(last cov "$out/$t.$j.log"); [ "$c" -gt "$cov" ] && cov=$c
    done
    line+="  $t: $execs execs, cov $cov"
  done
  printf '\r%s ' "$line"
  sleep 10
done
wait || true
echo

summary="$out/summary.txt"
{
  echo "campaign: $minutes min, $jobs jobs ($native_jobs native, $image_jobs image, $diff_jobs differential)"
  total_ops=0
  for t in "${targets[@]}"; do
    execs=0 rate=0 cov=0 ft=0
    for ((j = 0; j < share[$t]; ++j)); do
      log="$out/$t.$j.log"
      execs=$(( execs + $(last stat::number_of_executed_units "$log") ))
      rate=$(( rate + $(last stat::average_exec_per_sec "$log") ))
      c=$(last cov "$log"); [ "$c" -gt "$cov" ] && cov=$c
      f=$(last ft "$log"); [ "$f" -gt "$ft" ] && ft=$f
    done
    ops=$(awk '{ for (i = 1; i < NF; ++i) if ($i == "operations") s += $(i + 1) } END { print s + 0 }' "$out/$t.stats" 2>/dev/null || echo 0)
    waits=$(awk '{ for (i = 1; i < NF; ++i) if ($i ~ /^long-wait/) { w[$i] += $(i + 1); n[$i] = $i } }
                 END { for (k in w) printf "%s %d ", k, w[k] }' "$out/$t.stats" 2>/dev/null || true)
    total_ops=$(( total_ops + ops ))
    echo "$t: executions $execs, executions/s $rate, coverage cov $cov ft $ft, operations $ops; $waits"
  done
  echo "operations over all targets: $total_ops"
  found=$(ls "$out/findings" | wc -l)
  echo "findings: $found"
  ls "$out/findings" | sed 's/^/  /'
} | tee "$summary"
[ "$(ls "$out/findings" | wc -l)" -eq 0 ]
