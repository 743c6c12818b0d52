// Inflation of the interpreter library, the largest entry a first run or a
// clean-mode run inflates: zlib's uncompress against libdeflate's zlib
// decoder on the same stream, each into a buffer of the library's size, and
// the archive reader's inflation of its parts side by side.
//
// The stream is made by the archive writer that the build tool uses, so it
// is compressed at the tool's level, with the standard zlib header; the
// library is read from ZANDREL_BENCH_LIBPERL (the interpreter library
// `zandrel build` bundles). After the runs it prints the ratio of the two
// decoders' median times (or single times without --benchmark_repetitions),
// the median ratio of the two decoding the stream in turn, and the
// reader's time against libdeflate's in one piece.
// Built without libdeflate it measures zlib alone and says so.
#include <benchmark/benchmark.h>
#include <zlib.h>
#ifdef ZANDREL_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bfs.h"
#include "bfs_inflate.h"
#include "bfs_writer.h"
#include "bfs_names.h"

namespace {

struct library_stream {
    std::string plain;   /* the interpreter library */
    std::string archive; /* an archive holding it, compressed */
    const unsigned char *stream = nullptr;
    size_t stream_len = 0;
    bfs_iter it;
};

[[noreturn]] void fail(const std::string &why) {
    fprintf(stderr, "inflate_bench: %s\n", why.c_str());
    exit(1);
}

const library_stream &library() {
    static library_stream s;
    if (!s.plain.empty()) return s;
    std::ifstream in(ZANDREL_BENCH_LIBPERL, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    if (!in || all.str().empty()) fail(std::string("cannot read ") + ZANDREL_BENCH_LIBPERL);
    s.plain = all.str();
    std::string err;
    if (!bfs_write_archive({{BFS_NAME_LIBRARY, s.plain, bfs_store::compressed, false}}, bfs_write_options(), &s.archive,
                           &err))
        fail(err);
    bfs b = bfs_open_memory(s.archive.data(), s.archive.size());
    if (!b || !bfs_find(b, BFS_NAME_LIBRARY, BFS_NAME_LEN(BFS_NAME_LIBRARY), &s.it)) fail("the archive writer's output does not read back");
    s.stream = s.it.file + BFS_FILE_HEADER_SIZE;
    s.stream_len = bfs_stored_size(&s.it);
    if (s.stream_len < 2 || s.stream[0] != 0x78 || s.stream[1] != 0x9c) fail("the entry is no standard zlib stream");
    return s;
}

void check(benchmark::State &state, const std::vector<unsigned char> &out) {
    const std::string &want = library().plain;
    if (out.size() != want.size() || memcmp(out.data(), want.data(), want.size()) != 0)
        state.SkipWithError("the inflated bytes differ from the library");
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)want.size());
    state.counters["stored_bytes"] = (double)library().stream_len;
}

void BM_zlib_uncompress(benchmark::State &state) {
    const library_stream &s = library();
    std::vector<unsigned char> out(s.plain.size());
    for (auto _ : state) {
        uLongf len = out.size();
        if (uncompress(out.data(), &len, s.stream, s.stream_len) != Z_OK || len != out.size())
            state.SkipWithError("uncompress failed");
        benchmark::ClobberMemory();
    }
    check(state, out);
}
BENCHMARK(BM_zlib_uncompress)->Unit(benchmark::kMillisecond);

/* What the launcher does: the archive reader, which inflates the parts of
   a large entry side by side on up to four threads. */
void BM_bfs_extract(benchmark::State &state) {
    const library_stream &s = library();
    std::vector<unsigned char> out(s.plain.size());
    for (auto _ : state) {
        if (!bfs_extract(&s.it, out.data())) state.SkipWithError("bfs_extract failed");
        benchmark::ClobberMemory();
    }
    check(state, out);
}
BENCHMARK(BM_bfs_extract)->Unit(benchmark::kMillisecond);

/* The parts one after the other on this thread: what parting costs a
   machine with one processor. */
void BM_parts_one_thread(benchmark::State &state) {
    const library_stream &s = library();
    std::vector<unsigned char> out(s.plain.size());
    for (auto _ : state) {
        if (bfs_inflate_parted(s.stream, s.stream_len, out.data(), out.size(), 1, 0, nullptr) != 0)
            state.SkipWithError("bfs_inflate_parted failed (no parts, or built without libdeflate)");
        benchmark::ClobberMemory();
    }
    check(state, out);
}
BENCHMARK(BM_parts_one_thread)->Unit(benchmark::kMillisecond);

