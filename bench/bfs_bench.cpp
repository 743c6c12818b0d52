// Lookup and extraction costs of the archive reader.
//   bfs_find on 10,000 entries, through the hash table and by full scan;
//   bfs_extract of a 4 MiB compressed entry beside zlib's uncompress of the
//   same stream (the reader should add nothing measurable);
//   the checksums of eight 512 KiB parts, one after the other and side by
//   side (bfs_md5_lanes), as a first run checks the interpreter library.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "bfs.h"
#include "bfs_md5.h"
#include "bfs_writer.h"

namespace {

const int kEntries = 10000;

std::string entry_name(int k) { return "lib/Zandrel/Module" + std::to_string(k) + ".pm"; }

struct find_fixture {
    std::string bytes;
    bfs b;
    std::vector<std::string> names; /* in a shuffled order */
};

const find_fixture &fixture(bool hashed) {
    static find_fixture f[2];
    find_fixture &x = f[hashed];
    if (x.names.empty()) {
        std::vector<bfs_write_entry> e;
        for (int k = 0; k < kEntries; ++k) e.push_back({entry_name(k), "1;\n"});
        bfs_write_options opts;
        opts.hashed = hashed;
        std::string err;
        if (!bfs_write_archive(e, opts, &x.bytes, &err)) {
            fprintf(stderr, "bfs_bench: %s\n", err.c_str());
            exit(1);
        }
        x.b = bfs_open_memory(x.bytes.data(), x.bytes.size());
        for (int k = 0; k < kEntries; ++k) x.names.push_back(entry_name((int)((k * 7919u) % kEntries)));
    }
    return x;
}

void find_all(benchmark::State &state, bool hashed) {
    const find_fixture &f = fixture(hashed);
    size_t k = 0, found = 0;
    for (auto _ : state) {
        const std::string &n = f.names[k];
        bfs_iter it;
        found += bfs_find(f.b, n.data(), n.size(), &it);
        benchmark::DoNotOptimize(it);
        if (++k == f.names.size()) k = 0;
    }
    if (found != (size_t)state.iterations()) state.SkipWithError("a lookup failed");
}

void BM_find_hashed(benchmark::State &state) { find_all(state, true); }
void BM_find_scanned(benchmark::State &state) { find_all(state, false); }
BENCHMARK(BM_find_hashed);
BENCHMARK(BM_find_scanned);

/* 4 MiB of text-like bytes that compress about 3 to 1. */
std::string big_contents() {
    std::string s(4u << 20, '\0');
    uint32_t seed = 12345;
    const char alphabet[] = "etaoin shrdlu cmfwyp vbgkqj\n$->{}();=";
    for (char &c : s) {
        seed = seed * 1103515245u + 12345u;
        c = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    return s;
}

struct extract_fixture {
    std::string bytes;
    bfs_iter it;
    std::string plain;
};

const extract_fixture &big(bool scrambled) {
    static extract_fixture f[2];
    extract_fixture &x = f[scrambled];
    if (x.plain.empty()) {
        x.plain = big_contents();
        std::string err;
        if (!bfs_write_archive({{"big", x.plain, bfs_store::compressed, scrambled}}, bfs_write_options(), &x.bytes,
                               &err)) {
            fprintf(stderr, "bfs_bench: %s\n", err.c_str());
            exit(1);
        }
        bfs b = bfs_open_memory(x.bytes.data(), x.bytes.size());
        if (!b || !bfs_find(b, "big", 3, &x.it)) exit(1);
    }
    return x;
}

void extract(benchmark::State &state, bool scrambled) {
    const extract_fixture &f = big(scrambled);
    std::vector<unsigned char> buf(f.plain.size());
    for (auto _ : state) {
        if (!bfs_extract(&f.it, buf.data())) state.SkipWithError("extraction failed");
        benchmark::ClobberMemory();
    }
    if (std::string(buf.begin(), buf.end()) != f.plain) state.SkipWithError("wrong contents");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.plain.size());
}

void BM_extract_4MiB(benchmark::State &state) { extract(state, false); }
void BM_extract_4MiB_scrambled(benchmark::State &state) { extract(state, true); }

/* zlib alone on the very stream bfs_extract inflates. */
void BM_uncompress_4MiB(benchmark::State &state) {
    const extract_fixture &f = big(false);
    const unsigned char *stream = f.it.file + BFS_FILE_HEADER_SIZE;
    const uLong stream_len = bfs_stored_size(&f.it);
    std::vector<unsigned char> buf(f.plain.size());
    for (auto _ : state) {
        uLongf len = buf.size();
        if (uncompress(buf.data(), &len, stream, stream_len) != Z_OK) state.SkipWithError("uncompress failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)f.plain.size());
}

BENCHMARK(BM_extract_4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_uncompress_4MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_extract_4MiB_scrambled)->Unit(benchmark::kMillisecond);

/* Eight parts of 512 KiB of varied bytes, each summed from a state of its
   own. */
struct parts_fixture {
    std::string bytes;
    const void *part[8];
};

const parts_fixture &parts() {
    static parts_fixture f;
    if (f.bytes.empty()) {
        f.bytes.resize(8 * BFS_PART_SIZE);
        uint32_t x = 2463534242u;
        for (char &c : f.bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = (char)x;
        }
        for (int k = 0; k < 8; ++k) f.part[k] = f.bytes.data() + (size_t)k * BFS_PART_SIZE;
    }
    return f;
}

/* Both ways in turn, each iteration timing one of each: the counters are
   the two mean times and their ratio (side by side / one by one), measured
   in the same run on a machine whose speed drifts. */
void BM_md5_parts_side_by_side(benchmark::State &state) {
    const parts_fixture &f = parts();
    state.SetLabel(bfs_md5_lanes_served() ? "vector lanes" : "no vector lanes: one by one");
    double one = 0, side = 0;
    for (auto _ : state) {
        bfs_md5_state s[8], t[8];
        bfs_md5_state *lane[8];
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 8; ++k) {
            bfs_md5_begin(&s[k]);
            bfs_md5_blocks(&s[k], f.part[k], BFS_PART_SIZE);
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < 8; ++k) {
            bfs_md5_begin(&t[k]);
            lane[k] = &t[k];
        }
        bfs_md5_lanes(lane, f.part, 8, BFS_PART_SIZE);
        const auto t2 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(t);
        one += std::chrono::duration<double, std::milli>(t1 - t0).count();
        side += std::chrono::duration<double, std::milli>(t2 - t1).count();
        if (memcmp(s, t, sizeof s) != 0) state.SkipWithError("the two ways disagree");
    }
    const double n = (double)state.iterations();
    state.counters["one_by_one_ms"] = one / n;
    state.counters["side_by_side_ms"] = side / n;
    state.counters["ratio"] = one > 0 ? side / one : 0;
}

BENCHMARK(BM_md5_parts_side_by_side)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
