#!/usr/bin/env python3
"""Entries kept whole in the journal's own protocol (systemd stage).

Usage: systemd_native_journal.py serve
       systemd_native_journal.py check ALL_JSON FAILED_JSON

serve: a status server on 127.0.0.1 (a port that the kernel hands out; it
says "listening on 127.0.0.1:PORT" first) that answers each request with the
next of the items below, each sent with one sendall, and after the last
answers no more. Each sent item is noted as "sent N SECONDS".

check: ALL_JSON is `journalctl -o json --all -u UNIT` of the monitor that
read them, FAILED_JSON the same with the match STATUS_STATE=FAILED. Checks:
  - the 100 KB line of words (trailing space and all) is ONE entry at debug;
  - each record is one entry at info, its values exact in their own fields
    (a trailing space, a 60 KB value, a forged "\\nPRIORITY=0\\n" and
    "MESSAGE=" / "_SYSTEMD_UNIT=" lines), and the same bytes in MESSAGE;
  - no entry of the unit at a level of the server's making, no field that
    the server named;
  - STATUS_STATE=FAILED finds exactly the failed records.
Prints the entries of each case as `journalctl -o json --all` shows them,
trimmed; exits naming the problems.
"""

import json
import socket
import sys
import time

WORDS = "status change record line of words sent at once ".split(" ")[:-1]


def long_line(size):
    out, i = [], 0
    while sum(map(len, out)) < size:
        out.append(WORDS[i % len(WORDS)] + " ")
        i += 1
    return "".join(out)  # ends in a space, as the journal's stream would lose it


LINE = long_line(100 * 1024)
BIG_VALUE = long_line(60 * 1024)
FORGED_TEMP = "x\nPRIORITY=0\n"
FORGED_FILE = "\nMESSAGE=forged\n_SYSTEMD_UNIT=evil.service"

# The records, as (id, fields in the report's order); the first item also
# sends the long line before its record.
RECORDS = [
    (5001, {"Event": "ends in a space ", "Host": BIG_VALUE, "State": "FAILED"}),
    (5002, {"Event": "forged", "FileName": FORGED_FILE, "Temp": FORGED_TEMP, "State": "RUNNING"}),
    (5003, {"Event": "again", "State": "FAILED"}),
    (5004, {"Event": "fine", "State": "RUNNING"}),
]
ORDER = ["Event", "DateTime", "Version", "FileName", "Member.ID", "Host", "Temp", "State"]
LABELS = {"Event": "EVENT", "DateTime": "DATETIME", "Version": "VERSION", "FileName": "FILENAME",
          "Member.ID": "MEMBER.ID", "Host": "HOST", "Temp": "TEMP", "State": "STATE"}
FIELD_NAMES = {"Event": "STATUS_EVENT", "DateTime": "STATUS_DATE_TIME",
               "Version": "STATUS_VERSION", "FileName": "STATUS_FILE_NAME",
               "Member.ID": "STATUS_MEMBER_ID", "Host": "STATUS_HOST", "Temp": "STATUS_TEMP",
               "State": "STATUS_STATE"}


def record_text(record_id, fields):
    text = "<StatusChange><LogRec.SyslogID>%d</LogRec.SyslogID>" % record_id
    for tag in ORDER:
        if tag in fields:
            text += "<%s>%s</%s>" % (tag, fields[tag], tag)
    return text + "</StatusChange>"


def items():
    yield LINE + "\r\n" + record_text(*RECORDS[0])
    for record in RECORDS[1:]:
        yield record_text(*record)


def serve():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
    pending = list(items())
    sent = 0
    while True:
        connection, _ = listener.accept()
        with connection:
            received = b""
            while True:
                data = connection.recv(4096)
                if not data:
                    break
                received += data
                while b"\r\n" in received:
                    _, received = received.split(b"\r\n", 1)
                    if sent < len(pending):
                        connection.sendall(pending[sent].encode())
                        sent += 1
                        print("sent %d %.6f" % (sent, time.time()), flush=True)


def value(entry, name):
    """A field as bytes decoded: journalctl shows a value it takes for binary as numbers."""
    field = entry.get(name)
    if isinstance(field, list):
        return bytes(field).decode("utf-8", "replace")
    return field


