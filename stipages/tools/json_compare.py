#!/usr/bin/env python3
"""Compares KTS1CPL's JSON reader with Python's json module.

Builds json_dump (natively, with the address and undefined-behaviour sanitizers) from the reader's
source, writes the cases (fixed ones, generated texts, mutations of them, malformed texts, deep
nesting, a full 32 KB list, megabyte arrays), runs json_dump over them and compares each tree with
Python's reading of the same text.

The reader differs from a general JSON reader in ways it is meant to; the expectation follows
them: the text ends at its first zero byte; spaces, tabs and line breaks outside string literals
are removed first (a quote opens and the next quote closes a literal, a backslash does not
protect it), so they vanish inside tokens too; escape sequences stay as written (compared here
after decoding them); raw control characters inside strings are accepted; whole numbers of ten
or more digits are refused; values nested deeper than 256 levels are refused. Every disagreement
with plain Python is counted under the difference that explains it; any disagreement with the
expectation fails the run.

  json_compare.py [--out DIR] [--cxx COMPILER] [--dump PROGRAM] [--count N] [--seed S]
"""
import argparse
import json
import os
import random
import struct
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
READER = os.path.join(HERE, "..", "KTS1CPL")
MAX_DEPTH = 256
FAIL = ("fail",)


# ---- trees in one form: tagged tuples

def tag_python(v):
    """A tree from json.loads (objects as pair lists) in tagged form."""
    if isinstance(v, bool):
        return ("b", v)
    if isinstance(v, int):
        return ("i", v)
    if isinstance(v, float):
        return ("d", struct.pack("<d", v))
    if isinstance(v, str):
        return ("s", v)
    if v is None:
        return ("n",)
    if isinstance(v, Obj):
        return ("o", tuple((name, tag_python(value)) for name, value in v.pairs))
    return ("a", tuple(tag_python(value) for value in v))


class Obj:
    __slots__ = ("pairs",)

    def __init__(self, pairs):
        self.pairs = pairs


def depth_of(v):
    """The deepest value's nesting level (the root is 0)."""
    deepest, work = 0, [(v, 0)]
    while work:
        node, d = work.pop()
        deepest = max(deepest, d)
        if isinstance(node, Obj):
            work.extend((value, d + 1) for _, value in node.pairs)
        elif isinstance(node, list):
            work.extend((value, d + 1) for value in node)
    return deepest


def has_long_integer(v):
    work = [v]
    while work:
        node = work.pop()
        if isinstance(node, bool):
            continue
        if isinstance(node, int) and len(str(abs(node))) >= 10:
            return True
        if isinstance(node, Obj):
            work.extend(value for _, value in node.pairs)
        elif isinstance(node, list):
            work.extend(node)
    return False


def no_constants(name):
    raise ValueError("constant " + name)


NOT_READ = object()


def python_read(text, strict):
    """Python's tree (untagged) or NOT_READ."""
    try:
        return json.loads(text, strict=strict, object_pairs_hook=Obj, parse_constant=no_constants)
    except (ValueError, RecursionError):
        return NOT_READ


def whitespace_between_tokens(text):
    """Whether whitespace stands outside the string literals as JSON delimits them (backslashes
    protecting quotes). Python skips it there; the reader, which removed whitespace by its own
    literal rule, does not."""
    literal, escaped = False, False
    for c in text:
        if literal:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                literal = False
        elif c == '"':
            literal = True
        elif c in " \t\r\n":
            return True
    return False


def prepare(text):
    out, literal = [], False
    for c in text:
        if c == '"':
            literal = not literal
        if not literal and c in " \t\n\r":
            continue
        out.append(c)
    return "".join(out)


def expectation(raw_bytes):
    """What the reader should build: (tagged tree or FAIL, plain Python's tagged tree or FAIL, reasons)."""
    text = raw_bytes.decode("latin-1")
    cut = text.split("\0", 1)[0]
    prepared = prepare(cut)
    model = NOT_READ if whitespace_between_tokens(prepared) else python_read(prepared, strict=False)
    if model is not NOT_READ and (depth_of(model) > MAX_DEPTH or has_long_integer(model)):
        model = NOT_READ
    plain = python_read(text, strict=True)
    expected = FAIL if model is NOT_READ else tag_python(model)
    plain_tagged = FAIL if plain is NOT_READ else tag_python(plain)
    return expected, plain_tagged, text, plain


