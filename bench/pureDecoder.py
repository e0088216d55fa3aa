"""A straightforward decoder of the same format in pure Python (struct and a
loop), to measure the compiled module against: it builds the same columns of
each kind as lists, with the same time base."""

import math
import struct

LENGTHS = {0: 18, 1: 6, 2: 18, 3: 4, 4: 32, 5: 18}


def decode(data, epsilon=0.02):
    kinds = {k: [] for k in range(6)}
    has_base, marker_seen, base, sample, rate = False, False, 0.0, 0, 0
    pos, n = 0, len(data)
    unpack_hdr = struct.Struct(">xHHHIHI").unpack_from
    unpack_long = struct.Struct(">xI").unpack_from
    unpack_quat = struct.Struct(">hhhh").unpack_from
    unpack_word = struct.Struct(">xH").unpack_from
    unpack_index = struct.Struct(">xIHII16s").unpack_from
    unpack_sys = struct.Struct(">xI6H").unpack_from
    while pos < n:
        t = data[pos]
        length = LENGTHS.get(t)
        if length is None:
            pos += 1
            continue
        if pos + length > n:
            break
        if t == 0:
            ver, uid, r, start, ms, dur = unpack_hdr(data, pos)
            time = start + ms / 1000.0
            rate = r
            if not marker_seen:
                has_base, base, sample = True, time, 0
            kinds[0].append((pos, time, ver, uid, r, dur / 1000.0))
        elif t == 1:
            (secs,) = unpack_long(data, pos)
            marker_seen, has_base, base, sample = True, True, float(secs), 0
            kinds[1].append((pos, base))
        elif t == 2:
            b = data[pos + 1:pos + 10]
            acc = []
            for i in range(3):
                v = (b[3 * i] << 16) | (b[3 * i + 1] << 8) | b[3 * i + 2]
                if v & 0x800000:
                    v -= 0x1000000
                acc.append(v / 65536.0)
            q = [x / 16384.0 for x in unpack_quat(data, pos + 10)]
            norm = math.sqrt(((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3])
            time = (base + sample / rate if rate else base) if has_base else math.nan
            kinds[2].append((pos, time, sample, *acc, *q, norm, 1 - epsilon <= norm <= 1 + epsilon))
            sample += 1
        elif t == 3:
            (counts,) = unpack_word(data, pos)
            volts = counts * 2.5 / 65536
            kinds[3].append((pos, base if has_base else math.nan, counts, volts, volts * 50.0 - 12.5))
        elif t == 4:
            secs, ms, dur, max_raw, name = unpack_index(data, pos)
            kinds[4].append((pos, secs + ms / 1000.0, dur / 1000.0, max_raw / 65536, name.split(b"\0")[0]))
        else:
            secs, *counts = unpack_sys(data, pos)
            kinds[5].append((pos, float(secs), *counts))
        pos += length
    return kinds
