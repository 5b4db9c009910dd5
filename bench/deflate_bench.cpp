// Compares the optimal-parsing encoder (1, 15 and 100 passes) with zlib
// level 9, libdeflate level 12 and, on request, Zopfli at 15 iterations over
// the benchmark payloads. Sizes are whole zlib streams (2-byte header and
// Adler-32 included); every output is inflated with zlib and compared.
//
// Each method's line ends with a digest (CRC-32) of all its streams in
// payload order, so that two builds can be checked for identical output.
//
// usage: deflate_bench [--data DIR] [--zopfli none|small|all] [--only opt|ref] [--passes N,N,...]
//   --zopfli small runs Zopfli on the payloads of at most 200 KB only.
//   --passes picks the pass counts of the optimal encoder (default 1,15,100).
#include <zlib.h>
#include <zopfli.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifdef VIRELOOP_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "optdeflate/deflate_optimal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// One benchmark input, held whole in memory. loadPayloads only returns payloads with at least one
// byte.
struct Payload {
    std::string name;
    Bytes data;
};

// A compressor under test together with its running results. main fills the totals while it loops
// over the payloads, and the report is printed from them afterwards.
struct Method {
    Method(std::string n, std::function<bool(const Bytes&, Bytes&)> f)
        : name(std::move(n)), compress(std::move(f)) {}
    std::string name;
    std::function<bool(const Bytes&, Bytes&)> compress; // whole zlib stream
    // When set, main skips payloads above 200000 bytes for this method and their ratio stays NaN.
    bool smallOnly = false;
    uint64_t totalBytes = 0;
    // Grows only for outputs that passed verification, and serves as the numerator of the MB/s
    // column.
    uint64_t inputBytes = 0;
    double seconds = 0;
    uint32_t digest = 0; // CRC-32 of every stream, in payload order
    std::vector<double> ratio; // per payload, NaN when not run
};

// Reads the payloads in manifest order, which is also the order the digests depend on. A file that
// is missing or empty is left out, and a missing manifest gives an empty list, on which main stops
// with status 1.
std::vector<Payload> loadPayloads(const std::string& dir) {
    std::vector<Payload> out;
    std::ifstream manifest(dir + "/manifest.tsv");
    std::string line;
    std::getline(manifest, line); // header
    while (std::getline(manifest, line)) {
        // The name is the first tab-separated column. On a line without a tab, find returns npos
        // and substr takes the whole line.
        const std::string name = line.substr(0, line.find('\t'));
        std::ifstream f(dir + "/" + name, std::ios::binary);
        Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!data.empty()) out.push_back({name, std::move(data)});
    }
    return out;
}

uint32_t adlerOf(const Bytes& in) {
    // 1 is the starting value of Adler-32, not 0.
    return static_cast<uint32_t>(adler32(1, in.data(), static_cast<uInt>(in.size())));
}

// Wraps the output of deflateOptimal in a zlib stream so that verify can inflate it like the
// others. With a null storage the call runs on a fresh encoder, which perCallOverhead uses for
// comparison.
bool optimal(vireloop::OptimalEncoderStorage* storage, int passes, const Bytes& in, Bytes& out) {
    const size_t n = in.size();
    // Room for input that does not shrink, plus framing: 1000 bytes give 1000 + 125 + 16 + 11 =
    // 1152.
    out.resize(n + (n + 7) / 8 + (n + 63) / 64 + 11);
    out[0] = 0x78;
    // Read as one big-endian number, the two header bytes must be a multiple of 31: 0x78DA is
    // 30938 = 31 * 998.
    out[1] = 0xDA;
    // Passed in as the capacity left after 2 header and 4 checksum bytes; after the call it is the
    // number of bytes written, which places the trailer and the final size.
    int32_t room = static_cast<int32_t>(out.size() - 6);
    if (vireloop::deflateOptimal(storage, in.data(), out.data() + 2, static_cast<int32_t>(n), &room,
                                 passes, nullptr) != vireloop::OptimalStatus::Ok)
        return false;
    const uint32_t a = adlerOf(in);
    uint8_t* t = out.data() + 2 + room;
    // The checksum is stored most significant byte first. For the input {0, 7} it is 0x00090008,
    // so the bytes are 00 09 00 08.
    t[0] = static_cast<uint8_t>(a >> 24);
    t[1] = static_cast<uint8_t>(a >> 16);
    t[2] = static_cast<uint8_t>(a >> 8);
    t[3] = static_cast<uint8_t>(a);
    out.resize(static_cast<size_t>(room) + 6);
    return true;
}