#ifdef ZANDREL_HAVE_LIBDEFLATE
/* One decompressor for the run, as a launcher would keep for its one large
   entry; its allocation is measured apart below. */
void BM_libdeflate_zlib(benchmark::State &state) {
    const library_stream &s = library();
    std::vector<unsigned char> out(s.plain.size());
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    if (!d) fail("libdeflate_alloc_decompressor failed");
    for (auto _ : state) {
        size_t got = 0;
        if (libdeflate_zlib_decompress(d, s.stream, s.stream_len, out.data(), out.size(), &got) !=
                LIBDEFLATE_SUCCESS ||
            got != out.size())
            state.SkipWithError("libdeflate_zlib_decompress failed");
        benchmark::ClobberMemory();
    }
    libdeflate_free_decompressor(d);
    check(state, out);
}
BENCHMARK(BM_libdeflate_zlib)->Unit(benchmark::kMillisecond);

void BM_libdeflate_alloc_free(benchmark::State &state) {
    for (auto _ : state) {
        libdeflate_decompressor *d = libdeflate_alloc_decompressor();
        benchmark::DoNotOptimize(d);
        libdeflate_free_decompressor(d);
    }
}
BENCHMARK(BM_libdeflate_alloc_free);

/* Both decoders in turn within each iteration, so that a machine whose
   speed drifts moves both alike: the counter "ratio" is the median of the
   per-iteration ratios libdeflate / zlib. */
void BM_alternating(benchmark::State &state) {
    const library_stream &s = library();
    std::vector<unsigned char> out(s.plain.size());
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    if (!d) fail("libdeflate_alloc_decompressor failed");
    std::vector<double> ratios;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uLongf len = out.size();
        if (uncompress(out.data(), &len, s.stream, s.stream_len) != Z_OK) state.SkipWithError("uncompress failed");
        benchmark::ClobberMemory();
        auto t1 = std::chrono::steady_clock::now();
        if (libdeflate_zlib_decompress(d, s.stream, s.stream_len, out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate_zlib_decompress failed");
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        ratios.push_back(std::chrono::duration<double>(t2 - t1).count() /
                         std::chrono::duration<double>(t1 - t0).count());
    }
    libdeflate_free_decompressor(d);
    std::sort(ratios.begin(), ratios.end());
    if (!ratios.empty()) state.counters["ratio"] = ratios[ratios.size() / 2];
    check(state, out);
    state.SetBytesProcessed(2 * (int64_t)state.iterations() * (int64_t)s.plain.size());
}
BENCHMARK(BM_alternating)->Unit(benchmark::kMillisecond);
#endif

/* Passes every run on to the console and keeps each benchmark's real time
   per iteration: the median aggregate when there are repetitions. */
class keeping_reporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> time;
    std::map<std::string, double> ratio; /* the "ratio" counter, where one is kept */

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.iterations == 0) continue; /* a run that reported an error */
            const std::string &name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name != "median") continue;
                median_.insert(name);
            } else if (median_.count(name)) {
                continue;
            }
            time[name] = r.GetAdjustedRealTime();
            auto c = r.counters.find("ratio");
            if (c != r.counters.end()) ratio[name] = c->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    std::set<std::string> median_; /* names whose time is a median */
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const library_stream &s = library();
    printf("interpreter library %s: %zu bytes, %zu stored (zlib stream from the archive writer)\n",
           ZANDREL_BENCH_LIBPERL, s.plain.size(), s.stream_len);
    keeping_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    auto z = rep.time.find("BM_zlib_uncompress");
#ifdef ZANDREL_HAVE_LIBDEFLATE
    auto d = rep.time.find("BM_libdeflate_zlib");
    if (z != rep.time.end() && d != rep.time.end())
        printf("libdeflate / zlib time: %.3f (zlib %.2f ms, libdeflate %.2f ms; libdeflate %.2fx as fast)\n",
               d->second / z->second, z->second, d->second, z->second / d->second);
    auto r = rep.time.find("BM_bfs_extract");
    if (r != rep.time.end() && d != rep.time.end())
        printf("archive reader (parts side by side) / libdeflate in one piece: %.3f (reader %.2f ms)\n",
               r->second / d->second, r->second);
    auto a = rep.ratio.find("BM_alternating");
    if (a != rep.ratio.end())
        printf("libdeflate / zlib, median of alternating pairs: %.3f (libdeflate %.2fx as fast)\n", a->second,
               1 / a->second);
#else
    if (z != rep.time.end())
        printf("libdeflate: not built in (libdeflate-dev was not found at configure time); zlib %.2f ms\n", z->second);
#endif
    return 0;
}
