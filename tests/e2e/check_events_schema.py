#!/usr/bin/env python3
"""Validates every line of a JSON Lines log against the events' JSON Schema.

Usage: check_events_schema.py SCHEMA LOG
Exits 0 when every line is one valid event; else prints each problem and
exits 1. A line must parse on its own (json.loads), so a raw line break or a
broken object fails here too.
"""
import json
import sys

import jsonschema


def main() -> int:
    schema_path, log_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    problems = 0
    lines = 0
    with open(log_path, "rb") as log:
        for number, raw in enumerate(log, 1):
            lines += 1
            try:
                event = json.loads(raw.decode("utf-8", errors="strict"))
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                print(f"line {number}: not a JSON line: {error}")
                problems += 1
                continue
            for error in validator.iter_errors(event):
                print(f"line {number}: {error.message}")
                problems += 1
    if lines == 0:
        print("no lines")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
