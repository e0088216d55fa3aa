"""A straightforward decoder of the same format in pure Python (struct and a
loop), to measure the compiled module against: it builds the columns of
each kind that davore.read gives, as lists of tuples in the columns' order,
with the same values (the depths, which need the whole recording's surface
pressure, and the utc column, time_s as datetimes, left out)."""

import math
import struct

LENGTHS = {0: 18, 1: 6, 2: 18, 3: 4, 4: 32, 5: 18}

# The columns of each kind's tuples, as davore.read names them.
COLUMNS = {
    0: ("offset", "time_s", "ver", "id", "rate", "duration_s"),
    1: ("offset", "time_s"),
    2: ("offset", "time_s", "sample", "acc0", "acc1", "acc2", "quat0", "quat1", "quat2", "quat3", "norm", "valid"),
    3: ("offset", "time_s", "counts", "volts", "bar"),
    4: ("offset", "time_s", "duration_s", "max_val", "file"),
    5: ("offset", "time_s", "batt_v", "vmodem_v", "ext_bar", "int_psia", "temp_degc", "hum_pct"),
}

_single = struct.Struct("<f")


def _f32(x):
    """x rounded to single precision."""
    return _single.unpack(_single.pack(x))[0]


# Each analog channel's scale and offset, held in single precision.
_CHANNELS = [(_f32(12.11), 0.0), (_f32(12.11), 0.0), (50.0, 12.5), (50.0, 12.5), (100.0, 50.0),
             (_f32(47.175), _f32(23.82)), (1.0, 0.0)]


def _eng(channel, counts):
    scale, offset = _CHANNELS[channel]
    return _f32(counts * 2.5 / 65536 * scale - offset)


def decode(data, epsilon=0.02):
    kinds = {k: [] for k in range(6)}
    has_base, marker_seen, base, sample, rate = False, False, 0.0, 0, 0
    pos, n = 0, len(data)
    # Every record but the inertial one has a pad byte after its type byte.
    unpack_hdr = struct.Struct(">xxHHHIHI").unpack_from
    unpack_long = struct.Struct(">xxI").unpack_from
    unpack_quat = struct.Struct(">hhhh").unpack_from
    unpack_word = struct.Struct(">xxH").unpack_from
    unpack_index = struct.Struct(">xxIHII16s").unpack_from
    unpack_sys = struct.Struct(">xxI6H").unpack_from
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
            kinds[3].append((pos, base if has_base else math.nan, counts, counts * 2.5 / 65536, _eng(2, counts)))
        elif t == 4:
            secs, ms, dur, max_raw, name = unpack_index(data, pos)
            kinds[4].append((pos, secs + ms / 1000.0, dur / 1000.0, max_raw / 65536,
                             name[:15].split(b"\0")[0].decode("latin-1")))
        else:
            secs, batt, vmodem, ext, internal, temp, hum = unpack_sys(data, pos)
            kinds[5].append((pos, float(secs), batt * 12.11 * 2.5 / 65536, vmodem * 12.11 * 2.5 / 65536,
                             _eng(2, ext), _eng(3, internal), _eng(4, temp), _eng(5, hum)))
        pos += length
    return kinds
