# Sourced by the OS-tool tests: the arguments, a scratch directory, and the
# helpers every one of them uses.
#   . tool_test_lib.sh "$@"   (PLATSMM [ENGINE])
set -euo pipefail
platsmm="$1"
engine="${2:-native}"
# The scratch directory, with the tools' state directories in it, in
# memory where there is a tmpfs: a state is saved with fsync, which keeps a
# real one safe from a crash and costs milliseconds of disk a file, a
# tenth of a second a tool run on a busy disk; the saving is the same.
work="$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }
tool() { "$platsmm" "$@" --engine "$engine"; }
export XDG_STATE_HOME="$work/xdg"  # never the user's own
