#!/usr/bin/env python3
"""The mail gateway under load: COUNT messages (default 2000) of 4 to 64 KiB sent by CLIENTS
concurrent SMTP clients (default 8) through a Postfix instance with vlt-milter in front, then
the same messages through the same Postfix with no milter.

    bench/milter_load.py [COUNT] [CLIENTS]        (as root: Postfix starts only as root)

Checks, for the run with the milter: every message delivered, sealed, and opening with
`vlt mail open` to the message sent; no byte of the user key used by two sealed blocks (the
key ranges of every sealed text and sealed container, read with `vlt inspect`). Reports the
throughput (messages per second, from the first message sent to the last one delivered) and
the latency of each SMTP transaction (median, 95th percentile, worst) of both runs.

Builds vlt and vlt-milter in build-bench/ (Release). Public tools only: Python 3, Postfix.
"""
import concurrent.futures
import os
import random
import re
import smtplib
import subprocess
import sys
import tempfile
import threading
import time
from email.message import EmailMessage

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "programs"))
from mailcheck import leaves, parse, read  # noqa: E402
from postfix_lab import PostfixLab, smtp_lines, why_postfix_cannot_start  # noqa: E402

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
CLIENTS = int(sys.argv[2]) if len(sys.argv) > 2 else 8
BUILD = os.path.join(ROOT, "build-bench")
WORDS = ("le rapport du trimestre est livré à l'hôtel avec les données prévues pour "
         "la réunion de jeudi et les comptes de l'été").split()


def make_messages(count):
    rng = random.Random(2026)
    messages = []
    for i in range(count):
        size = rng.randint(4 * 1024, 64 * 1024)
        m = EmailMessage()
        m["From"] = "alice@example.org"
        m["To"] = "zoe@partner.test"
        m["Subject"] = "load %d" % i
        m["Message-ID"] = "<load-%d@example.org>" % i
        m["Date"] = "Sun, 13 Dec 2026 09:00:00 +0100"
        text_size = size if i % 2 == 0 else 2048
        text, length = [], 0
        while length < text_size:
            text.append(rng.choice(WORDS))
            length += len(text[-1]) + 1
        m.set_content("\n".join(" ".join(text[j:j + 10]) for j in range(0, len(text), 10)) + "\n")
        if i % 2 == 1:
            m.add_attachment(rng.randbytes(size - 2048), maintype="application",
                             subtype="octet-stream", filename="piece-%d.bin" % i)
        messages.append(m)
    return messages


