#!/usr/bin/env python3
"""Brings the help text of the generated option parser into evtap's form.

The parser itself (scanner, checks, messages) is gengetopt's own.  Only the
help differs from what the installed gengetopt writes:
  * the help starts with the version line, the purpose and the usage line,
    each followed by an empty line;
  * a mode heading and its dashed description are two entries of the table;
  * where a description is wrapped, the blanks at the break stay at the end
    of the broken line (two before a parenthesised note, else one).
Usage: fix_cmdline.py <cmdline.c>   (rewritten in place)
"""
import re
import sys

INDENT = "\\n" + " " * 32


def fix_entry(entry):
    # entry is the C string body (escaped).  Re-insert the blanks at breaks.
    out = []
    pos = 0
    while True:
        i = entry.find(INDENT, pos)
        if i < 0:
            out.append(entry[pos:])
            break
        out.append(entry[pos:i])
        rest = entry[i + len(INDENT):]
        out.append("  " if rest.startswith("(") else " ")
        out.append(INDENT)
        pos = i + len(INDENT)
    return "".join(out)


def main():
    path = sys.argv[1]
    src = open(path, encoding="utf-8").read()

    m = re.search(r"const char \*gengetopt_args_info_help\[\] = \{\n(.*?)\n\s*0\n\};", src, re.S)
    if not m:
        sys.exit("fix_cmdline: help table not found")
    old_entries = re.findall(r'^  "((?:[^"\\]|\\.)*)",$', m.group(1), re.M)
    new_entries = []
    index_map = {}
    for old_idx, e in enumerate(old_entries):
        mode = re.match(r"^(\\n Mode: [^\\]*)\\n  (-+)$", e)
        if mode:
            new_entries.append(mode.group(1))
            new_entries.append(mode.group(2))
            index_map[old_idx] = len(new_entries) - 2
            continue
        index_map[old_idx] = len(new_entries)
        new_entries.append(fix_entry(e))
    table = "".join('  "%s",\n' % e for e in new_entries)
    src = src[:m.start(1)] + table.rstrip("\n") + src[m.end(1):]

    def remap(mo):
        return "gengetopt_args_info_help[%d]" % index_map[int(mo.group(1))]
    src, n = re.subn(r"gengetopt_args_info_help\[(\d+)\]", remap, src)
    if n == 0:
        sys.exit("fix_cmdline: no help references found")

    m = re.search(r"static void print_help_common\(void\)\n\{.*?\n\}\n", src, re.S)
    if not m:
        sys.exit("fix_cmdline: print_help_common not found")
    body = ("static void print_help_common(void)\n{\n"
            "  cmdline_parser_print_version ();\n"
            "  if (strlen(gengetopt_args_info_purpose) > 0)\n"
            "    printf(\"\\n%s\\n\", gengetopt_args_info_purpose);\n"
            "  if (strlen(gengetopt_args_info_usage) > 0)\n"
            "    printf(\"\\n%s\\n\", gengetopt_args_info_usage);\n"
            "  printf(\"\\n\");\n"
            "  if (strlen(gengetopt_args_info_description) > 0)\n"
            "    printf(\"%s\\n\\n\", gengetopt_args_info_description);\n"
            "}\n")
    src = src[:m.start()] + body + src[m.end():]
    open(path, "w", encoding="utf-8").write(src)


if __name__ == "__main__":
    main()
