"""A Postfix instance of its own, with vlt-milter in front, for the gateway's tests and benchmark.

Everything lives under one temporary folder: Postfix's configuration, queue and data folders,
a log file, the Maildirs it delivers to (virtual(8): example.org holds the local users,
partner.test is a correspondent, other.test anyone else), the key folder and the milter's
configuration. Postfix listens on 127.0.0.1 on a free port, the milter on another.
`stop()` stops both whatever happened; it runs at exit and on SIGTERM too.
"""
import atexit
import os
import pwd
import re
import shutil
import signal
import smtplib
import socket
import subprocess
import tempfile
import time

POSTFIX = "/usr/sbin/postfix"
USERS = ["bob@example.org", "dan@example.org", "zoe@partner.test", "yan@partner.test",
         "max@other.test"]


def smtp_lines(message):
    """A message's bytes with CR LF line ends, as SMTP carries them (smtplib sends bytes as
    they are, and a last line ended by a bare LF would gain an empty line)."""
    return re.sub(rb"\r?\n", b"\r\n", message)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def why_postfix_cannot_start():
    """"" when this machine can run a Postfix instance, else why not."""
    if not os.path.exists(POSTFIX):
        return "Postfix is not installed (scripts/install-deps installs it)"
    if os.geteuid() != 0:
        return "Postfix starts only as root"
    try:
        pwd.getpwnam("postfix")
    except KeyError:
        return "there is no postfix user"
    return ""


class PostfixLab:
    def __init__(self, build, milter_settings):
        """`milter_settings`: the lines of vlt-milter's configuration after its socket and key
        folder; None for a Postfix with no milter."""
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="vlt-postfix-")
        os.chmod(self.dir, 0o755)  # Postfix's own users reach the queue and the Maildirs
        self.port = free_port()
        self.milter_port = free_port()
        self.keys = os.path.join(self.dir, "keys")
        self.mail = os.path.join(self.dir, "mail")
        self.milter = None
        self.started = False
        self.milter_settings = milter_settings
        atexit.register(self.stop)
        signal.signal(signal.SIGTERM, lambda *_: (self.stop(), os._exit(1)))

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def vlt(self, *args, data=None, check=True):
        return subprocess.run([os.path.join(self.build, "vlt")] + list(args), input=data,
                              capture_output=True, check=check)

    def start(self, key_length="32M"):
        for name in ("Master", "dupont"):
            self.vlt("keygen", "-k", self.keys, "-n", name, "-l", key_length)
        if self.milter_settings is not None:
            with open(self.path("milter.conf"), "w") as f:
                f.write("socket = inet:%d@127.0.0.1\nkeys = %s\nlog = stderr\n%s" %
                        (self.milter_port, self.keys, self.milter_settings))
            self.milter_log = open(self.path("milter.log"), "w")
            self.milter = subprocess.Popen(
                [os.path.join(self.build, "vlt-milter"), "-c", self.path("milter.conf")],
                stdout=self.milter_log, stderr=subprocess.STDOUT)
            self.wait_for_port(self.milter_port)

        postfix = pwd.getpwnam("postfix")
        for folder in ("etc", "queue", "data", "mail"):
            os.mkdir(self.path(folder))
        for folder in ("data", "mail"):
            os.chown(self.path(folder), postfix.pw_uid, postfix.pw_gid)
        with open(self.path("etc", "vmailbox"), "w") as f:
            for user in USERS:
                local, domain = user.split("@")
                f.write("%s %s/%s/\n" % (user, domain, local))
        with open(self.path("etc", "main.cf"), "w") as f:
            f.write("""compatibility_level = 3.6
queue_directory = {d}/queue
data_directory = {d}/data
mail_owner = postfix
setgid_group = postdrop
myhostname = gateway.test
mydomain = test
myorigin = example.org
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
smtpd_relay_restrictions = permit_mynetworks, reject
virtual_mailbox_domains = example.org partner.test other.test
virtual_mailbox_base = {d}/mail
virtual_mailbox_maps = texthash:{d}/etc/vmailbox
virtual_uid_maps = static:{uid}
virtual_gid_maps = static:{gid}
alias_maps =
local_recipient_maps =
biff = no
maillog_file = {d}/maillog
maillog_file_prefixes = {d}
smtpd_milters = {milters}
milter_default_action = tempfail
default_process_limit = 100
""".format(d=self.dir, uid=postfix.pw_uid, gid=postfix.pw_gid,
           milters="inet:127.0.0.1:%d" % self.milter_port if self.milter_settings is not None
           else ""))
        # Debian's master.cf, listening on our port, nothing chrooted.
        with open("/etc/postfix/master.cf") as f, open(self.path("etc", "master.cf"), "w") as out:
            for line in f:
                fields = line.split()
                if line[:1] not in ("#", " ", "\t", "\n") and len(fields) >= 8:
                    if fields[0] == "smtp" and fields[1] == "inet":
                        fields[0] = "127.0.0.1:%d" % self.port
                    fields[4] = "n"
                    line = " ".join(fields) + "\n"
                out.write(line)
        run = subprocess.run([POSTFIX, "-c", self.path("etc"), "start"], capture_output=True,
                             text=True)
        if run.returncode != 0:
            raise RuntimeError("Postfix does not start: %s%s\n%s" %
                               (run.stdout, run.stderr, self.log()))
        self.started = True
        self.wait_for_port(self.port)

    def wait_for_port(self, port, seconds=20):
        end = time.time() + seconds
        while time.time() < end:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nothing listens on port %d:\n%s" % (port, self.log()))

    def log(self):
        text = ""
        for name in ("maillog", "milter.log"):
            if os.path.exists(self.path(name)):
                with open(self.path(name), errors="replace") as f:
                    text += "== %s ==\n%s" % (name, f.read()[-4000:])
        return text

    def send(self, message, sender, recipients):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=60) as smtp:
            return smtp.sendmail(sender, recipients, smtp_lines(message))

    def delivered(self, user):
        """The files delivered to a user's Maildir, oldest first."""
        local, domain = user.split("@")
        folder = os.path.join(self.mail, domain, local, "new")
        if not os.path.isdir(folder):
            return []
        files = [os.path.join(folder, name) for name in os.listdir(folder)]
        return sorted(files, key=os.path.getmtime)

    def wait_for_queue(self, seconds=120):
        """Waits until Postfix's queue is empty."""
        end = time.time() + seconds
        while time.time() < end:
            busy = False
            for sub in ("incoming", "active", "maildrop"):
                folder = self.path("queue", sub)
                if os.path.isdir(folder) and os.listdir(folder):
                    busy = True
            if not busy:
                return True
            time.sleep(0.1)
        return False

    def stop(self):
        if self.started:
            pid = None
            try:
                with open(self.path("queue", "pid", "master.pid")) as f:
                    pid = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
            subprocess.run([POSTFIX, "-c", self.path("etc"), "stop"], capture_output=True)
            self.started = False
            end = time.time() + 15
            while pid is not None and time.time() < end:
                try:
                    os.kill(pid, 0)
                except OSError:
                    break
                time.sleep(0.1)
        if self.milter is not None:
            self.milter.terminate()
            try:
                self.milter.wait(10)
            except subprocess.TimeoutExpired:
                self.milter.kill()
            self.milter = None
            self.milter_log.close()
        if os.path.isdir(self.dir) and not os.environ.get("VLT_KEEP_POSTFIX_LAB"):
            shutil.rmtree(self.dir, ignore_errors=True)
