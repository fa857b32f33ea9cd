"""Writes the seeds of every harness from the pictures make-seeds.sh made (argv[1]) into argv[2].

Each seed starts with the parameters its harness reads; the malformed cases are those of the
modules' own tests, written out as files."""
import os
import struct
import sys

work, out, root = sys.argv[1], sys.argv[2], sys.argv[3]


def put(harness, name, data):
    d = os.path.join(out, harness)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(bytes(data))


def read(name):
    with open(os.path.join(work, name), "rb") as f:
        return f.read()


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# ---- TIFF: the files as they are, pairs for the append, and the first strip of each page.
def tiff_tags(data):
    order = "<" if data[:2] == b"II" else ">"
    (first,) = struct.unpack(order + "I", data[4:8])
    (n,) = struct.unpack(order + "H", data[first:first + 2])
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}
    tags = {}
    for i in range(n):
        e = data[first + 2 + 12 * i:first + 14 + 12 * i]
        tag, typ, count = struct.unpack(order + "HHI", e[:8])
        size = sizes.get(typ, 1) * count
        raw = e[8:12] if size <= 4 else data[struct.unpack(order + "I", e[8:12])[0]:][:size]
        fmt = {3: "H", 4: "I"}.get(typ)
        tags[tag] = list(struct.unpack(order + fmt * count, raw[:size])) if fmt else raw
    return tags


tiffs = sorted(f for f in os.listdir(work) if f.endswith(".tif"))
for f in tiffs:
    data = read(f)
    put("tiff_read", f, u16(0xFFFF) + data)
for a, b in [("bw1-g4.tif", "grey.tif"), ("multi.tif", "colour-strips.tif"), ("grey-lzw.tif", "multi-be.tif")]:
    first = read(a)
    put("tiff_read", "append-" + a + "+" + b, u16(len(first)) + first + read(b))

kinds = {"g4": 2, "g3": 1, "g3fill": 1}
for f in tiffs:
    stem = f[:-4]
    kind = stem.split("-")[1] if "-" in stem else None
    if kind not in kinds:
        continue
    data = read(f)
    tags = tiff_tags(data)
    width, height = tags[256][0], tags[257][0]
    offset, count = tags[273][0], tags[279][0]
    rows = min(height, tags.get(278, [height])[0], 64)
    strip = data[offset:offset + count]
    step = (width + 7) // 8
    put("g4_decode", stem, bytes([kinds[kind]]) + u16(width) + bytes([rows - 1]) + u16(step) + strip)
    put("g4_decode", stem + "-wide-step", bytes([kinds[kind]]) + u16(width) + bytes([rows - 1]) + u16(step + 5) + strip)

# Bit strings as the decoder's tests write them ("0"/"1", blanks ignored), MSB first.
def bits(text, eofb=False):
    s = text.replace(" ", "") + ("000000000001000000000001" if eofb else "")
    s += "0" * (-len(s) % 8)
    return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))


