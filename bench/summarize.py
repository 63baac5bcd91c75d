#!/usr/bin/env python3
"""Turns the JSON output of ozm_bench (run with repetitions and aggregates) into the Markdown tables of
docs/benchmarks.md, using the median of every row.

    ozm_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
              --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/summarize.py bench.json
"""
import json
import sys

SKIP = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads", "iterations",
        "real_time", "cpu_time", "time_unit", "aggregate_name", "aggregate_unit", "family_index",
        "per_family_instance_index", "error_occurred", "error_message"}


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].removesuffix("/real_time")
        rows[name] = {k: v for k, v in b.items() if k not in SKIP}
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}.get(b.get("time_unit", "ns"), 1e-3)
        rows[name]["real_time_us"] = b["real_time"] * scale
    return data.get("context", {}), rows


def fmt(v, digits=2):
    if v is None:
        return "-"
    return f"{v:.{digits}f}"


def rate(rows, name, scale):
    r = rows.get(name)
    return r["bytes_per_second"] / scale if r and "bytes_per_second" in r else None


def counter(rows, name, key):
    r = rows.get(name)
    return r.get(key) if r else None


def kernels(rows):
    out = ["### Kernels (GB/s of host bytes, median of 5)", "",
           "| DMD (lf) | cache | src off | scalar b0 / b7 | SSE2 b0 / b7 | memcpy | SSE2 vs scalar b0 / b7 "
           "| SSE2 vs memcpy b0 / b7 |",
           "|---|---|---|---|---|---|---|---|"]
    lfs = {"XGA": 0, "WXGA": 2, "1080p": 3, "WUXGA": 3}
    for dmd, lf in lfs.items():
        for temp in ("warm", "cold"):
            for off in (0, 1, 8):
                base = f"BM_Extract/{dmd}/bit{{}}/{{}}/off{off}/{temp}"
                if base.format(0, "scalar") not in rows:
                    continue
                sc = [rate(rows, base.format(b, "scalar"), 1e9) for b in (0, 7)]
                ss = [rate(rows, base.format(b, "sse2"), 1e9) for b in (0, 7)]
                vs = [counter(rows, base.format(b, "sse2"), "vs_scalar") for b in (0, 7)]
                vm = [counter(rows, base.format(b, "sse2"), "vs_memcpy") for b in (0, 7)]
                mc = rate(rows, f"BM_Memcpy/Extract/{dmd}/off{off}/{temp}", 1e9)
                out.append(f"| {dmd} ({lf}) | {temp} | {off} | {fmt(sc[0], 1)} / {fmt(sc[1], 1)} | "
                           f"{fmt(ss[0], 1)} / {fmt(ss[1], 1)} | {fmt(mc, 1)} | {fmt(vs[0])} / {fmt(vs[1])} | "
                           f"{fmt(vm[0])} / {fmt(vm[1])} |")
    out += ["", "| kernel | DMD (lf) | cache | GB/s | memcpy GB/s | vs_memcpy |", "|---|---|---|---|---|---|"]
    for kernel, ref, temps in (("CopyBinary", "CopyBinary", ("warm", "cold")), ("Insert", "Insert", ("warm",)),
                               ("Unpack", "Unpack", ("warm",)), ("UnpackFlipped", "Unpack", ("warm",))):
        for dmd, lf in lfs.items():
            for temp in temps:
                name = f"BM_{kernel}/{dmd}/{temp}"
                if name not in rows:
                    continue
                out.append(f"| {kernel} | {dmd} ({lf}) | {temp} | {fmt(rate(rows, name, 1e9), 1)} | "
                           f"{fmt(rate(rows, f'BM_Memcpy/{ref}/{dmd}/{temp}', 1e9), 1)} | "
                           f"{fmt(counter(rows, name, 'vs_memcpy'), 3)} |")
    return out


