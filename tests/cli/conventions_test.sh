#!/usr/bin/env bash
# The command line as its conventions have it: --version; unknown
# subcommands and options answered "platsmm: ..." with the nearest ones;
# help without the parser's type names; a man page groff reads without a
# warning, installed by cmake --install with the binary and the bash
# completion, which completes subcommands, options and engines; qtest's
# --log, its refusal of --echo, and readq of an unmapped address.
#   conventions_test.sh PLATSMM BUILD_DIR
set -euo pipefail
platsmm="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_STATE_HOME="$work/xdg"
fail() { echo "FAIL: $*" >&2; exit 1; }
has() { case "$1" in *"$2"*) ;; *) fail "expected '$2' in: $1" ;; esac; }

[ "$("$platsmm" --version)" = "platsmm $(sed -n 's/^project(platsmm VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" ] ||
  fail "--version: $("$platsmm" --version)"

# args... | exit 2 | what standard error says
cases=(
  "bootorder frob|platsmm: 'platsmm bootorder frob' is not a platsmm command; 'platsmm bootorder' takes show, set, defaults, preset"
  "bootorder shw|did you mean 'show'"
  "bootorder|platsmm: 'platsmm bootorder' needs a subcommand: show, set, defaults, preset"
  "--verison|platsmm: unknown option '--verison' for 'platsmm'; did you mean '--version'?"
  "run --trace-fromat full x.smm|platsmm: unknown option '--trace-fromat' for 'platsmm run'; did you mean '--trace-format'?"
  "bootorder show --stat D|did you mean '--state'"
  "run --repeat 0 x.smm|platsmm: --repeat"
)
for c in "${cases[@]}"; do
  IFS='|' read -r args want <<<"$c"
  set +e
  # shellcheck disable=SC2086
  err="$("$platsmm" $args 2>&1 >/dev/null)"; rc=$?
  set -e
  [ "$rc" = 2 ] || fail "$args: exit $rc: $err"
  has "$err" "$want"
  [ "${err#platsmm: }" != "$err" ] || fail "$args: the error does not start with 'platsmm:': $err"
done

# Help for every subcommand: no parser type names, options in one column.
paths() { "$platsmm" __complete "$@" "" | grep -vx help | while read -r s; do echo "$* $s"; paths "$@" "$s"; done; }
while read -r p; do
  # shellcheck disable=SC2086
  h="$("$platsmm" $p --help)"
  case "$h" in *UINT*|*TEXT:*|*:INT*|*" TEXT "*|*"ENUM"*|*"[1 - "*) fail "platsmm $p --help shows a type name: $h" ;; esac
  cols="$(printf '%s\n' "$h" | sed -n '/^Options:/,/^$/p' | grep -E '^  +-[^ ].*  +[A-Za-z(]' |
          sed -E 's/^(  +-.*[^ ])  +[A-Za-z(].*/\1/' | awk '{ print length($0) }' | sort -u | wc -l)"
  widths="$(printf '%s\n' "$h" | sed -n '/^Options:/,/^$/p' | grep -E '^  +-' |
            awk '{ match($0, /[^ ]  +[a-zA-Z(]/); if (RSTART) print RSTART + RLENGTH - 1 }' | sort -u | wc -l)"
  [ "$widths" -le 1 ] || fail "platsmm $p --help: descriptions start in $widths columns: $h"
  : "$cols"
done < <(paths)

# The man page: from the same help, read by groff without a warning.
"$platsmm" __man > "$work/platsmm.1"
warnings="$(groff -man -Tutf8 -ww -z "$work/platsmm.1" 2>&1)"
[ -z "$warnings" ] || fail "groff: $warnings"
page="$(groff -man -Tutf8 "$work/platsmm.1" 2>/dev/null | col -b)"
for want in "EXIT STATUS" "platsmm bootorder set" "platsmm machine reboot" "XDG_STATE_HOME" "--fresh"; do
  has "$page" "$want"
done
cmake --install "$build" --prefix "$work/inst" >/dev/null
for f in bin/platsmm share/man/man1/platsmm.1 share/bash-completion/completions/platsmm; do
  [ -f "$work/inst/$f" ] || fail "cmake --install did not install $f"
done

# The bash completion, as bash runs it.
complete_words() {
  bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _platsmm; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$work/inst/share/bash-completion/completions/platsmm" "$@"
}
PATH="$(dirname "$platsmm"):$PATH"
has "$(complete_words platsmm boo)" "bootorder"
[ "$(complete_words platsmm bootorder s | tr '\n' ' ')" = "set show " ] || fail "bootorder s: $(complete_words platsmm bootorder s)"
[ "$(complete_words platsmm run --engine "" | tr '\n' ' ')" = "image native " ] || fail "--engine: $(complete_words platsmm run --engine "")"
has "$(complete_words platsmm run --trace-f)" "--trace-format"
has "$(complete_words platsmm help mb)" "mbox"

# qtest: --log as QEMU writes it, --echo refused, readq where nothing is mapped.
out="$(printf 'outb 0x70 0x0\nreadq 0x500000000\n' | "$platsmm" qtest --stdio --no-boot --log "$work/q.log" 2>/dev/null)"
has "$out" "FAIL address 0x500000000 is not mapped"
log="$(cat "$work/q.log")"
has "$log" "[R +0.000000] outb 0x70 0x0"
has "$log" "[S +0.000000] OK"
has "$log" "[S +0.000000] FAIL address 0x500000000 is not mapped"
set +e; err="$("$platsmm" qtest --stdio --echo < /dev/null 2>&1)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "qtest --echo: exit $rc"
has "$err" "platsmm: qtest: --echo does nothing here"
set +e; err="$("$platsmm" qtest --stdio --log /nonexistent/q.log < /dev/null 2>&1)"; rc=$?; set -e
[ "$rc" = 2 ] || fail "qtest --log to nowhere: exit $rc"
has "$err" "/nonexistent/q.log: cannot be written: No such file or directory"
echo PASS
