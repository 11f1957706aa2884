#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing),
# then configures and builds everything: the host library, the tools, the
# tests and PlatSmm.efi. Needs root or sudo for the install step.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLATSMM_BUILD_DIR:-$here/build}"

# acpica-tools and dmidecode read the tools' ACPI and SMBIOS dumps in the tests.
# python3 runs the firmware-volume tool and the real-SMM test; jq reads
# the command's JSON output in the tests; clang-format checks the
# sources' layout.
required=(cmake ninja-build g++ clang lld libgtest-dev libgmock-dev libbenchmark-dev
          libcli11-dev libedit-dev libfmt-dev nlohmann-json3-dev libunicorn-dev libcapstone-dev pkg-config
          acpica-tools dmidecode python3 jq clang-format)
# For the load test in real UEFI firmware (skipped without them),
# libFuzzer's runtime for scripts/fuzz.sh's campaigns and the local
# ClusterFuzzLite build (clang's sanitizer and fuzzer libraries, only
# recommended by clang), llvm's profile tools for scripts/coverage.sh, and
# zip for the ClusterFuzzLite build's seed corpora.
optional=(qemu-system-x86 ovmf mtools dosfstools libclang-rt-14-dev llvm-14 zip unzip)
# Chromium, node and npm for the test that opens the Chrome trace in a
# viewer (speedscope); node and npm from Debian only where no other node is
# installed (Debian's npm conflicts with other builds of nodejs), and apart
# from the rest, so that a failure here costs the viewer test alone.
viewer_packages=(chromium)
command -v node >/dev/null || viewer_packages+=(nodejs)
command -v npm >/dev/null || viewer_packages+=(npm)

missing() {
  local out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || out+=("$p")
  done
  echo "${out[@]:-}"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

need="$(missing "${required[@]}")"
want="$(missing "${optional[@]}")"
viewer_want="$(missing "${viewer_packages[@]}")"
if [ -n "$need$want$viewer_want" ]; then
  as_root apt-get update -qq
fi
if [ -n "$need" ]; then
  echo "installing: $need"
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
fi
if [ -n "$want" ]; then
  echo "installing (optional): $want"
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $want >/dev/null || \
    echo "optional packages could not be installed; the firmware load test will be skipped, and scripts/fuzz.sh may not link"
fi
if [ -n "$viewer_want" ]; then
  echo "installing (optional, for the trace viewer test): $viewer_want"
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $viewer_want >/dev/null ||
    echo "the trace viewer's packages could not be installed; its test will be skipped"
fi

# The build's own output goes to a log, shown when it fails; the job count
# follows CMAKE_BUILD_PARALLEL_LEVEL when it is set.
mkdir -p "$build"
log="$build/setup.log"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
echo "configuring and building in $build ($jobs jobs; output in $log) ..."
if ! { cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j"$jobs"; } > "$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "setup: the build failed; the whole output is in $log" >&2
  exit 1
fi
echo "built: $build/platsmm"

# The trace viewer and the driver of headless Chromium, at the versions
# tests/viewer/package-lock.json pins, into the build tree (nothing
# global); installed again only when the lock file changed.
viewer="$build/viewer"
if command -v npm >/dev/null; then
  if ! cmp -s "$here/tests/viewer/package-lock.json" "$viewer/package-lock.json" || [ ! -d "$viewer/node_modules" ]; then
    echo "installing the trace viewer into $viewer ..."
    mkdir -p "$viewer"
    cp "$here/tests/viewer/package.json" "$here/tests/viewer/package-lock.json" "$viewer/"
    if ! (cd "$viewer" && npm ci --no-audit --no-fund --loglevel=error) >> "$log" 2>&1; then
      rm -f "$viewer/package-lock.json"
      echo "setup: the trace viewer could not be installed (see $log); its test will be skipped"
    fi
  fi
fi
