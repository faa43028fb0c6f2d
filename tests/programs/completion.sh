#!/usr/bin/env bash
# The bash completion of vlt against the built program: commands, two-word commands, options
# read from the program's help, and values completed as paths.
#   completion.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
PATH=$1:$PATH
# shellcheck source=/dev/null
source "$here/../../completions/vlt.bash"
failures=0
expect() {
  local want=$1; shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(( $# - 1 ))
  _vlt
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$want" ]; then
    echo "completing '$*': got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/keyfolder"
touch "$work/mail.txt"
expect "seal seal-binary" vlt se
expect "--keys" vlt seal --ke
expect "split" vlt keys sp
expect "--parts" vlt keys split --pa
expect "mail" vlt ma
expect "open" vlt mail o
expect "--protect-subject" vlt mail seal --pro
expect "--require-auth" vlt open --re
expect "$work/keyfolder" vlt seal -k "$work/key"
expect "$work/mail.txt" vlt seal -s "$work/ma"
expect "" vlt seal -u du
[ "$failures" -eq 0 ]
