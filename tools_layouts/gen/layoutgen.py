#!/usr/bin/env python3
"""Generates the layout codecs, the layout field table and the register-database
XML from the layout description files (see ../layouts/FORMAT.md).

Usage: layoutgen.py --out DIR FILE.layout...
       layoutgen.py --check FILE.layout...      (checks only, writes nothing)

Every description is checked before anything is written; a refusal names the
file, line, layout and member and ends with exit status 1.
"""

import argparse
import copy
import os
import shlex
import sys

PREFIXES = ("brask_", "tools_", "ferrox_")
VALUE_TYPES = {"u_int8_t": 8, "u_int16_t": 16, "u_int32_t": 32, "u_int64_t": 64}
HEADER_OF_PREFIX = {"brask_": "brask_layouts.h", "tools_": "tools_layouts.h", "ferrox_": "ferrox_layouts.h"}
XML_OF_PREFIX = {"brask_": "brask_layouts.xml", "tools_": "tools_layouts.xml", "ferrox_": "ferrox_layouts.xml"}
# Layouts of these prefixes are listed in a field table of their own, so that
# walkers of layout_table keep seeing only the brask_ and tools_ databases.
OWN_TABLE_OF_PREFIX = {"ferrox_": "ferrox_layout_table"}


class DescError(Exception):
    pass


def type_for_width(w):
    if 1 <= w <= 8:
        return "u_int8_t"
    if w <= 16:
        return "u_int16_t"
    if w <= 32:
        return "u_int32_t"
    if w == 64:
        return "u_int64_t"
    return None