def reason(text, plain, ours_ok):
    """The prescribed difference that explains why plain Python reads `text` otherwise."""
    if "\0" in text:
        return "the text ends at its first zero byte"
    if plain is not NOT_READ and not ours_ok:
        if has_long_integer(plain):
            return "whole numbers of ten or more digits refused"
        if depth_of(plain) > MAX_DEPTH:
            return "nesting deeper than 256 refused"
        return "whitespace kept between tokens by the literal rule (after an escaped quote): refused"
    if plain is not NOT_READ and ours_ok:
        if "\\" in text:
            return "escapes kept as written (or whitespace after an escaped quote)"
        return "whitespace removed inside string literals"
    if plain is NOT_READ and ours_ok:
        if python_read(text, strict=False) is not NOT_READ:
            return "raw control characters accepted in strings"
        return "whitespace removed inside tokens"
    return "other"


# ---- our trees, from json_dump's lines

def decode_text(hex_text):
    raw = bytes.fromhex(hex_text).decode("latin-1")
    return json.loads('"' + raw + '"', strict=False)


def parse_ours(line):
    if line == "fail":
        return FAIL
    assert line.startswith("ok ")
    s, pos = line, 3

    def value(pos):
        c = s[pos]
        if c == "{":
            pos += 1
            members = []
            if s[pos] == "}":
                return ("o", ()), pos + 1
            while True:
                colon = s.index(":", pos)
                name = decode_text(s[pos:colon])
                v, pos = value(colon + 1)
                members.append((name, v))
                if s[pos] == ",":
                    pos += 1
                    continue
                assert s[pos] == "}"
                return ("o", tuple(members)), pos + 1
        if c == "[":
            pos += 1
            elements = []
            if s[pos] == "]":
                return ("a", ()), pos + 1
            while True:
                v, pos = value(pos)
                elements.append(v)
                if s[pos] == ",":
                    pos += 1
                    continue
                assert s[pos] == "]"
                return ("a", tuple(elements)), pos + 1
        end = pos + 1
        while end < len(s) and s[end] not in ",]}":
            end += 1
        token = s[pos + 1:end]
        if c == "s":
            return ("s", decode_text(token)), end
        if c == "i":
            return ("i", int(token)), end
        if c == "d":
            return ("d", struct.pack("<d", float.fromhex(token))), end
        if c in "tf":
            return ("b", c == "t"), end
        assert c == "n"
        return ("n",), end

    tree, pos = value(pos)
    assert pos == len(s), "trailing text in json_dump's line"
    return tree


# ---- the cases