bool zlib9(const Bytes& in, Bytes& out) {
    // len goes in as the capacity and comes back as the stream's real size, hence the second
    // resize.
    uLongf len = compressBound(static_cast<uLong>(in.size()));
    out.resize(len);
    if (compress2(out.data(), &len, in.data(), static_cast<uLong>(in.size()), 9) != Z_OK) return false;
    out.resize(len);
    return true;
}

bool verify(const Bytes& stream, const Bytes& original) {
    // The spare byte lets a stream that inflates to one byte too many show up as a wrong length; a
    // longer one makes uncompress fail for lack of room.
    Bytes back(original.size() + 1);
    uLongf len = static_cast<uLongf>(back.size());
    if (uncompress(back.data(), &len, stream.data(), static_cast<uLong>(stream.size())) != Z_OK) return false;
    // The length is compared first, so memcmp only runs when both buffers hold len bytes.
    return len == original.size() && std::memcmp(back.data(), original.data(), len) == 0;
}

// Geometric mean of the ratios whose payload size lies in lo to hi, both inclusive, computed as
// the exponential of the mean logarithm: 0.5 and 2 average to 1. r and p must be parallel. NaN
// entries are skipped, and the result is NaN when nothing is left.
double geomean(const std::vector<double>& r, const std::vector<Payload>& p, size_t lo, size_t hi) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (std::isnan(r[i]) || p[i].data.size() < lo || p[i].data.size() > hi) continue;
        sum += std::log(r[i]);
        ++n;
    }
    return n == 0 ? NAN : std::exp(sum / static_cast<double>(n));
}

// Per-call time of a one-pixel frame (2 bytes), with reused and with fresh storage.
void perCallOverhead() {
    const Bytes tiny{0, 7};
    Bytes out;
    auto storage = vireloop::makeOptimalEncoderStorage();
    for (int passes : {1, 15}) {
        optimal(storage.get(), passes, tiny, out); // first call allocates
        const int calls = 20000;
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) optimal(storage.get(), passes, tiny, out);
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
        const auto t1 = Clock::now();
        for (int i = 0; i < 200; ++i) optimal(nullptr, passes, tiny, out);
        const double freshUs = std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / 200;
        std::printf("2-byte input, %3d passes: %.2f us per call with reused storage, %.1f us with a fresh encoder\n",
                    passes, us, freshUs);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = VIRELOOP_BENCH_DATA;
    std::string zopfliMode = "none";
    std::string only;
    std::vector<int> passCounts{1, 15, 100};
    // Options are read as flag and value pairs. A last flag without a value is ignored, as is a
    // pair with an unknown flag.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--data") == 0) dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--zopfli") == 0) zopfliMode = argv[i + 1];
        else if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
        else if (std::strcmp(argv[i], "--passes") == 0) {
            // The list replaces the defaults instead of adding to them: "1,30" leaves just 1 and
            // 30.
            passCounts.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) passCounts.push_back(std::stoi(item));
        }
    }
    const std::vector<Payload> payloads = loadPayloads(dir);
    if (payloads.empty()) {
        std::fprintf(stderr, "no payloads in %s\n", dir.c_str());
        return 1;
    }
    auto storage = vireloop::makeOptimalEncoderStorage();
    std::vector<Method> methods;
    // Must stay first and run whatever --only says: its sizes are the denominator of every
    // method's ratio, and the loop below recognises it by its position.
    methods.push_back({"zlib level 9", zlib9});
    if (only != "ref") {
        for (int passes : passCounts) {
            methods.push_back({"optimal " + std::to_string(passes) + " pass" + (passes > 1 ? "es" : ""),
                               [&storage, passes](const Bytes& in, Bytes& out) {
                                   // passes is captured by value because the loop variable is gone
                                   // when this runs; storage is captured by reference, so all pass
                                   // counts share one encoder's storage.
                                   return optimal(storage.get(), passes, in, out);
                               }});
        }
    }
