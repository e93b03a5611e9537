#!/usr/bin/env python3
# Packs one file as the single -lh2- member of a level-0 archive, for test
# and benchmark inputs: no archiver at hand writes -lh2- that other
# decoders read back (the jLHA library's output fails in unar and here),
# so this encoder does, and unar checks what it writes.  Greedy matches
# over the 8 KiB window (hash chains of 3 bytes); the symbol and position
# trees start, grow, update and halve as the decoder's do, and each code is
# the path from its leaf to the root.
#   make_lh2.py INPUT OUTPUT STORED-NAME
import os
import sys

# The level-0 member header and CRC-16 the generated test archives use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests', 'data', 'pmarc'))
from generate import crc16, level0_header  # noqa: E402

N = 884
ROOT_P = 628
LEAF_BASE = 314


class Trees:
    def __init__(self):
        self.child = [0] * N
        self.parent = [0] * N
        self.weight = [0] * N
        self.block = [0] * N
        self.leader = [0] * N
        self.free = list(range(N))
        self.top = 0
        self.leaf = [0] * 442
        self.count = 286
        self.start_symbols()
        self.start_positions()

    def take(self):
        b = self.free[self.top]
        self.top += 1
        return b

    def release(self, b):
        self.top -= 1
        self.free[self.top] = b

    def lead_new(self, n):
        b = self.take()
        self.block[n] = b
        self.leader[b] = n

    def attach(self, n):
        c = self.child[n]
        if c > 0:
            self.parent[c - 1] = n
            self.parent[c] = n
        else:
            self.leaf[~c] = n

    def start_symbols(self):
        count = self.count
        for n in range(N):
            self.free[n] = n
            self.block[n] = 0
        for s in range(count):
            j = 2 * count - 2 - s
            self.weight[j] = 1
            self.child[j] = ~s
            self.block[j] = 1
            self.leaf[s] = j
        self.top = 2
        self.leader[1] = count - 1
        for i in range(count - 2, -1, -1):
            c = 2 * i + 2
            self.child[i] = c
            self.weight[i] = self.weight[c - 1] + self.weight[c]
            self.parent[c - 1] = i
            self.parent[c] = i
            if self.weight[i] == self.weight[i + 1]:
                self.block[i] = self.block[i + 1]
                self.leader[self.block[i]] = i
            else:
                self.lead_new(i)

    def start_positions(self):
        self.weight[ROOT_P] = 1
        self.child[ROOT_P] = ~LEAF_BASE
        self.leaf[LEAF_BASE] = ROOT_P
        self.lead_new(ROOT_P)
        self.last = ROOT_P
        self.ptotal = 0
        self.next_growth = 64
        self.limit = 8192

    def step(self, q):
        b = self.block[q]
        L = self.leader[b]
        if L != q:
            self.child[q], self.child[L] = self.child[L], self.child[q]
            self.attach(q)
            self.attach(L)
            q = L
        elif self.block[q + 1] != b:
            self.weight[q] += 1
            if self.weight[q] == self.weight[q - 1]:
                self.release(b)
                self.block[q] = self.block[q - 1]
            return self.parent[q]
        self.leader[b] += 1
        self.weight[q] += 1
        if self.weight[q] == self.weight[q - 1]:
            self.block[q] = self.block[q - 1]
        else:
            self.lead_new(q)
        return self.parent[q]

    def rebuild(self, first, end):
        w, c = self.weight, self.child
        leaves = first
        for i in range(first, end):
            if c[i] < 0:
                w[leaves] = (w[i] + 1) // 2
                c[leaves] = c[i]
                leaves += 1
            if self.leader[self.block[i]] == i:
                self.release(self.block[i])
        leaf = leaves - 1
        k = end - 1
        pair = end - 2
        while k >= first:
            while k >= pair:
                w[k] = w[leaf]; c[k] = c[leaf]; k -= 1; leaf -= 1
            weight = w[pair] + w[pair + 1]
            while leaf >= first and w[leaf] <= weight:
                w[k] = w[leaf]; c[k] = c[leaf]; k -= 1; leaf -= 1
            w[k] = weight
            c[k] = pair + 1
            k -= 1
            pair -= 2
        for i in range(first, end):
            self.attach(i)
            if i > first and w[i] == w[i - 1]:
                self.block[i] = self.block[i - 1]
            else:
                self.lead_new(i)

    def update_symbol(self, s):
        if self.weight[0] == 32768:
            self.rebuild(0, 2 * self.count - 1)
        self.weight[0] += 1
        n = self.leaf[s]
        while True:
            n = self.step(n)
            if n == 0:
                break

    def update_position(self, p):
        if self.ptotal == 32768:
            self.rebuild(ROOT_P, self.last + 1)
            self.ptotal = self.weight[ROOT_P]
            self.weight[ROOT_P] = 0xFFFF
        n = self.leaf[LEAF_BASE + p]
        while n != ROOT_P:
            n = self.step(n)
        self.ptotal += 1

    def add_position(self, p):
        m = self.last
        r, q = m + 1, m + 2
        self.child[r] = self.child[m]
        self.leaf[~self.child[r]] = r
        self.child[q] = ~(LEAF_BASE + p)
        self.child[m] = q
        self.weight[r] = self.weight[m]
        self.weight[q] = 0
        self.block[r] = self.block[m]
        if m == ROOT_P:
            self.weight[ROOT_P] = 0xFFFF
            self.leader[self.block[ROOT_P]] += 1
        self.parent[q] = m
        self.parent[r] = m
        self.last = q
        self.leaf[LEAF_BASE + p] = q
        self.lead_new(q)
        self.update_position(p)

    def code(self, node, root):
        bits = []
        while node != root:
            p = self.parent[node]
            bits.append(1 if node == self.child[p] - 1 else 0)
            node = p
        bits.reverse()
        return bits


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, n):
        for i in range(n - 1, -1, -1):
            self.put_bit((value >> i) & 1)

    def put_bit(self, b):
        self.acc = (self.acc << 1) | b
        self.n += 1
        if self.n == 8:
            self.out.append(self.acc)
            self.acc = 0
            self.n = 0

    def finish(self):
        if self.n:
            self.out.append(self.acc << (8 - self.n))
        return bytes(self.out)


