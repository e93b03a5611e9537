#!/usr/bin/env python3
"""Makes the generated PMarc archives of this folder.

No archiver that writes -pm1- or -pm2- runs here, so the items are drawn at
random from a fixed seed and coded as the formats code them: every
literal-class code of -pm1-, every copy range and offset width, and -pm2-
code sets that change on the output-count schedule (one-symbol codes,
codes without an offset code, fresh codes at 4 KB steps).  A peer decoder
(lhasa, run as a black box) gives each member's bytes; their CRC-16 goes
into the header and their SHA-256 into MANIFEST.tsv.

    generate.py FOLDER
"""
import hashlib
import os
import random
import struct
import subprocess
import sys


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def put_text(self, text):
        self.bits.extend(1 if c == "1" else 0 for c in text)

    def bytes(self):
        out = bytearray()
        for i in range(0, len(self.bits), 8):
            chunk = self.bits[i:i + 8]
            chunk += [0] * (8 - len(chunk))
            out.append(int("".join(map(str, chunk)), 2))
        return bytes(out)


def canonical(lengths):
    codes, code = {}, 0
    for length in range(1, 17):
        for symbol, l in enumerate(lengths):
            if l == length:
                codes[symbol] = (code, length)
                code += 1
        code <<= 1
    return codes


def complete_lengths(count, shortest, longest, rnd):
    """Lengths of a random complete prefix code of count codes."""
    if count < 2 or (1 << shortest) > count:
        return None
    leaves = [shortest] * (1 << shortest)
    while len(leaves) < count:
        splittable = [i for i, d in enumerate(leaves) if d < longest]
        if not splittable:
            return None
        depth = leaves.pop(rnd.choice(splittable))
        leaves += [depth + 1, depth + 1]
    rnd.shuffle(leaves)
    return leaves


def pm2(rnd, size):
    w = BitWriter()
    code = {"n": 0, "m": 0, "codes": None, "symbols": [], "offset": None, "offsetSingle": 0, "offsetSymbols": []}

    def read_item_code():
        while True:
            if rnd.random() < 0.1:
                n = rnd.choice([1, 2, 5, 9, 10, 12, 20, 29])
                w.put(n, 5)
                w.put(0, 3)
                code.update(n=n, m=0, codes=None, symbols=[n - 1])
                return
            n = rnd.randint(10, 29) if rnd.random() < 0.7 else rnd.randint(2, 29)
            used = sorted(rnd.sample(range(n), rnd.randint(2, n)))
            m = rnd.randint(1, 3)
            lengths = complete_lengths(len(used), m, m + 6, rnd)
            if lengths is None:
                continue
            w.put(n, 5)
            w.put(m, 3)
            w.put(3, 3)
            all_lengths = [0] * n
            for symbol, length in zip(used, lengths):
                all_lengths[symbol] = length
            for length in all_lengths:
                w.put(0 if length == 0 else length - m + 1, 3)
            code.update(n=n, m=m, codes=canonical(all_lengths), symbols=used)
            return

    def read_offset_code(entries):
        if code["n"] < 10 or (code["n"] == 29 and code["m"] == 0):
            return
        lengths = [0] * entries
        if rnd.random() < 0.2:
            single = rnd.randrange(entries)
            lengths[single] = rnd.randint(1, 7)
            code.update(offset=None, offsetSingle=single)
        else:
            while True:
                used = sorted(rnd.sample(range(entries), rnd.randint(2, entries)))
                chosen = complete_lengths(len(used), 1, 7, rnd)
                if chosen:
                    break
            for symbol, length in zip(used, chosen):
                lengths[symbol] = length
            code.update(offset=canonical(lengths), offsetSymbols=used)
        for length in lengths:
            w.put(length, 3)

    def code_step(step):
        if step == 0:
            w.put(rnd.randint(0, 1), 1)
            read_item_code()
            read_offset_code(5)
        elif step < 4096:
            read_offset_code(6 if step == 1024 else 7)
        elif step == 4096:
            fresh = rnd.randint(0, 1)
            w.put(fresh, 1)
            if fresh:
                read_item_code()
            read_offset_code(8)
        else:
            fresh = 1 if rnd.random() < 0.4 else 0
            w.put(fresh, 1)
            if fresh:
                read_item_code()
                read_offset_code(8)

    pos, step = 0, 0
    while pos < size:
        while pos >= step:
            code_step(step)
            step = 1024 if step == 0 else step * 2 if step < 4096 else step + 4096
        symbols = code["symbols"]
        symbol = rnd.choices(symbols, [5 if s < 8 else 1 for s in symbols])[0]
        if code["codes"]:
            w.put(*code["codes"][symbol])
        if symbol < 8:
            bits = [3, 3, 4, 5, 5, 5, 6, 6][symbol]
            w.put(rnd.getrandbits(bits), bits)
            pos += 1
            continue
        k = symbol - 8
        length = k + 2
        if k >= 15:
            bits = [3, 3, 5, 6, 7, 0][k - 15]
            extra = rnd.getrandbits(bits) if bits else 0
            w.put(extra, bits)
            length = [17, 25, 33, 65, 129, 256][k - 15] + extra
        if k == 0:
            w.put(rnd.getrandbits(6), 6)
        elif k < 20:
            high = code["offsetSingle"]
            if code["offset"] is not None:
                high = rnd.choice(code["offsetSymbols"])
                w.put(*code["offset"][high])
            bits = 6 if high == 0 else high + 5
            w.put(rnd.getrandbits(bits), bits)
        pos += length
    return w.bytes()


