#!/usr/bin/env python3
"""The hostile property lists (make-hostile-plists.py) through the programs that read property lists
from outside, each run a process of its own:

  - the device setup reader: airjoin_setup_driver against a device of this script on a loopback
    address of its own that answers the first request with the document; the driver must report the
    request answered with -3 (the device gave no valid answer; -5 for one announced over 4 MiB) and
    exit 1;
  - the root helper: qv-installer-helper with the document as its request on a socket pair; it must
    refuse the request (exit 1, no reply);
  - scanaction: the document as its parameters file; it must exit 1 ("not a parameters file").

Each run must end within 1 s of processor time (and 10 s of wall time), without a signal, with a
peak memory less than 64 MB above the same program's run on a one-byte document. Wire frames whose
length fields claim 1 GB are sent to the device setup reader and the helper as well. A table of every
run is printed.

    hostile_plists.py GENERATOR SETUP_DRIVER HELPER SCANACTION
"""

import os
import random
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

CPU_LIMIT = 1.0
WALL_LIMIT = 10.0
MEMORY_LIMIT_KB = 64 * 1024


def run(argv, env, stdin=None, feed=None):
    """Runs argv under GNU time, which measures the program from a small process of its own (a child
    of this script would start with this script's memory as its peak); answers (status or -signal,
    processor seconds, wall seconds, peak KB, standard error)."""
    err = tempfile.TemporaryFile()
    measured = tempfile.NamedTemporaryFile(delete=False)
    measured.close()
    start = time.monotonic()
    proc = subprocess.Popen(['/usr/bin/time', '-f', '%M %U %S %x', '-o', measured.name] + argv, env=env,
                            stdin=stdin, stdout=subprocess.DEVNULL, stderr=err)
    if feed is not None:
        feed()
    try:
        proc.wait(timeout=WALL_LIMIT * 3)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    wall = time.monotonic() - start
    err.seek(0)
    text = err.read().decode('utf-8', 'replace')
    with open(measured.name) as f:
        lines = f.read().splitlines()
    os.unlink(measured.name)
    peak, user, system, status = lines[-1].split()
    code = int(status)
    for line in lines:
        if line.startswith('Command terminated by signal'):
            code = -int(line.split()[-1])
    return code, float(user) + float(system), wall, int(peak), text


class Device:
    """A device's setup service on 127.x.y.z: takes one request, answers with the given frame."""

    def __init__(self):
        self.sock = None
        for _ in range(20):
            address = '127.%d.%d.%d' % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254) | 1)
            try:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.bind((address, 0))
                s.listen(4)
                self.sock = s
                self.address = address
                self.port = s.getsockname()[1]
                break
            except OSError:
                s.close()
        if self.sock is None:
            raise RuntimeError('no loopback address to listen on')
        self.sock.settimeout(WALL_LIMIT * 3)

    def answer_with(self, frame):
        def serve():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                try:
                    head = conn.recv(4, socket.MSG_WAITALL)
                    size = struct.unpack('>I', head)[0] if len(head) == 4 else 0
                    got = 0
                    while got < size:
                        chunk = conn.recv(min(65536, size - got))
                        if not chunk:
                            break
                        got += len(chunk)
                    conn.sendall(frame)
                    conn.shutdown(socket.SHUT_WR)
                    conn.settimeout(WALL_LIMIT)
                    while conn.recv(65536):
                        pass
                except OSError:
                    pass
        thread = threading.Thread(target=serve, daemon=True)
        thread.start()
        return thread


