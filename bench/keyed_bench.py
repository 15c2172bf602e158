#!/usr/bin/env python3
"""Whole-process timings of `vell` on keyed tables another writer made (pxlib), run by bench/run.sh.

For each size: an alpha-keyed and a Long-keyed table (99-byte records, 32 KB blocks, with .PX),
timed against the floors the machine sets for the same files:
  verify               `vell verify -q T`            against `cat T.DB T.PX`
  rebuild healthy      `vell rebuild --force -q T`    against `cp T.DB T.PX D && sync D/*`
  rebuild lost block   a middle block cut from the chain (its links zeroed, its rows intact)
  rebuild swapped      the rows of two chain blocks swapped: keys out of order across blocks
  rebuild duplicates   every 1000th key the same as the key before it
  rebuild scattered    every 500th record swapped with one far away: every key through the sort
  rebuild shuffled     every record in a place drawn at random
and a directory of many small tables (`vell verify DIR` against `cat DIR/*`, `vell rebuild
--force DIR` against `cp -r` and sync). Each rebuild starts from a fresh copy, synced before the
clock starts. Each case runs paired with its floor; the ratio is the median of the pairs'. Peak
memory is the process's maxrss; "exit" is vell's exit status. After each damaged rebuild the
rebuilt table is verified again: that exit status is printed too (0: the rebuild left a sound
table).

  keyed_bench.py BUILD_DIR TABLES_DIR SIZES... [--repeat N] [--many COUNTxRECORDS] [--only DAMAGE,...]
                 [--skip DAMAGE,...] [--jobs N,...]

--jobs times the directory of many tables with `vell -j N` for each N given (default 1).
"""
import bisect
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import time


PEAK_FILE = f"/tmp/keyed_bench_peak.{os.getpid()}"
ONLY = []  # --only: the damaged rebuilds to time (all when empty), with no verify or healthy rebuild
SKIP = []  # --skip: damaged rebuilds not to time (a build too slow at them to wait for)
JOBS = [1]  # --jobs: vell -j for the directory of many tables


def run(argv):
    """Runs argv; returns (seconds, peak MB, exit status). The peak is GNU time's: a child forked
    from this process would count this process's own memory in its maxrss."""
    start = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", PEAK_FILE] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    with open(PEAK_FILE) as f:
        peak_kb = int(f.read().split()[-1])
    return elapsed, peak_kb / 1024, status


def family(db):
    stem = db[:-3]
    return [f for f in (db, stem + ".PX") if os.path.exists(f)]


def sync_paths(paths):
    subprocess.run(["sync"] + paths, check=True)


# --- damage, on the bytes of a .DB -------------------------------------------------------------

class Table:
    def __init__(self, path):
        self.path = path
        self.data = bytearray(open(path, "rb").read())
        d = self.data
        self.record_size, self.header_size = struct.unpack_from("<HH", d, 0)
        self.block_size = d[5] * 1024
        self.first = struct.unpack_from("<H", d, 0x0E)[0]

    def offset(self, n):
        return self.header_size + (n - 1) * self.block_size

    def links(self, n):
        return struct.unpack_from("<HHh", self.data, self.offset(n))

    def set_links(self, n, nxt, prev):
        struct.pack_into("<HH", self.data, self.offset(n), nxt, prev)

    def chain(self):
        out, n = [], self.first
        while n != 0 and len(out) < 65536:
            out.append(n)
            n = self.links(n)[0]
        return out

    def rows(self, n):
        return self.links(n)[2] // self.record_size + 1

    def save(self):
        open(self.path, "wb").write(self.data)


