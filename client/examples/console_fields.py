#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads and sets ISP parameters by name through tuning-web's HTTP API.

    console_fields.py URL MODULE                    every field of MODULE
    console_fields.py URL MODULE ADDRESS            one field or element
    console_fields.py URL MODULE ADDRESS=VALUE...   sets them, prints old -> new
    console_fields.py URL --undo MODULE             sets the block before the last set

URL is the console's address (http://127.0.0.1:8900/); its token comes from
$TUNING_WEB_TOKEN (or the URL tuning-web prints at start-up, ?token=..., which
other users can read on a command line): every request carries it in the
X-Tuning-Token header. An ADDRESS is
a field name ("gain", "sensor.name"), an element of its first dimension by
name ("gain.r") and indexes ("matrix[1][2]", "curve[10]"). A VALUE is a
number, numbers separated by commas (one for each element addressed), or a
text for a text field. Only the Python standard library is used.

Exit status: 0 done, 1 refused (the error is printed), 2 bad usage.
"""
import json
import os
import re
import sys
import urllib.error
import urllib.parse
import urllib.request


class Console:
    """tuning-web at a URL with its token."""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.base = parts.scheme + "://" + parts.netloc
        self.token = urllib.parse.parse_qs(parts.query).get("token", [""])[0] or \
            os.environ.get("TUNING_WEB_TOKEN", "")

    def call(self, method, path, body=None):
        """The JSON answer of a route; raises RuntimeError with tuning-web's error."""
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("X-Tuning-Token", self.token)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=30) as reply:
                return json.load(reply)
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            try:
                text = json.loads(text).get("error", text)
            except ValueError:
                pass
            raise RuntimeError("%d: %s" % (e.code, text)) from None

    def fields(self, module, sensor=0):
        query = urllib.parse.urlencode({"name": module, "sensor": sensor})
        return self.call("GET", "/api/fields?" + query)

    def set_fields(self, module, edits, sensor=0):
        query = urllib.parse.urlencode({"name": module, "sensor": sensor})
        return self.call("POST", "/api/fields?" + query, edits)

    def undo(self, module, sensor=0):
        query = urllib.parse.urlencode({"name": module, "sensor": sensor})
        return self.call("POST", "/api/undo?" + query)

    def schema(self):
        return self.call("GET", "/api/schema")


def pick(schema_module, values, address):
    """The value of an address in a read's values, or None when it names nothing."""
    for field in schema_module["fields"]:
        name = field["name"]
        if address != name and not address.startswith((name + ".", name + "[")):
            continue
        rest = address[len(name):]
        value = values[name]
        m = re.match(r"\.(\w+)", rest)
        if m:
            if m.group(1) not in field["names"]:
                return None
            value = value[field["names"].index(m.group(1))]
            rest = rest[m.end():]
        for index in re.findall(r"\[(\d+)\]", rest):
            value = value[int(index)]
        return value
    return None


def parse_value(text):
    """A number, a list of numbers, or else the text itself."""
    try:
        numbers = [float(part) for part in text.split(",")]
    except ValueError:
        return text
    numbers = [int(v) if v.is_integer() else v for v in numbers]
    return numbers[0] if len(numbers) == 1 else numbers


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    console = Console(argv[1])
    try:
        if argv[2] == "--undo" and len(argv) == 4:
            answer = console.undo(argv[3])
            print("%s: undone (status %d), %d more to undo" % (argv[3], answer["status"], answer["undo"]))
            return 0
        module, words = argv[2], argv[3:]
        edits = dict(w.split("=", 1) for w in words if "=" in w)
        if edits:
            if len(edits) != len(words):
                sys.stderr.write("console_fields.py: either ADDRESS... or ADDRESS=VALUE...\n")
                return 2
            answer = console.set_fields(module, {a: parse_value(v) for a, v in edits.items()})
            for address in edits:
                print("%s %s: %s -> %s" % (module, address, json.dumps(answer["old"][address]),
                                           json.dumps(answer["new"][address])))
            return 0
        read = console.fields(module)
        if read["allZero"]:
            print("warning: " + read["warning"], file=sys.stderr)
        if not words:
            for name, value in read["values"].items():
                print("%s %s = %s" % (module, name, json.dumps(value)))
            return 0
        layout = next((m for m in console.schema()["modules"] if m["name"] == read["module"]), None)
        for address in words:
            value = pick(layout, read["values"], address) if layout else None
            if value is None:
                print("console_fields.py: %s names no field of %s" % (address, module), file=sys.stderr)
                return 1
            print("%s %s = %s" % (module, address, json.dumps(value)))
        return 0
    except RuntimeError as e:
        print("console_fields.py: " + str(e), file=sys.stderr)
        return 1
    except OSError as e:
        print("console_fields.py: cannot reach tuning-web: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