def main():
    generator, driver, helper, scanaction = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix='qv-hostile-')
    docs_dir = os.path.join(work, 'docs')
    subprocess.run([sys.executable, generator, docs_dir], check=True)
    docs = []
    with open(os.path.join(docs_dir, 'manifest.txt')) as f:
        for line in f:
            name, path, _ = line.rstrip('\n').split('\t')
            with open(os.path.join(docs_dir, path), 'rb') as d:
                docs.append((name, d.read()))

    home = os.path.join(work, 'home')
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + '/config', XDG_STATE_HOME=home + '/state',
               XDG_RUNTIME_DIR=work, TMPDIR=work, QT_QPA_PLATFORM='offscreen', QV_INSTALLER_HELPER_DIRECT='1')
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    device = Device()

    def through_device(frame):
        served = device.answer_with(frame)
        key = tempfile.TemporaryFile()
        key.write(b'secret-key\n')
        key.seek(0)
        uri = 'socket://%s:%d' % (device.address, device.port)
        result = run([driver, uri, 'Cafe'], env, stdin=key)
        served.join(WALL_LIMIT)
        code, _, _, _, text = result
        # -5 for an answer announced larger than a message may be, -3 for any other that is no answer.
        expected = -5 if struct.unpack('>I', frame[:4])[0] > 4 << 20 else -3
        ok = code == 1 and 'request answered: made=1 code=%d' % expected in text
        return result, ok

    def through_helper(frame):
        ours, theirs = socket.socketpair()
        def feed():
            theirs_fd.close()
            def write():
                try:
                    ours.sendall(b'\0' * 32 + frame)
                    ours.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
            threading.Thread(target=write, daemon=True).start()
        theirs_fd = theirs
        result = run([helper, 'check'], env, stdin=theirs.fileno(), feed=feed)
        ours.settimeout(1)
        try:
            reply = ours.recv(4)
        except OSError:
            reply = b''
        ours.close()
        ok = result[0] == 1 and reply == b''
        return result, ok

    def through_scanaction(doc):
        path = os.path.join(work, 'parameters.plist')
        with open(path, 'wb') as f:
            f.write(doc)
        result = run([scanaction, 'run', '--no-dialogs', '--parameters', path], env)
        ok = result[0] == 1 and 'not a parameters file' in result[4]
        return result, ok

    readers = (
        ('device setup', lambda doc: through_device(struct.pack('>I', len(doc)) + doc)),
        ('root helper', lambda doc: through_helper(struct.pack('=I', len(doc)) + doc)),
        ('scanaction', through_scanaction),
    )
    baseline = {}
    for reader, go in readers:
        (code, _, _, peak, text), ok = go(b'<')
        if not ok:
            print('FAIL: %s refuses no one-byte document (status %d)\n%s' % (reader, code, text))
            return 1
        baseline[reader] = peak

    rows = []
    failures = 0

    def record(reader, name, outcome):
        nonlocal failures
        (code, cpu, wall, peak, text), ok = outcome
        growth = peak - baseline[reader]
        good = ok and code >= 0 and cpu <= CPU_LIMIT and wall <= WALL_LIMIT and growth < MEMORY_LIMIT_KB
        rows.append((reader, name, code, cpu, wall, peak, growth, good))
        if not good:
            failures += 1
            sys.stderr.write('FAIL: %s %s: status %d, %.3f s cpu, %.3f s wall, %d KB (+%d KB)\n%s\n' %
                             (reader, name, code, cpu, wall, peak, growth, text[-2000:]))

    for name, doc in docs:
        for reader, go in readers:
            record(reader, name, go(doc))
    # Length fields of 1 GB on the wire, with a few bytes behind them.
    record('device setup', 'wire-1gb-length', through_device(struct.pack('>I', 1 << 30) + b'<plist>'))
    record('root helper', 'wire-1gb-length', through_helper(struct.pack('=I', 1 << 30) + b'<plist>'))

    print('%-13s %-22s %6s %8s %8s %9s %9s  %s' % ('reader', 'document', 'status', 'cpu s', 'wall s',
                                                  'peak KB', 'above KB', ''))
    for reader, name, code, cpu, wall, peak, growth, good in rows:
        print('%-13s %-22s %6d %8.3f %8.3f %9d %9d  %s' % (reader, name, code, cpu, wall, peak, growth,
                                                           'ok' if good else 'FAIL'))
    print('baselines (a one-byte document): ' +
          ', '.join('%s %d KB' % (r, baseline[r]) for r, _ in readers))
    subprocess.run(['rm', '-rf', work])
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
