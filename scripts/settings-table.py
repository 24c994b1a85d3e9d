#!/usr/bin/env python3
"""The README's table of settings, made from www/settings.json.

    settings-table.py                    print the table
    settings-table.py --check README.md  exit 1 when README's table differs from it
    settings-table.py --update README.md write it into README between the markers

The description file is the one source: every key needs a "description", and the
default shown is the one the settings store uses (no "default": "0" for checkboxes
and numbers, empty otherwise).
"""
import json
import os
import sys

BEGIN = "<!-- settings table: made by scripts/settings-table.py from www/settings.json; edit those -->"
END = "<!-- end of settings table -->"
HERE = os.path.dirname(os.path.abspath(__file__))
DESCRIPTION = os.path.join(HERE, "..", "www", "settings.json")


def cell(text):
    return text.replace("|", "\\|").replace("\n", " ")


def table(path=DESCRIPTION):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)["settings"]
    missing = [name for name, e in entries.items() if not str(e.get("description", "")).strip()]
    if missing:
        raise SystemExit(f"{path}: no \"description\" for {', '.join(missing)}")
    lines = ["| Setting | Default | Meaning |", "|---|---|---|"]
    for name, e in entries.items():
        if "default" in e:
            default = str(e["default"])
        else:
            default = "0" if e.get("type") in ("checkbox", "number") else ""
        shown = f"`{cell(default)}`" if default else "(empty)"
        lines.append(f"| `{name}` | {shown} | {cell(str(e['description']).strip())} |")
    return "\n".join(lines) + "\n"


def split(readme_text, readme):
    start = readme_text.find(BEGIN)
    end = readme_text.find(END)
    if start < 0 or end < start:
        raise SystemExit(f"{readme}: the markers of the settings table are missing:\n{BEGIN}\n{END}")
    start += len(BEGIN) + 1
    return readme_text[:start], readme_text[start:end], readme_text[end:]


def main(argv):
    if len(argv) == 1:
        sys.stdout.write(table())
        return 0
    if len(argv) != 3 or argv[1] not in ("--check", "--update"):
        sys.stderr.write(__doc__)
        return 2
    readme = argv[2]
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    head, current, tail = split(text, readme)
    wanted = table()
    if argv[1] == "--check":
        if current == wanted:
            return 0
        sys.stderr.write(f"{readme}: the settings table differs from www/settings.json; "
                         f"run: python3 scripts/settings-table.py --update {readme}\n")
        return 1
    if current != wanted:
        tmp = readme + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(head + wanted + tail)
        os.replace(tmp, readme)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