CLASS_CODEWORDS = [
    ["0000", "0001", "001", "01", "10", "11"], ["000", "001", "010", "10", "11", "011"],
    ["000", "001", "01", "10", "110", "111"], ["00", "010", "011", "10", "110", "111"],
    ["00", "010", "10", "011", "110", "111"], ["00", "010", "10", "11", "0110", "0111"],
    ["00", "01", "100", "101", "110", "111"], ["00", "01", "100", "11", "1010", "1011"],
    ["00", "01", "10", "110", "1110", "1111"], ["0", "1000", "101", "110", "111", "1001"],
    ["0", "1000", "101", "11", "10010", "10011"], ["0", "1000", "1001", "101", "110", "111"],
    ["0", "100", "1010", "110", "111", "1011"], ["0", "100", "101", "110", "1110", "1111"],
    ["0", "100", "11", "1010", "10110", "10111"], ["0", "10", "1100", "1101", "1110", "1111"],
    ["0", "10", "110", "1110", "11110", "11111"], ["", "", "01", "000|10", "001|11", ""],
    ["00", "010", "10", "11", "011", ""], ["00", "01", "10", "110", "111", ""],
    ["0", "1000", "101", "11", "1001", ""], ["0", "100", "101", "110", "111", ""],
    ["0", "100", "11", "1010", "1011", ""], ["0", "10", "110", "1110", "1111", ""],
    ["000", "001", "01", "1", "", ""], ["00", "010", "1", "011", "", ""],
    ["00", "01", "10", "11", "", ""], ["0", "100", "11", "101", "", ""],
    ["0", "10", "110", "111", "", ""], ["0", "10", "11", "", "", ""],
    ["0", "1", "", "", "", ""], ["", "", "", "", "", ""],
]


def offset_field(r, p):
    if r in (0, 2):
        return 0, 6
    if r == 1:
        return 64, 8
    if r == 3:
        return 64, 8 if p < 320 else 9
    if r == 4:
        return 576, 8 if p < 832 else 9 if p < 1088 else 10 if p < 1600 else 11
    return 2624, 8 if p < 2880 else 9 if p < 3136 else 10 if p < 3648 else 11 if p < 4672 else 12 if p < 6720 else 13


# (first, last, prefix fields, extra bits) of each class of a value.
COPY_LENGTH_CLASSES = [
    (3, 5, [], 2), (6, 10, [(3, 2)], 3), (11, 14, [(3, 2), (5, 3)], 2), (15, 22, [(3, 2), (6, 3)], 3),
    (23, 84, [(3, 2), (7, 3)], 6), (85, 116, [(3, 2), (7, 3), (62, 6)], 5),
    (117, 244, [(3, 2), (7, 3), (63, 6)], 7),
]
RUN_LENGTH_CLASSES = [
    (1, 3, [], 2), (4, 10, [(3, 2)], 3), (11, 24, [(3, 2), (7, 3)], 4),
    (25, 88, [(3, 2), (7, 3), (14, 4)], 6), (89, 216, [(3, 2), (7, 3), (15, 4)], 7),
]


def put_classed(w, value, classes):
    for first, last, prefix, bits in classes:
        if value <= last:
            for field in prefix:
                w.put(*field)
            w.put(value - first, bits)
            return


