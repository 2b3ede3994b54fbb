#!/usr/bin/env python3
"""scandesk started with each hostile property list (make-hostile-plists.py) as its files: the capture
framework's preferences, its own defaults and its autosave file. Each start must go on (the program is
still running a while after), keep every file aside as "<file>.unreadable" with the very bytes it
had, and say so once for each file (the window's notice; its standard error names each file once).
A second start afterwards says nothing. Qt's offscreen platform stands in for a display.

    hostile_plists_scandesk.py GENERATOR SCANDESK
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

START_LIMIT = 30.0  # seconds until the notices appear, on a loaded machine
QUIET = 0.5         # seconds the program keeps running, saying nothing more


def places(home):
    return [os.path.join(home, 'config', 'com.qv.scan.capturekit.plist'),
            os.path.join(home, 'config', 'qvprint', 'defaults', 'com.qv.scan.app.plist'),
            os.path.join(home, 'cache', 'scandesk', 'ScanAttribute')]


def start(scandesk, home, expected_lines):
    """Runs scandesk until expected_lines notices arrived and QUIET passed; answers (running, stderr)."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + '/config', XDG_CACHE_HOME=home + '/cache',
               XDG_STATE_HOME=home + '/state', XDG_RUNTIME_DIR=home, TMPDIR=home,
               QT_QPA_PLATFORM='offscreen', SANE_CONFIG_DIR=home + '/sane', QV_SCANDESK_AUTOSAVE_INTERVAL='3600')
    env.pop('DBUS_SESSION_BUS_ADDRESS', None)
    err_path = os.path.join(home, 'stderr.txt')
    with open(err_path, 'wb') as err:
        proc = subprocess.Popen([scandesk], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=err, cwd=home)
    deadline = time.monotonic() + START_LIMIT
    def notices():
        with open(err_path, 'rb') as f:
            return [l for l in f.read().decode('utf-8', 'replace').splitlines() if 'set aside' in l]
    while len(notices()) < expected_lines and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.02)
    time.sleep(QUIET)
    running = proc.poll() is None
    if running:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    with open(err_path, 'rb') as f:
        text = f.read().decode('utf-8', 'replace')
    return running, text


def main():
    generator, scandesk = (os.path.abspath(p) for p in sys.argv[1:3])
    work = tempfile.mkdtemp(prefix='qv-scandesk-hostile-')
    docs_dir = os.path.join(work, 'docs')
    subprocess.run([sys.executable, generator, docs_dir], check=True)
    failures = 0
    rows = []
    with open(os.path.join(docs_dir, 'manifest.txt')) as f:
        manifest = [line.rstrip('\n').split('\t') for line in f]
    for n, (name, path, _) in enumerate(manifest):
        with open(os.path.join(docs_dir, path), 'rb') as d:
            doc = d.read()
        home = os.path.join(work, 'home-%d' % n)
        os.makedirs(home + '/sane')
        open(home + '/sane/dll.conf', 'w').close()
        for place in places(home):
            os.makedirs(os.path.dirname(place), exist_ok=True)
            with open(place, 'wb') as out:
                out.write(doc)
        running, text = start(scandesk, home, 3)
        problems = []
        if not running:
            problems.append('it did not keep running')
        for place in places(home):
            line = 'scandesk: %s could not be read; it was set aside as %s.unreadable' % (place, place)
            if text.count(line) != 1:
                problems.append('%d notices for %s' % (text.count(line), place))
            try:
                with open(place + '.unreadable', 'rb') as kept:
                    if kept.read() != doc:
                        problems.append('%s.unreadable holds other bytes' % place)
            except OSError:
                problems.append('no %s.unreadable' % place)
        if n == 0:
            # A second start finds nothing to set aside and says nothing.
            again, second = start(scandesk, home, 0)
            if not again or 'set aside' in second:
                problems.append('the second start: running %s, said: %s' % (again, second))
        rows.append((name, len(doc), 'ok' if not problems else '; '.join(problems)))
        if problems:
            failures += 1
            sys.stderr.write('FAIL: %s: %s\n%s\n' % (name, '; '.join(problems), text[-3000:]))
    print('%-22s %9s  %s' % ('document', 'bytes', 'scandesk with it as all three files'))
    for name, size, result in rows:
        print('%-22s %9d  %s' % (name, size, result))
    subprocess.run(['rm', '-rf', work])
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
