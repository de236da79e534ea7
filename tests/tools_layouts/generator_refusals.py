#!/usr/bin/env python3
"""The layout generator refuses bad descriptions, naming layout and member.

Usage: generator_refusals.py PATH/TO/layoutgen.py
"""
import os
import subprocess
import sys
import tempfile
import unittest

GEN = None

# (case, description, texts the error message must hold)
REFUSALS = [
    ("overlap", """prefix brask_
layout bad struct 4
  a 0 8 u_int8_t
  b 4 8 u_int8_t
end
""", ["layout brask_bad", "member b", "overlaps member a"]),
    ("crosses_word", """prefix brask_
layout bad struct 8
  a 28 8 u_int8_t
end
""", ["layout brask_bad", "member a", "crosses a 32-bit word"]),
    ("word_field_off_word", """prefix brask_
layout bad struct 8
  a 8 32 u_int32_t
end
""", ["member a", "not on a word"]),
    ("qword_off_boundary", """prefix brask_
layout bad struct 16
  a 32 64 u_int64_t
end
""", ["member a", "64-bit boundary"]),
    ("past_size", """prefix brask_
layout bad struct 4
  a 24 16 u_int16_t
end
""", ["member a", "past the layout"]),
    ("array_past_size", """prefix brask_
layout bad struct 8
  a 0 32 u_int32_t[3]
end
""", ["member a", "element 2", "past the layout"]),
    ("sub_size_mismatch", """prefix brask_
layout sub struct 4
  x 0 32 u_int32_t
end
layout bad struct 8
  s @0 64 brask_sub
end
""", ["layout brask_bad", "member s", "brask_sub is 32 bits"]),
    ("sub_crosses_word", """prefix brask_
layout sub struct 2
  x 0 16 u_int16_t
end
layout bad struct 8
  s @3 16 brask_sub
end
""", ["member s", "sub-layout of 16 bits at bit 24 crosses a 32-bit word"]),
    ("sub_off_word", """prefix brask_
layout sub struct 4
  x 0 32 u_int32_t
end
layout bad struct 12
  s @2 32 brask_sub
end
""", ["member s", "is not on a word"]),
    ("width_33_to_63", """prefix brask_
layout bad struct 8
  a 0 40 u_int64_t
end
""", ["member a", "33 to 63"]),
    ("type_width_mismatch", """prefix brask_
layout bad struct 4
  a 0 12 u_int8_t
end
""", ["member a", "does not match width 12"]),
    ("unknown_sub", """prefix brask_
layout bad struct 4
  s @0 32 brask_nowhere
end
""", ["member s", "unknown sub-layout brask_nowhere"]),
    ("union_member_not_at_zero", """prefix brask_
layout sub struct 4
  x 0 32 u_int32_t
end
layout bad union 8
  s @4 32 brask_sub
end
""", ["member s", "at bit 0"]),
    ("uncovered_disagrees", """prefix brask_
layout bad struct 4
  a 0 8 u_int8_t
  uncovered 9-31
end
""", ["layout brask_bad", "uncovered line says 9-31", "leave 8-31"]),
    ("self_containment", """prefix brask_
layout bad struct 4
  s @0 32 brask_bad
end
""", ["brask_bad", "contains itself"]),
    ("duplicate_member", """prefix brask_
layout bad struct 4
  a 0 8 u_int8_t
  a 8 8 u_int8_t
end
""", ["member a", "duplicate"]),
    ("unknown_option", """prefix brask_
layout bad struct 4
  a 0 8 u_int8_t colour=red
end
""", ["member a", "unknown option"]),
    ("missing_prefix", """layout bad struct 4
end
""", ["before the 'prefix' line"]),
]

GOOD = """prefix brask_
rows shared
  c 32 32 u_int32_t
end
layout sub struct 2
  x 8 5 u_int8_t
  uncovered 0-7 13-15
end
layout ok struct 16
  a 0 8 u_int8_t enum=0:OFF,1:ON
  b 8 8 u_int8_t label=b-label
  s @2 16 brask_sub
  use shared
  w 64 32 u_int32_t[2]
  uncovered 16-23 29-31 within 0-31
  uncovered none within 32-127
end
layout u union 16
  o @0 128 brask_ok dbname=ok[0]
end
"""


def run(text):
    with tempfile.TemporaryDirectory() as d:
        p = os.path.join(d, "case.layout")
        with open(p, "w") as f:
            f.write(text)
        r = subprocess.run([sys.executable, GEN, "--out", os.path.join(d, "out"), p],
                           capture_output=True, text=True)
        files = sorted(os.listdir(os.path.join(d, "out"))) if os.path.isdir(os.path.join(d, "out")) else []
        xml = ""
        if "brask_layouts.xml" in files:
            with open(os.path.join(d, "out", "brask_layouts.xml")) as f:
                xml = f.read()
        return r.returncode, r.stderr, files, xml


class Refusals(unittest.TestCase):
    def test_each_bad_description_is_refused_by_name(self):
        for case, text, wants in REFUSALS:
            with self.subTest(case=case):
                rc, err, files, _ = run(text)
                self.assertEqual(rc, 1, err)
                self.assertIn("case.layout:", err)
                for w in wants:
                    self.assertIn(w, err)
                self.assertEqual(files, [], "nothing is written for a refused description")

    def test_a_good_description_generates_everything(self):
        rc, err, files, xml = run(GOOD)
        self.assertEqual(rc, 0, err)
        for f in ("brask_layouts.h", "tools_layouts.h", "case.cpp", "layout_field_table.cpp",
                  "layout_field_table.h", "brask_layouts.xml", "tools_layouts.xml"):
            self.assertIn(f, files)
        # node names without prefix, database names of members, union flag
        self.assertIn('<node name="ok" size="0x10.0"', xml)
        self.assertIn('<node name="u" size="0x10.0" attr_is_union="1"', xml)
        self.assertIn('name="ok[0]"', xml)
        self.assertIn('name="a" offset="0x3.0" size="0x1.0"', xml)  # database offset of byte 0
        self.assertIn('subnode="sub"', xml)
        self.assertIn('enum="OFF=0,ON=1"', xml)
        self.assertIn('low_bound="0" high_bound="1"', xml)


if __name__ == "__main__":
    GEN = sys.argv.pop(1)
    unittest.main()
