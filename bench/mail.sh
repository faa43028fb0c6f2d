#!/usr/bin/env bash
# Whole e-mail messages: `vlt mail seal` and `vlt mail open` of a message holding a text and an
# attachment of MB megabytes (default 20), against what the same work costs piece by piece:
# `vlt seal-binary` of the attachment plus `vlt seal` of the text (and the two openings). Median
# wall time of RUNS runs (default 5), their ratio, and the peak memory of the mail commands
# against the message's size.
#
#   bench/mail.sh [RUNS] [MB]        e.g. bench/mail.sh 5 20
#
# Public tools only: bash, coreutils, /usr/bin/time, bc, python3 (to write the message).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh
runs=${1:-5}
mb=${2:-20}
bench_prepare mail python3
# The message: a French text of about 4 KiB and one attachment of random bytes.
python3 - "$mb" <<'EOF'
import os, sys
from email.message import EmailMessage
words = "le rapport du trimestre été livré à l'hôtel avec les données prévues".split()
text = "\n".join(" ".join(words[(i + j) % len(words)] for j in range(9)) for i in range(64)) + "\n"
open("text.txt", "w").write(text)
data = os.urandom(int(sys.argv[1]) * 1000 * 1000)
open("attachment.bin", "wb").write(data)
m = EmailMessage()
m["From"], m["To"], m["Subject"] = "alice@example.org", "bob@example.com", "Rapport"
m.set_content(text)
m.add_attachment(data, maintype="application", subtype="octet-stream", filename="attachment.bin")
open("message.eml", "wb").write(bytes(m))
EOF
messageKib=$(( $(stat -c %s message.eml) / 1024 ))
keyLength=$(( mb * 3 * 1000 * 1000 ))
for name in Master dupont; do "$vlt" keygen -k keys -n "$name" -l "$keyLength" >/dev/null; done
# Each round starts from the same key positions (benchmarks only: key bytes are used again).
fresh="$tool rewind keys/Clefs/*; rm -f sealed.eml attachment.bin.vlb text.txt.vlt"

measure_runs "$runs" "$fresh" "$vlt" mail seal -u dupont -k keys message.eml -o sealed.eml
mailSeal=$measured_seconds mailSealKib=$measured_kib
measure_runs "$runs" "$fresh" bash -c "'$vlt' seal-binary -u dupont -k keys attachment.bin && \
  '$vlt' seal -u dupont -k keys text.txt"
pieceSeal=$measured_seconds

eval "$fresh"
"$vlt" mail seal -u dupont -k keys message.eml -o sealed.eml
"$vlt" seal-binary -u dupont -k keys attachment.bin --force
"$vlt" seal -u dupont -k keys text.txt --force
measure_runs "$runs" "rm -f opened.eml attachment.bin.out text.txt.vlt.txt" \
  "$vlt" mail open -k keys sealed.eml -o opened.eml
mailOpen=$measured_seconds mailOpenKib=$measured_kib
measure_runs "$runs" "rm -f opened.eml attachment.bin.out text.txt.vlt.txt" bash -c \
  "'$vlt' open-binary -k keys attachment.bin.vlb -o attachment.bin.out && \
   '$vlt' open -k keys text.txt.vlt"
pieceOpen=$measured_seconds

printf 'message of %s KiB (a 4 KiB text, a %s MB attachment), medians of %s runs\n' \
  "$messageKib" "$mb" "$runs"
printf 'seal: vlt mail seal %.3f s; seal-binary + seal %.3f s; ratio %.2f; peak %s KiB (%.2f x the message)\n' \
  "$mailSeal" "$pieceSeal" "$(echo "$mailSeal / $pieceSeal" | bc -l)" "$mailSealKib" \
  "$(echo "$mailSealKib / $messageKib" | bc -l)"
printf 'open: vlt mail open %.3f s; open-binary + open %.3f s; ratio %.2f; peak %s KiB (%.2f x the message)\n' \
  "$mailOpen" "$pieceOpen" "$(echo "$mailOpen / $pieceOpen" | bc -l)" "$mailOpenKib" \
  "$(echo "$mailOpenKib / $messageKib" | bc -l)"
