#!/usr/bin/env python3
"""End-to-end runs of `vlt mail seal` and `vlt mail open` over a corpus of real-shaped messages.

Usage: mail_corpus.py BUILD_DIR (the folder holding vlt and vltuncrypt).

Every message of the corpus is sealed, checked to show nothing that travels sealed (its text,
its attachments' names, Bcc, the other headers), opened again and compared part by part with
the original by Python's own MIME parser: the headers, every part's type, file name,
disposition, content id and decoded bytes, the text as text. The sealed text part opens by
itself with vltuncrypt; a sealed message re-encoded on its way (CR LF, quoted-printable text,
base64 lines re-wrapped) still opens; a changed one passes sealed (exit 4) or fails (--strict).
"""
import email.policy
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mailcheck import COMPARED_HEADERS, leaves, parse, read  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
VLT = os.path.join(BUILD, "vlt")
VLTUNCRYPT = os.path.join(BUILD, "vltuncrypt")
SECRET = "Zorglub"  # a word every text holds: it must never show in a sealed message
BCC = "hidden.reader@example.net"


def headers(m):
    m["From"] = "Alice Martin <alice@example.org>"
    m["To"] = "Bob <bob@example.com>, =?utf-8?q?Z=C3=A9lie?= <zelie@example.com>"
    m["Cc"] = "carol@example.com"
    m["Bcc"] = BCC
    m["Subject"] = "Rapport trimestriel — café"
    m["Date"] = "Sat, 12 Dec 2026 10:00:00 +0100"
    m["Message-ID"] = "<corpus-%d@example.org>" % id(m)
    m["X-Mailer"] = "Corpus Mailer 2.0"
    return m


def plain():
    m = headers(EmailMessage())
    m.set_content("Bonjour Bob,\n\nLe code %s est « prêt » à 12 €.\n\nAlice\n" % SECRET)
    return m


def alternative():
    m = plain()
    m.add_alternative("<html><body><p>Le code <b>%s</b> est prêt.</p></body></html>" % SECRET,
                      subtype="html")
    return m


def attachments():
    m = plain()
    m.add_attachment(bytes(range(256)) * 40, maintype="application", subtype="pdf",
                     filename="rapport été %s.pdf" % SECRET)
    m.add_attachment("données;1;2\n".encode("utf-8"), maintype="text", subtype="csv",
                     filename="données-%s.csv" % SECRET)
    m.add_attachment(b"", maintype="application", subtype="octet-stream", filename="vide-%s.bin" % SECRET)
    return m


def inline_image():
    m = headers(EmailMessage())
    m.set_content("Voir l'image %s.\n" % SECRET)
    m.add_alternative('<p>Voir <img src="cid:logo@example.org"> %s</p>' % SECRET, subtype="html")
    html = m.get_payload()[1]
    html.add_related(bytes([0x89, 0x50, 0x4E, 0x47]) + os.urandom(3000), maintype="image",
                     subtype="png", cid="<logo@example.org>", filename="logo-%s.png" % SECRET)
    return m


def forwarded():
    inner = plain()
    del inner["Bcc"]
    m = headers(EmailMessage())
    m.set_content("Je te transfère le message %s.\n" % SECRET)
    m.add_attachment(inner)
    return m


def encodings():
    m = headers(EmailMessage())
    m.set_content("Texte en base64, %s, été.\n" % SECRET, cte="base64")
    m.add_attachment("Texte en quoted-printable, %s, à l'hôtel.\n" % SECRET,
                     subtype="plain", cte="quoted-printable", disposition="inline")
    return m


def latin1():
    m = headers(EmailMessage())
    m.set_content("Crème brûlée pour %s, çà et là.\n" % SECRET, charset="iso-8859-1")
    return m


def not_carried():
    # Cyrillic and an emoji: the sealed text cannot carry them; the container keeps the text.
    m = headers(EmailMessage())
    m.set_content("Привет %s 🙂, l’été.\n" % SECRET)
    return m


def html_only():
    m = headers(EmailMessage())
    m.set_content("<html><body><p>Seulement du HTML: %s &amp; co.</p></body></html>" % SECRET,
                  subtype="html")
    return m


def large():
    m = plain()
    m.add_attachment(os.urandom(20 * 1000 * 1000), maintype="application",
                     subtype="octet-stream", filename="archive-%s.bin" % SECRET)
    return m


CORPUS = {
    "plain": plain,
    "alternative": alternative,
    "attachments": attachments,
    "inline image": inline_image,
    "forwarded message": forwarded,
    "base64 and quoted-printable": encodings,
    "ISO-8859-1": latin1,
    "characters the sealed text does not carry": not_carried,
    "HTML only": html_only,
    "20 MB attachment": large,
}

