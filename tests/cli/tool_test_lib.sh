# Sourced by the OS-tool tests: the arguments, a scratch directory, and the
# helpers every one of them uses.
#   . tool_test_lib.sh "$@"   (PLATSMM [ENGINE])
set -euo pipefail
platsmm="$1"
engine="${2:-native}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }
tool() { "$platsmm" "$@" --engine "$engine"; }
export XDG_STATE_HOME="$work/xdg"  # never the user's own
