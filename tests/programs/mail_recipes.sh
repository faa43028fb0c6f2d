#!/usr/bin/env bash
# The mail recipes of docs/mail.md against the built vlt: the sealing sendmail wrapper
# (examples/mail/vlt-sendmail), a reader's pipe through `vlt mail open`, a tampered sealed
# message, and opening a whole Maildir at once (examples/mail/open-maildir).
#   mail_recipes.sh BUILD_DIR

# "check && check || fail" is meant: fail when either check does not hold.
# shellcheck disable=SC2015
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples/mail
VLT=$(cd "$1" && pwd)/vlt
export VLT
unset VLT_USER VLT_KEYS VLT_SENDMAIL

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# has FILE TEXT: the file holds the text (fixed string).
has() { grep -qF -- "$2" "$1"; }

"$VLT" keygen -k keys -n Master -l 1M >/dev/null
"$VLT" keygen -k keys -n alice -l 1M >/dev/null

# ---- Messages ----
cat >plain.eml <<'EOF'
From: Alice <alice@example.org>
To: Bob <bob@example.org>
Bcc: carol@example.org
Subject: Lunch
Date: Mon, 6 Jan 2025 10:00:00 +0000
Message-ID: <plain@example.org>

Meet me at the blue fountain at noon.
EOF
cat >multi.eml <<'EOF'
From: Alice <alice@example.org>
To: Bob <bob@example.org>
Subject: Figures
Date: Mon, 6 Jan 2025 11:00:00 +0000
Message-ID: <multi@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b1"

--b1
Content-Type: text/plain; charset=utf-8

The quarterly figures are attached.
--b1
Content-Type: application/octet-stream; name="figures.bin"
Content-Disposition: attachment; filename="figures.bin"
Content-Transfer-Encoding: base64

SGVsbG8gcXVhcnRlcmx5IGZpZ3VyZXMK
--b1--
EOF
printf 'From: News <news@example.org>\nTo: bob@example.org\nSubject: Weekly\nMessage-ID: <news@example.org>\n\nNothing sealed in this newsletter.\n' >unsealed.eml

# ---- The sealing sendmail wrapper ----
cat >fake-sendmail <<'EOF'
#!/bin/sh
# Stores what it was given instead of sending it.
printf '%s\n' "$@" >"$SENT/args"
cat >"$SENT/message"
EOF
chmod +x fake-sendmail
export SENT=$work/sent
mkdir sent tmp

# send NAME MESSAGE ARG...: the wrapper with the fake sendmail; its status in $status.
send() {
  local name=$1 message=$2
  shift 2
  status=0
  TMPDIR=$work/tmp VLT_USER=$name VLT_KEYS=$work/keys VLT_SENDMAIL=$work/fake-sendmail \
    "$examples/vlt-sendmail" "$@" <"$message" 2>wrapper.err || status=$?
}

send alice plain.eml -oem -oi -f alice@example.org -- bob@example.org "carol smith@example.org"
[ "$status" -eq 0 ] || fail "vlt-sendmail: exit status $status: $(cat wrapper.err)"
has sent/message "X-Veltamor-Sealed: alice." || fail "vlt-sendmail: the message sent is not sealed"
if has sent/message "blue fountain" || has sent/message "carol@example.org"; then
  fail "vlt-sendmail: the message sent shows its text or its Bcc"
fi
printf '%s\n' -oem -oi -f alice@example.org -- bob@example.org "carol smith@example.org" >want.args
cmp -s want.args sent/args || fail "vlt-sendmail: the arguments did not pass through: $(cat sent/args)"
cp sent/message sealed-plain.eml

send alice multi.eml -oi -- bob@example.org
[ "$status" -eq 0 ] || fail "vlt-sendmail (multipart): exit status $status"
has sent/message "filename=veltamor.vlb" || fail "vlt-sendmail: no sealed container sent"
if has sent/message "SGVsbG8gcXVhcnRlcmx5IGZpZ3VyZXMK" || has sent/message "quarterly"; then
  fail "vlt-sendmail: the attachment or the text went out as it was"
fi
cp sent/message sealed-multi.eml

# No key for the user, no user, or -t: the real sendmail is never called.
rm -f sent/args sent/message
send dave plain.eml -oi -- bob@example.org
[ "$status" -ne 0 ] || fail "vlt-sendmail with a missing key: exit status 0"
[ ! -e sent/args ] && [ ! -e sent/message ] || fail "vlt-sendmail with a missing key: sendmail was called"
has wrapper.err "dave" || fail "vlt-sendmail with a missing key: vlt's message is not shown: $(cat wrapper.err)"
rm -f sent/args sent/message
send "" plain.eml -oi -- bob@example.org
[ "$status" -ne 0 ] && [ ! -e sent/message ] || fail "vlt-sendmail without VLT_USER sent the message"
rm -f sent/args sent/message
send alice plain.eml -oi -t
[ "$status" -ne 0 ] && [ ! -e sent/message ] || fail "vlt-sendmail -t sent the message"
[ -z "$(ls -A tmp)" ] || fail "vlt-sendmail left temporary files: $(ls -A tmp)"