def damage_lost_block(t, key_size):
    chain = t.chain()
    m = chain[len(chain) // 2]
    nxt, prev, _ = t.links(m)
    t.set_links(prev, nxt, t.links(prev)[1])
    if nxt:
        t.set_links(nxt, t.links(nxt)[0], prev)
    t.set_links(m, 0, 0)


def damage_swapped_blocks(t, key_size):
    chain = t.chain()
    a, b = chain[len(chain) // 3], chain[2 * len(chain) // 3]
    oa, ob = t.offset(a) + 4, t.offset(b) + 4  # lastOffset and rows; the links stay
    size = t.block_size - 4
    t.data[oa:oa + size], t.data[ob:ob + size] = t.data[ob:ob + size], t.data[oa:oa + size]


def damage_duplicates(t, key_size):
    ordinal = 0
    for n in t.chain():
        base = t.offset(n) + 6
        for s in range(t.rows(n)):
            if ordinal % 1000 == 999 and s > 0:
                at = base + s * t.record_size
                t.data[at:at + key_size] = t.data[at - t.record_size:at - t.record_size + key_size]
            ordinal += 1


def damage_scattered(t, key_size):
    """Every 500th record's bytes exchanged with a record as far from the end as it is from the
    start: thousands of stretches in key order, too many to merge, so every key goes through the
    external sort."""
    chain = t.chain()
    starts = [0]
    for n in chain:
        starts.append(starts[-1] + t.rows(n))
    total = starts[-1]

    def at(ordinal):
        k = bisect.bisect_right(starts, ordinal) - 1
        return t.offset(chain[k]) + 6 + (ordinal - starts[k]) * t.record_size

    size = t.record_size
    for i in range(0, total // 2, 500):
        a, b = at(i), at(total - 1 - i)
        t.data[a:a + size], t.data[b:b + size] = t.data[b:b + size], t.data[a:a + size]


def damage_shuffled(t, key_size):
    """Every record in a place drawn at random (a fixed draw): no stretch in key order longer than
    a few records, and every record goes through the sort."""
    size = t.record_size
    slots = [t.offset(n) + 6 + r * size for n in t.chain() for r in range(t.rows(n))]
    records = [bytes(t.data[o:o + size]) for o in slots]
    random.Random(4).shuffle(records)
    for o, r in zip(slots, records):
        t.data[o:o + size] = r


DAMAGES = [("lost block", damage_lost_block), ("swapped blocks", damage_swapped_blocks),
           ("duplicates", damage_duplicates), ("scattered records", damage_scattered),
           ("every record in a random place", damage_shuffled)]

# --- the cases ---------------------------------------------------------------------------------


def fresh_copy(src_files, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for f in src_files:
        shutil.copyfile(f, os.path.join(work, os.path.basename(f)))
    sync_paths([os.path.join(work, os.path.basename(f)) for f in src_files])
    return os.path.join(work, os.path.basename(src_files[0]))


def cp_sync(src_files, dst):
    shutil.rmtree(dst, ignore_errors=True)
    os.makedirs(dst)
    copies = " ".join(os.path.join(dst, os.path.basename(f)) for f in src_files)
    return run(["sh", "-c", f"cp {' '.join(src_files)} {dst} && sync {copies}"])


def median_ratio(case, floor, repeat):
    """Runs case() and floor() in pairs; returns (median s, median floor s, median ratio, peak MB, last status)."""
    times, floors, ratios, peaks, status = [], [], [], [], None
    for _ in range(repeat):
        t, mb, status = case()
        f, _, _ = floor()
        times.append(t)
        floors.append(f)
        ratios.append(t / f if f > 0 else float("inf"))
        peaks.append(mb)
    return statistics.median(times), statistics.median(floors), statistics.median(ratios), max(peaks), status


def bench_sound(vell, db, files, cat, floor, rebuild, repeat, rows, label):
    t, f, r, mb, st = median_ratio(lambda: run([vell, "verify", "-q", db]), cat, repeat)
    rows.append((label, "verify", "cat", t, f, r, mb, st, None))
    shutil.rmtree(os.path.join(os.path.dirname(db), "Recovery"), ignore_errors=True)
    t, f, r, mb, st = median_ratio(rebuild(files, True), floor, repeat)
    rows.append((label, "rebuild healthy", "cp+sync", t, f, r, mb, st, None))


def bench_table(vell, db, key_size, work, repeat, rows):
    files = family(db)
    label = os.path.basename(db)
    cat = lambda: run(["cat"] + files)
    floor = lambda: cp_sync(files, work + "/cp")

    def rebuild(src_files, force):
        def case():
            table = fresh_copy(src_files, work + "/rb")
            return run([vell, "rebuild", "-q"] + (["--force"] if force else []) + [table])
        return case

    if not ONLY:
        bench_sound(vell, db, files, cat, floor, rebuild, repeat, rows, label)

    for name, damage in DAMAGES:
        if (ONLY and name not in ONLY) or name in SKIP:
            continue
        damaged_dir = work + "/damaged"
        damaged = fresh_copy(files, damaged_dir)
        tbl = Table(damaged)
        damage(tbl, key_size)
        tbl.save()
        damaged_files = family(damaged)
        t, f, r, mb, st = median_ratio(rebuild(damaged_files, False), floor, repeat)
        after = run([vell, "verify", "-q", work + "/rb/" + os.path.basename(damaged)])[2]
        rows.append((label, "rebuild " + name, "cp+sync", t, f, r, mb, st, after))


def bench_many(vell, make, tables, count, records, work, repeat, rows):
    src = os.path.join(tables, f"MANY{count}x{records}")
    if not os.path.isdir(src):
        os.makedirs(src)
        subprocess.run([make, "many", src, str(count), str(records)], check=True)
    files = sorted(os.path.join(src, f) for f in os.listdir(src) if f[-3:] in (".DB", ".PX"))
    for jobs in JOBS:
        label = f"{count} tables of {records}" + (f", -j {jobs}" if jobs != 1 else "")
        j = ["-j", str(jobs)] if jobs != 1 else []
        t, f, r, mb, st = median_ratio(lambda: run([vell, "verify", "-q"] + j + [src]),
                                       lambda: run(["cat"] + files), repeat)
        rows.append((label, "verify DIR", "cat", t, f, r, mb, st, None))
        shutil.rmtree(os.path.join(src, "Recovery"), ignore_errors=True)

        def rebuild():
            dst = work + "/manyrb"
            shutil.rmtree(dst, ignore_errors=True)
            shutil.copytree(src, dst)
            subprocess.run(["sync", "-f", dst], check=True)
            return run([vell, "rebuild", "--force", "-q"] + j + [dst])

        def floor():
            dst = work + "/manycp"
            shutil.rmtree(dst, ignore_errors=True)
            return run(["sh", "-c", f"cp -r {src} {dst} && sync -f {dst}"])

        t, f, r, mb, st = median_ratio(rebuild, floor, repeat)
        rows.append((label, "rebuild --force DIR", "cp -r+sync", t, f, r, mb, st, None))


def main():
    args = sys.argv[1:]
    repeat, many = 3, "500x1000"
    if "--repeat" in args:
        i = args.index("--repeat")
        repeat = int(args[i + 1])
        del args[i:i + 2]
    if "--many" in args:
        i = args.index("--many")
        many = args[i + 1]
        del args[i:i + 2]
    if "--jobs" in args:
        i = args.index("--jobs")
        JOBS[:] = [int(x) for x in args[i + 1].split(",")]
        del args[i:i + 2]
    if "--skip" in args:
        i = args.index("--skip")
        SKIP.extend(args[i + 1].split(","))
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        ONLY.extend(args[i + 1].split(","))
        del args[i:i + 2]
    build, tables, sizes = args[0], args[1], [int(s) for s in args[2:]]
    vell, make = os.path.join(build, "bin/vell"), os.path.join(build, "bin/pxlib_tables")
    work = os.path.join(tables, "keyed-work")
    os.makedirs(tables, exist_ok=True)
    rows = []
    for n in sizes:
        for kind, key_size in (("alpha", 20), ("numeric", 4)):
            db = os.path.join(tables, f"PX{kind.upper()}{n}.DB")
            if not os.path.exists(db):
                print(f"making {db}", file=sys.stderr)
                subprocess.run([make, kind, str(n), db], check=True)
            run(["cat"] + family(db))  # warm the cache
            bench_table(vell, db, key_size, work, repeat, rows)
    if many and many != "0":
        count, records = (int(x) for x in many.split("x"))
        bench_many(vell, make, tables, count, records, work, repeat, rows)
    shutil.rmtree(work, ignore_errors=True)
    if os.path.exists(PEAK_FILE):
        os.remove(PEAK_FILE)

    print(f"\nvell on tables pxlib wrote (whole process, median of {repeat} paired runs)")
    print(f"{'table':>28} {'case':>22} {'floor':>10} {'ms':>10} {'floor ms':>10} {'ratio':>8} {'peak MB':>8} {'exit':>5} {'verify after':>12}")
    for label, case, floor, t, f, r, mb, st, after in rows:
        print(f"{label:>28} {case:>22} {floor:>10} {t * 1000:>10.1f} {f * 1000:>10.1f} {r:>7.1f}x {mb:>8.1f} {st:>5} "
              f"{'-' if after is None else after:>12}")


if __name__ == "__main__":
    main()
