#!/usr/bin/env python3
"""Writes a register database that holds the nodes of another one less the
named ones, refusing when a node that stays names a dropped one as its
subnode (the result would not expand).

Usage: ydb_select.py IN.xml OUT.xml [--drop NODE ...]
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ET


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("input")
    ap.add_argument("output")
    ap.add_argument("--drop", nargs="*", default=[])
    args = ap.parse_args(argv)
    try:
        root = ET.parse(args.input).getroot()
    except (OSError, ET.ParseError) as e:
        print("ydb_select: error: %s: %s" % (args.input, e), file=sys.stderr)
        return 1
    names = {n.get("name") for n in root.iter("node")}
    missing = sorted(set(args.drop) - names)
    if missing:
        print("ydb_select: error: %s has no node %s" % (args.input, ", ".join(missing)), file=sys.stderr)
        return 1
    drop = set(args.drop)
    for n in list(root):
        if n.tag == "node" and n.get("name") in drop:
            root.remove(n)
    for n in root.iter("node"):
        for f in n.iter("field"):
            if f.get("subnode") in drop:
                print("ydb_select: error: node %s still uses %s" % (n.get("name"), f.get("subnode")),
                      file=sys.stderr)
                return 1
    tmp = args.output + ".tmp"
    ET.ElementTree(root).write(tmp, encoding="UTF-8", xml_declaration=True)
    with open(tmp, "a", encoding="utf-8") as f:
        f.write("\n")
    os.replace(tmp, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