#ifdef VIRELOOP_HAVE_LIBDEFLATE
    libdeflate_compressor* ld = libdeflate_alloc_compressor(12);
    if (only != "opt") {
        methods.push_back({"libdeflate level 12", [ld](const Bytes& in, Bytes& out) {
                               out.resize(libdeflate_zlib_compress_bound(ld, in.size()));
                               const size_t n = libdeflate_zlib_compress(ld, in.data(), in.size(), out.data(), out.size());
                               out.resize(n);
                               return n != 0;
                           }});
    }
#endif
    if (zopfliMode != "none" && only != "opt") {
        Method z{"zopfli 15 iterations", [](const Bytes& in, Bytes& out) {
                     ZopfliOptions o;
                     ZopfliInitOptions(&o);
                     o.numiterations = 15;
                     o.blocksplitting = 1;
                     o.blocksplittinglast = 0;
                     o.blocksplittingmax = 15;
                     // Zopfli allocates and grows this buffer itself, so it starts as null with
                     // size 0, is copied out, and is then released with free.
                     unsigned char* buf = nullptr;
                     size_t n = 0;
                     ZopfliCompress(&o, ZOPFLI_FORMAT_ZLIB, in.data(), in.size(), &buf, &n);
                     out.assign(buf, buf + n);
                     free(buf);
                     return n != 0;
                 }};
        z.smallOnly = zopfliMode == "small";
        methods.push_back(z);
    }

    std::vector<size_t> zlibSize(payloads.size());
    bool allOk = true;
    for (Method& m : methods) {
        // NaN marks payloads that were skipped or failed, which keeps them out of the means.
        m.ratio.assign(payloads.size(), NAN);
        for (size_t i = 0; i < payloads.size(); ++i) {
            const Bytes& in = payloads[i].data;
            if (m.smallOnly && in.size() > 200000) continue;
            Bytes out;
            const auto t0 = Clock::now();
            const bool ok = m.compress(in, out);
            // Only the compression is timed; verification stays outside.
            m.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
            if (!ok || !verify(out, in)) {
                std::printf("FAILED: %s on %s\n", m.name.c_str(), payloads[i].name.c_str());
                allOk = false;
                continue;
            }
            // Has to come before the ratio below, which already divides by this entry for zlib
            // itself, giving 1.
            if (&m == &methods[0]) zlibSize[i] = out.size();
            m.totalBytes += out.size();
            // Continues the CRC from the previous stream, so both the bytes and the payload order
            // affect the digest.
            m.digest = static_cast<uint32_t>(crc32(m.digest, out.data(), static_cast<uInt>(out.size())));
            m.inputBytes += in.size();
            m.ratio[i] = static_cast<double>(out.size()) / static_cast<double>(zlibSize[i]);
        }
    }
    size_t nSmall = 0, nLarge = 0;
    for (const Payload& p : payloads) {
        // The two groups overlap: a payload of 50000 bytes counts in both. The limits match those
        // passed to geomean below.
        nSmall += p.data.size() <= 200000;
        nLarge += p.data.size() >= 10000;
    }
    std::printf("%zu payloads (%zu of at most 200 KB, %zu of at least 10 KB), all verified: %s\n",
                payloads.size(), nSmall, nLarge, allOk ? "yes" : "NO");
    std::printf("%-22s %12s %10s %10s %10s %9s %9s\n", "method", "total bytes", "geo all", "geo<=200K",
                "geo>=10K", "MB/s", "digest");
    for (const Method& m : methods) {
        std::printf("%-22s %12llu %10.4f %10.4f %10.4f %9.3f  %08x%s\n", m.name.c_str(),
                    static_cast<unsigned long long>(m.totalBytes), geomean(m.ratio, payloads, 0, SIZE_MAX),
                    geomean(m.ratio, payloads, 0, 200000), geomean(m.ratio, payloads, 10000, SIZE_MAX),
                    static_cast<double>(m.inputBytes) / 1e6 / m.seconds, m.digest,
                    m.smallOnly ? "  (payloads <= 200 KB only)" : "");
    }
    perCallOverhead();
#ifdef VIRELOOP_HAVE_LIBDEFLATE
    // Freed only here because the libdeflate method's lambda holds this pointer.
    libdeflate_free_compressor(ld);
#endif
    return allOk ? 0 : 1;
}
