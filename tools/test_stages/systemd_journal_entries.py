#!/usr/bin/env python3
"""A journal's entries as [PRIORITY, MESSAGE, {STATUS_...}] (systemd stage).

Usage: journalctl -o json --all ... | systemd_journal_entries.py

Prints one JSON array a line, in the journal's order, so that two journals
(the local one and the central one) can be compared entry by entry, levels,
a record's fields and all.
"""

import json
import sys


def main():
    for line in sys.stdin:
        entry = json.loads(line)
        fields = {name: entry[name] for name in sorted(entry) if name.startswith("STATUS_")}
        print(json.dumps([entry.get("PRIORITY"), entry.get("MESSAGE"), fields]))


if __name__ == "__main__":
    main()
