#!/usr/bin/env python3
"""End to end: vlt-milter in front of a real Postfix on loopback, delivering to Maildirs.

Usage: milter_postfix.py BUILD_DIR (the folder holding vlt and vlt-milter). Exits 77 (a skip)
with a line that says why only where Postfix cannot start (not installed, not root).

Mail from alice@example.org to the correspondent partner.test is delivered sealed and opens
with `vlt mail open` to what was sent; sealed mail to the local user bob@example.org is
delivered opened; other mail passes untouched; mail whose sender's key file is missing gets a
temporary failure and is not delivered, and the milter logs why with the message's id.
"""
import os
import smtplib
import sys
import unittest
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from mailcheck import leaves, parse, read  # noqa: E402
from postfix_lab import PostfixLab, why_postfix_cannot_start  # noqa: E402

BUILD = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build")
SECRET = "Zorglub"

SETTINGS = """seal alice@example.org = dupont
seal carol@example.org = carol
correspondent partner.test
open @example.org
others = pass
"""


def message(sender, to, subject, attachment=True):
    m = EmailMessage()
    m["From"] = sender
    m["To"] = to
    m["Subject"] = subject
    m["Message-ID"] = "<%s@example.org>" % subject.replace(" ", "-")
    m["Date"] = "Sun, 13 Dec 2026 09:00:00 +0100"
    m.set_content("Le mot de passe est %s, à l'été.\n" % SECRET)
    if attachment:
        m.add_attachment(os.urandom(5000), maintype="application", subtype="pdf",
                         filename="plan-%s.pdf" % SECRET)
    return m


class MilterWithPostfix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = PostfixLab(BUILD, SETTINGS)
        cls.lab.start()

    @classmethod
    def tearDownClass(cls):
        cls.lab.stop()

    def deliver(self, m, sender, recipients, user):
        before = len(self.lab.delivered(user))
        self.lab.send(m.as_bytes(), sender, recipients)
        self.assertTrue(self.lab.wait_for_queue(), self.lab.log())
        files = self.lab.delivered(user)
        self.assertEqual(len(files), before + 1, self.lab.log())
        return read(files[-1])

    def test_mail_to_a_correspondent_is_delivered_sealed_and_opens_to_what_was_sent(self):
        sent = message("alice@example.org", "zoe@partner.test", "plan one")
        delivered = self.deliver(sent, "alice@example.org", ["zoe@partner.test"],
                                 "zoe@partner.test")
        self.assertFalse(SECRET.encode() in delivered)
        self.assertEqual(parse(delivered)["X-Veltamor-Sealed"].split(".")[0], "dupont")
        opened = self.lab.vlt("mail", "open", "-k", self.lab.keys, data=delivered).stdout
        self.assertEqual(leaves(parse(opened)), leaves(sent))
        self.assertEqual(parse(opened)["Subject"], "plan one")

    def test_sealed_mail_to_a_local_user_is_delivered_opened(self):
        sent = message("zoe@partner.test", "bob@example.org", "plan two")
        sealed = self.lab.vlt("mail", "seal", "-u", "dupont", "-k", self.lab.keys,
                              data=sent.as_bytes()).stdout
        delivered = parse(self.deliver(parse(sealed), "zoe@partner.test", ["bob@example.org"],
                                       "bob@example.org"))
        self.assertIn("tags held", delivered["X-Veltamor-Opened"])
        self.assertEqual(leaves(delivered), leaves(sent))

    def test_other_mail_passes_untouched(self):
        sent = message("bob@example.org", "max@other.test", "plan three")
        delivered = parse(self.deliver(sent, "bob@example.org", ["max@other.test"],
                                       "max@other.test"))
        self.assertIsNone(delivered["X-Veltamor-Sealed"])
        self.assertEqual(delivered.get_body(("plain",)).get_content(),
                         sent.get_body(("plain",)).get_content())
        self.assertEqual(leaves(delivered), leaves(sent))

    def test_a_missing_key_is_a_temporary_failure_and_nothing_is_delivered(self):
        before = len(self.lab.delivered("yan@partner.test"))
        sent = message("carol@example.org", "yan@partner.test", "plan four")
        with self.assertRaises(smtplib.SMTPDataError) as refused:
            self.lab.send(sent.as_bytes(), "carol@example.org", ["yan@partner.test"])
        self.assertEqual(refused.exception.smtp_code, 451)
        # The sender learns nothing of the gateway's files; the log says why.
        self.assertNotIn(b"carol", refused.exception.smtp_error)
        self.lab.wait_for_queue()
        self.assertEqual(len(self.lab.delivered("yan@partner.test")), before)
        log = read(self.lab.path("milter.log")).decode()
        self.assertIn("<plan-four@example.org>: temporary failure: cannot seal", log)
        self.assertIn("carol", log)


if __name__ == "__main__":
    why = why_postfix_cannot_start()
    if why:
        print("skipped: " + why)
        sys.exit(77)
    unittest.main(verbosity=2)
