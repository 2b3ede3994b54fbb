#!/usr/bin/env python3
"""Usage: pdf_page_changes.py BEFORE AFTER

Compares two PDF files object by object as qpdf reads them. Prints "objects: ..." with every object
whose value changed that is neither a content stream (a page's contents or a form) nor the number
giving such a stream's length, and "pages: ..." with the numbers (from 1) of the pages that reach a
changed stream through their contents or the forms of their resources. Exit status 2 when a file
cannot be read."""
import json
import re
import subprocess
import sys


def load(path):
    run = subprocess.run(['qpdf', '--json=2', '--json-key=qpdf', '--json-key=pages', '--json-stream-data=inline',
                          '--decode-level=generalized', path], capture_output=True)
    if run.returncode not in (0, 3):
        sys.exit(2)
    data = json.loads(run.stdout)
    return data['qpdf'][1], data['pages']


def resolve(objects, value):
    seen = 0
    while isinstance(value, str) and value.endswith(' R') and seen < 32:
        entry = objects.get('obj:' + value, {})
        value = entry['value'] if 'value' in entry else entry.get('stream', {}).get('dict')
        seen += 1
    return value


def reached(objects, page):
    """The streams a page paints with: its contents, then the forms of its resources, recursively."""
    out = set(page['contents'])
    node = objects.get('obj:' + page['object'], {}).get('value', {})
    resources, depth = None, 0
    while node is not None and resources is None and depth < 64:
        resources = resolve(objects, node.get('/Resources'))
        node = resolve(objects, node.get('/Parent'))
        depth += 1
    todo = [resources]
    while todo:
        res = todo.pop()
        if not isinstance(res, dict):
            continue
        xobjects = resolve(objects, res.get('/XObject'))
        if not isinstance(xobjects, dict):
            continue
        for ref in xobjects.values():
            if not isinstance(ref, str) or ref in out:
                continue
            stream = objects.get('obj:' + ref, {}).get('stream')
            if stream and stream['dict'].get('/Subtype') == '/Form':
                out.add(ref)
                todo.append(resolve(objects, stream['dict'].get('/Resources')))
    return out


def lengths(path, refs):
    found = set()
    for ref in refs:
        text = subprocess.run(['qpdf', '--show-object=' + ref.split(' ')[0], path],
                              capture_output=True).stdout.decode('latin-1')
        match = re.search(r'/Length (\d+) (\d+) R', text)
        if match:
            found.add('%s %s R' % (match.group(1), match.group(2)))
    return found


def main():
    (a, pages_a), (b, pages_b) = load(sys.argv[1]), load(sys.argv[2])
    streams = set()
    for objects, pages in ((a, pages_a), (b, pages_b)):
        for page in pages:
            streams |= reached(objects, page)
    allowed = streams | lengths(sys.argv[1], streams) | lengths(sys.argv[2], streams)
    changed = {key[4:] for key in set(a) | set(b) if key.startswith('obj:') and a.get(key) != b.get(key)}
    print('objects: ' + ' '.join(sorted(changed - allowed)))
    touched = [str(i + 1) for i, page in enumerate(pages_b) if reached(b, page) & changed]
    print('pages: ' + ' '.join(touched))
    if len(pages_a) != len(pages_b):
        print('page counts: %d %d' % (len(pages_a), len(pages_b)))


main()
