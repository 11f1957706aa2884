#!/bin/bash -eu
# Builds the three fuzz targets (native_fuzz, image_fuzz, differential_fuzz)
# for ClusterFuzzLite or OSS-Fuzz, and runs locally the same way (the
# fuzz/clusterfuzzlite_build test): the compilers and flags come from $CC,
# $CXX, $CFLAGS and $CXXFLAGS (the engine's sanitizers and coverage), the
# fuzzing engine from $LIB_FUZZING_ENGINE, the sources from $SRC/platsmm,
# and everything a target needs goes to $OUT: the target, its
# <target>_seed_corpus.zip (the scenario scripts converted), its dictionary
# and options file, the driver's image beside it (PlatSmm.efi and its link
# map, which image_fuzz and differential_fuzz run) and the shared libraries
# the runner's image lacks, in $OUT/lib. Run locally (run_local.sh),
# PLATSMM_FUZZ_SEEDS_FROM may name the seeds the project's own build
# converted, copied then rather than converted again.
src="${SRC}/platsmm"
build="${WORK:-$(mktemp -d)}/platsmm-build"
# The workbench links Debian's C++ libraries (fmt), built with libstdc++.
CXXFLAGS="${CXXFLAGS//-stdlib=libc++/}"
# The engine's coverage instrumentation goes to the driver's copy alone:
# the machine's and the checks' own branches would only slow every access
# (the seeds run several times slower) and pass for new behaviour.
coverage=""
without_coverage() {
  local f out=""
  for f in $1; do
    case "$f" in
      -fsanitize=fuzzer-no-link | -fsanitize-coverage=*) ;;
      *) out+="${out:+ }$f" ;;
    esac
  done
  printf '%s' "$out"
}
for f in $CXXFLAGS; do
  case "$f" in -fsanitize=fuzzer-no-link | -fsanitize-coverage=*) coverage+="${coverage:+ }$f" ;; esac
done
CFLAGS="$(without_coverage "$CFLAGS")"
CXXFLAGS="$(without_coverage "$CXXFLAGS")"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$CC" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_CXX_FLAGS="$CXXFLAGS" \
  -DPLATSMM_LIBFUZZER=ON -DPLATSMM_FUZZ_ENGINE_FLAGS="$LIB_FUZZING_ENGINE" -DPLATSMM_FUZZ_COVERAGE_FLAGS="$coverage" \
  -DPLATSMM_FUZZ_SEEDS_FROM="${PLATSMM_FUZZ_SEEDS_FROM:-}"
cmake --build "$build" -j"$(nproc)" --target native_fuzz image_fuzz differential_fuzz platsmm_fuzz_seeds

mkdir -p "$OUT/lib"
cp "$build/PlatSmm.efi" "$build/PlatSmm.map" "$OUT/"
for t in native_fuzz image_fuzz differential_fuzz; do
  cp "$build/fuzz/$t" "$OUT/"
  rm -f "$OUT/${t}_seed_corpus.zip"
  (cd "$build/fuzz/seeds" && zip -q -j "$OUT/${t}_seed_corpus.zip" ./*)
  cp "$src/fuzz/platsmm.dict" "$OUT/$t.dict"
  printf '[libfuzzer]\ndict = %s.dict\nmax_len = 4096\ntimeout = 120\nrss_limit_mb = 4096\n' "$t" > "$OUT/$t.options"
  # Shared libraries outside the C and C++ runtimes, found through the
  # targets' $ORIGIN/lib.
  ldd "$build/fuzz/$t" | awk '$3 ~ /^\// { print $3 }' | grep -E 'libunicorn|libcapstone|libfmt' | while read -r lib; do
    cp -L "$lib" "$OUT/lib/"
  done
done