bad_g4 = [
    ("no-data", 2, 100, 1, b""),
    ("zeros", 2, 100, 1, bytes(64)),
    ("eofb-for-a-line", 2, 100, 1, bits("", True)),
    ("horizontal-past-width", 2, 50, 1, bits("001 01001011 0000110111", True)),
    ("vertical-right-past-width", 2, 8, 1, bits("011", True)),
    ("vertical-left-before-start", 2, 8, 2, bits("001 0111 011 1  0000010", True)),
    ("make-up-beyond-width", 2, 100, 1, bits("001 000000011111 000000011111", True)),
    ("extension-not-uncompressed", 2, 8, 1, bits("0000001000 1", True)),
    ("uncompressed-exit-early", 2, 8, 1, bits("0000001111 1 0000001 0", True)),
    ("uncompressed-past-width", 2, 2, 1, bits("0000001111 0001 0000001 0", True)),
    ("uncompressed-eleven-zeros", 2, 8, 1, bits("0000001111 000000000001", True)),
    ("t4-no-eol", 1, 8, 1, bits("10011")),
    ("t4-short-eol", 1, 8, 1, bits("00000000001 10011")),
    ("t4-ends-after-eol", 1, 8, 1, bits("000000000001")),
    ("mh-run-past-width", 0, 8, 1, bits("10100")),
    ("mh-black-past-width", 0, 8, 1, bits("0111 000101")),
    ("mh-eol-in-line", 0, 8, 1, bits("000000000001")),
    ("width-0", 2, 0, 1, bits("1", True)),
    ("width-20001", 2, 20001, 1, bits("1", True)),
]
for name, kind, width, lines, data in bad_g4:
    put("g4_decode", "bad-" + name, bytes([kind]) + u16(width) + bytes([lines - 1]) + u16(max(1, (width + 7) // 8)) + data)
g4 = read("bw1-g4.tif")
t = tiff_tags(g4)
strip = g4[t[273][0]:t[273][0] + t[279][0]]
put("g4_decode", "bad-truncated-page", bytes([2]) + u16(203) + bytes([60]) + u16(26) + strip[:len(strip) // 2])

# Round trip: the pictures' own bits.
for f in ("bw1.pbm", "bw2.pbm", "bw3.pbm"):
    data = read(f)
    # P4 header: "P4\n<w> <h>\n"
    parts = data.split(b"\n", 2)
    width = int(parts[1].split()[0])
    put("g4_roundtrip", f[:-4], u16(width - 1) + parts[2][:64 * ((width + 7) // 8)])

# Malformed TIFF files of the format's tests, built on a one-page file of our own.
def page_file():
    entries = [(256, 3, 1, 16), (257, 3, 1, 2), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, 2), (279, 4, 1, 4), (282, 5, 1, 0),
               (283, 5, 1, 0), (284, 3, 1, 1), (296, 3, 1, 2), (305, 2, 8, 0)]
    n = len(entries)
    values_at = 8 + 2 + 12 * n + 4
    body = b""
    head = b"II" + u16(42) + u32(8) + u16(n)
    extra = b""
    for tag, typ, count, v in entries:
        if typ == 5:
            head += u16(tag) + u16(typ) + u32(count) + u32(values_at + len(extra))
            extra += u32(200) + u32(1)
        elif typ == 2:
            head += u16(tag) + u16(typ) + u32(count) + u32(values_at + len(extra))
            extra += b"KT fuzz\0"
        else:
            head += u16(tag) + u16(typ) + u32(count) + (u16(v) + u16(0) if typ == 3 else u32(v))
    head += u32(0)
    data_at = len(head) + len(extra)
    out_ = bytearray(head + extra + bytes(4))
    # strip offset
    idx = [e[0] for e in entries].index(273)
    out_[10 + 12 * idx + 8:10 + 12 * idx + 12] = u32(data_at)
    return bytes(out_)


good = page_file()
link = 8 + 2 + 12 * 14


def with_(at, v, n=4):
    b = bytearray(good)
    for i in range(n):
        b[at + i] = (v >> (8 * i)) & 0xFF
    return bytes(b)


for name, data in [("empty", b""), ("short-header", good[:6]), ("not-tiff", with_(0, 0x5858, 2)),
                   ("wrong-version", with_(2, 43, 2)), ("first-offset-0", with_(4, 0)),
                   ("first-outside", with_(4, 0x7FFFFFF0)), ("dir-past-end", with_(8, 0xFFFF, 2)),
                   ("loop", with_(link, 8)), ("next-outside", with_(link, len(good) + 100)),
                   ("value-outside", with_(10 + 12 * 11 + 8, 0xFFFFFFF0)),
                   ("huge-count", with_(10 + 12 * 6 + 4, 0x40000000)), ("truncated", good[:200]), ("good", good)]:
    put("tiff_read", "bad-" + name, u16(0xFFFF) + data)
    put("tiff_read", "append-onto-" + name, u16(len(good)) + good + data)

# Tag lists: count, then (tag, type-1, count, values) each.
def tag_list(entries):
    b = bytes([len(entries)])
    for tag, typ, vals in entries:
        size = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8}[typ]
        b += u16(tag) + bytes([typ - 1, len(vals) // size]) + vals
    return b


put("tiff_head", "page", tag_list([(256, 3, u16(1728)), (257, 3, u16(800)), (259, 3, u16(4)), (273, 4, u32(0)),
                                    (282, 5, u32(200) + u32(1)), (305, 2, b"VeskOsprin\0\0")]))
put("tiff_head", "duplicates", tag_list([(256, 3, u16(8)), (256, 4, u32(9) + u32(10)), (0, 1, b""), (65535, 2, b"x")]))
put("tiff_head", "long-values", tag_list([(270, 2, b"A" * 47), (320, 3, bytes(94)), (282, 5, bytes(40))]))

# ---- BMP: the files, top-down, and the malformed cases of the BMP tests.
for f in ("bmp1.bmp", "bmp4.bmp", "bmp8.bmp", "bmp24.bmp"):
    data = read(f)
    put("bmp_layout", f[:-4], data)
    b = bytearray(data)
    h = struct.unpack("<i", b[22:26])[0]
    b[22:26] = struct.pack("<i", -h)
    put("bmp_layout", f[:-4] + "-top-down", b)
base = bytearray(read("bmp8.bmp"))


def spoil(at, v, n=4):
    b = bytearray(base)
    b[at:at + n] = (v & 0xFFFFFFFF).to_bytes(4, "little")[:n]
    return b


for name, data in [("cut-file-header", base[:10]), ("cut-info-header", base[:53]), ("cut-palette", base[:154]),
                   ("one-byte-short", base[:-1]), ("no-bm", b"X" + base[1:]), ("info-12", spoil(14, 12)),
                   ("info-124", spoil(14, 124)), ("rle", spoil(30, 1)), ("bits-16", spoil(28, 16, 2)),
                   ("bits-32", spoil(28, 32, 2)), ("bits-0", spoil(28, 0, 2)), ("bits-24", spoil(28, 24, 2)),
                   ("width-0", spoil(18, 0)), ("width-neg", spoil(18, -5)), ("height-0", spoil(22, 0)),
                   ("width-1000", spoil(18, 1000)), ("height-1000", spoil(22, 1000)),
                   ("huge-width", spoil(18, 0x7FFFFFFF)), ("huge-height", spoil(22, 0x40000000)),
                   ("colours-257", spoil(46, 257)), ("colours-max", spoil(46, 0xFFFFFFFF)),
                   ("offset-in-palette", spoil(10, 100)), ("offset-in-header", spoil(10, 20)),
                   ("offset-past-end", spoil(10, len(base) + 1)), ("offset-max", spoil(10, 0xFFFFFFFF))]:
    put("bmp_layout", "bad-" + name, data)
# Sense bytes (14) of the statuses the scanner reports.
for key, asc, ascq in [(0, 0, 0), (2, 0x04, 0x01), (3, 0x3A, 0), (5, 0x24, 0), (6, 0x29, 0), (3, 0x80, 0x01), (11, 0x47, 0)]:
    put("bmp_layout", "sense-%X-%02X%02X" % (key, asc, ascq), bytes([0xF0, 0, key, 0, 0, 0, 0, 6, 0, 0, 0, 0, asc, ascq]))

# ---- JPEG files (for the marker walk).
for f in ("base.jpg", "prog.jpg", "restart.jpg", "restart2.jpg"):
    put("jpeg_markers", f[:-4], read(f))

# ---- Device pages: which page, then its bytes.
inq = bytearray(48)
inq[0:8] = bytes([6, 0, 2, 2, 43, 0, 0, 0])
inq[8:36] = b"BRENVIK KT-70           0104"
put("device_pages", "inquiry", bytes([0]) + inq)
put("device_pages", "inquiry-zeros", bytes([0]) + bytes(48))
ex = bytearray(32)
ex[5:9] = struct.pack(">HH", 300, 300)
ex[20:28] = struct.pack(">II", 10200, 14400)
ex[29] = 4
put("device_pages", "inquiry-ex", bytes([1]) + ex)
svc = bytearray(128)
svc[4:8] = struct.pack(">I", 1234)
svc[108:124] = b"KT70-0001234567\0"
put("device_pages", "service", bytes([3]) + svc)
svc[108:124] = b"X" * 16
put("device_pages", "service-serial-unterminated", bytes([3]) + svc)
for i in range(2, 15):
    put("device_pages", "page-%d" % i, bytes([i]) + bytes(range(1, 130)))
lay = bytearray(320)
lay[223:319] = b"B" * 96
put("device_pages", "layer-unterminated", bytes([12]) + lay)
put("device_pages", "sense", bytes([240]) + bytes([0x70, 0, 0x26, 0, 0, 0, 5, 6, 0, 0, 0, 0, 0x3A, 0]))
put("device_pages", "names", bytes([241]) + bytes(8) + b"BRENVIK KT-S1   \0\0  X   ")

# ---- Result pages: which, received, bytes.
micr = bytearray(289)
micr[0] = 1
micr[4] = 10
micr[5:15] = b"T12345678T"
put("scan_pages", "micr", bytes([0]) + u16(289) + micr)
for name, length, received in [("micr-short", 10, 288), ("micr-71", 71, 289), ("micr-200", 200, 289)]:
    m = bytearray(micr)
    m[4] = length
    put("scan_pages", name, bytes([0]) + u16(received) + m)
put("scan_pages", "imprinted", bytes([1]) + u16(5) + bytes([0, 3]) + b"AAA")
put("scan_pages", "imprinted-long", bytes([1]) + u16(98) + bytes([1, 0]) + b"A" * 96)
put("scan_pages", "imprinted-past", bytes([1]) + u16(50) + bytes([1, 0]) + b"A" * 96)
put("scan_pages", "thickness", bytes([2]) + u16(16) + bytes(range(16)))
slant = struct.pack(">10i", 0, 0, 300, 4, 0, 100, 300, 104, 1, 100)
put("scan_pages", "slant", bytes([3]) + u16(40) + slant)
put("scan_pages", "slant-far", bytes([3]) + u16(40) + struct.pack(">10i", -2**31, -2**31, 2**31 - 1, 0, 0, 2**31 - 1, 5, 5, 7, 0))
put("scan_pages", "outline", bytes([4]) + u32(2) + bytes(4) + bytes(range(16)))
put("scan_pages", "outline-short", bytes([4]) + u32(3) + bytes(4) + bytes(range(16)))
put("scan_pages", "outline-huge", bytes([4]) + u32(0xFFFFFFFF))

# ---- INI values: which reader, an argument, the text. The project's INI files line by line.
texts = ["12", "-7", "  +42xyz", "2147483647", "2147483648", "-2147483649", "", "abc", "1/3", "-4/6", "5/0",
         "99999999999/1", "1/99999999999", "0/0", "1 2  3", " 7 -8 x 9", "Line1\r\nLine2\rx\ny\xff",
         "name=value", " messagebox =1", "; comment=1", "=5", "bScanning=", "Count %d of %d%%, %s %x",
         "%", "%%%d", "C:\\dir\\VeskOsprin.dll", "VeskOsprin", ".INI", "a.b\\c"]
for f in [os.path.join(dp, n) for dp, _, ns in os.walk(root) for n in ns
          if n.lower().endswith(".ini") and "/build/" not in dp and "/.git" not in dp]:
    with open(f, "rb") as h:
        for line in h.read().decode("latin-1").splitlines()[:200]:
            if "=" in line:
                texts.append(line)
                texts.append(line.split("=", 1)[1])
for i, t in enumerate(dict.fromkeys(texts)):
    for which in range(8):
        put("ini_values", "t%03d-%d" % (i, which), bytes([which]) + u16(1000 + 64) + t.encode("latin-1"))

# ---- The layers' pages: which (bit 7 the KT-S1 edition), then the bytes the driver sent.
window = bytearray(52)
window[0:8] = bytes([0, 0, 0, 0, 0, 0, 0, 44])
window[8] = 0
window[10:14] = struct.pack(">HH", 200, 200)
window[30] = 5
window[31] = 24
for ed in (0, 0x80):
    put("cdb_pages", "window-%x" % ed, bytes([ed | 0]) + window)
    put("cdb_pages", "scanmode-%x" % ed, bytes([ed | 1]) + bytes([0x32, 18]) + bytes(range(18)))
    put("cdb_pages", "sense-%x" % ed, bytes([ed | 2, 0xF0, 0, 5, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x3A, 0]))
    put("cdb_pages", "rescan-%x" % ed, bytes([ed | 3, 0xC3, 0, 0, 0, 1, 0]))
    put("cdb_pages", "position-%x" % ed, bytes([ed | 4, 0x31, 1, 0, 0, 0, 0, 0, 0, 0, 0]))
    put("cdb_pages", "implayer-%x" % ed, bytes([ed | 5]) + bytes(range(10)))
    put("cdb_pages", "adjust-%x" % ed, bytes([ed | 6]) + bytes(range(32)))
    put("cdb_pages", "read-%x" % ed, bytes([ed | 7, 0x28, 0, 0x80, 0, 0, 5, 0, 0, 0x28, 0]))
    put("cdb_pages", "short-%x" % ed, bytes([ed | 6, 1, 2]))

# ---- Adjustment data file: keys, then the file (header, records of key, next, 32 info bytes
# and four blocks of packed samples).
def record(k1, k2, next_, blocks):
    b = u32((k1 << 16) | k2) + u32(next_) + bytes(range(32))
    for blk in blocks:
        b += u32(len(blk)) + blk
    return b


blocks = [bytes(range(9)), bytes(range(6)), bytes(range(3)), bytes(range(10))]
r1 = record(1, 0, 0, blocks)
first = 8
r1 = record(1, 0, first + len(r1), blocks)
r2 = record(0, 1, 0, blocks)
adjust = u32(0x4B540001) + u32(2) + r1 + r2
put("adjust_file", "two-records", u16(0) + u16(1) + adjust)
put("adjust_file", "first-key", u16(1) + u16(0) + adjust)
put("adjust_file", "missing-key", u16(7) + u16(7) + adjust)
loop = u32(0) + u32(0) + record(1, 0, 8, blocks)
put("adjust_file", "loop", u16(0) + u16(1) + loop)
big = u32(0) + u32(0) + u32(1 << 16) + u32(0) + bytes(32) + u32(0xFFFFFFFF)
put("adjust_file", "huge-block", u16(1) + u16(0) + big)
put("adjust_file", "short-header", u16(0) + u16(0) + bytes(6))

# ---- MICR waveform: the MICR data length, then per READ the result (bits 0-1: done, ended
# short, ended at the input's end, failed; bit 6: a 4-byte residue), the residue and the bytes.
def answer(result, residue, data, wide=False):
    return bytes([result | (0x40 if wide else 0)]) + (u32(residue) if wide else u16(residue)) + data


wave = bytes((i * 37) & 0xFF for i in range(3584))
put("micr_waveform", "three-short-channels", u32(1000) + (answer(1, 3000, wave[:3584])) * 3)
put("micr_waveform", "full-channels", u32(0) + answer(0, 0, wave) * 2 + answer(1, 512, wave) + answer(1, 0, wave) * 2)
put("micr_waveform", "residue-beyond-piece", u32(40000) + answer(1, 0xFFFFFFFF, wave[:100], True) * 3)
put("micr_waveform", "failure", u32(5) + answer(3, 0, b""))
put("micr_waveform", "long-length", u32(0x7FFFFFFF) + answer(2, 0, wave))

# ---- Parameters: entries of kind (0 a key's value by index, 1 an ".SDKAPI" line of the
# index-th parameter, 2 a whole line), index, length, text.
def entry(kind, index, text):
    t = text.encode("latin-1")[:255]
    return bytes([kind]) + u16(index) + bytes([len(t)]) + t


values = ["0", "1", "-1", "300", "2147483647", "2147483648", "-2147483649", "1/3", "200/1", "0/0", "4 1 2 3 4",
          "1 2  3", "", "Default", "abc", "\xff\xffx", "100000000000", "65535", "-5"]
for i in range(0, 700, 9):
    put("param_values", "keys-%03d" % i,
        b"".join(entry(0, i + j, values[(i + j) % len(values)]) for j in range(9)))
for i in range(0, 330, 11):
    put("param_values", "sdkapi-%03d" % i,
        b"".join(entry(1, i + j, values[(i * 3 + j) % len(values)]) for j in range(11)))
put("param_values", "lines", b"".join(entry(2, 0, t) for t in
                                       ["messagebox=1", "; x=1", "=3", "VDXP_WINDOW=1", "183=2", "bogus=1", "VDXP_WINDOW=-1"]))

# ---- TIFF pages read through the stream: the files as they are, and the format's malformed
# cases.
for f in tiffs:
    put("tiff_stream", f, read(f))
for name in os.listdir(os.path.join(out, "tiff_read")):
    if name.startswith("bad-"):
        with open(os.path.join(out, "tiff_read", name), "rb") as h:
            put("tiff_stream", name, h.read()[2:])

# ---- BMP files through both readers: the same files as the layout checks, without sense bytes.
for name in os.listdir(os.path.join(out, "bmp_layout")):
    if not name.startswith("sense-"):
        with open(os.path.join(out, "bmp_layout", name), "rb") as h:
            put("bmp_file", name, h.read())

for f in ("base.jpg", "prog.jpg", "restart.jpg", "restart2.jpg"):
    put("jpeg_file", f[:-4], read(f))
    put("jpeg_file", f[:-4] + "-cut", read(f)[:len(read(f)) // 2])

# ---- The host's XML: the path text's length, the path, then the document. Option documents and
# pass-through messages as the host and the plug-ins write them, and the subset's odd cases.
docs = {
    "options": '<?xml version="1.0"?>\n<UniqueOptions><MICR><Font>CMC7</Font><Flag>TRUE</Flag><One>1</One>'
               '<N>12abc</N><Word>abc</Word><Neg>-7</Neg><Empty></Empty></MICR>'
               '<Amp><T>a &amp; b</T></Amp></UniqueOptions>',
    "reply": '<?xml version="1.0" encoding="UTF-8"?>\n<?xml-stylesheet type="text/xsl" href="r.xsl"?>\n'
             '<!DOCTYPE Reply>\n<!-- pass-through -->\n<Reply Version="2"><Item><Name>Status</Name>'
             '<Value>00 12 &lt;34&gt;</Value></Item><Item><Name>Sense</Name><Value>F0 00 05</Value></Item></Reply>',
    "selfclosing": '<Root><A/><B x="1">t</B></Root>',
    "single-quote": "<Root a='1'><B>t</B></Root>",
    "unclosed": "<Root><A><B>text",
    "mixed": "<Root>lead<A>1</A>tail<A>2</A></Root>",
    "entities": "<R>&#65;&#x42;&amp;&quot;&apos;&lt;&gt;&unknown;&#xFFFFFFFF;&</R>",
}
for name, text in docs.items():
    for path in ("", "/Reply/Item[2]/Value", "/UniqueOptions/MICR/Font", "/Root/A[3]"):
        put("host_xml", "%s-%d" % (name, len(path)), bytes([len(path)]) + path.encode() + text.encode())
put("host_xml", "deep", bytes([2]) + b"/R" + b"<R>" * 100 + b"x" + b"</R>" * 100)


# ---- The host's INI files: a mode byte (even: plain, odd: enciphered), then the file. The files
# of the project and what the host writes (sections of key lines, CR LF, comments).
ini_texts = {
    "iqa": open(os.path.join(root, "iqa", "QelIQA.ini"), "rb").read(),
    "host": b"[General]\r\nTrace Log=1\r\nTrace Log File=C:\\temp\\api.log\r\n\r\n[Device]\r\nModel=KT-70\r\n"
            b"Timeout=-5\r\nBig=18446744073709551616\r\nFlag=TRUE\r\n; comment\r\n[ Spaced ]\r\n key = value \r\n",
    "odd": b"no section=1\n[]\n=empty key\n[Unclosed\nkey\n[A]\r\nx=1\r\r\n[a]\nX=2",
}
for name, text in ini_texts.items():
    put("host_ini", name, b"\x00" + text)
    # Enciphered with the stored files' key, padded with zeros to whole blocks.
    try:
        import subprocess
        padded = text + b"\x00" * (-len(text) % 8)
        enc = subprocess.run(["openssl", "enc", "-bf-ecb", "-nopad", "-nosalt", "-K", b"TulvaQen".hex(),
                              "-provider", "legacy", "-provider", "default"],
                             input=padded, capture_output=True).stdout
        if len(enc) == len(padded):
            put("host_ini", name + "-enc", b"\x01" + enc)
    except OSError:
        pass


# ---- Gamma curves: a title, the size line and 256 entries, as the plug-in writes them.
curve = "Gamma 2.2\n256\n" + "".join("%d\n" % int(255 * (i / 255.0) ** (1 / 2.2)) for i in range(256))
put("gamma_file", "curve", curve.encode())
put("gamma_file", "crlf", curve.replace("\n", "\r\n").encode())
put("gamma_file", "short", ("Title\n256\n" + "1\n" * 100).encode())
put("gamma_file", "bad-size", b"Title\n255\n1\n2\n")
put("gamma_file", "long-lines", b"T" * 300 + b"\n 256 x\n" + b"-99999999999\n" * 256)


# ---- S-records: firmware files as the maker's tools write them (S0 header, data records of 16
# bytes, count, end), for the driver's reader (region placement first) and the service tool's.
def srec(kind, address, data, addr_bytes):
    body = (address & ((1 << (8 * addr_bytes)) - 1)).to_bytes(addr_bytes, "big") + bytes(data)
    count = len(body) + 1
    checksum = (~(count + sum(body))) & 0xFF
    return "S%d%02X%s%02X" % (kind, count, body.hex().upper(), checksum)


def mot(base, size, kind=3, addr_bytes=4, end=7, count=True):
    lines = [srec(0, 0, b"KT70 firmware 1.10", 2)]
    n = 0
    for a in range(0, size, 16):
        lines.append(srec(kind, base + a, [(base + a + i) & 0xFF for i in range(min(16, size - a))], addr_bytes))
        n += 1
    if count:
        lines.append(srec(5, n, b"", 2))
    lines.append(srec(end, base, b"", addr_bytes if end != 9 else 2))
    return "\r\n".join(lines) + "\r\n"


firmware = {
    "s3": mot(0x00100000, 256),
    "s2": mot(0x010000, 200, kind=2, addr_bytes=3, end=8),
    "s1": mot(0x1000, 100, kind=1, addr_bytes=2, end=9, count=False),
    "high": mot(0xFFFFFFF0, 64),
}
firmware["cut"] = firmware["s3"][:len(firmware["s3"]) // 2]
firmware["bad-checksum"] = firmware["s3"].replace("S3150010000000", "S3150010000001", 1)
for name, text in firmware.items():
    put("srecord_file", name, u32(0x00100000) + u32(0xFFFFFFF0) + u16(512) + u16(64) + text.encode())
    put("mot_file", name, text.encode())


# ---- The service tool INI's access words: the log buffer's size, then lines as the INI holds
# them (the default verifiers, a written one, and the values beside them).
tool_ini = ("[UserLevels]\r\n"
            "Verifier1=1,10000,fac9cb35ea3c17f495b0ba71587946d3,5306a06b0553292156f42d963a38b39a3c5e77eb4bccb0ce0fde6e98e3f4bba1\r\n"
            "Verifier2= 5 , 1 , , 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\r\n"
            "Verifier3=3,10000,00,00\r\nVerifier4=4,0,00,00\r\n"
            "[Settings]\r\nVendorIds=04c5,04C5 1a2b,zz,12345\r\nSleep=86400\r\nFont=MS Sans Serif/8\r\nLot=007\r\n")
put("access_words", "tool-ini", u16(1024) + tool_ini.encode())
put("access_words", "small-log", u16(3) + b"a\r\nb\nc\r")


# ---- Log segments: the header as the host's logger writes it (version 2, record length, count,
# first record at 32, last index, no dump trigger, written, flag), a size adjustment and the
# number of records to write, then one slot (time, entry id, thread id, depth, text) repeated.
def segment(length, count, last=0, written=1, trigger=0xFFFFFFFF, delta=0, text=b"VdxProbe() = 0"):
    header = u32(2) + u32(length) + u32(count) + u32(32) + u32(last) + u32(trigger) + u32(written) + u32(0)
    slot = struct.pack("<qIIHH", 130000000000000000, 42, 0x1234, 3, 0) + (text + b"\x00" * length)[:length]
    return header + bytes([delta & 0xFF, 3]) + slot


put("log_segment", "plain", segment(44, 1000))
put("log_segment", "last-wrapped", segment(44, 1000, last=999))
put("log_segment", "long-records", segment(240, 1000, text=b"x" * 300))
put("log_segment", "short-area", segment(44, 1000, delta=-1))
put("log_segment", "not-written", segment(44, 1000, written=0))
put("log_segment", "triggered", segment(44, 1000, trigger=5))
put("log_segment", "enciphered", segment(64, 1000, text=u16(16) + bytes(range(16))))


# ---- The service tool's adjust data file as it writes it: creation time, format mark, sections
# (mode word, next-section offset, 32-byte adjust block, four packed lines after their lengths),
# end mark 0.
def adjust_section(at, mode, lines):
    body = bytes(range(32)) + b"".join(u32(len(l)) + l for l in lines)
    return u32(mode) + u32(at + 8 + len(body)) + body


def adjust_data(modes):
    out = u32(1765000000) + u32(0x0F0C0001)
    for mode in modes:
        line = bytes((i * 7) & 0xFF for i in range(48))
        out += adjust_section(len(out), mode, [line[:24], line, line[:6], line[:30]])
    return out + u32(0)


put("adjust_data_file", "one-mode", adjust_data([0x00010801]))
put("adjust_data_file", "three-modes", adjust_data([0x00010801, 0x00030802, 0x00010104]))
put("adjust_data_file", "no-end", adjust_data([0x00010801])[:-4])
put("adjust_data_file", "empty", u32(0) + u32(0x0F0C0001) + u32(0))


# ---- The service tool's localisation file: UTF-16 little-endian with its byte-order mark, as the
# build writes it from the German texts, and the odd cases of the format.
de = open(os.path.join(root, "service", "app", "res", "service_tool.de.txt"), "rb").read().decode("utf-8")
for name, text in {"german": de, "crlf": de.replace("\n", "\r\n"),
                   "escapes": "1033=English\n1031=Deutsch\n\nEnglish=a\\nb\nDeutsch=c\\t\\\"d\\\n",
                   "no-languages": "English=OK\nDeutsch=Gut\n", "ids": "1033=English\n0=x\n4294967295=y\n=z\n"}.items():
    put("service_loc", name, b"\xff\xfe" + text.encode("utf-16-le"))


# ---- The trace pipe: what the trace client sends (the settings, then each line as header, text
# and line end, then the close message), and the server's refused cases.
def tmsg_long(i, v):
    return u32(i) + u32(v)


def tmsg_text(t, i=0x20000001, flag=0):
    b = t.encode("latin-1") + b"\x00"
    return u32(i) + u32(len(b)) + b + (u32(flag) if i == 0x20000001 else b"")


def tmsg_wide(t, i=0x10000000):
    b = (t + "\x00").encode("utf-16-le")
    return u32(i) + u32(len(b) // 2) + b


session = (tmsg_long(0x40000002, 10) + tmsg_long(0x40000001, 0xA00000) + tmsg_wide("C:\\logs\\api.log") +
           b"".join(tmsg_text(t) for t in ["00000000 \t2026/12/17 \t10:00:00.000 \tID(     1A4) : \t", "VdxProbe", "\r\n"]) +
           tmsg_text("a\\nb", flag=0x100) + u32(0))
put("trace_protocol", "session", session)
put("trace_protocol", "unknown-id", u32(7) + tmsg_text("B") + u32(0))
put("trace_protocol", "simple-message", tmsg_text("B", 0x20000002) + tmsg_text("C"))
put("trace_protocol", "unknown-long", tmsg_long(0x40000003, 1))
put("trace_protocol", "huge-length", u32(0x20000001) + u32(0x7FFFFFFF))
put("trace_protocol", "negative-length", u32(0x20000001) + u32(0xFFFFFFFB))
put("trace_protocol", "wide-overflow", u32(0x10000000) + u32(0x40000001))
put("trace_protocol", "cut-text", u32(0x20000001) + u32(10) + b"abc")
put("trace_protocol", "cut-id", b"\x01\x00")
put("trace_protocol", "invalid", u32(0xFFFFFFFF) + tmsg_text("B"))
