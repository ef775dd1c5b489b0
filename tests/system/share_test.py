"""Listings of real network shares, as users list their office's drives:
an SMB share (Samba's smbd, read through the smbnetfs client) and an SFTP
share (OpenSSH's sshd, read through sshfs), both served from a local tree on
the loopback address by the test itself. Each share's report must hold what
the local tree's holds, in every reading mode.

usage: share_test.py LIST_TREE [unittest arguments]   (as root, with /dev/fuse)
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import waiting

LIST_TREE = None
EVERY_OPTION = ["--recurse", "--folders", "--files", "--short", "--full", "--datetime"]
# Default first: it is compared byte for byte with --serial.
MODES = [[], ["--serial"], ["--threads=1"], ["--threads=64"]]


def make_tree(root):
    """A tree with names a share carries (accents, spaces; none of the
    characters SMB refuses), several levels, and one folder of many files."""
    os.makedirs(root)
    when = 1_700_000_000
    for a in range(5):
        first = os.path.join(root, f"pasta ação {a}")
        os.mkdir(first)
        for b in range(4):
            second = os.path.join(first, f"sub_{b}_é")
            os.mkdir(second)
            for c in range(3):
                os.mkdir(os.path.join(second, f"n{c}"))
    many = os.path.join(root, "muitos arquivos")
    os.mkdir(many)
    for folder, _, _ in list(os.walk(root)):
        count = 300 if folder == many else 3
        for i in range(count):
            path = os.path.join(folder, f"relatório {i}.txt")
            with open(path, "wb") as f:
                f.write(b"x" * ((i * 7919 + len(folder)) % 5000))
            when += 61
            os.utime(path, (when, when))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def unmount(mount):
    subprocess.run(["fusermount3", "-u", mount], capture_output=True)
    if os.path.ismount(mount):
        subprocess.run(["umount", "-l", mount], capture_output=True)


class SftpShare:
    """`source` served by sshd on a port of its own and mounted at `mount`
    with sshfs, keeping nothing in a cache (every call reaches the server)."""

    @staticmethod
    def folder_at(mount):
        return mount

    def __init__(self, test, state, source, mount, writable=False):
        os.makedirs(state)
        os.makedirs(mount)
        host, user = os.path.join(state, "host"), os.path.join(state, "user")
        for key in (host, user):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        shutil.copy(user + ".pub", os.path.join(state, "authorized_keys"))
        port = free_port()
        config = os.path.join(state, "sshd_config")
        with open(config, "w") as f:
            f.write(f"Port {port}\nListenAddress 127.0.0.1\nHostKey {host}\n"
                    f"AuthorizedKeysFile {state}/authorized_keys\nStrictModes no\n"
                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\nUsePAM no\n"
                    f"PidFile {state}/sshd.pid\nSubsystem sftp internal-sftp\n")
        os.makedirs("/run/sshd", exist_ok=True)
        # In the foreground, its log on its standard error: it says when it listens.
        self.server = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config], stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT)
        test.addCleanup(self.server.wait, 10)
        test.addCleanup(self.server.terminate)
        waiting.line_from(self.server, "Server listening on", "sshd", os.path.join(state, "sshd.log"))
        options = (f"IdentityFile={user},StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR,"
                   f"BatchMode=yes,{'rw' if writable else 'ro'},cache=no,attr_timeout=0,entry_timeout=0")
        subprocess.run(["sshfs", "-p", str(port), "-o", options, f"root@127.0.0.1:{source}", mount],
                       check=True, timeout=30)
        test.addCleanup(unmount, mount)
        self.folder = mount


class SmbShare:
    """`source` served by smbd on 127.0.0.1:445 as the share "dados", and
    mounted at `mount` with smbnetfs, as a guest."""

    @staticmethod
    def folder_at(mount):
        return os.path.join(mount, "127.0.0.1", "dados")

    def __init__(self, test, state, source, mount, writable=False):
        for sub in ("run", "lock", "state", "cache", "log", "priv", "home/.smb"):
            os.makedirs(os.path.join(state, sub))
        os.makedirs(mount)
        config = os.path.join(state, "smb.conf")
        with open(config, "w") as f:
            f.write("[global]\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  smb ports = 445\n"
                    + "".join(f"  {key} = {state}/{sub}\n" for key, sub in (
                        ("pid directory", "run"), ("lock directory", "lock"), ("state directory", "state"),
                        ("cache directory", "cache"), ("private dir", "priv")))
                    + f"  log file = {state}/log/%m.log\n  map to guest = Bad User\n"
                    "  server role = standalone server\n  load printers = no\n  disable spoolss = yes\n"
                    f"[dados]\n  path = {source}\n  guest ok = yes\n  read only = {'no' if writable else 'yes'}\n"
                    "  force user = root\n")
        # It makes a session of its own (and fails where it leads one
        # already), whose whole process group it ends when it stops. At
        # debug level 2 it says when it listens.
        self.server = subprocess.Popen(["smbd", "-F", "--debug-stdout", "-d", "2", "-s", config],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        test.addCleanup(self.server.wait, 10)
        test.addCleanup(self.server.terminate)
        waiting.line_from(self.server, "waiting for connections", "smbd", os.path.join(state, "smbd.out"))
        home = os.path.join(state, "home")
        client = os.path.join(home, ".smb", "smbnetfs.conf")
        with open(client, "w") as f:
            f.write('auth "guest" ""\n')
        os.chmod(client, 0o600)
        environment = dict(os.environ, HOME=home)
        subprocess.run(["smbnetfs", mount], env=environment, check=True, timeout=30, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(unmount, mount)
        # Mounted once smbnetfs returns; the host and its share are looked up as they are first named.
        self.folder = self.folder_at(mount)
        test.assertTrue(os.path.isdir(self.folder), "the share does not show at " + self.folder)


def list_tree(mode, folder, report, options=EVERY_OPTION):
    run = subprocess.run([LIST_TREE, *options, *mode, folder, report], capture_output=True, text=True,
                         timeout=600)
    return run.returncode, run.stderr


class Shares(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            self.skipTest("a share is mounted as root, through FUSE")
        self.work = tempfile.mkdtemp(prefix="orvessa-share-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.tree = os.path.join(self.work, "tree")
        make_tree(self.tree)

    def local_report(self, folder=None, report=None, options=EVERY_OPTION):
        report = report or os.path.join(self.work, "local.txt")
        code, said = list_tree(["--serial"], folder or self.tree, report, options)
        self.assertEqual(code, 0, said)
        with open(report, encoding="utf-8") as f:
            return f.read()

    def assert_lists_as_the_local_tree(self, share_folder):
        local = self.local_report()
        reports = {}
        for mode in MODES:
            report = os.path.join(self.work, "share" + "".join(mode) + ".txt")
            code, said = list_tree(mode, share_folder, report)
            name = " ".join(mode) or "default"
            self.assertEqual(code, 0, f"{name}: {said}")
            self.assertIn("processed=", said, name)
            with open(report, encoding="utf-8") as f:
                reports[name] = f.read()
            # The same lines, the chosen path aside; a share may give names in its own order.
            self.assertEqual(sorted(reports[name].replace(share_folder, self.tree).splitlines()),
                             sorted(local.splitlines()), name)
        self.assertEqual(reports["default"], reports["--serial"], "the default against one by one")

    def test_smb_share_lists_as_the_local_tree_in_every_mode(self):
        share = SmbShare(self, os.path.join(self.work, "smb"), self.tree, os.path.join(self.work, "smb_mount"))
        self.assert_lists_as_the_local_tree(share.folder)

    def test_sftp_share_lists_as_the_local_tree_in_every_mode(self):
        share = SftpShare(self, os.path.join(self.work, "sftp"), self.tree, os.path.join(self.work, "sftp_mount"))
        self.assert_lists_as_the_local_tree(share.folder)

    def assert_report_written_onto_the_share_equals_the_local_one(self, Share):
        mount = os.path.join(self.work, "mount")
        share_folder = Share.folder_at(mount)
        # The share's folder and the served one have paths of one length, so
        # that a report listed among the files shows the same size in both.
        served = os.path.join(self.work, "s" * len(os.path.relpath(share_folder, self.work)))
        os.makedirs(os.path.join(served, "out"))
        shutil.copytree(self.tree, os.path.join(served, "tree"), copy_function=shutil.copy2)
        Share(self, os.path.join(self.work, "state"), served, mount, writable=True)
        # Listed among its files, the report shows its size as written so
        # far; not its time, which moves from run to run.
        cases = [("beside the tree", "out/r.txt", EVERY_OPTION),
                 ("among the files listed", "tree/r.txt", [o for o in EVERY_OPTION if o != "--datetime"])]
        for where, report, options in cases:
            # An earlier report, longer than the new one, is there first: each run empties it.
            with open(os.path.join(served, report), "w") as f:
                f.write("x" * 200_000)
            # How the tree is read changes nothing of how the report is written.
            for mode in MODES[:2]:
                name = f"{where}, {' '.join(mode) or 'default'}"
                code, said = list_tree(mode, os.path.join(share_folder, "tree"), os.path.join(share_folder, report),
                                       options)
                self.assertEqual(code, 0, f"{name}: {said}")
                with open(os.path.join(served, report), encoding="utf-8") as f:
                    written = f.read()
                # The same run on the served folder itself, over the share's report.
                expected = self.local_report(os.path.join(served, "tree"), os.path.join(served, report), options)
                self.assertEqual(written.replace(share_folder, served), expected, name)

    def test_report_written_onto_a_writable_sftp_share_equals_the_local_one(self):
        self.assert_report_written_onto_the_share_equals_the_local_one(SftpShare)

    def test_report_written_onto_a_writable_smb_share_equals_the_local_one(self):
        self.assert_report_written_onto_the_share_equals_the_local_one(SmbShare)

if __name__ == "__main__":
    LIST_TREE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