def compress(data):
    t = Trees()
    bw = Bits()
    head = {}
    prev = [-1] * len(data)
    i = 0
    produced = 0

    def emit_symbol(s):
        for b in t.code(t.leaf[s], 0):
            bw.put_bit(b)
        t.update_symbol(s)

    def insert(j):
        if j + 2 < len(data):
            key = data[j:j + 3]
            prev[j] = head.get(key, -1)
            head[key] = j

    while i < len(data):
        best_len, best_dist = 0, 0
        if i + 2 < len(data):
            key = data[i:i + 3]
            cand = head.get(key, -1)
            chain = 0
            maxlen = min(287, len(data) - i)
            while cand >= 0 and i - cand <= 8192 and chain < 24:
                l = 0
                while l < maxlen and data[cand + l] == data[i + l]:
                    l += 1
                if l > best_len:
                    best_len, best_dist = l, i - cand
                    if l == maxlen:
                        break
                cand = prev[cand]
                chain += 1
        if best_len >= 3:
            if best_len <= 31:
                emit_symbol(best_len + 253)
            else:
                emit_symbol(285)
                bw.put(best_len - 32, 8)
            while produced > t.next_growth:
                t.add_position(t.next_growth // 64)
                t.next_growth += 64
                if t.next_growth >= t.limit:
                    t.next_growth = 0xFFFFFFFF
            value = best_dist - 1
            p = value >> 6
            for b in t.code(t.leaf[LEAF_BASE + p], ROOT_P):
                bw.put_bit(b)
            t.update_position(p)
            bw.put(value & 63, 6)
            for j in range(i, i + best_len):
                insert(j)
            i += best_len
            produced += best_len
        else:
            emit_symbol(data[i])
            insert(i)
            i += 1
            produced += 1
    return bw.finish()


def main():
    src, out, name = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(src, 'rb').read()
    packed = compress(data)
    header = level0_header(b'-lh2-', name.encode(), len(packed), len(data), crc16(data))
    open(out, 'wb').write(header + packed + b'\0')


main()
