#!/usr/bin/env python3
"""Compares the dead-state tool's findings with the kept list in docs/unread-state.md.

The tool (deadstate.py, kept beside the checkouts in ../shared/tools/) lists product state that
is written but never read, read only to be saved or echoed, or read but never written. Every
entry that is harmless is kept in docs/unread-state.md with its reason; this script prints only
what the list does not hold yet (new findings, to be triaged), and the listed entries the tool no
longer reports (to be dropped from the list).

Usage, from the checkout's root:
  python3 scripts/unread-state.py                 run the tool (3-4 minutes), then compare
  python3 scripts/unread-state.py --json FILE     compare a run kept with the tool's --json
  python3 scripts/unread-state.py --tool PATH     the tool elsewhere (default: $DEADSTATE, else
                                                  ../shared/tools/deadstate.py)
  python3 scripts/unread-state.py -j N            N parallel parses (default: $JOBS, else 3)
Exit status: 0 when every finding is listed, 1 when something new was found, 2 on a usage or
tool error. Stale entries are reported but do not fail the check.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# The areas the list covers: the Windows records declared in platform/include/ as the system
# defines them are left out.
AREAS = ('runtime/', 'Source/Library/Main/', 'platform/src/')
CATEGORIES = ('a', 'a2', 'b', 'c', 'unsure')
# Entries are read under this heading only (its sub-headings group them by area).
LIST_HEADING = '## The list'
ENTRY = re.compile(r'^- \((a|a2|b|c|unsure)\) `([^`]+)` `([^`]+)`: (.+)$')


def read_list(path):
    entries = {}
    problems = []
    in_list = False
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            if line.startswith('## '):
                in_list = line.strip() == LIST_HEADING
                continue
            if not in_list or not line.startswith('- '):
                continue
            m = ENTRY.match(line.rstrip('\n'))
            if not m:
                problems.append('%s:%d: not an entry: %s' % (path, number, line.strip()))
                continue
            key = (m.group(1), m.group(2), m.group(3))
            if key in entries:
                problems.append('%s:%d: listed twice: %s' % (path, number, ' '.join(key)))
            entries[key] = number
    return entries, problems


def findings(json_path):
    with open(json_path, encoding='utf-8') as f:
        data = json.load(f)
    entities = {e['usr']: e for e in data['entities']}
    found = {}
    for cat in CATEGORIES:
        for usr in data['categories'].get(cat, []):
            e = entities[usr]
            if e['file'].startswith(AREAS):
                found[(cat, e['file'], e['qual'])] = e
    return found


def run_tool(tool, root, jobs):
    fd, path = tempfile.mkstemp(prefix='unread-state-', suffix='.json')
    os.close(fd)
    print('unread-state: running %s (3-4 minutes) ...' % tool, file=sys.stderr)
    result = subprocess.run([sys.executable, tool, '--root', root, '-j', str(jobs), '--json', path],
                            stdout=subprocess.DEVNULL)
    if result.returncode != 0:
        sys.exit('unread-state: the tool failed (exit %d)' % result.returncode)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--json', help='a run of the tool kept with its --json option')
    ap.add_argument('--tool', default=os.environ.get('DEADSTATE', '../shared/tools/deadstate.py'))
    ap.add_argument('--list', default='docs/unread-state.md')
    ap.add_argument('-j', '--jobs', type=int, default=int(os.environ.get('JOBS', '3')),
                    help='parallel parses of the tool (default: $JOBS, else 3)')
    a = ap.parse_args()
    root = os.getcwd()
    if not os.path.isfile(a.list):
        print('unread-state: no %s here (run from the checkout\'s root)' % a.list, file=sys.stderr)
        return 2
    listed, problems = read_list(a.list)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        return 2
    json_path = a.json
    if json_path is None:
        if not os.path.isfile(a.tool):
            print('unread-state: the tool is not at %s (give --tool or DEADSTATE)' % a.tool,
                  file=sys.stderr)
            return 2
        json_path = run_tool(a.tool, root, a.jobs)
        try:
            found = findings(json_path)
        finally:
            os.unlink(json_path)
    else:
        found = findings(json_path)
    new = sorted(k for k in found if k not in listed)
    stale = sorted((k for k in listed if k not in found), key=lambda k: listed[k])
    for cat, path, qual in new:
        e = found[(cat, path, qual)]
        print('new: (%s) %s:%d %s [%s]' % (cat, path, e['line'], qual, e['type']))
    for cat, path, qual in stale:
        print('no longer found: (%s) %s %s (%s:%d)' % (cat, path, qual, a.list,
                                                       listed[(cat, path, qual)]))
    print('unread-state: %d found, %d listed, %d new, %d no longer found'
          % (len(found), len(listed), len(new), len(stale)))
    return 1 if new else 0


if __name__ == '__main__':
    sys.exit(main())