def pm1(rnd, size, tree):
    w = BitWriter()
    w.put(tree, 5)
    classes = [c for c in range(6) if CLASS_CODEWORDS[tree][c]] if tree != 31 else [0]

    def literal():
        c = rnd.choice(classes)
        if tree != 31:
            w.put_text(rnd.choice(CLASS_CODEWORDS[tree][c].split("|")))
        bits = [4, 4, 5, 6, 6, 6][c]
        w.put(rnd.getrandbits(bits), bits)

    def copy(p):
        # (range, the bits that select it at output count p)
        ranges = [(0, "0" + ("0" if p >= 576 else "") + ("0" if p >= 64 else "")),
                  (2, "1" + ("1" if p >= 64 else "") + ("1" if p >= 2624 else ""))]
        if p >= 64:
            ranges += [(1, "0" + ("0" if p >= 576 else "") + "1"), (3, "10")]
        if p >= 576:
            ranges.append((4, "01"))
        if p >= 2624:
            ranges.append((5, "110"))
        r, selector = rnd.choice([c for c in ranges if offset_field(c[0], p)[0] < p])
        w.put_text(selector)
        length = 2
        if r >= 2:
            length = rnd.choice([rnd.randint(3, 22), rnd.randint(3, 244)])
            put_classed(w, length, COPY_LENGTH_CLASSES)
        base, bits = offset_field(r, p)
        distance = rnd.randint(base, min(base + (1 << bits) - 1, p - 1))
        w.put(distance - base, bits)
        return length

    pos = 0
    while pos < size:
        if pos == 0 or rnd.random() < 0.5:
            w.put(1, 1)
            run = rnd.choice([rnd.randint(1, 24), rnd.randint(1, 216), 216])
            put_classed(w, run, RUN_LENGTH_CLASSES)
            for _ in range(run):
                literal()
                pos += 1
                if pos >= size:
                    return w.bytes()
            if run != 216:
                pos += copy(pos)
        else:
            w.put(0, 1)
            pos += copy(pos)
    return w.bytes()


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def level0_header(method, name, packed, size, crc):
    body = method + struct.pack("<IIHHBBB", packed, size, 0, 0, 0x20, 0, len(name)) + name + struct.pack("<H", crc)
    return bytes([len(body), sum(body) & 0xFF]) + body


def write_archive(folder, file_name, members):
    """members: (method, name, packed data, size).  Answers manifest rows."""
    path = os.path.join(folder, file_name)
    with open(path, "wb") as f:
        for method, name, data, size in members:
            f.write(level0_header(method, name, len(data), size, 0) + data)
        f.write(b"\0")
    rows, archive = [], b""
    for index, (method, name, data, size) in enumerate(members):
        printed = subprocess.run(["lhasa", "p", path, name.decode().lower()], capture_output=True).stdout
        banner = b"::::::::\n" + name.lower() + b"\n::::::::\n"
        assert printed.startswith(banner)
        content = printed[len(banner):]
        assert len(content) == size, (file_name, name, len(content), size)
        archive += level0_header(method, name, len(data), size, crc16(content)) + data
        rows.append([file_name, str(index), name.decode(), method.decode(), str(len(data)), str(size),
                     "%04x" % crc16(content), hashlib.sha256(content).hexdigest()])
    with open(path, "wb") as f:
        f.write(archive + b"\0")
    return rows


def main():
    folder = sys.argv[1]
    rnd = random.Random(1992)
    pm1_members = []
    for tree in range(32):
        size = rnd.choice([rnd.randint(1, 3000), rnd.randint(6000, 12000)])
        pm1_members.append((b"-pm1-", b"CODE%02d.BIN" % tree, pm1(rnd, size, tree), size))
    pm2_members = [(b"-pm2-", b"STEPS%d.BIN" % i, pm2(rnd, size), size)
                   for i, size in enumerate([70000, 21000, 4096, 1100, 300, 1])]
    rows = write_archive(folder, "pm1-codes.pma", pm1_members)
    rows += write_archive(folder, "pm2-steps.pma", pm2_members)
    with open(os.path.join(folder, "MANIFEST.tsv"), "w") as f:
        f.write("archive\tmember_index\tstored_name\tmethod\tpacked_size\tunpacked_size\tcrc16\tsha256\n")
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
