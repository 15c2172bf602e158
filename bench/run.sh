#!/usr/bin/env bash
# Builds the benchmarks (Release, in build/bench), generates the benchmark tables (10^4, 10^5,
# 10^6 and 4*10^6 records unless MERVO_BENCH_SIZES says otherwise; memo tables of 10^4 and 10^5
# records unless MERVO_BENCH_MEMO_SIZES says otherwise), runs every benchmark in a
# process of its own (so each peak-memory figure is that case's own) and prints a table of figures.
# Big tables are deleted at the end unless MERVO_BENCH_KEEP=1.
#
# Then bench/keyed_bench.py times the `vell` program, whole process, on keyed tables pxlib writes
# (alpha and Long keys, healthy and damaged) at the same sizes, and on a directory of 500 small
# tables (MERVO_BENCH_MANY, COUNTxRECORDS, 0 for none), with `vell -j N` for each N of MERVO_BENCH_JOBS
# (default 1,4).
#
#   bench/run.sh                         all sizes
#   MERVO_BENCH_SIZES="10000 100000" bench/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${MERVO_BENCH_BUILD:-build/bench}
tables=${MERVO_BENCH_DIR:-$build/tables}
sizes=${MERVO_BENCH_SIZES:-"10000 100000 1000000 4000000"}
memo_sizes=${MERVO_BENCH_MEMO_SIZES:-"10000 100000"}
min_time=${MERVO_BENCH_MIN_TIME:-0.5}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERVO_BENCH=ON -DMERVO_TESTS=OFF >/dev/null
targets=(paradox_bench)
tools=(vell pxlib_tables)
if grep -q '^vell_bench:' <(ninja -C "$build" -t targets all 2>/dev/null); then targets+=(vell_bench); fi
cmake --build "$build" --target "${targets[@]}" "${tools[@]}" -j2

mkdir -p "$tables" "$build/results"
for n in $sizes; do
  db="$tables/BENCH$n.DB"
  [ -f "$db" ] && continue
  need_kb=$(( n * 67 * 3 / 1024 + 10240 ))   # table + index + the copies the benchmarks write
  avail_kb=$(df -Pk "$tables" | awk 'NR==2 {print $4}')
  if [ "$avail_kb" -lt "$need_kb" ]; then
    echo "not enough disk for $n records ($need_kb KB needed, $avail_kb KB free): skipped" >&2
    continue
  fi
  echo "making $db"
  "$build/bin/paradox_bench" --make "$tables" "$n"
done
for n in $memo_sizes; do
  db="$tables/MEMO$n.DB"
  [ -f "$db" ] && continue
  need_kb=$(( n * 1700 * 4 / 1024 + 10240 ))   # about 1.7 KB of memo file per record, and the copies
  avail_kb=$(df -Pk "$tables" | awk 'NR==2 {print $4}')
  if [ "$avail_kb" -lt "$need_kb" ]; then
    echo "not enough disk for a memo table of $n records ($need_kb KB needed, $avail_kb KB free): skipped" >&2
    continue
  fi
  echo "making $db"
  "$build/bin/paradox_bench" --make-memo "$tables" "$n"
done

# Warm the cache for every table family.
cat "$tables"/BENCH* "$tables"/MEMO* > /dev/null 2>&1 || true

