#!/usr/bin/env bash
# The driver's line coverage by the fuzz corpus: builds the fuzz targets
# with the driver under llvm's source-based coverage (clang, in
# build-coverage/), runs every input of the kept corpus (build-fuzz/corpus/,
# all three targets' inputs), the seeds and --corpus DIR once on the native
# engine, and writes, in the output directory (build-coverage/report):
#   html/index.html   llvm-cov's report of the driver's sources
#   summary.txt       per file: regions, functions, lines covered
#   uncovered.txt     FILE:LINE of every driver line no input reaches
#
#   scripts/coverage.sh [--corpus DIR] [--out DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build-coverage" out="" given=""
while [ $# -gt 0 ]; do
  case "$1" in
    --corpus) given="$(cd "$2" && pwd)"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) echo "usage: $0 [--corpus DIR] [--out DIR]" >&2; exit 2 ;;
  esac
done
out="${out:-$build/report}"
tool() {  # the llvm tool of clang's version, or the unversioned one
  local v
  v="$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)"
  if command -v "$1-$v" >/dev/null; then echo "$1-$v"; elif command -v "$1" >/dev/null; then echo "$1"; else
    echo "$0: $1 not found (Debian's llvm package has it)" >&2; exit 1; fi
}
profdata="$(tool llvm-profdata)" cov="$(tool llvm-cov)"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPLATSMM_SOURCE_COVERAGE=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target native_fuzz platsmm_fuzz_seeds >/dev/null

rm -rf "$out"
mkdir -p "$out/profiles" "$out/findings"
inputs=("$build/fuzz/seeds")
for d in "$here"/build-fuzz/corpus/*/; do [ -d "$d" ] && inputs+=("$d"); done
if [ -n "$given" ]; then  # a directory of inputs, or of <target>/ directories of them
  inputs+=("$given")
  for d in "$given"/*/; do [ -d "$d" ] && inputs+=("$d"); done
fi
# One process over every input; a failed check is kept apart, not fatal.
LLVM_PROFILE_FILE="$out/profiles/native-%p.profraw" PLATSMM_FUZZ_FINDINGS="$out/findings" \
  "$build/fuzz/native_fuzz" --runs 0 "${inputs[@]}" >"$out/run.log" 2>&1 || true
"$profdata" merge -sparse -o "$out/driver.profdata" "$out"/profiles/*.profraw
args=("$build/fuzz/native_fuzz" -instr-profile="$out/driver.profdata")
"$cov" show "${args[@]}" -format=html -output-dir="$out/html" "$here/driver" >/dev/null
"$cov" report "${args[@]}" "$here/driver" | sed "s|$here/||" >"$out/summary.txt"
# lcov's DA:LINE,COUNT records of each SF:FILE, where COUNT is 0.
"$cov" export "${args[@]}" -format=lcov "$here/driver" |
  awk -v root="$here/" '/^SF:/ { f = substr($0, 4); sub(root, "", f) } /^DA:/ { split(substr($0, 4), v, ","); if (v[2] == 0) print f ":" v[1] }' \
  >"$out/uncovered.txt"
echo "inputs: $(grep -a -o '[0-9]* corpus inputs' "$out/run.log" | head -1)"
tail -n 1 "$out/summary.txt"
echo "report: $out/html/index.html; per file: $out/summary.txt; lines no input reaches: $out/uncovered.txt ($(wc -l < "$out/uncovered.txt"))"