class MailCorpus(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vlt-mail-")
        cls.keys = os.path.join(cls.dir, "keys")
        for name in ("Master", "dupont"):
            cls.run_vlt(["keygen", "-k", cls.keys, "-n", name, "-l", "64M"])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def run_vlt(cls, args, data=None, status=0, program=None):
        run = subprocess.run([program or VLT] + args, input=data, capture_output=True,
                             cwd=getattr(cls, "dir", None), env=dict(os.environ, LC_ALL="C"))
        if status is not None and run.returncode != status:
            raise AssertionError("%s %s: exit %d, expected %d: %s" %
                                 (program or VLT, args, run.returncode, status,
                                  run.stderr.decode(errors="replace")))
        return run

    def seal(self, data, *extra):
        return self.run_vlt(["mail", "seal", "-u", "dupont", "-k", self.keys] + list(extra),
                            data).stdout

    def open(self, data, status=0, *extra):
        return self.run_vlt(["mail", "open", "-k", self.keys] + list(extra), data, status)

    def check_sealed(self, original, sealed):
        """What a mail system sees of a sealed message."""
        for hidden in (SECRET.encode(), BCC.encode(), b"Corpus Mailer"):
            self.assertFalse(hidden in sealed, hidden)
        outer = parse(sealed)
        self.assertEqual(outer["X-Veltamor-Sealed"], "dupont.%d" % (self.year() - 1900))
        for h in ["From", "To", "Cc", "Subject", "Date", "Message-ID"]:
            self.assertEqual(str(outer[h]), str(original[h]), h)
        self.assertIsNone(outer["Bcc"])
        parts = [p for p in outer.walk() if not p.is_multipart()]
        self.assertEqual([p.get_content_type() for p in parts],
                         ["text/plain", "application/octet-stream"])
        self.assertEqual(parts[1].get_filename(), "veltamor.vlb")
        return parts[0].get_content()

    def year(self):
        return int(subprocess.run(["date", "+%Y"], capture_output=True).stdout)

    def test_every_message_of_the_corpus_comes_back_part_by_part(self):
        for what, make in CORPUS.items():
            with self.subTest(what):
                original = make()
                data = bytes(original)
                sealed = self.seal(data)
                sealed_text = self.check_sealed(original, sealed)
                opened = parse(self.open(sealed).stdout)
                for h in COMPARED_HEADERS:
                    self.assertEqual(str(opened[h]), str(original[h]), h)
                self.assertIn("dupont.", opened["X-Veltamor-Opened"])
                self.assertIn("tags held", opened["X-Veltamor-Opened"])
                self.assertEqual(leaves(opened), leaves(original))
                # The sealed text, saved by itself, opens with vltuncrypt.
                path = os.path.join(self.dir, "body.vlt")
                with open(path, "w") as f:
                    f.write(sealed_text)
                self.run_vlt(["-s", path, "-k", self.keys + "/"], program=VLTUNCRYPT)
                shown = read(path + ".txt").decode("cp1252")
                if what in ("plain", "alternative", "ISO-8859-1", "HTML only"):
                    self.assertIn(SECRET, shown)
                os.remove(path)
                os.remove(path + ".txt")

    def test_a_text_the_sealed_text_cannot_carry_is_named_in_a_notice(self):
        run = self.run_vlt(["mail", "seal", "-u", "dupont", "-k", self.keys],
                           bytes(not_carried()))
        self.assertIn("travels whole in the sealed container", run.stderr.decode())
        quiet = self.run_vlt(["mail", "seal", "-u", "dupont", "-k", self.keys], bytes(plain()))
        self.assertEqual(quiet.stderr, b"")

    def test_a_protected_subject_travels_sealed(self):
        original = plain()
        sealed = self.seal(bytes(original), "--protect-subject")
        self.assertEqual(parse(sealed)["Subject"], "...")
        self.assertFalse(b"trimestriel" in sealed)
        self.assertEqual(str(parse(self.open(sealed).stdout)["Subject"]), original["Subject"])

    def test_a_message_reencoded_on_its_way_still_opens(self):
        original = attachments()
        sealed = parse(self.seal(bytes(original)))
        # A mail client's re-encoding: quoted-printable text, base64 re-wrapped, CR LF.
        text, box = [p for p in sealed.walk() if not p.is_multipart()]
        text.set_content(text.get_content(), cte="quoted-printable")
        raw = box.get_payload().replace("\n", "")
        box.set_payload("\n".join(raw[i:i + 60] for i in range(0, len(raw), 60)) + "\n")
        data = sealed.as_bytes(policy=email.policy.SMTP)
        self.assertIn(b"\r\n", data)
        opened = parse(self.open(data).stdout)
        self.assertEqual(leaves(opened), leaves(original))

    def test_other_messages_pass_and_changed_ones_stay_sealed(self):
        unsealed = bytes(attachments())
        self.assertEqual(self.open(unsealed).stdout, unsealed)
        sealed = self.seal(bytes(plain()))
        at = sealed.index(b"veltamor.vlb")
        at = sealed.index(b"\n\n", at) + 200
        changed = sealed[:at] + (b"A" if sealed[at:at + 1] != b"A" else b"B") + sealed[at + 1:]
        run = self.open(changed, 4)
        self.assertEqual(run.stdout, changed)
        self.assertEqual(len(run.stderr.decode().splitlines()), 1)
        self.assertIn("left sealed", run.stderr.decode())
        strict = self.open(changed, None, "--strict")
        self.assertNotIn(strict.returncode, (0, 4))
        self.assertEqual(strict.stdout, b"")

    def test_a_missing_key_spends_nothing(self):
        keys = os.path.join(self.dir, "keys", "Clefs")
        master = [f for f in os.listdir(keys) if f.startswith("Master")][0]
        before = read(os.path.join(keys, master))[:224]
        run = self.run_vlt(["mail", "seal", "-u", "nobody", "-k", self.keys], bytes(plain()),
                           None)
        self.assertEqual(run.returncode, 251)
        self.assertEqual(run.stdout, b"")
        self.assertEqual(read(os.path.join(keys, master))[:224], before)


if __name__ == "__main__":
    unittest.main(verbosity=2)