def send_all(lab, messages, clients):
    """Sends every message; answers the latencies and the seconds until all are delivered."""
    data = [smtp_lines(m.as_bytes()) for m in messages]
    latencies = [0.0] * len(messages)
    failures = []
    lock = threading.Lock()
    next_index = [0]

    def client():
        smtp = smtplib.SMTP("127.0.0.1", lab.port, timeout=120)
        while True:
            with lock:
                i = next_index[0]
                next_index[0] += 1
            if i >= len(messages):
                break
            start = time.monotonic()
            try:
                smtp.sendmail("alice@example.org", ["zoe@partner.test"], data[i])
            except Exception as e:  # noqa: BLE001 (every failure is counted and shown)
                with lock:
                    failures.append("%d: %s" % (i, e))
            latencies[i] = time.monotonic() - start
        smtp.quit()

    start = time.monotonic()
    threads = [threading.Thread(target=client) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    while len(lab.delivered("zoe@partner.test")) < len(messages) - len(failures):
        if time.monotonic() - start > 1800:
            break
        time.sleep(0.05)
    return latencies, time.monotonic() - start, failures


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def report(name, latencies, seconds, count):
    print("%s: %d messages in %.1f s: %.1f messages/s; latency median %.0f ms, 95th "
          "percentile %.0f ms, worst %.0f ms" %
          (name, count, seconds, count / seconds, 1000 * percentile(latencies, 0.5),
           1000 * percentile(latencies, 0.95), 1000 * max(latencies)))


def check_sealed(lab, messages):
    """Every delivered message sealed, opening to what was sent; no user key byte used twice."""
    files = lab.delivered("zoe@partner.test")
    assert len(files) == len(messages), "%d of %d delivered" % (len(files), len(messages))
    by_id = {m["Message-ID"]: m for m in messages}
    work = tempfile.mkdtemp(prefix="vlt-load-", dir=lab.dir)
    pieces = []

    def one(path):
        delivered = read(path)
        outer = parse(delivered)
        assert outer["X-Veltamor-Sealed"], path + " is not sealed"
        opened = subprocess.run([os.path.join(BUILD, "vlt"), "mail", "open", "-k", lab.keys,
                                 "--strict"], input=delivered, capture_output=True, check=True)
        sent = by_id[outer["Message-ID"]]
        assert leaves(parse(opened.stdout)) == leaves(sent), outer["Message-ID"]
        name = os.path.join(work, outer["Message-ID"].strip("<>"))
        text, box = [p for p in outer.walk() if not p.is_multipart()]
        with open(name + ".vlt", "w") as f:
            f.write(text.get_content())
        with open(name + ".vlb", "wb") as f:
            f.write(box.get_content())
        return [name + ".vlt", name + ".vlb"]

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
        for made in pool.map(one, files):
            pieces += made
    ranges = []
    for start in range(0, len(pieces), 500):
        shown = subprocess.run([os.path.join(BUILD, "vlt"), "inspect"] + pieces[start:start + 500],
                               capture_output=True, text=True, check=True).stdout
        for block in re.split(r"\n(?=\S)", shown):
            position = re.search(r"position:\s+(\d+)", block)
            outer = re.search(r"outer layer:\s+(\d+) bytes", block)
            tagged = "authenticated" in block
            # The user key gives the inner block (the outer layer less its key header) and,
            # with a tag, 32 bytes more.
            first = int(position.group(1))
            ranges.append((first, first + int(outer.group(1)) - 224 + (32 if tagged else 0)))
    ranges.sort()
    for (a_start, a_end), (b_start, _) in zip(ranges, ranges[1:]):
        assert a_end <= b_start, "user key bytes %d to %d used twice" % (b_start, a_end - 1)
    print("checked: %d messages delivered sealed, each opens to the message sent; %d sealed "
          "blocks use %d user key bytes, none twice" %
          (len(files), len(ranges), sum(e - s for s, e in ranges)))


def main():
    why = why_postfix_cannot_start()
    if why:
        sys.exit("cannot run: " + why)
    subprocess.run([os.path.join(ROOT, "scripts", "install-deps")], check=True)
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                    "-DVELTAMOR_BUILD_TESTS=OFF"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", BUILD, "-j%d" % (os.cpu_count() or 2), "--target", "vlt",
                    "vlt-milter"], check=True, capture_output=True)
    messages = make_messages(COUNT)
    print("%d messages of %.1f KiB on average, %d clients" %
          (COUNT, sum(len(m.as_bytes()) for m in messages) / COUNT / 1024, CLIENTS))

    lab = PostfixLab(BUILD, "seal alice@example.org = dupont\ncorrespondent partner.test\n"
                            "open @example.org\n")
    lab.start(key_length="%dM" % (COUNT * 100 // 1024 + 16))
    latencies, seconds, failures = send_all(lab, messages, CLIENTS)
    assert not failures, "\n".join(failures[:10]) + "\n" + lab.log()
    report("with vlt-milter", latencies, seconds, COUNT)
    check_sealed(lab, messages)
    lab.stop()

    plain = PostfixLab(BUILD, None)
    plain.start(key_length="1M")
    latencies, seconds, failures = send_all(plain, messages, CLIENTS)
    assert not failures, "\n".join(failures[:10])
    report("without a milter", latencies, seconds, COUNT)
    plain.stop()


if __name__ == "__main__":
    main()
