#!/usr/bin/env python3
"""Computes the expected values of the expression tests with Python integers.

Input: a case file, one case a line:  name ;; expression ;; fully parenthesised form ;; variables
(variables optional: name=value,... with decimal or 0x values). Only the fully
parenthesised form is evaluated here, so this oracle needs no priority rules;
the evaluator under test reads the unparenthesised expression.

It also makes random expression trees (fixed seed) and writes each with
every parenthesis and with only the parentheses the priority table needs,
so the evaluator's priorities and left associativity are checked on many
shapes. Output: a C++ table of cases (name, text, variables, value).
"""
import random
import re
import sys

M = 1 << 64


def ceil_log2(x):
    return 0 if x <= 1 else (x - 1).bit_length()


def swap32(x):
    return int.from_bytes((x & 0xFFFFFFFF).to_bytes(4, "big")[::-1], "big")


def swap16(x):
    b = (x & 0xFFFFFFFF).to_bytes(4, "big")
    return int.from_bytes(bytes([b[1], b[0], b[3], b[2]]), "big")


UNARY = {
    ":": lambda x: 1 << (x % 64),
    "POW2": lambda x: 1 << (x % 64),
    "'": ceil_log2,
    "LOG2": ceil_log2,
    "!": lambda x: 1 if x == 0 else 0,
    "-": lambda x: (-x) % M,
    "~": lambda x: x ^ (M - 1),
    "+": lambda x: x,
    "SWAP32": swap32,
    "SWAP16": swap16,
}


def div(l, r):
    if r == 0:
        raise ZeroDivisionError
    return l // r


def mod(l, r):
    if r == 0:
        raise ZeroDivisionError
    return l % r


# text: (priority, function)
BINARY = {
    "%": (1, mod), "*": (1, lambda l, r: l * r % M), "/": (1, div),
    "+": (2, lambda l, r: (l + r) % M), "-": (2, lambda l, r: (l - r) % M),
    "<<": (3, lambda l, r: (l << (r % 64)) % M), "SHIFT_L": (3, lambda l, r: (l << (r % 64)) % M),
    ">>": (3, lambda l, r: l >> (r % 64)), "SHIFT_R": (3, lambda l, r: l >> (r % 64)),
    ">": (4, lambda l, r: int(l > r)), "GREAT": (4, lambda l, r: int(l > r)),
    ">=": (4, lambda l, r: int(l >= r)), "GREAT_EQ": (4, lambda l, r: int(l >= r)),
    "<": (4, lambda l, r: int(l < r)), "LESS": (4, lambda l, r: int(l < r)),
    "<=": (4, lambda l, r: int(l <= r)), "LESS_EQ": (4, lambda l, r: int(l <= r)),
    "==": (5, lambda l, r: int(l == r)), "EQ": (5, lambda l, r: int(l == r)),
    "!=": (5, lambda l, r: int(l != r)), "NOTEQ": (5, lambda l, r: int(l != r)),
    "&": (6, lambda l, r: l & r), "BIT_AND": (6, lambda l, r: l & r),
    "|": (7, lambda l, r: l | r), "BIT_OR": (7, lambda l, r: l | r),
    "^": (7, lambda l, r: l ^ r), "BIT_XOR": (7, lambda l, r: l ^ r),
    "&&": (8, lambda l, r: int(bool(l) and bool(r))), "AND": (8, lambda l, r: int(bool(l) and bool(r))),
    "||": (9, lambda l, r: int(bool(l) or bool(r))), "OR": (9, lambda l, r: int(bool(l) or bool(r))),
    "XOR": (9, lambda l, r: int(bool(l) != bool(r))),
}

TOKEN = re.compile(r"\s*(0x[0-9a-fA-F]+|0b[01]+|[0-9]+|[A-Za-z_.][A-Za-z0-9_.]*|<<|>>|>=|<=|==|!=|&&|\|\||[-+*/%<>&|^!~:'()])")


def tokenize(text):
    pos, out = 0, []
    text = text.rstrip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise ValueError("cannot read %r at %d" % (text, pos))
        out.append(m.group(1))
        pos = m.end()
    return out


def number(tok, variables):
    if tok.startswith("0x"):
        return int(tok[2:], 16)
    if tok.startswith("0b"):
        return int(tok[2:], 2)
    if tok.isdigit():
        return int(tok, 10) % M
    return variables[tok]