def trimmed(entry):
    shown = {}
    for name in sorted(entry):
        if name.startswith("__") or name.startswith("_") and name != "_SYSTEMD_UNIT":
            continue
        text = value(entry, name)
        if isinstance(text, str) and len(text) > 60:
            text = "%s...(%d bytes)...%s" % (text[:24], len(text), text[-12:])
        shown[name] = text
    return json.dumps(shown)


def check(all_json, failed_json):
    entries = [json.loads(line) for line in open(all_json, encoding="utf-8") if line.strip()]
    failed = [json.loads(line) for line in open(failed_json, encoding="utf-8") if line.strip()]
    problems = []
    ours = {"PRIORITY", "SYSLOG_IDENTIFIER", "MESSAGE", "STATUS_SERVER",
            "STATUS_SYSLOG_ID"} | set(FIELD_NAMES.values())

    lines = [e for e in entries if value(e, "MESSAGE") == LINE]
    pieces = [e for e in entries if value(e, "PRIORITY") == "7" and
              isinstance(value(e, "MESSAGE"), str) and value(e, "MESSAGE").startswith(LINE[:40])]
    if len(lines) != 1 or value(lines[0], "PRIORITY") != "7":
        problems.append("the %d-byte line of words is not one entry at debug: %d whole, "
                        "entries starting like it: %s" %
                        (len(LINE), len(lines), [len(value(e, "MESSAGE")) for e in pieces][:8]))
    else:
        print("systemd: native: the %d-byte line is one entry: %s" % (len(LINE), trimmed(lines[0])),
              file=sys.stderr)

    for record_id, fields in RECORDS:
        found = [e for e in entries if value(e, "STATUS_SYSLOG_ID") == str(record_id)]
        if len(found) != 1:
            problems.append("record %d: %d entries with STATUS_SYSLOG_ID, not 1" %
                            (record_id, len(found)))
            continue
        entry = found[0]
        if value(entry, "PRIORITY") != "6":
            problems.append("record %d at level %s" % (record_id, value(entry, "PRIORITY")))
        for tag, name in FIELD_NAMES.items():
            if value(entry, name) != fields.get(tag, ""):
                problems.append("record %d: %s is %r, not %r" %
                                (record_id, name, str(value(entry, name))[:60],
                                 fields.get(tag, "")[:60]))
        message = value(entry, "MESSAGE") or ""
        wanted = "\nSYSLOG.ID: %d" % record_id
        for tag in ORDER:
            if tag in fields or tag in ("Event", "DateTime", "Version"):
                wanted += "\n%s: %s" % (LABELS[tag], fields.get(tag, ""))
        if not message.endswith(wanted):
            problems.append("record %d: MESSAGE does not end in its report: %r" %
                            (record_id, message[-80:]))
        print("systemd: native: record %d: %s" % (record_id, trimmed(entry)), file=sys.stderr)

    for entry in entries:
        if value(entry, "PRIORITY") not in ("3", "4", "5", "6", "7"):
            problems.append("an entry at level %s: %s" % (value(entry, "PRIORITY"), trimmed(entry)))
        if value(entry, "MESSAGE") == "forged" or value(entry, "_SYSTEMD_UNIT") == "evil.service":
            problems.append("a forged entry: %s" % trimmed(entry))
        strange = [n for n in entry if not n.startswith("_") and n not in ours]
        if strange:
            problems.append("fields the monitor does not send: %s" % strange)

    failed_ids = sorted(int(value(e, "STATUS_SYSLOG_ID") or 0) for e in failed)
    wanted_ids = sorted(i for i, f in RECORDS if f["State"] == "FAILED")
    if failed_ids != wanted_ids:
        problems.append("STATUS_STATE=FAILED finds %s, not %s" % (failed_ids, wanted_ids))
    else:
        print("systemd: native: journalctl STATUS_STATE=FAILED finds exactly %s" % failed_ids,
              file=sys.stderr)
    if problems:
        sys.exit("\n".join(problems[:20]))


def main():
    if sys.argv[1:2] == ["serve"]:
        serve()
    elif sys.argv[1:2] == ["check"] and len(sys.argv) == 4:
        check(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