def encoder(rows):
    out = ["### Encoder (EncodeTransferStream, MB/s of plane bytes, median of 5)", "",
           "| DMD | corpus | planes | MB/s | ratio | container B | zlib1 MB/s | LZ4 MB/s | vs_zlib1 | vs_lz4 "
           "| size_vs_zlib1 | size_vs_lz4 |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for dmd in ("XGA", "WXGA", "1080p", "WUXGA"):
        for corpus in ("photo", "random", "structured", "sparse", "zero"):
            for planes in ("bit0", "bit7", "all"):
                args = f"{dmd}/{corpus}/{planes}"
                name = "BM_Encode/" + args
                if name not in rows:
                    continue
                c = rows[name]
                out.append(f"| {dmd} | {corpus} | {planes} | {fmt(rate(rows, name, 1e6), 0)} | "
                           f"{fmt(c.get('ratio'))} | {c.get('container_bytes', 0):.0f} | "
                           f"{fmt(rate(rows, 'BM_Zlib1/' + args, 1e6), 0)} | "
                           f"{fmt(rate(rows, 'BM_Lz4/' + args, 1e6), 0)} | {fmt(c.get('vs_zlib1'))} | "
                           f"{fmt(c.get('vs_lz4'))} | {fmt(c.get('size_vs_zlib1'))} | {fmt(c.get('size_vs_lz4'))} |")
    return out


def decoder(rows):
    out = ["### Simulator decoder (ContainerStreamParser with decoding, MB/s of plane bytes, median of 5)", "",
           "| DMD | corpus | bit 0 MB/s | bit 7 MB/s | vs_encode b0 / b7 |", "|---|---|---|---|---|"]
    for dmd in ("XGA", "WXGA", "1080p", "WUXGA"):
        for corpus in ("photo", "random", "structured", "sparse", "zero"):
            names = [f"BM_SimDecode/{dmd}/{corpus}/bit{b}" for b in (0, 7)]
            if names[0] not in rows:
                continue
            out.append(f"| {dmd} | {corpus} | {fmt(rate(rows, names[0], 1e6), 0)} | "
                       f"{fmt(rate(rows, names[1], 1e6), 0)} | {fmt(counter(rows, names[0], 'vs_encode'))} / "
                       f"{fmt(counter(rows, names[1], 'vs_encode'))} |")
    return out


def uploads(rows):
    out = ["### Upload (OzmSeqPut of 256 planes through the simulator, median of 5)", "",
           "Stage columns are µs per plane inside the kernel, the encoder and the sender. `link` is "
           "`link_headroom` on rows without the link model and `link_util` on link rows.", "",
           "| row | planes/s | input MB/s | container MB/s | ratio | flush tail µs | extract / encode / send µs "
           "| link | vs_memcpy | vs_zlib1 | vs_lz4 | size_vs_zlib1 | size_vs_lz4 |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, c in rows.items():
        if not name.startswith("BM_SeqPut/"):
            continue
        link = c.get("link_util", c.get("link_headroom"))
        out.append(f"| {name.removeprefix('BM_SeqPut/')} | {fmt(c.get('planes_per_s'), 0)} | "
                   f"{fmt(c.get('input_MBps'), 0)} | {fmt(c.get('container_MBps'), 1)} | {fmt(c.get('ratio'))} | "
                   f"{fmt(c.get('flush_tail_us'), 0)} | {fmt(c.get('extract_us'), 0)} / {fmt(c.get('encode_us'), 0)} / "
                   f"{fmt(c.get('send_us'), 0)} | {fmt(link)} | {fmt(c.get('vs_memcpy'), 3)} | {fmt(c.get('vs_zlib1'))} | "
                   f"{fmt(c.get('vs_lz4'), 3)} | {fmt(c.get('size_vs_zlib1'))} | {fmt(c.get('size_vs_lz4'))} |")
    return out


def latency(rows):
    out = ["### One-plane upload (OzmSeqPut_1, packed random plane, median of 5)", "",
           "| DMD | link | wall µs | modelled wire µs | container on the wire µs | beyond link µs | encode µs "
           "| flush tail µs |", "|---|---|---|---|---|---|---|---|"]
    for name, c in rows.items():
        if not name.startswith("BM_SeqPut_1/"):
            continue
        _, dmd, link = name.split("/")
        out.append(f"| {dmd} | {link} | {fmt(c.get('real_time_us'), 0)} | {fmt(c.get('wire_us'), 0)} | "
                   f"{fmt(c.get('container_wire_us'), 0)} | {fmt(c.get('beyond_link_us'), 0)} | "
                   f"{fmt(c.get('encode_us'), 0)} | {fmt(c.get('flush_tail_us'), 0)} |")
    return out


def all_planes(rows):
    out = ["### All planes of a picture (GB/s of picture bytes, median of 5)", "",
           "| kernel | DMD (lf) | cache | scalar | SSE2 | AVX2 | GFNI | vs_memcpy SSE2 / AVX2 / GFNI |",
           "|---|---|---|---|---|---|---|---|"]
    lfs = {"XGA": 0, "WXGA": 2, "1080p": 3, "WUXGA": 3}
    for kernel, temps in (("ExtractAll", ("warm", "cold")), ("InsertAll", ("warm",))):
        for dmd, lf in lfs.items():
            for temp in temps:
                names = [f"BM_{kernel}/{dmd}/{form}/{temp}" for form in ("scalar", "sse2", "avx2", "gfni")]
                if names[0] not in rows:
                    continue
                rates = " | ".join(fmt(rate(rows, n, 1e9), 1) for n in names)
                ratios = " / ".join(fmt(counter(rows, n, "vs_memcpy")) for n in names[1:])
                out.append(f"| {kernel} | {dmd} ({lf}) | {temp} | {rates} | {ratios} |")
    return out


def readback(rows):
    out = ["### Read-back (OzmSeqGet of 256 planes, median of 5)", "",
           "| DMD | format | planes/s | MB/s of caller data | vs_memcpy |", "|---|---|---|---|---|"]
    for name, c in rows.items():
        if not name.startswith("BM_SeqGet/"):
            continue
        _, dmd, form = name.split("/")
        out.append(f"| {dmd} | {form} | {fmt(c.get('planes_per_s'), 0)} | "
                   f"{fmt(rate(rows, name, 1e6), 0)} | {fmt(c.get('vs_memcpy'))} |")
    return out


def small_call(rows):
    out = ["### A small call (median of 5)", "",
           "| row | µs per call | bare write µs (in the fixture) | call ÷ bare write |", "|---|---|---|---|"]
    ref = rows.get("BM_ProcessVmWritev/4B")
    if ref:
        out.append(f"| BM_ProcessVmWritev/4B | {fmt(ref['real_time_us'])} | - | - |")
    call = rows.get("BM_DevInquire/serial")
    if call:
        vs = call.get("vs_writev")
        out.append(f"| BM_DevInquire/serial | {fmt(call['real_time_us'])} | {fmt(call.get('writev_us'))} | "
                   f"{fmt(1 / vs if vs else None)} |")
    return out


def main():
    context, rows = load(sys.argv[1])
    print(f"Host: {context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz, "
          f"load average {', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}; "
          f"{context.get('references', '')}; kernels: SSE2 {context.get('sse2_kernels', '?')}, "
          f"AVX2 {context.get('avx2_kernels', '?')}, GFNI {context.get('gfni_kernels', '?')}.")
    print()
    for table in (kernels(rows), all_planes(rows), encoder(rows), decoder(rows), uploads(rows), latency(rows), readback(rows),
                  small_call(rows)):
        if table[-1].startswith("|---"):
            continue  # no rows of this kind in the run
        print("\n".join(table))
        print()


if __name__ == "__main__":
    main()