def calc_array_field_address(start, esize, idx, parent, big_endian):
    """The runtime's element address, in the same unsigned 32-bit arithmetic."""
    m = 0xFFFFFFFF
    if esize > 32:
        return (start + esize * idx) & m
    if big_endian:
        offs = (start - esize * idx) & m
        delta = ((start // 32) - (offs // 32)) & m
        if delta:
            offs = (offs + 64 * delta) & m
    else:
        offs = (start + esize * idx) & m
    unit = min(parent, 32)
    return (unit + (offs - offs % 32) - esize - offs % 32) & m


def db_offset(b, w, layout_bits):
    """Database offset of a field whose MSB-first bit index is b (inverse of
    the runtime's conversion)."""
    if w > 32:
        return b
    if layout_bits < 32:
        return layout_bits - w - b
    return 32 * (b // 32) + 32 - w - (b % 32)


class Member:
    def __init__(self, name, off, bits, type_text, opts, file, line):
        self.name = name
        self.off = off
        self.bits = bits
        self.type_text = type_text
        self.opts = opts
        self.file = file
        self.line = line
        self.count = None  # array element count
        self.kind = None  # value | string | sub
        self.base = None  # value type or layout host name
        self.enums = None
        self.label = opts.get("label")
        self.dbname = opts.get("dbname")
        self.sub = None  # resolved Layout for kind "sub"


class Layout:
    def __init__(self, prefix, name, kind, size, file, line):
        self.prefix = prefix
        self.name = name
        self.host = prefix + name
        self.is_union = kind == "union"
        self.size = size
        self.bits = size * 8
        self.file = file
        self.line = line
        self.members = []
        self.uncovered = []  # (set of bits, (lo, hi) or None, line)
        self.deep_cov = None


def parse_number(tok):
    try:
        return int(tok, 0)
    except ValueError:
        raise DescError("not a number: %r" % tok)


def parse_bitlist(tokens):
    """'none', '5', '1-2' ... -> set of bit indexes."""
    bits = set()
    if tokens == ["none"]:
        return bits
    for t in tokens:
        for piece in t.split(","):
            if not piece:
                continue
            if "-" in piece:
                a, b = piece.split("-", 1)
                lo, hi = parse_number(a), parse_number(b)
                if hi < lo:
                    raise DescError("bad range %r" % piece)
                bits.update(range(lo, hi + 1))
            else:
                bits.add(parse_number(piece))
    return bits


def parse_enum(text):
    enums = []
    for piece in text.split(","):
        if ":" not in piece:
            raise DescError("enumerator %r is not VALUE:NAME" % piece)
        v, n = piece.split(":", 1)
        if not n:
            raise DescError("enumerator %r has no name" % piece)
        enums.append((parse_number(v), n))
    return enums


CXX_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char16_t char32_t class compl const constexpr const_cast continue decltype default delete do double
dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast return short signed sizeof static static_assert static_cast struct switch template
this thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
wchar_t while xor xor_eq""".split())


def is_ident(s):
    return s.isidentifier() and s.isascii() and s not in CXX_KEYWORDS


def parse_file(path):
    """Returns (prefix, [Layout]) of one description file."""
    base = os.path.basename(path)
    prefix = None
    layouts = []
    blocks = {}
    cur = None  # Layout or ('rows', name, list)
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for lineno, raw in enumerate(lines, 1):
        where = "%s:%d" % (base, lineno)
        try:
            lex = shlex.shlex(raw, posix=True)
            lex.whitespace_split = True
            lex.commenters = "#"
            toks = list(lex)
        except ValueError as e:
            raise DescError("%s: %s" % (where, e))
        if not toks:
            continue
        try:
            head = toks[0]
            if head == "prefix":
                if prefix is not None or layouts or cur is not None:
                    raise DescError("prefix must be given once, before the first layout")
                if len(toks) != 2 or toks[1] not in PREFIXES:
                    raise DescError("prefix must be one of %s" % ", ".join(PREFIXES))
                prefix = toks[1]
            elif head == "layout":
                if cur is not None:
                    raise DescError("layout inside another block (missing 'end')")
                if prefix is None:
                    raise DescError("layout before the 'prefix' line")
                if len(toks) != 4 or toks[2] not in ("struct", "union"):
                    raise DescError("expected: layout NAME struct|union SIZE")
                if not is_ident(toks[1]):
                    raise DescError("layout name %r is not an identifier" % toks[1])
                size = parse_number(toks[3])
                if size <= 0:
                    raise DescError("layout %s: wire size must be positive" % toks[1])
                cur = Layout(prefix, toks[1], toks[2], size, base, lineno)
            elif head == "rows":
                if cur is not None:
                    raise DescError("rows block inside another block (missing 'end')")
                if len(toks) != 2:
                    raise DescError("expected: rows NAME")
                if toks[1] in blocks:
                    raise DescError("rows block %s defined twice" % toks[1])
                cur = ("rows", toks[1], [])
            elif head == "end":
                if cur is None:
                    raise DescError("'end' without an open block")
                if isinstance(cur, Layout):
                    layouts.append(cur)
                else:
                    blocks[cur[1]] = cur[2]
                cur = None
            elif head == "use":
                if not isinstance(cur, Layout) or len(toks) != 2:
                    raise DescError("'use NAME' belongs inside a layout")
                if toks[1] not in blocks:
                    raise DescError("unknown rows block %s" % toks[1])
                for item in blocks[toks[1]]:
                    add_item(cur, item)
            elif head == "uncovered":
                if cur is None:
                    raise DescError("uncovered line outside a layout")
                item = ("uncovered", parse_uncovered(toks[1:]), lineno)
                if isinstance(cur, Layout):
                    add_item(cur, item)
                else:
                    cur[2].append(item)
            else:
                if cur is None:
                    raise DescError("member line outside a layout")
                m = parse_member(toks, base, lineno)
                if isinstance(cur, Layout):
                    add_item(cur, ("member", m))
                else:
                    cur[2].append(("member", m))
        except DescError as e:
            ctx = ""
            if isinstance(cur, Layout):
                ctx = " layout %s%s:" % (cur.prefix, cur.name)
            raise DescError("%s:%s %s" % (where, ctx, e))
    if cur is not None:
        raise DescError("%s: block not closed with 'end' at end of file" % base)
    if prefix is None:
        raise DescError("%s: no 'prefix' line" % base)
    return prefix, layouts


def parse_uncovered(toks):
    rng = None
    if "within" in toks:
        i = toks.index("within")
        if i != len(toks) - 2:
            raise DescError("expected: uncovered BITS... within A-B")
        r = toks[i + 1].split("-")
        if len(r) != 2:
            raise DescError("bad range after 'within'")
        rng = (parse_number(r[0]), parse_number(r[1]))
        toks = toks[:i]
    if not toks:
        raise DescError("uncovered line without bits (write 'none')")
    return (parse_bitlist(toks), rng)


def add_item(layout, item):
    if item[0] == "member":
        layout.members.append(copy.copy(item[1]))
    else:
        layout.uncovered.append((item[1][0], item[1][1], item[2]))


def parse_member(toks, file, line):
    if len(toks) < 4:
        raise DescError("expected: NAME OFFSET BITS TYPE [OPTION...]")
    name, off_t, bits_t, type_t = toks[:4]
    if not is_ident(name):
        raise DescError("member name %r is not an identifier (or is a C++ keyword); "
                        "give the database name with dbname=" % name)
    if off_t.startswith("@"):
        off = parse_number(off_t[1:]) * 8
    else:
        off = parse_number(off_t)
    bits = parse_number(bits_t)
    opts = {}
    for o in toks[4:]:
        if "=" not in o:
            raise DescError("member %s: option %r is not key=value" % (name, o))
        k, v = o.split("=", 1)
        if k not in ("enum", "label", "dbname"):
            raise DescError("member %s: unknown option %r" % (name, k))
        if k in opts:
            raise DescError("member %s: option %s given twice" % (name, k))
        opts[k] = v
    if off < 0 or bits < 0:
        raise DescError("member %s: negative offset or width" % name)
    m = Member(name, off, bits, type_t, opts, file, line)
    t = type_t
    if t.endswith("]") and "[" in t:
        base, cnt = t[:-1].split("[", 1)
        n = parse_number(cnt)
        if n <= 0:
            raise DescError("member %s: array count must be positive" % name)
        if base == "char":
            m.kind = "string"
            m.count = n - 1
            if m.count < 1:
                raise DescError("member %s: a string needs at least one character" % name)
        else:
            m.count = n
            t = base
    if m.kind != "string":
        if t in VALUE_TYPES:
            m.kind = "value"
        elif t.startswith(PREFIXES) and is_ident(t):
            m.kind = "sub"
        else:
            raise DescError("member %s: unknown type %r" % (name, type_t))
        m.base = t
    else:
        m.base = "char"
    if "enum" in opts:
        if m.kind != "value" or m.count is not None:
            raise DescError("member %s: enumerators only on a plain value field" % name)
        m.enums = parse_enum(opts["enum"])
    return m


def err(layout, member, msg):
    if member is not None:
        return DescError("%s:%d: layout %s, member %s: %s" %
                         (member.file, member.line, layout.host, member.name, msg))
    return DescError("%s:%d: layout %s: %s" % (layout.file, layout.line, layout.host, msg))


def element_spans(layout, m):
    """[(bit, width)] of each element of m (one entry for a plain member)."""
    n = m.count if (m.count is not None) else 1
    if m.kind == "string":
        n = m.count
    return [(m.off + i * m.bits, m.bits) for i in range(n)]


def check_all(layouts):
    by_host = {}
    for l in layouts:
        if l.host in by_host:
            o = by_host[l.host]
            raise err(l, None, "defined twice (first in %s:%d)" % (o.file, o.line))
        by_host[l.host] = l
    for l in layouts:
        seen = set()
        for m in l.members:
            if m.name in seen:
                raise err(l, m, "duplicate member name")
            seen.add(m.name)
            if m.kind == "sub":
                if m.base not in by_host:
                    raise err(l, m, "unknown sub-layout %s" % m.base)
                m.sub = by_host[m.base]
                # Each prefix makes one self-contained register database.
                if m.sub.prefix != l.prefix:
                    raise err(l, m, "a %s layout cannot contain a %s layout" % (l.prefix, m.sub.prefix))
    # containment cycles
    state = {}

    def visit(l, stack):
        if state.get(l.host) == 2:
            return
        if state.get(l.host) == 1:
            raise err(l, None, "contains itself (%s)" % " -> ".join(stack + [l.host]))
        state[l.host] = 1
        for m in l.members:
            if m.sub is not None:
                visit(m.sub, stack + [l.host])
        state[l.host] = 2

    for l in layouts:
        visit(l, [])
    for l in layouts:
        check_layout(l)
    for l in layouts:
        deep_coverage(l)
    for l in layouts:
        check_uncovered(l)
    return by_host


def check_layout(l):
    N = l.bits
    for m in l.members:
        if m.kind == "value":
            w = m.bits
            if w == 0:
                raise err(l, m, "width 0")
            if 33 <= w <= 63:
                raise err(l, m, "width %d: fields of 33 to 63 bits are not supported" % w)
            if w > 64:
                raise err(l, m, "width %d is above 64 bits" % w)
            if type_for_width(w) != m.base:
                raise err(l, m, "type %s does not match width %d (expected %s)" %
                          (m.base, w, type_for_width(w)))
        elif m.kind == "string":
            if m.bits != 8:
                raise err(l, m, "a string's width column must be 8 (one character)")
        else:
            if m.bits != m.sub.bits:
                raise err(l, m, "sub-layout %s is %d bits on the wire, the width column says %d" %
                          (m.sub.host, m.sub.bits, m.bits))
        if l.is_union:
            if m.kind != "sub" or m.count is not None:
                raise err(l, m, "a union member must be one sub-layout")
            if m.off != 0:
                raise err(l, m, "a union member must be at bit 0")
            if m.bits > N:
                raise err(l, m, "union member of %d bits is larger than the union (%d bits)" %
                          (m.bits, N))
            continue
        spans = element_spans(l, m)
        for i, (b, w) in enumerate(spans):
            what = "" if len(spans) == 1 else "element %d: " % i
            if b + w > N:
                raise err(l, m, "%sbits %d-%d run past the layout's %d bits" %
                          (what, b, b + w - 1, N))
            if m.kind == "sub":
                # The register database places sub-nodes by the same rules as
                # fields: within one word, or on whole words.
                if b % 8:
                    raise err(l, m, "%ssub-layout at bit %d is not on a byte" % (what, b))
                if w < 32 and (b % 32) + w > 32:
                    raise err(l, m, "%ssub-layout of %d bits at bit %d crosses a 32-bit word" %
                              (what, w, b))
                if w >= 32 and b % 32:
                    raise err(l, m, "%ssub-layout of %d bits at bit %d is not on a word" % (what, w, b))
            else:
                if w < 32 and (b % 32) + w > 32:
                    raise err(l, m, "%sfield of %d bits at bit %d crosses a 32-bit word" %
                              (what, w, b))
                if w == 32 and b % 32:
                    raise err(l, m, "%s32-bit field at bit %d is not on a word" % (what, b))
                if w == 64 and b % 64:
                    raise err(l, m, "%s64-bit field at bit %d is not on a 64-bit boundary" %
                              (what, b))
        if m.count is not None or m.kind == "string":
            n = len(spans)
            if m.bits > 32 and m.bits % 32:
                raise err(l, m, "array element width %d above 32 is not a multiple of 32" % m.bits)
            d0 = db_offset(m.off, m.bits, N)
            for i in range(n):
                a = calc_array_field_address(d0, m.bits, i, N, 1)
                if a != m.off + i * m.bits:
                    raise err(l, m, "element %d would lie at bit %d, not at %d + %d x %d" %
                              (i, a, m.off, i, m.bits))
    if not l.is_union:
        owner = {}
        for m in l.members:
            for (b, w) in element_spans(l, m):
                for bit in range(b, b + w):
                    if bit in owner:
                        o = owner[bit]
                        raise err(l, m, "overlaps member %s at bit %d" % (o, bit))
                    owner[bit] = m.name


def deep_coverage(l):
    if l.deep_cov is not None:
        return l.deep_cov
    if l.is_union:
        l.deep_cov = set(range(l.bits))
        return l.deep_cov
    cov = set()
    for m in l.members:
        for (b, w) in element_spans(l, m):
            if m.kind == "sub":
                sub = deep_coverage(m.sub)
                cov.update(b + x for x in sub)
            else:
                cov.update(range(b, b + w))
    l.deep_cov = cov
    return cov


def fmt_bits(bits):
    out = []
    s = sorted(bits)
    i = 0
    while i < len(s):
        j = i
        while j + 1 < len(s) and s[j + 1] == s[j] + 1:
            j += 1
        out.append(str(s[i]) if i == j else "%d-%d" % (s[i], s[j]))
        i = j + 1
    return ", ".join(out) if out else "none"


def check_uncovered(l):
    if not l.uncovered:
        return
    if l.is_union:
        raise err(l, None, "a union has no uncovered line")
    shallow = set()
    for m in l.members:
        for (b, w) in element_spans(l, m):
            shallow.update(range(b, b + w))
    full = set(range(l.bits))
    for bits, rng, line in l.uncovered:
        lo, hi = rng if rng else (0, l.bits - 1)
        window = set(range(lo, hi + 1))
        want_s = (full - shallow) & window
        want_d = (full - l.deep_cov) & window
        if bits != want_s and bits != want_d:
            raise DescError("%s:%d: layout %s: uncovered line says %s, the members leave %s" %
                            (l.file, line, l.host, fmt_bits(bits), fmt_bits(want_d)))


# ---------------------------------------------------------------- C++ output

def c_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def c_fmt_literal(s):
    """s as part of a printf format: % doubled, quoted."""
    return c_str(s.replace("%", "%%"))


def value_fmt(w):
    if w < 32:
        return "0x%x"
    if w == 32:
        return "0x%08x"
    return "0x%016llx"


def value_arg(expr, w):
    if w == 64:
        return "(unsigned long long)(%s)" % expr
    return "(unsigned)(%s)" % expr


def push_stmt(off_expr, w, val):
    if w < 32:
        return "ydb2c_push_bits_to_buff(ptr_buff, %s, %d, (u_int32_t)%s);" % (off_expr, w, val)
    return "ydb2c_push_integer_to_buff(ptr_buff, %s, %d, %s);" % (off_expr, w // 8, val)


def pop_expr(off_expr, w, ctype):
    if w < 32:
        return "(%s)ydb2c_pop_bits_from_buff(ptr_buff, %s, %d)" % (ctype, off_expr, w)
    return "(%s)ydb2c_pop_integer_from_buff(ptr_buff, %s, %d)" % (ctype, off_expr, w // 8)


def byte_codec(l, pk, up):
    """Pack and unpack bodies of a layout that is neither made of whole words
    nor one unit of 8 or 16 bits without arrays: every field through the
    runtime's byte functions."""
    N = l.bits
    for m in l.members:
        is_arr = m.count is not None or m.kind == "string"
        if not is_arr:
            if m.kind == "sub":
                pk.append("    %s_pack(&ptr_struct->%s, ptr_buff + %d);" % (m.sub.host, m.name, m.off // 8))
                up.append("    %s_unpack(&ptr_struct->%s, ptr_buff + %d);" % (m.sub.host, m.name, m.off // 8))
            else:
                pk.append("    " + push_stmt(str(m.off), m.bits, "ptr_struct->%s" % m.name))
                up.append("    ptr_struct->%s = %s;" % (m.name, pop_expr(str(m.off), m.bits, m.base)))
            continue
        n = m.count
        d0 = db_offset(m.off, m.bits, N)
        addr = "ydb2c_calc_array_field_address(%d, %d, i, %d, 1)" % (d0, m.bits, N)
        for code, is_pack in ((pk, True), (up, False)):
            code.append("    for (int i = 0; i < %d; ++i) {" % n)
            code.append("        u_int32_t offset = %s;" % addr)
            if m.kind == "sub":
                fn = m.sub.host + ("_pack" if is_pack else "_unpack")
                code.append("        %s(&ptr_struct->%s[i], ptr_buff + offset / 8);" % (fn, m.name))
            elif m.kind == "string":
                if is_pack:
                    code.append("        ydb2c_push_bits_to_buff(ptr_buff, offset, 8, (u_int8_t)ptr_struct->%s[i]);" % m.name)
                else:
                    code.append("        ptr_struct->%s[i] = (char)ydb2c_pop_bits_from_buff(ptr_buff, offset, 8);" % m.name)
            else:
                if is_pack:
                    code.append("        " + push_stmt("offset", m.bits, "ptr_struct->%s[i]" % m.name))
                else:
                    code.append("        ptr_struct->%s[i] = %s;" % (m.name, pop_expr("offset", m.bits, m.base)))
            code.append("    }")
        if m.kind == "string":
            up.append("    ptr_struct->%s[%d] = 0;" % (m.name, n))


# Loads and stores of unit k of a layout, for the unit widths word_codec uses.
UNIT_LOAD = {32: "ydb2c_word_from_buff(ptr_buff, %d)", 16: "ydb2c_u16_from_buff(ptr_buff, 2 * %d)",
             8: "ptr_buff[%d]"}
UNIT_STORE = {32: "ydb2c_word_to_buff(ptr_buff, %d, w);", 16: "ydb2c_u16_to_buff(ptr_buff, 2 * %d, (u_int16_t)w);",
              8: "ptr_buff[%d] = (u_int8_t)w;"}


def word_codec(l, pk, up, unit):
    """Pack and unpack bodies of a layout made of units of `unit` bits: whole
    32-bit words, or a layout of one byte or two without arrays that is a
    single unit. No
    field crosses a word (check_layout), so each is a shift and a mask of its
    unit; the single fields of one unit share one load (and, packing, one
    store), emitted where the first of them stands. Element i of an array is
    at element 0's bit index + i x width (check_layout)."""
    load, store = UNIT_LOAD[unit], UNIT_STORE[unit]

    def shift(b, w):
        return unit - b % unit - w

    words = {}
    for m in l.members:
        if m.kind == "value" and m.count is None and m.bits <= 32:
            words.setdefault(m.off // unit, []).append(m)
    done = set()
    for m in l.members:
        if m.kind == "value" and m.count is None and m.bits <= 32:
            k = m.off // unit
            if k in done:
                continue
            done.add(k)
            group = words[k]
            covered = sum(g.bits for g in group) == unit
            up.append("    {")
            up.append("        const u_int32_t w = %s;" % (load % k))
            pk.append("    {")
            # A unit that its fields fill needs nothing of the old contents.
            pk.append("        u_int32_t w = %s;" % ("0" if covered else load % k))
            for g in group:
                sh = shift(g.off, g.bits)
                up.append("        ptr_struct->%s = (%s)bf_get(w, %d, %d);" % (g.name, g.base, sh, g.bits))
                pk.append("        w = bf_put(w, %d, %d, (u_int32_t)ptr_struct->%s);" % (sh, g.bits, g.name))
            pk.append("        " + store % k)
            pk.append("    }")
            up.append("    }")
            continue
        if m.kind == "value" and m.count is None:  # 64 bits
            pk.append("    ydb2c_u64_to_buff(ptr_buff, %d, ptr_struct->%s);" % (m.off // 8, m.name))
            up.append("    ptr_struct->%s = ydb2c_u64_from_buff(ptr_buff, %d);" % (m.name, m.off // 8))
            continue
        if m.kind == "sub" and m.count is None:
            pk.append("    %s_pack(&ptr_struct->%s, ptr_buff + %d);" % (m.sub.host, m.name, m.off // 8))
            up.append("    %s_unpack(&ptr_struct->%s, ptr_buff + %d);" % (m.sub.host, m.name, m.off // 8))
            continue
        n = m.count
        w = m.bits
        el = "ptr_struct->%s[i]" % m.name
        ctype = "char" if m.kind == "string" else m.base
        for code in (pk, up):
            code.append("    for (int i = 0; i < %d; ++i) {" % n)
        if m.kind == "sub":
            pk.append("        %s_pack(&%s, ptr_buff + %d + i * %d);" % (m.sub.host, el, m.off // 8, w // 8))
            up.append("        %s_unpack(&%s, ptr_buff + %d + i * %d);" % (m.sub.host, el, m.off // 8, w // 8))
        elif w == 8 and m.off % 8 == 0:
            pk.append("        ptr_buff[%d + i] = (u_int8_t)%s;" % (m.off // 8, el))
            up.append("        %s = (%s)ptr_buff[%d + i];" % (el, ctype, m.off // 8))
        elif w == 16 and m.off % 16 == 0:
            pk.append("        ydb2c_u16_to_buff(ptr_buff, %d + i * 2, %s);" % (m.off // 8, el))
            up.append("        %s = ydb2c_u16_from_buff(ptr_buff, %d + i * 2);" % (el, m.off // 8))
        elif w == 32:
            pk.append("        ydb2c_word_to_buff(ptr_buff, %d + i, %s);" % (m.off // 32, el))
            up.append("        %s = ydb2c_word_from_buff(ptr_buff, %d + i);" % (el, m.off // 32))
        elif w == 64:
            pk.append("        ydb2c_u64_to_buff(ptr_buff, %d + i * 8, %s);" % (m.off // 8, el))
            up.append("        %s = ydb2c_u64_from_buff(ptr_buff, %d + i * 8);" % (el, m.off // 8))
        else:
            pk.append("        ydb2c_put_word_field(ptr_buff, %d + i * %d, %d, (u_int32_t)%s);" % (m.off, w, w, el))
            up.append("        %s = (%s)ydb2c_get_word_field(ptr_buff, %d + i * %d, %d);" % (el, ctype, m.off, w, w))
        for code in (pk, up):
            code.append("    }")
        if m.kind == "string":
            up.append("    ptr_struct->%s[%d] = 0;" % (m.name, n))


def host_decl(l):
    out = []
    if l.is_union:
        out.append("// Wire image of the union, carried unconverted; decode a view with that")
        out.append("// member layout's unpack on raw.")
        out.append("union %s {" % l.host)
        out.append("    u_int8_t raw[%d];" % l.size)
        out.append("};")
        return out
    out.append("struct %s {" % l.host)
    for m in l.members:
        if m.kind == "string":
            out.append("    char %s[%d];" % (m.name, m.count + 1))
        elif m.kind == "sub":
            t = ("union " if m.sub.is_union else "struct ") + m.sub.host
            out.append("    %s %s%s;" % (t, m.name, "" if m.count is None else "[%d]" % m.count))
        else:
            out.append("    %s %s%s;" % (m.base, m.name, "" if m.count is None else "[%d]" % m.count))
    out.append("};")
    return out


def host_tag(l):
    return ("union " if l.is_union else "struct ") + l.host


def protos(l):
    t = host_tag(l)
    h = l.host
    return [
        "int %s_size(void);" % h,
        "void %s_pack(const %s* ptr_struct, u_int8_t* ptr_buff);" % (h, t),
        "void %s_unpack(%s* ptr_struct, const u_int8_t* ptr_buff);" % (h, t),
        "void %s_print(const %s* ptr_struct, FILE* file, int indent_level);" % (h, t),
        "void %s_dump(const %s* ptr_struct, FILE* file);" % (h, t),
    ]


def topo_order(layouts):
    done = set()
    out = []

    def visit(l):
        if l.host in done:
            return
        for m in l.members:
            if m.sub is not None and m.sub.prefix == l.prefix:
                visit(m.sub)
        done.add(l.host)
        out.append(l)

    for l in layouts:
        visit(l)
    return out


def gen_header(prefix, layouts):
    guard = HEADER_OF_PREFIX[prefix].upper().replace(".", "_")
    out = ["// Generated by layoutgen.py from tools_layouts/layouts/*.layout. Do not edit.",
           "#ifndef %s" % guard, "#define %s" % guard, "",
           "#include <stdio.h>", "#include <sys/types.h>", "", '#include "ydb_to_c_utils.h"']
    if prefix == "tools_":
        out.append('#include "brask_layouts.h"')
    out.append("")
    mine = topo_order([l for l in layouts if l.prefix == prefix])
    for l in mine:
        out.append("%s;" % host_tag(l))
    out.append("")
    for l in mine:
        out.append("// %s: %s, %d bytes on the wire" % (l.name, "union" if l.is_union else "structure", l.size))
        out.extend(host_decl(l))
        out.extend(protos(l))
        out.append("")
    out.append("#endif")
    return "\n".join(out) + "\n"


def gen_enum_fn(l, m):
    fn = "enum_name_%s_%s" % (l.host, m.name)
    out = ["static const char* %s(unsigned v) {" % fn, "    switch (v) {"]
    seen = set()
    for v, n in m.enums:
        if v in seen:
            continue
        seen.add(v)
        out.append("    case %du: return %s;" % (v, c_str(n)))
    out += ["    default: return \"unknown\";", "    }", "}", ""]
    return fn, out


def gen_source(fname, layouts):
    out = ["// Generated by layoutgen.py from %s. Do not edit." % fname,
           "#include <string.h>", "", '#include "brask_layouts.h"', '#include "tools_layouts.h"',
           '#include "ferrox_layouts.h"', ""]
    for l in layouts:
        if l.file != fname:
            continue
        h = l.host
        t = host_tag(l)
        N = l.bits
        enum_fns = {}
        for m in l.members:
            if m.enums:
                fn, code = gen_enum_fn(l, m)
                enum_fns[m.name] = fn
                out.extend(code)
        out.append("int %s_size(void) { return %d; }" % (h, l.size))
        out.append("")
        # pack
        if l.is_union:
            out += ["void %s_pack(const %s* ptr_struct, u_int8_t* ptr_buff) {" % (h, t),
                    "    memcpy(ptr_buff, ptr_struct->raw, %d);" % l.size, "}", "",
                    "void %s_unpack(%s* ptr_struct, const u_int8_t* ptr_buff) {" % (h, t),
                    "    memcpy(ptr_struct->raw, ptr_buff, %d);" % l.size, "}", ""]
        else:
            pk = ["void %s_pack(const %s* ptr_struct, u_int8_t* ptr_buff) {" % (h, t)]
            up = ["void %s_unpack(%s* ptr_struct, const u_int8_t* ptr_buff) {" % (h, t)]
            if not l.members:
                pk.append("    (void)ptr_struct;")
                pk.append("    (void)ptr_buff;")
                up.append("    (void)ptr_struct;")
                up.append("    (void)ptr_buff;")
            if l.size % 4 == 0:
                word_codec(l, pk, up, 32)
            elif l.size in (1, 2) and all(m.count is None and m.kind != "string" for m in l.members):
                word_codec(l, pk, up, l.bits)
            else:
                byte_codec(l, pk, up)
            out += pk + ["}", ""] + up + ["}", ""]
        # print
        pr = ["void %s_print(const %s* ptr_struct, FILE* file, int indent_level) {" % (h, t),
              "    ydb2c_add_indentation(file, indent_level);",
              "    fprintf(file, \"======== %%s ========\\n\", %s);" % c_str(l.name)]
        if not l.members:
            pr.append("    (void)ptr_struct;")
        for m in l.members:
            if l.is_union:
                label = m.label or m.dbname or m.name
                pr.append("    {")
                pr.append("        ydb2c_add_indentation(file, indent_level);")
                pr.append("        fprintf(file, \"%%s:\\n\", %s);" % c_str(label))
                pr.append("        %s view{};" % host_tag(m.sub))
                pr.append("        %s_unpack(&view, ptr_struct->raw);" % m.sub.host)
                pr.append("        %s_print(&view, file, indent_level + 1);" % m.sub.host)
                pr.append("    }")
                continue
            label = m.label or m.name
            if m.kind == "sub":
                if m.count is None:
                    pr.append("    ydb2c_add_indentation(file, indent_level);")
                    pr.append("    fprintf(file, \"%%s:\\n\", %s);" % c_str(label))
                    pr.append("    %s_print(&ptr_struct->%s, file, indent_level + 1);" % (m.sub.host, m.name))
                else:
                    pr.append("    for (int i = 0; i < %d; ++i) {" % m.count)
                    pr.append("        ydb2c_add_indentation(file, indent_level);")
                    pr.append("        fprintf(file, %s \"[%%3d]:\\n\", i);" % c_fmt_literal(label))
                    pr.append("        %s_print(&ptr_struct->%s[i], file, indent_level + 1);" % (m.sub.host, m.name))
                    pr.append("    }")
            elif m.kind == "string":
                pr.append("    fprintf(file, \"%%-20s : \\\"%%.*s\\\"\\n\", %s, %d, ptr_struct->%s);" %
                          (c_str(label), m.count, m.name))
            elif m.count is not None:
                pr.append("    for (int i = 0; i < %d; ++i) {" % m.count)
                pr.append("        char label[256];")
                pr.append("        snprintf(label, sizeof label, %s \"[%%3d]\", i);" % c_fmt_literal(label))
                pr.append("        ydb2c_add_indentation(file, indent_level);")
                pr.append("        fprintf(file, \"%%-20s : %s\\n\", label, %s);" %
                          (value_fmt(m.bits), value_arg("ptr_struct->%s[i]" % m.name, m.bits)))
                pr.append("    }")
            elif m.enums:
                pr.append("    ydb2c_add_indentation(file, indent_level);")
                pr.append("    fprintf(file, \"%%-20s : %%s (0x%%x)\\n\", %s, %s((unsigned)ptr_struct->%s), (unsigned)ptr_struct->%s);" %
                          (c_str(label), enum_fns[m.name], m.name, m.name))
            else:
                pr.append("    ydb2c_add_indentation(file, indent_level);")
                pr.append("    fprintf(file, \"%%-20s : %s\\n\", %s, %s);" %
                          (value_fmt(m.bits), c_str(label), value_arg("ptr_struct->%s" % m.name, m.bits)))
        pr += ["}", ""]
        out += pr
        out += ["void %s_dump(const %s* ptr_struct, FILE* file) { %s_print(ptr_struct, file, 0); }" % (h, t, h), ""]
    return "\n".join(out) + "\n"


# ------------------------------------------------------------ field table

def leaves(l, base_bit, path, host_path):
    """Yields (path, bit, width, host_expr, kind) of every leaf of l."""
    if l.is_union:
        yield (path or "raw", base_bit, l.bits, (host_path + "." if host_path else "") + "raw", "raw")
        return
    for m in l.members:
        hp = (host_path + "." if host_path else "") + m.name
        pp = (path + "." if path else "") + m.name
        if m.kind == "sub":
            if m.count is None:
                yield from leaves(m.sub, base_bit + m.off, pp, hp)
            else:
                for i in range(m.count):
                    yield from leaves(m.sub, base_bit + m.off + i * m.bits,
                                      "%s[%d]" % (pp, i), "%s[%d]" % (hp, i))
        elif m.kind == "string":
            for i in range(m.count):
                yield ("%s[%d]" % (pp, i), base_bit + m.off + i * 8, 8, "%s[%d]" % (hp, i), "char")
        elif m.count is not None:
            for i in range(m.count):
                yield ("%s[%d]" % (pp, i), base_bit + m.off + i * m.bits, m.bits,
                       "%s[%d]" % (hp, i), "value")
        else:
            yield (pp, base_bit + m.off, m.bits, hp, "value")


def gen_field_table(layouts):
    hdr = """// Generated by layoutgen.py. Do not edit.
// Every layout with its codecs and every leaf (value field, array element,
// string character, or the raw image of a union) with its wire bit position
// and its place in the host object: the ground truth for generic tests.
#ifndef LAYOUT_FIELD_TABLE_H
#define LAYOUT_FIELD_TABLE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

enum layout_leaf_kind { LEAF_VALUE = 0, LEAF_CHAR = 1, LEAF_RAW = 2 };

struct layout_leaf {
    const char* path;       // member path below the layout, e.g. "responder.qp_state"
    u_int32_t bit;          // MSB-first bit index in the layout's wire image
    u_int32_t width;        // bits (a raw union image: its whole size)
    u_int32_t host_offset;  // byte offset in the host object
    u_int32_t host_size;    // bytes of the host member
    int kind;               // layout_leaf_kind
};

struct layout_member_info {
    const char* name;
    u_int32_t bit;          // MSB-first bit index (element 0 of an array)
    u_int32_t width;        // element width, or the sub-layout's wire bits
    u_int32_t count;        // 0 for a single member, else the element count
    const char* type;       // as in the description
};

struct layout_info {
    const char* host_name;  // e.g. "brask_fw_qpc"
    const char* name;       // without prefix
    int is_union;
    u_int32_t wire_size;    // bytes
    size_t host_size;       // sizeof the host type
    int (*size)(void);
    void (*pack)(const void* host, u_int8_t* buff);
    void (*unpack)(void* host, const u_int8_t* buff);
    void (*print)(const void* host, FILE* file, int indent_level);
    const layout_leaf* leaves;
    u_int32_t n_leaves;
    const layout_member_info* members;
    u_int32_t n_members;
};

extern const layout_info layout_table[];
extern const size_t layout_table_len;

// The Ferrox context records, a database of their own.
extern const layout_info ferrox_layout_table[];
extern const size_t ferrox_layout_table_len;

// Entry of a host name (in either table), or null.
const layout_info* layout_find(const char* host_name);

#endif
"""
    out = ["// Generated by layoutgen.py. Do not edit.", "#include <stddef.h>", "#include <string.h>", "",
           '#include "brask_layouts.h"', '#include "tools_layouts.h"', '#include "ferrox_layouts.h"',
           '#include "layout_field_table.h"', "",
           "namespace {", ""]
    order = sorted(layouts, key=lambda x: x.host)
    for l in order:
        h, t = l.host, host_tag(l)
        out.append("void pk_%s(const void* s, u_int8_t* b) { %s_pack(static_cast<const %s*>(s), b); }" % (h, h, t))
        out.append("void up_%s(void* s, const u_int8_t* b) { %s_unpack(static_cast<%s*>(s), b); }" % (h, h, t))
        out.append("void pr_%s(const void* s, FILE* f, int n) { %s_print(static_cast<const %s*>(s), f, n); }" % (h, h, t))
        lv = list(leaves(l, 0, "", ""))
        if lv:
            out.append("const layout_leaf lv_%s[] = {" % h)
            for (p, bit, w, hexpr, kind) in lv:
                k = {"value": "LEAF_VALUE", "char": "LEAF_CHAR", "raw": "LEAF_RAW"}[kind]
                out.append("    {%s, %du, %du, (u_int32_t)offsetof(%s, %s), (u_int32_t)sizeof(((%s*)0)->%s), %s}," %
                           (c_str(p), bit, w, t, hexpr, t, hexpr, k))
            out.append("};")
        if l.members:
            out.append("const layout_member_info mb_%s[] = {" % h)
            for m in l.members:
                cnt = m.count if m.count is not None else 0
                out.append("    {%s, %du, %du, %du, %s}," % (c_str(m.name), m.off, m.bits, cnt, c_str(m.type_text)))
            out.append("};")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    tables = [("layout_table", [l for l in order if l.prefix not in OWN_TABLE_OF_PREFIX])]
    tables += [(tn, [l for l in order if l.prefix == p]) for p, tn in sorted(OWN_TABLE_OF_PREFIX.items())]
    for tname, tlayouts in tables:
        out.append("const layout_info %s[] = {" % tname)
        for l in tlayouts:
            h, t = l.host, host_tag(l)
            nl = len(list(leaves(l, 0, "", "")))
            out.append("    {%s, %s, %d, %du, sizeof(%s), %s_size, pk_%s, up_%s, pr_%s, %s, %du, %s, %du}," %
                       (c_str(h), c_str(l.name), 1 if l.is_union else 0, l.size, t, h, h, h, h,
                        ("lv_" + h) if nl else "nullptr", nl,
                        ("mb_" + h) if l.members else "nullptr", len(l.members)))
        if not tlayouts:
            out.append("    {nullptr, nullptr, 0, 0u, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0u, nullptr, 0u},")
        out.append("};")
        out.append("const size_t %s_len = %s;" % (tname, ("sizeof(%s) / sizeof(%s[0])" % (tname, tname))
                                                    if tlayouts else "0"))
    out.append("")
    out.append("const layout_info* layout_find(const char* host_name) {")
    out.append("    for (size_t i = 0; i < layout_table_len; ++i) {")
    out.append("        if (strcmp(layout_table[i].host_name, host_name) == 0) return &layout_table[i];")
    out.append("    }")
    out.append("    for (size_t i = 0; i < ferrox_layout_table_len; ++i) {")
    out.append("        if (strcmp(ferrox_layout_table[i].host_name, host_name) == 0) return &ferrox_layout_table[i];")
    out.append("    }")
    out.append("    return nullptr;")
    out.append("}")
    return hdr, "\n".join(out) + "\n"


# ------------------------------------------------------------------ XML

def xml_attr(s):
    return (s.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;").replace(">", "&gt;"))


def xml_size(bits):
    return "0x%x.%d" % (bits // 8, bits % 8)


def gen_xml(prefix, layouts):
    """Register database of the layouts of one prefix. Offsets are database
    offsets (bit within 32-bit words from the LSB; for an array, of element
    0), and arrays are declared big-endian, so the loader places every field
    and element where the codec puts it."""
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<NodesDefinition>",
           '<config big_endian_arr="1" />']
    for l in sorted([x for x in layouts if x.prefix == prefix], key=lambda x: x.name):
        attrs = ' attr_is_union="1"' if l.is_union else ""
        out.append('<node name="%s" size="%s"%s descr="">' % (xml_attr(l.name), xml_size(l.bits), attrs))
        for m in l.members:
            name = m.dbname or m.name
            n = m.count if (m.count is not None) else None
            total = m.bits * (n if n else 1)
            a = ['name="%s"' % xml_attr(name), 'offset="%s"' % xml_size(db_offset(m.off, m.bits, l.bits)),
                 'size="%s"' % xml_size(total)]
            if n:
                a.append('low_bound="0" high_bound="%d"' % (n - 1))
            if m.kind == "sub":
                a.append('subnode="%s"' % xml_attr(m.sub.name))
            if m.enums:
                a.append('enum="%s"' % xml_attr(",".join("%s=%d" % (nm, v) for v, nm in m.enums)))
            a.append('descr=""')
            out.append("\t<field %s />" % " ".join(a))
        out.append("</node>")
    out.append("</NodesDefinition>")
    return "\n".join(out) + "\n"


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def load(files):
    layouts = []
    for p in files:
        if os.path.splitext(os.path.basename(p))[0] == "layout_field_table":
            raise DescError("%s: this file name is taken by the generated field table" % p)
        _, ls = parse_file(p)
        layouts.extend(ls)
    check_all(layouts)
    return layouts


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", help="output folder")
    ap.add_argument("--check", action="store_true", help="check the descriptions only")
    ap.add_argument("--stats", action="store_true", help="print counts of layouts and members")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args(argv)
    try:
        layouts = load(args.files)
    except DescError as e:
        print("layoutgen: error: %s" % e, file=sys.stderr)
        return 1
    except OSError as e:
        print("layoutgen: error: %s" % e, file=sys.stderr)
        return 1
    if args.stats:
        nu = sum(1 for l in layouts if l.is_union)
        print("layouts %d (structures %d, unions %d), members %d" %
              (len(layouts), len(layouts) - nu, nu, sum(len(l.members) for l in layouts)))
    if args.check:
        return 0
    if not args.out:
        print("layoutgen: error: --out is required", file=sys.stderr)
        return 1
    os.makedirs(args.out, exist_ok=True)
    for prefix in PREFIXES:
        write_if_changed(os.path.join(args.out, HEADER_OF_PREFIX[prefix]), gen_header(prefix, layouts))
        write_if_changed(os.path.join(args.out, XML_OF_PREFIX[prefix]), gen_xml(prefix, layouts))
    for p in args.files:
        base = os.path.basename(p)
        stem = os.path.splitext(base)[0]
        write_if_changed(os.path.join(args.out, stem + ".cpp"), gen_source(base, layouts))
    hdr, src = gen_field_table(layouts)
    write_if_changed(os.path.join(args.out, "layout_field_table.h"), hdr)
    write_if_changed(os.path.join(args.out, "layout_field_table.cpp"), src)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
