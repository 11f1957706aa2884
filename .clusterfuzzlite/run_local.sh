#!/usr/bin/env bash
# Runs .clusterfuzzlite/build.sh as ClusterFuzzLite would, with Debian's
# clang and libFuzzer as the engine, then each target from $OUT on its
# seed corpus, its dictionary and options, with the build tree moved out
# of its place (what a target needs must be in $OUT). The build tree is
# kept in WORKDIR between runs, so a run rebuilds only what changed; with
# --build-only it stops after the build (the build step before the tests:
# the target platsmm_clusterfuzzlite). --seeds DIR gives build.sh the seeds
# the project's build converted (PLATSMM_FUZZ_SEEDS_FROM), so that it does
# not build the converter and the workbench under the sanitizers a second
# time. Exits 77 (skipped) where clang cannot link a libFuzzer target or
# zip is missing; --build-only then builds nothing and exits 0.
#
#   .clusterfuzzlite/run_local.sh [--build-only] [--seeds DIR] WORKDIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_only=false
seeds=""
while [ $# -gt 1 ]; do
  case "$1" in
    --build-only) build_only=true; shift ;;
    --seeds) seeds="$(cd "$2" && pwd)"; shift 2 ;;
    *) break ;;
  esac
done
work="$(mkdir -p "$1" && cd "$1" && pwd)"
skip() {
  echo "SKIPPED: $*"
  if $build_only; then exit 0; fi
  exit 77
}
for tool in zip unzip; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/setup.sh installs it)"
done
probe="$work/probe"
mkdir -p "$probe"
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cc"
if ! clang++ -fsanitize=fuzzer,address "$probe/p.cc" -o "$probe/p" 2>"$probe/log"; then
  skip "clang cannot link a libFuzzer target here (libFuzzer's runtime, libclang-rt-14-dev, is missing): $(head -3 "$probe/log")"
fi
export SRC="$work/src" OUT="$work/out" WORK="$work/work" PLATSMM_FUZZ_SEEDS_FROM="$seeds"
export CC=clang CXX=clang++ LIB_FUZZING_ENGINE=-fsanitize=fuzzer
export CFLAGS="-O1 -fno-omit-frame-pointer -gline-tables-only -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
export CXXFLAGS="$CFLAGS -stdlib=libc++"  # as the engines set it; build.sh takes the C++ library out
# The build tree waits beside $WORK while the targets run; a run that was
# stopped then puts it back first.
aside="$work/work-aside"
if [ -d "$aside" ] && [ ! -e "$WORK" ]; then mv "$aside" "$WORK"; fi
rm -rf "$aside"
mkdir -p "$SRC" "$OUT" "$WORK"
ln -sfn "$here" "$SRC/platsmm"
bash "$here/.clusterfuzzlite/build.sh"
if $build_only; then exit 0; fi
mv "$WORK" "$aside"  # the targets run on what $OUT holds
trap 'mv "$aside" "$WORK"' EXIT
status=0
for t in native_fuzz image_fuzz differential_fuzz; do
  for f in "$t" "${t}_seed_corpus.zip" "$t.dict" "$t.options" PlatSmm.efi; do
    [ -e "$OUT/$f" ] || { echo "$t: $OUT/$f is missing"; status=1; }
  done
  corpus="$work/run/$t"
  rm -rf "$corpus" && mkdir -p "$corpus"
  (cd "$corpus" && unzip -q "$OUT/${t}_seed_corpus.zip")
  options="$(sed -n 's/^\([a-z_]*\) = \(.*\)$/-\1=\2/p' "$OUT/$t.options" | sed "s|^-dict=|-dict=$OUT/|")"
  # shellcheck disable=SC2086
  if (cd "$work" && "$OUT/$t" $options -runs=0 "$corpus" >"$work/$t.log" 2>&1) && grep -q "^Done" "$work/$t.log"; then
    echo "$t: $(grep -a -o 'INITED.*corp: [0-9]*' "$work/$t.log" | head -1); $(grep '^Done' "$work/$t.log")"
  else
    echo "$t: failed on its seed corpus:"; tail -5 "$work/$t.log"; status=1
  fi
done
exit $status