# ---- A reader's pipe: the sealed message opens, any other passes as it is ----
status=0
"$VLT" mail open -k keys <sealed-plain.eml >opened-plain.eml 2>open.err || status=$?
[ "$status" -eq 0 ] || fail "open: exit status $status: $(cat open.err)"
has opened-plain.eml "Meet me at the blue fountain at noon." || fail "open: the text did not come back"
has opened-plain.eml "X-Veltamor-Opened: " || fail "open: no X-Veltamor-Opened header"
status=0
"$VLT" mail open -k keys <sealed-multi.eml >opened-multi.eml 2>open.err || status=$?
[ "$status" -eq 0 ] || fail "open (multipart): exit status $status: $(cat open.err)"
has opened-multi.eml "The quarterly figures are attached." || fail "open (multipart): no text"
has opened-multi.eml "SGVsbG8gcXVhcnRlcmx5IGZpZ3VyZXMK" || fail "open (multipart): no attachment"
status=0
"$VLT" mail open -k keys <unsealed.eml >passed.eml 2>open.err || status=$?
[ "$status" -eq 0 ] || fail "open (not sealed): exit status $status"
cmp -s unsealed.eml passed.eml || fail "open (not sealed): the message changed"

# ---- A tampered sealed message: one character changed inside the sealed container ----
# The middle line of the container's base64, its 30th character.
awk '
  /filename=veltamor.vlb/ { part = 1 }
  part == 1 && /^$/ { part = 2; next }
  part == 2 && (/^$/ || /^--/) { part = 3 }
  part == 2 { lines[++n] = NR }
  { text[NR] = $0 }
  END {
    at = lines[int((n + 1) / 2)]
    c = substr(text[at], 30, 1)
    text[at] = substr(text[at], 1, 29) (c == "A" ? "B" : "A") substr(text[at], 31)
    for (i = 1; i <= NR; i++) print text[i]
  }' sealed-plain.eml >tampered.eml
[ "$(cmp tampered.eml sealed-plain.eml | wc -l)" -eq 1 ] || fail "the tampered message was not made"
status=0
"$VLT" mail open -k keys <tampered.eml >left.eml 2>open.err || status=$?
[ "$status" -eq 4 ] || fail "open (tampered): exit status $status, want 4"
cmp -s tampered.eml left.eml || fail "open (tampered): the output is not the message as it came"
[ "$(wc -l <open.err)" -eq 1 ] && has open.err "left sealed" ||
  fail "open (tampered): want one line on standard error: $(cat open.err)"
status=0
"$VLT" mail open --strict -k keys <tampered.eml >strict.eml 2>/dev/null || status=$?
[ "$status" -ne 0 ] && [ "$status" -ne 4 ] || fail "open --strict (tampered): exit status $status"
[ ! -s strict.eml ] || fail "open --strict (tampered): something was written"
# Marked sealed without its sealed parts: it does not open either, and passes as it came.
printf 'From: x@example.org\nTo: bob@example.org\nX-Veltamor-Sealed: alice.126\n\nHello.\n' >marked.eml
status=0
"$VLT" mail open -k keys <marked.eml >left.eml 2>/dev/null || status=$?
[ "$status" -eq 4 ] && cmp -s marked.eml left.eml || fail "open (marked sealed only): status $status"

# ---- A whole Maildir at once ----
mkdir -p maildir/cur maildir/new maildir/tmp
cp sealed-plain.eml "maildir/new/1700000001.sealed plain.host"
cp sealed-multi.eml "maildir/cur/1700000002.sealed multi.host:2,S"
cp unsealed.eml "maildir/cur/1700000003.news.host:2,S"
cp tampered.eml "maildir/new/1700000004.tampered.host"

# open_maildir ARG...: the script; its summary line in $summary, its status in $status.
open_maildir() {
  status=0
  summary=$("$examples/open-maildir" "$@" 2>maildir.err) || status=$?
}

open_maildir -k keys maildir "out dir"
[ "$summary" = "opened 2, passed unchanged 1, left sealed 1, failed 0" ] ||
  fail "open-maildir: summary '$summary'"
[ "$status" -eq 0 ] || fail "open-maildir: exit status $status"
has "out dir/new/1700000001.sealed plain.host" "blue fountain" || fail "open-maildir: plain not opened"
has "out dir/cur/1700000002.sealed multi.host:2,S" "SGVsbG8gcXVhcnRlcmx5IGZpZ3VyZXMK" ||
  fail "open-maildir: multipart not opened"
cmp -s unsealed.eml "out dir/cur/1700000003.news.host:2,S" || fail "open-maildir: the unsealed message changed"
cmp -s tampered.eml "out dir/new/1700000004.tampered.host" || fail "open-maildir: the tampered message changed"
[ "$(find "out dir" -type f | wc -l)" -eq 4 ] || fail "open-maildir: not 4 files in OUTDIR"
[ -d "out dir/tmp" ] || fail "open-maildir: OUTDIR is not a Maildir"
has maildir.err "left sealed" || fail "open-maildir: the tampered message was not told"

# A file already in OUTDIR is never replaced: that message failed.
mkdir -p again/new
echo "keep me" >"again/new/1700000001.sealed plain.host"
open_maildir -j 3 -k keys maildir again
[ "$summary" = "opened 1, passed unchanged 1, left sealed 1, failed 1" ] ||
  fail "open-maildir over a file: summary '$summary'"
[ "$status" -eq 1 ] || fail "open-maildir over a file: exit status $status, want 1"
[ "$(cat "again/new/1700000001.sealed plain.host")" = "keep me" ] || fail "open-maildir replaced a file"

open_maildir -k keys unsealed.eml elsewhere
[ "$status" -eq 2 ] || fail "open-maildir on a file that is not a Maildir: exit status $status, want 2"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "mail recipes: all checks passed"
