#!/usr/bin/env python3
# Packs one file as the single -pm1- or -pm2- member of a level-0 archive,
# for test and benchmark inputs: no archiver at hand writes PMarc's methods,
# so this encoder does, and lhasa checks what it writes.  Greedy matches
# (hash chains of 2 bytes), literals as places in the move-to-front list
# that every output byte goes to the front of.  -pm2- sends fresh item and
# offset codes, Huffman codes of the counts of what follows, at every step
# of the decoder's schedule; -pm1- chooses the literal-class code that
# costs the fewest bits for the whole file.
#   make_pm.py -pm1-|-pm2- INPUT OUTPUT STORED-NAME
import heapq
import os
import sys

# The level-0 member header, the CRC-16 and the -pm1- tables the generated
# test archives use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'data', 'pmarc'))
from generate import (CLASS_CODEWORDS, COPY_LENGTH_CLASSES, RUN_LENGTH_CLASSES, crc16,  # noqa: E402
                      level0_header, offset_field)


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def put_text(self, text):
        for c in text:
            self.put(1 if c == '1' else 0, 1)

    def finish(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
        return bytes(self.out)


def initial_list():
    order = list(range(0x20, 0x80)) + list(range(0x00, 0x20)) + list(range(0xA0, 0xE0))
    return order + list(range(0x80, 0xA0)) + list(range(0xE0, 0x100))


class MoveToFront:
    def __init__(self):
        self.order = initial_list()

    def place(self, byte):
        return self.order.index(byte)

    def moved(self, byte):
        self.order.remove(byte)
        self.order.insert(0, byte)


def tokenize(data, window, longest_match, shortest_far):
    """Greedy items: a literal byte, or (length, distance); matches of 2
    bytes only up to shortest_far back."""
    items = []
    head = {}
    prev = [-1] * len(data)
    i = 0

    def insert(j):
        if j + 1 < len(data):
            key = data[j:j + 2]
            prev[j] = head.get(key, -1)
            head[key] = j

    while i < len(data):
        best_len, best_dist = 0, 0
        if i + 1 < len(data):
            cand = head.get(data[i:i + 2], -1)
            chain = 0
            longest = min(longest_match, len(data) - i)
            while cand >= 0 and i - cand <= window and chain < 32:
                n = 0
                while n < longest and data[cand + n] == data[i + n]:
                    n += 1
                if n > best_len or (n == best_len and i - cand < best_dist):
                    best_len, best_dist = n, i - cand
                    if n == longest:
                        break
                cand = prev[cand]
                chain += 1
        if best_len == 2 and best_dist > shortest_far:
            best_len = 0
        if best_len >= 2:
            items.append((best_len, best_dist))
            for j in range(i, i + best_len):
                insert(j)
            i += best_len
        else:
            items.append(data[i])
            insert(i)
            i += 1
    return items


def huffman_lengths(counts, longest):
    """Lengths of a prefix code for the symbols with a count, none longer
    than `longest`: counts flatten until the code fits."""
    counts = dict((s, c) for s, c in counts.items() if c > 0)
    if len(counts) == 1:
        return {next(iter(counts)): 1}
    while True:
        heap = [(c, [s]) for s, c in counts.items()]
        heapq.heapify(heap)
        depth = dict((s, 0) for s in counts)
        while len(heap) > 1:
            c1, s1 = heapq.heappop(heap)
            c2, s2 = heapq.heappop(heap)
            for s in s1 + s2:
                depth[s] += 1
            heapq.heappush(heap, (c1 + c2, s1 + s2))
        if max(depth.values()) <= longest:
            return depth
        counts = dict((s, c // 2 + 1) for s, c in counts.items())


def canonical(lengths):
    codes, code = {}, 0
    for length in range(1, 17):
        for symbol in sorted(lengths):
            if lengths[symbol] == length:
                codes[symbol] = (code, length)
                code += 1
        code <<= 1
    return codes


# --- -pm2- -------------------------------------------------------------------

PM2_LITERAL_BASE = [0, 8, 16, 32, 64, 96, 128, 192]
PM2_LITERAL_BITS = [3, 3, 4, 5, 5, 5, 6, 6]
PM2_LONG_BASE = [17, 25, 33, 65, 129, 256]
PM2_LONG_BITS = [3, 3, 5, 6, 7, 0]


def pm2_literal_class(place):
    for c in range(7, -1, -1):
        if place >= PM2_LITERAL_BASE[c]:
            return c


def pm2_copy_class(length, offset):
    if length == 256 and offset == 0:
        return 20
    if length <= 16:
        return length - 2
    for k in range(4, -1, -1):
        if length >= PM2_LONG_BASE[k]:
            return 15 + k


def pm2_offset_class(offset):
    return 0 if offset < 64 else offset.bit_length() - 6


def pm2_schedule():
    """(step, entries of its offset code, whether it brings an item code)"""
    yield 0, 5, True
    yield 1024, 6, False
    yield 2048, 7, False
    step = 4096
    while True:
        yield step, 8, True
        step += 4096


def compress_pm2(data):
    # Items with their output place and what each codes: ('lit', class,
    # place) or ('copy', class k, length, offset).
    mtf = MoveToFront()
    coded, pos = [], 0
    for item in tokenize(data, 8192, 256, 64):
        if isinstance(item, int):
            place = mtf.place(item)
            coded.append((pos, 'lit', pm2_literal_class(place), place))
            mtf.moved(item)
            pos += 1
            continue
        length, distance = item
        offset = distance - 1
        coded.append((pos, 'copy', pm2_copy_class(length, offset), length, offset))
        for j in range(pos, pos + length):
            mtf.moved(data[j])
        pos += length

    # The decoder checks the schedule before each item: a step falls before
    # the first item at or past it.
    steps = pm2_schedule()
    step, entries, item_code = next(steps)
    segments = []  # (entries, brings an item code, items)
    for item in coded:
        while item[0] >= step or not segments:
            segments.append((entries, item_code, []))
            step, entries, item_code = next(steps)
        segments[-1][2].append(item)

    w = Bits()
    w.put(0, 1)  # read and discarded
    item_codes, offset_codes = {}, {}
    for index, (entries, brings, items) in enumerate(segments):
        # An item code holds until the next step that brings one, and the
        # offset code until the next step: count over that reach.
        reach = items[:]
        if brings:
            for later in segments[index + 1:]:
                if later[1]:
                    break
                reach += later[2]
        if brings:
            counts = {}
            for item in reach:
                symbol = item[2] + (8 if item[1] == 'copy' else 0)
                counts[symbol] = counts.get(symbol, 0) + 1
            lengths = huffman_lengths(counts, 7)
            shortest = min(lengths.values())
            if index > 0:
                w.put(1, 1)  # a new item code (and, after 4 KB, a new offset code)
            w.put(29, 5)
            w.put(shortest, 3)
            w.put(3, 3)
            for symbol in range(29):
                length = lengths.get(symbol, 0)
                w.put(0 if length == 0 else length - shortest + 1, 3)
            item_codes = canonical(lengths)
        counts = {}
        for item in items:
            if item[1] == 'copy' and 1 <= item[2] <= 19:
                t = pm2_offset_class(item[4])
                counts[t] = counts.get(t, 0) + 1
        if not counts:
            counts = {0: 1}
        lengths = huffman_lengths(counts, 7)
        for t in range(entries):
            w.put(lengths.get(t, 0), 3)
        offset_codes = canonical(lengths) if len(lengths) > 1 else {}
        for item in items:
            if item[1] == 'lit':
                w.put(*item_codes[item[2]])
                w.put(item[3] - PM2_LITERAL_BASE[item[2]], PM2_LITERAL_BITS[item[2]])
                continue
            _, _, k, length, offset = item
            w.put(*item_codes[8 + k])
            if k >= 15:
                w.put(length - PM2_LONG_BASE[k - 15], PM2_LONG_BITS[k - 15])
            if k == 0:
                w.put(offset, 6)
            elif k < 20:
                t = pm2_offset_class(offset)
                if offset_codes:
                    w.put(*offset_codes[t])
                if t == 0:
                    w.put(offset, 6)
                else:
                    w.put(offset - (1 << (t + 5)), t + 5)
    return w.finish()


# --- -pm1- -------------------------------------------------------------------

PM1_LITERAL_BASE = [0, 16, 32, 64, 128, 192]
PM1_LITERAL_BITS = [4, 4, 5, 6, 6, 6]


def pm1_literal_class(place):
    for c in range(5, -1, -1):
        if place >= PM1_LITERAL_BASE[c]:
            return c


def put_classed(w, value, classes):
    for first, last, prefix, bits in classes:
        if value <= last:
            for field in prefix:
                w.put(*field)
            w.put(value - first, bits)
            return


def pm1_range(length, offset, p):
    """The copy range that codes a copy at output count p, or None."""
    choices = [0, 1] if length == 2 else [2, 3, 4, 5]
    for r in choices:
        base, bits = offset_field(r, p)
        if base > offset or offset - base >= (1 << bits):
            continue
        if r == 1 and p < 64 or r == 3 and p < 64 or r == 4 and p < 576 or r == 5 and p < 2624:
            continue
        return r
    return None


def pm1_selector(r, p):
    """The bits that choose range r at output count p."""
    bit = lambda threshold, value: (value if p >= threshold else '')  # noqa: E731
    if r == 0:
        return '0' + bit(576, '0') + bit(64, '0')
    if r == 1:
        return '0' + bit(576, '0') + '1'
    if r == 4:
        return '01'
    if r == 3:
        return '10'
    if r == 2:
        return '1' + bit(64, '1') + bit(2624, '1')
    return '110'


def compress_pm1(data):
    # Every match the search finds has a range: the offset widths grow with
    # the output, as far as a copy can reach.
    mtf = MoveToFront()
    items, pos = [], 0
    for item in tokenize(data, 10816, 244, 320):
        if isinstance(item, int):
            items.append(mtf.place(item))
            mtf.moved(item)
            pos += 1
            continue
        length, distance = item
        r = pm1_range(length, distance - 1, pos)
        assert r is not None, (pos, length, distance)
        items.append((pos, r, length, distance - 1))
        for j in range(pos, pos + length):
            mtf.moved(data[j])
        pos += length

    # The literal-class code that costs the fewest bits.
    counts = [0] * 6
    for item in items:
        if isinstance(item, int):
            counts[pm1_literal_class(item)] += 1
    best, best_bits = None, None
    for tree in range(31):
        words = CLASS_CODEWORDS[tree]
        if any(counts[c] and not words[c] for c in range(6)) or '|' in ''.join(words):
            continue
        bits = sum(counts[c] * len(words[c]) for c in range(6) if counts[c])
        if best_bits is None or bits < best_bits:
            best, best_bits = tree, bits

    w = Bits()
    w.put(best, 5)
    i = 0
    while i < len(items):
        if not isinstance(items[i], int):
            w.put(0, 1)
            put_copy(w, items[i])
            i += 1
            continue
        run = 0
        while i + run < len(items) and isinstance(items[i + run], int) and run < 216:
            run += 1
        w.put(1, 1)
        put_classed(w, run, RUN_LENGTH_CLASSES)
        for place in items[i:i + run]:
            c = pm1_literal_class(place)
            w.put_text(CLASS_CODEWORDS[best][c])
            w.put(place - PM1_LITERAL_BASE[c], PM1_LITERAL_BITS[c])
        i += run
        if run == 216 or i == len(items):
            continue
        put_copy(w, items[i])  # the copy a shorter run brings, without a flag
        i += 1
    return w.finish()


def put_copy(w, copy):
    p, r, length, offset = copy
    w.put_text(pm1_selector(r, p))
    if r >= 2:
        put_classed(w, length, COPY_LENGTH_CLASSES)
    base, bits = offset_field(r, p)
    w.put(offset - base, bits)


def main():
    method, src, out, name = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
    data = open(src, 'rb').read()
    packed = compress_pm1(data) if method == '-pm1-' else compress_pm2(data)
    header = level0_header(method.encode(), name.encode(), len(packed), len(data), crc16(data))
    open(out, 'wb').write(header + packed + b'\0')


main()