def fixed_cases():
    functions = ('{"ScannerFunctions":[{"Name":"ImportSSLCertificateCmdSupported","DataType":"Int",'
                 '"ValueType":"Single","Value":1}]}')
    cases = [
        "{}", "[]", '""', "0", "-0", "1", "-1", "999999999", "-999999999", "1000000000", "2147483647", "-2147483648",
        "0.5", "-0.0", "1e5", "1E+5", "1e-5", "1.5e300", "1e400", "-1e400", "1e-400", "1.0", "10.0e1",
        "01", "-01", "1.", ".5", "1e", "1e+", "-", "+1", "0x10", "NaN", "Infinity", "-Infinity",
        "true", "false", "null", "tru", "nul", "falsey", "True", "[true,false,null]",
        functions,
        '{"ScannerFunctions":[],"ScannerFunctions":[1]}',
        '{"ScannerFunctions":[{"Name":"A","DataType":"Int","ValueType":"Single","Value":1},'
        '{"Name":"A","DataType":"String","ValueType":"Single","Value":"x"}]}',
        '{"Value":1234567890}', '{"Value":1.0}', '{"Name":"a b\tc"}', ' { "a" : [ 1 , 2 ] } ',
        "[1,]", "[,1]", "[1 2]", "1 2", "- 1", "t rue", "n ull", "1 .5", "[1,,2]", '{"a"1}', '{"a":}', '{"a"}',
        '{"a":1,}', '{,"a":1}', '{a:1}', "{'a':1}", '"abc', '"\\x"', '"\\u12G4"', '"\\u12"', '"\\', '"\\"',
        '"a\\"b"', '"a\\" b c"', '"tab\there"', '"nl\nhere"', '"\x01\x1f"', '"\x7f"', '"caf\xe9"',
        '"\\u00e9\\uD83D\\uDE00\\ud800"', '"\\/\\\\\\b\\f\\n\\r\\t"', '{"\\u0041":1,"A":2}', '{"a":1,"a":2}',
        '{"":""}', "[[[]]]", "[{}]", '{"a":{"b":{"c":[]}}}', "]", "}", "[", "{", "", " ", "\t\r\n",
        "[1]x", "{}{}", "[]]", "\"a\"\"b\"", "[1,2,3]\x00garbage", "\x00", "[\"a\x00b\"]",
    ]
    out = [c.encode("latin-1") for c in cases]
    for depth in (255, 256, 257, 258):
        out.append(("[" * depth + "1" + "]" * depth).encode())
        out.append(("[" * depth + "]" * depth).encode())
        out.append(('{"a":' * depth + "1" + "}" * depth).encode())
    # Nesting to 100,000: closed, unclosed and mixed.
    n = 100000
    out.append(("[" * n + "]" * n).encode())
    out.append(("[" * n).encode())
    out.append(('{"a":' * n + "null" + "}" * n).encode())
    out.append(("[{\"k\":" * (n // 2) + "0" + "}]" * (n // 2)).encode())
    # A full 32 KB capability list (the device's buffer) and one byte more.
    body = functions[:-2]
    for size in (32768, 32769):
        text = body + " " * (size - len(body) - 2) + "]}"
        out.append(text.encode())
    filler = '{"ScannerFunctions":[' + ",".join('{"Name":"F%d","DataType":"Int","ValueType":"Single","Value":%d}'
                                                  % (i, i) for i in range(600))
    out.append((filler[:32766] + "]}").encode())
    # Megabyte arrays.
    out.append(("[" + ",".join(["1"] * 500000) + "]").encode())
    out.append(("[" + ",".join(['"%06d"' % i for i in range(120000)]) + "]").encode())
    out.append(("[" + ",".join(["%d.%de%d" % (i, i % 97, i % 300 - 150) for i in range(100000)]) + "]").encode())
    out.append(("[" + "," * 1000000 + "]").encode())
    return out


STRING_PARTS = ["a", "Z", "0", " ", "\t", "\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9",
                "\\uD83D\\uDE00", "\\ud800", "\x01", "\x1f", "\xe9", ":", ",", "{", "]", "x y"]
KEYS = ["Name", "DataType", "ValueType", "Value", "Default", "Min", "Max", "Step", "ScannerFunctions", "a", ""]


def random_string(rng):
    return '"' + "".join(rng.choice(STRING_PARTS) for _ in range(rng.randint(0, 6))) + '"'


def random_number(rng):
    kind = rng.randint(0, 5)
    sign = "-" if rng.random() < 0.3 else ""
    whole = "0" if rng.random() < 0.15 else str(rng.randint(1, 9)) + "".join(
        rng.choice("0123456789") for _ in range(rng.choice([0, 1, 2, 5, 7, 8, 9, 10, 12])))
    if kind < 3:
        return sign + whole
    frac = "." + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 4))) if kind != 4 else ""
    exp = (rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randint(0, 330))) if kind != 3 else ""
    return sign + whole + frac + exp


def space(rng):
    return "".join(rng.choice(" \t\r\n") for _ in range(rng.choice([0, 0, 0, 1, 2])))


def random_value(rng, depth):
    r = rng.random()
    if depth < 6 and r < 0.2:
        members = [space(rng) + random_string(rng) if rng.random() < 0.1 else space(rng) + '"' + rng.choice(KEYS) + '"'
                   for _ in range(rng.randint(0, 4))]
        return "{" + ",".join(m + space(rng) + ":" + space(rng) + random_value(rng, depth + 1) + space(rng)
                              for m in members) + "}"
    if depth < 6 and r < 0.38:
        return "[" + ",".join(space(rng) + random_value(rng, depth + 1) + space(rng)
                              for _ in range(rng.randint(0, 5))) + "]"
    if r < 0.6:
        return random_string(rng)
    if r < 0.85:
        return random_number(rng)
    return rng.choice(["true", "false", "null"])


