#!/usr/bin/env python3
"""Makes every N-th member of an archive (in name order) one day older, in place.

    bench/age-members.py ARCHIVE N

The DOS time and the extended-timestamp field (0x5455) of the member's local
header and of its central record both go back 86400 s; nothing else moves,
so the archive stays sound. An update of that archive from the unchanged tree
then finds those members older than their files and takes them again: the
same work as a tree in which one file in N was touched, without writing to
the tree (which may be shared). Prints how many members it aged.
"""
import datetime
import struct
import sys

UT = 0x5455
ZIP64 = 0x0001


def fail(text):
    sys.exit(f"age-members: {text}")


def directory_place(f, size):
    """(entries, offset, size) of the central directory, from the end records."""
    tail_len = min(size, 22 + 0xFFFF + 20 + 56)
    f.seek(size - tail_len)
    tail = f.read()
    e = tail.rfind(b"PK\x05\x06")
    if e < 0:
        fail("no end of central directory")
    entries, cd_size, cd_off = struct.unpack_from("<HII", tail, e + 10)
    if entries == 0xFFFF or cd_size == 0xFFFFFFFF or cd_off == 0xFFFFFFFF:
        loc = e - 20
        if loc < 0 or tail[loc:loc + 4] != b"PK\x06\x07":
            fail("no zip64 end locator")
        (z64,) = struct.unpack_from("<Q", tail, loc + 8)
        f.seek(z64)
        rec = f.read(56)
        if rec[:4] != b"PK\x06\x06":
            fail("no zip64 end record")
        entries, cd_size, cd_off = struct.unpack_from("<QQQ", rec, 32)
    return entries, cd_off, cd_size


def fields(extra):
    """(id, start of data, length) of each extra field."""
    at = 0
    while at + 4 <= len(extra):
        fid, flen = struct.unpack_from("<HH", extra, at)
        yield fid, at + 4, flen
        at += 4 + flen


def older_dos(time, date):
    t = datetime.datetime(1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63,
                          min((time & 31) * 2, 59)) - datetime.timedelta(days=1)
    return (t.hour << 11) | (t.minute << 5) | (t.second // 2), ((t.year - 1980) << 9) | (t.month << 5) | t.day


def age_ut(buf, base, extra_len):
    """Moves the modification time of the UT field in buf[base:base+extra_len] back a day."""
    for fid, data, flen in fields(bytes(buf[base:base + extra_len])):
        if fid == UT and flen >= 5 and buf[base + data] & 1:
            (mtime,) = struct.unpack_from("<i", buf, base + data + 1)
            struct.pack_into("<i", buf, base + data + 1, mtime - 86400)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: age-members.py ARCHIVE N")
    path, every = sys.argv[1], int(sys.argv[2])
    with open(path, "r+b") as f:
        f.seek(0, 2)
        entries, cd_off, cd_size = directory_place(f, f.tell())
        f.seek(cd_off)
        cd = bytearray(f.read(cd_size))
        records = []  # (name, offset of the record in cd)
        at = 0
        for _ in range(entries):
            if cd[at:at + 4] != b"PK\x01\x02":
                fail(f"central record {len(records)} is not where it should be")
            nlen, xlen, clen = struct.unpack_from("<HHH", cd, at + 28)
            records.append((bytes(cd[at + 46:at + 46 + nlen]), at))
            at += 46 + nlen + xlen + clen
        records.sort()
        aged = 0
        for rank, (name, at) in enumerate(records):
            if (rank + 1) % every:
                continue
            nlen, xlen = struct.unpack_from("<HH", cd, at + 28)
            csize, usize = struct.unpack_from("<II", cd, at + 20)
            (local,) = struct.unpack_from("<I", cd, at + 42)
            if local == 0xFFFFFFFF:
                extra = bytes(cd[at + 46 + nlen:at + 46 + nlen + xlen])
                for fid, data, flen in fields(extra):
                    if fid == ZIP64:
                        skip = 8 * ((usize == 0xFFFFFFFF) + (csize == 0xFFFFFFFF))
                        (local,) = struct.unpack_from("<Q", extra, data + skip)
            time, date = older_dos(*struct.unpack_from("<HH", cd, at + 12))
            struct.pack_into("<HH", cd, at + 12, time, date)
            age_ut(cd, at + 46 + nlen, xlen)
            f.seek(local)
            head = bytearray(f.read(30))
            if head[:4] != b"PK\x03\x04":
                fail(f"no local header for {name!r}")
            lnlen, lxlen = struct.unpack_from("<HH", head, 26)
            head += f.read(lnlen + lxlen)
            struct.pack_into("<HH", head, 10, time, date)
            age_ut(head, 30 + lnlen, lxlen)
            f.seek(local)
            f.write(head)
            aged += 1
        f.seek(cd_off)
        f.write(cd)
    print(aged)


main()
