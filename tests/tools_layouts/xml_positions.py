#!/usr/bin/env python3
"""The register-database XML that the generator writes places every field
where the codecs put it.

Reads the XML back the way the database loader and layout expansion do
(database offsets, big-endian arrays, sub-nodes, unions kept whole) and
compares each leaf's buffer position with the generator's own leaf list.

Usage: xml_positions.py PATH/TO/layoutgen.py PATH/TO/layouts
"""
import glob
import importlib.util
import os
import sys
import unittest
import xml.etree.ElementTree as ET

GEN = LAYOUTS = None


def size_bits(text):
    t = text.lower()
    pieces = t.split(".")
    if len(pieces) == 1:
        return int(pieces[0], 0) * 8
    b = 0 if pieces[0] in ("", "0x") else int(pieces[0], 0)
    return b * 8 + (int(pieces[1], 0) if pieces[1] else 0)


def dword(bits):
    return (bits // 32) * 4  # floor division, as for negative positions


def arr_offset(base, e, i):
    if e >= 32:
        return base + i * e
    offs = base - i * e
    n = abs(dword(base) - dword(offs)) // 4
    return (offs + 64 * n) & 0xFFFFFFFF


def buffer_pos(o, s):
    if s > 32:
        return o
    return (o - o % 32) + 32 - s - o % 32


def expand(nodes, name, base, path, out):
    node = nodes[name]
    if node.get("attr_is_union") == "1":
        out[path or "raw"] = (buffer_pos(base, size_bits(node.get("size"))), size_bits(node.get("size")))
        return
    for f in node.findall("field"):
        total = size_bits(f.get("size"))
        lo, hi = f.get("low_bound"), f.get("high_bound")
        n = int(hi) - int(lo) + 1 if hi is not None else 1
        e = total // n
        off = size_bits(f.get("offset"))
        for i in range(n):
            o = arr_offset(base + off, e, i)
            p = (path + "." if path else "") + f.get("name") + ("[%d]" % i if hi is not None else "")
            sub = f.get("subnode")
            if sub:
                expand(nodes, sub, o, p, out)
            else:
                out[p] = (buffer_pos(o, e), e)


class XmlPositions(unittest.TestCase):
    def test_every_leaf_lands_where_the_codec_puts_it(self):
        spec = importlib.util.spec_from_file_location("layoutgen", GEN)
        g = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(g)
        layouts = g.load(sorted(glob.glob(os.path.join(LAYOUTS, "*.layout"))))
        checked = 0
        for prefix in g.PREFIXES:
            root = ET.fromstring(g.gen_xml(prefix, layouts))
            self.assertEqual(root.find("config").get("big_endian_arr"), "1")
            nodes = {n.get("name"): n for n in root.findall("node")}
            for l in layouts:
                if l.prefix != prefix or l.bits < 32:
                    continue  # the database counts in whole dwords
                self.assertIn(l.name, nodes)
                got = {}
                expand(nodes, l.name, 0, "", got)
                want = {}
                for (p, bit, w, _h, _k) in g.leaves(l, 0, "", ""):
                    want[p] = (bit, w)
                # database names replace member names that are not identifiers
                for m in l.members:
                    if m.dbname:
                        for k in list(want):
                            if k == m.name or k.startswith(m.name + ".") or k.startswith(m.name + "["):
                                want[m.dbname + k[len(m.name):]] = want.pop(k)
                bad = sorted(set(got) ^ set(want))[:5] + [
                    "%s: xml %s, codec %s" % (k, got[k], want[k])
                    for k in sorted(set(got) & set(want)) if got[k] != want[k]][:5]
                self.assertEqual(bad, [], l.host)
                checked += 1
        self.assertGreater(checked, 100)


if __name__ == "__main__":
    GEN = sys.argv.pop(1)
    LAYOUTS = sys.argv.pop(1)
    unittest.main()