results="$build/results"
rm -f "$results"/*.json
for bin in "${targets[@]}"; do
  for name in $(MERVO_BENCH_DIR="$tables" "$build/bin/$bin" --benchmark_list_tests); do
    out="$results/$(echo "$name" | tr '/' '_').json"
    MERVO_BENCH_DIR="$tables" "$build/bin/$bin" --benchmark_filter="^${name}\$" \
      --benchmark_min_time="$min_time" --benchmark_format=json --benchmark_out="$out" \
      --benchmark_out_format=json >/dev/null
  done
done

python3 - "$results" <<'PY'
import json, os, sys, collections
rows = collections.defaultdict(dict)
for f in sorted(os.listdir(sys.argv[1])):
    data = json.load(open(os.path.join(sys.argv[1], f)))
    for b in data["benchmarks"]:
        case, n = b["name"].split("/")[:2]
        if b.get("error_occurred"):
            rows[int(n)][case] = {"error": b.get("error_message", "error")}
            continue
        ms = b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
        cpu = b["cpu_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]
        rows[int(n)][case] = {"ms": ms, "cpu": cpu, "rss": b.get("maxrss_kb", 0) / 1024,
                              "mb": b.get("file_mb", 0), "rps": b.get("items_per_second", 0)}

def t(r, c):
    v = r.get(c)
    return None if v is None or "error" in v else v["ms"]
def fmt(x, unit=""):
    return "-" if x is None else (f"{x:,.1f}{unit}" if x >= 10 else f"{x:.2f}{unit}")
def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b

print("\nReading (warm cache): our reader decodes every value of every record")
print(f"{'records':>10} {'file MB':>8} {'bytes ms':>9} {'ours ms':>9} {'pxlib ms':>10} {'ours/bytes':>10} {'pxlib/ours':>10} {'ours Mrec/s':>11} {'ours MB/s':>9} {'ours peak MB':>12} {'pxlib peak MB':>13}")
for n in sorted(rows):
    r = rows[n]
    ours = r.get("OurRead", {})
    print(f"{n:>10,} {fmt(ours.get('mb')):>8} {fmt(t(r,'ReadBytes')):>9} {fmt(t(r,'OurRead')):>9} {fmt(t(r,'PxlibRead')):>10} "
          f"{fmt(ratio(t(r,'OurRead'), t(r,'ReadBytes')), 'x'):>10} {fmt(ratio(t(r,'PxlibRead'), t(r,'OurRead')), 'x'):>10} "
          f"{fmt(ours.get('rps', 0)/1e6 if ours.get('rps') else None):>11} "
          f"{fmt(ours.get('mb')*1000/t(r,'OurRead') if t(r,'OurRead') else None):>9} {fmt(ours.get('rss')):>12} {fmt(r.get('PxlibRead', {}).get('rss')):>13}")

print("\nWriting (page cache, no fsync): the same records as a new table with its .PX, against copying .DB + .PX")
print(f"{'records':>10} {'files MB':>8} {'copy ms':>9} {'write ms':>9} {'write/copy':>10} {'write peak MB':>13}")
for n in sorted(rows):
    r = rows[n]
    w = r.get("OurWrite", {})
    print(f"{n:>10,} {fmt(w.get('mb')):>8} {fmt(t(r,'CopyFiles')):>9} {fmt(t(r,'OurWrite')):>9} {fmt(ratio(t(r,'OurWrite'), t(r,'CopyFiles')), 'x'):>10} {fmt(w.get('rss')):>13}")

def utility(family, title):
    if not any("Verify" + family in r for r in rows.values()):
        return
    print(title)
    print(f"{'records':>10} {'files MB':>8} {'cat ms':>8} {'verify ms':>9} {'verify/cat':>10} {'verify peak MB':>14} {'cp ms':>8} {'cp+fsync ms':>11} {'rebuild ms':>10} {'rebuild/cp':>10} {'rebuild/cp+fsync':>16} {'rebuild peak MB':>15}")
    for n in sorted(rows):
        r = rows[n]
        v, b = "Verify" + family, "Rebuild" + family
        cat, cp, cps = "Cat" + family, "Cp" + family, "CpSync" + family
        if v not in r:
            continue
        print(f"{n:>10,} {fmt(r[v].get('mb')):>8} {fmt(t(r,cat)):>8} {fmt(t(r,v)):>9} {fmt(ratio(t(r,v), t(r,cat)), 'x'):>10} {fmt(r.get(v, {}).get('rss')):>14} "
              f"{fmt(t(r,cp)):>8} {fmt(t(r,cps)):>11} {fmt(t(r,b)):>10} {fmt(ratio(t(r,b), t(r,cp)), 'x'):>10} "
              f"{fmt(ratio(t(r,b), t(r,cps)), 'x'):>16} {fmt(r.get(b, {}).get('rss')):>15}")

utility("Family", "\nTable utility (libvell32 C ABI): verification against cat of the .DB and .PX, rebuild against cp of them")
utility("Memo", "\nThe same on tables whose bulk is their memo file (.DB, .PX and .MB)")

print("\nCPU time of the process (ms): the same cases without the waits for the disk and for the other")
print("processes on the machine")
cases = ["ReadBytes", "OurRead", "PxlibRead", "CopyFiles", "OurWrite", "CatFamily", "VerifyFamily", "CpFamily",
         "CpSyncFamily", "RebuildFamily", "CatMemo", "VerifyMemo", "CpMemo", "CpSyncMemo", "RebuildMemo"]
present = [c for c in cases if any(c in r for r in rows.values())]
print(f"{'records':>10} " + " ".join(f"{c:>12}" for c in present))
for n in sorted(rows):
    r = rows[n]
    print(f"{n:>10,} " + " ".join(f"{fmt(r[c]['cpu'] if c in r and 'cpu' in r[c] else None):>12}" for c in present))

errors = [(n, c, v["error"]) for n, r in rows.items() for c, v in r.items() if "error" in v]
for n, c, e in errors:
    print(f"error: {c}/{n}: {e}")
PY

python3 bench/keyed_bench.py "$build" "$tables" $sizes --repeat "${MERVO_BENCH_REPEAT:-3}" \
  --many "${MERVO_BENCH_MANY:-500x1000}" --jobs "${MERVO_BENCH_JOBS:-1,4}"

if [ "${MERVO_BENCH_KEEP:-0}" != 1 ]; then
  rm -f "$tables"/BENCH1000000.* "$tables"/BENCH4000000.* "$tables"/MEMO100000.*
  rm -f "$tables"/PX*1000000.* "$tables"/PX*4000000.*
fi