def evaluate(text, variables):
    """Evaluates a fully parenthesised text: every binary operation is
    enclosed in its own parentheses, so no priority is needed."""
    toks = tokenize(text)
    pos = 0

    def operand():
        nonlocal pos
        t = toks[pos]
        pos += 1
        if t == "(":
            left = operand()
            if toks[pos] == ")":
                pos += 1
                return left
            op = toks[pos]
            pos += 1
            right = operand()
            if toks[pos] != ")":
                raise ValueError("%r: binary operation not parenthesised" % text)
            pos += 1
            return BINARY[op][1](left, right)
        if t in UNARY:
            return UNARY[t](operand())
        return number(t, variables)

    value = operand()
    if pos != len(toks):
        raise ValueError("%r: text left over" % text)
    return value


def parse_vars(text):
    variables = {}
    for item in filter(None, (p.strip() for p in text.split(","))):
        k, v = item.split("=")
        variables[k.strip()] = int(v.strip(), 0)
    return variables


# Random trees: ("num", v) | ("un", op, child) | ("bin", op, l, r)
VALUES = [0, 1, 2, 3, 5, 7, 8, 31, 32, 63, 64, 65, 100, 255, 0x1234, 0xFFFFFFFF,
          0x100000000, 1 << 63, (1 << 63) + 1, M - 1]


def rand_tree(rng, depth):
    if depth == 0 or rng.random() < 0.2:
        v = rng.choice(VALUES) if rng.random() < 0.7 else rng.getrandbits(rng.choice([4, 16, 40, 64]))
        return ("num", v)
    if rng.random() < 0.2:
        return ("un", rng.choice(sorted(UNARY)), rand_tree(rng, depth - 1))
    return ("bin", rng.choice(sorted(BINARY)), rand_tree(rng, depth - 1), rand_tree(rng, depth - 1))


def lit(v, rng):
    form = rng.choice(["dec", "hex", "bin"]) if v < 256 else rng.choice(["dec", "hex"])
    return {"dec": str(v), "hex": "0x%x" % v, "bin": "0b" + format(v, "b")}[form]


def full(t, rng):
    if t[0] == "num":
        return lit(t[1], rng)
    if t[0] == "un":
        return "%s %s" % (t[1], full(t[2], rng))
    return "(%s %s %s)" % (full(t[2], rng), t[1], full(t[3], rng))


def minimal(t, rng):
    if t[0] == "num":
        return lit(t[1], rng)
    if t[0] == "un":
        inner = minimal(t[2], rng)
        return "%s %s" % (t[1], "(%s)" % inner if t[2][0] == "bin" else inner)
    pri = BINARY[t[1]][0]
    left, right = minimal(t[2], rng), minimal(t[3], rng)
    if t[2][0] == "bin" and BINARY[t[2][1]][0] > pri:
        left = "(%s)" % left
    if t[3][0] == "bin" and BINARY[t[3][1]][0] >= pri:
        right = "(%s)" % right
    return "%s %s %s" % (left, t[1], right)


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    cases_file, out_file = sys.argv[1], sys.argv[2]
    rows = []
    with open(cases_file) as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = [p.strip() for p in line.split(" ;; ")]
            if len(parts) not in (3, 4):
                sys.exit("%s:%d: want name ;; expression ;; parenthesised [;; variables]" % (cases_file, n))
            name, text, paren = parts[:3]
            vtext = parts[3] if len(parts) == 4 else ""
            value = evaluate(paren, parse_vars(vtext))
            rows.append((name, text, vtext, value))
            rows.append((name + "_parenthesised", paren, vtext, value))
    rng = random.Random(20261221)
    made = 0
    while made < 400:
        t = rand_tree(rng, rng.randint(1, 5))
        paren = full(t, rng)
        try:
            value = evaluate(paren, {})
        except ZeroDivisionError:
            continue
        rows.append(("random%d_minimal" % made, minimal(t, rng), "", value))
        rows.append(("random%d_parenthesised" % made, paren, "", value))
        made += 1
    with open(out_file, "w") as out:
        out.write("// Generated by expr_oracle.py; do not edit.\n")
        for name, text, vtext, value in rows:
            out.write("{%s, %s, %s, 0x%016xULL},\n" % (cstr(name), cstr(text), cstr(vtext), value))


if __name__ == "__main__":
    main()