MUTATION_CHARS = '{}[]",:\\ \t\n0123456789-+.eEtrufalsn\x00\x01\xe9u'


def mutate(rng, text):
    t = list(text)
    for _ in range(rng.randint(1, 3)):
        op = rng.randint(0, 4)
        at = rng.randint(0, len(t)) if t else 0
        if op == 0 and t:
            del t[min(at, len(t) - 1)]
        elif op == 1:
            t.insert(at, rng.choice(MUTATION_CHARS))
        elif op == 2 and t:
            t[min(at, len(t) - 1)] = rng.choice(MUTATION_CHARS)
        elif op == 3 and t:
            end = rng.randint(at, len(t))
            t[at:at] = t[at:end]
        else:
            t = t[:at]
    return "".join(t)


def generated_cases(count, seed):
    rng = random.Random(seed)
    out = []
    for i in range(count):
        text = space(rng) + random_value(rng, 0) + space(rng)
        out.append(text.encode("latin-1"))
        out.append(mutate(rng, text).encode("latin-1"))
    return out


# ---- running

def build_dump(out_dir, cxx):
    program = os.path.join(out_dir, "json_dump")
    sources = [os.path.join(HERE, "json_dump.cpp"), os.path.join(READER, "json_reader.cpp")]
    subprocess.run([cxx, "-std=c++17", "-O1", "-g", "-fsanitize=address,undefined", "-fno-sanitize-recover=all",
                    "-I", READER, "-o", program] + sources, check=True)
    return program


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--out", default=os.path.join(HERE, "..", "..", "build", "json-compare"))
    parser.add_argument("--cxx", default=os.environ.get("CXX", "c++"))
    parser.add_argument("--dump", help="a json_dump already built")
    parser.add_argument("--count", type=int, default=15000, help="generated texts (each also mutated)")
    parser.add_argument("--seed", type=int, default=56)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    program = args.dump or build_dump(args.out, args.cxx)

    cases = fixed_cases() + generated_cases(args.count, args.seed)
    cases_file = os.path.join(args.out, "cases.bin")
    with open(cases_file, "wb") as f:
        for c in cases:
            f.write(struct.pack("<I", len(c)) + c)
    run = subprocess.run([program, "--cases", cases_file], stdout=subprocess.PIPE, check=True)
    lines = run.stdout.decode("ascii").split("\n")[:-1]
    if len(lines) != len(cases):
        print("json_dump printed %d lines for %d texts" % (len(lines), len(cases)))
        return 1

    counts = {"agree with Python": 0}
    accepted = rejected = 0
    mismatches = []
    for raw, line in zip(cases, lines):
        ours = parse_ours(line)
        expected, plain_tagged, text, plain = expectation(raw)
        accepted += ours != FAIL
        rejected += ours == FAIL
        if ours != expected:
            mismatches.append((raw, line, expected))
            continue
        if ours == plain_tagged:
            counts["agree with Python"] += 1
        else:
            key = reason(text, plain, ours != FAIL)
            counts[key] = counts.get(key, 0) + 1

    print("%d texts (%d read, %d refused)" % (len(cases), accepted, rejected))
    for key, value in sorted(counts.items(), key=lambda kv: -kv[1]):
        print("  %7d  %s" % (value, key))
    if mismatches:
        print("%d texts read otherwise than expected; the first ones:" % len(mismatches))
        for raw, line, expected in mismatches[:10]:
            print("  text %r\n    ours     %s\n    expected %r" % (raw[:200], line[:200], str(expected)[:200]))
        return 1
    return 0


if __name__ == "__main__":
    sys.setrecursionlimit(1000000)
    threading.stack_size(512 * 1024 * 1024)
    result = []
    worker = threading.Thread(target=lambda: result.append(main()))
    worker.start()
    worker.join()
    sys.exit(result[0] if result else 1)
