// Writes the seed inputs of both fuzz targets into <folder>/fuzz_conversion
// and <folder>/fuzz_deflate: a handful of small GIFs from the test GIF writer
// (each prefixed by the job byte of fuzz_conversion) and a few byte patterns.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gif_writer.h"

namespace {

using vltest::GifImage;
using vltest::GifWriter;

// The pixels come from a fixed formula, so a seed is the same on each run. The modulo keeps every
// index below colours, which must not be 0 and should not exceed the colour table in force. With
// width 16 and 4 colours row 0 begins 0, 3, 2, 1, and row 1 begins at (112 + 1) % 4 = 1.
GifImage image(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t colours) {
    GifImage img;
    img.left = left;
    img.top = top;
    img.width = width;
    img.height = height;
    img.indices.resize(size_t{width} * height);
    for (size_t i = 0; i < img.indices.size(); ++i)
        img.indices[i] = static_cast<uint8_t>((i * 7 + i / width) % colours);
    return img;
}

std::vector<std::vector<uint8_t>> conversionSeeds() {
    std::vector<std::vector<uint8_t>> gifs;
    gifs.push_back(vltest::movingAnimation(12, 10, 4).bytes());
    {
        GifWriter w(16, 16);
        w.globalTable(vltest::distinctColours(4)).loop(3);
        w.graphicControl({2, true, 0, 5}).image(image(0, 0, 16, 16, 4));
        GifImage local = image(3, 2, 8, 9, 8);
        local.localTable = vltest::distinctColours(8);
        local.interlaced = true;
        w.graphicControl({3, true, 1, 7}).image(local).comment("seed");
        w.graphicControl({1, false, 0, 0}).image(image(10, 10, 9, 9, 4)); // reaches past the screen
        gifs.push_back(w.trailer().bytes());
    }
    {
        GifWriter w(20, 6); // many colours: RGB output
        w.globalTable(vltest::distinctColours(256));
        GifImage a = image(0, 0, 20, 6, 255);
        GifImage b = image(0, 0, 20, 6, 200);
        b.localTable = vltest::distinctColours(256);
        // The XOR changes every red value, so an index names another colour here than in the local
        // table as first made.
        for (auto& c : b.localTable)
            c.r = static_cast<uint8_t>(c.r ^ 0x55);
        gifs.push_back(w.image(a).image(b).trailer().bytes());
    }
    {
        GifWriter w(8, 8); // grey levels, no global table
        GifImage img = image(0, 0, 8, 8, 250);
        img.lzw.clearAfterCodes = 5;
        img.lzw.subBlockSize = 7;
        gifs.push_back(w.image(img).trailer().bytes());
    }
    {
        GifWriter w(5, 5); // a stream without end code and a deferred clear
        GifImage img = image(0, 0, 5, 5, 2);
        img.lzw.endCode = false;
        img.lzw.clearWhenFull = false;
        gifs.push_back(w.globalTable(vltest::distinctColours(2)).image(img).trailer().bytes());
    }
    std::vector<std::vector<uint8_t>> seeds;
    // Job bytes as fuzz_conversion reads them: zlib, 7zip and zopfli with one iteration each, then
    // 0x1d, which is 7zip with 2 iterations, keepPalette and /dev/null as output. They are dealt
    // out by position, so the fifth GIF gets 0x00 again, and inserting a GIF shifts the jobs of
    // those after it.
    const uint8_t jobs[] = {0x00, 0x01, 0x02, 0x1d};
    for (size_t i = 0; i < gifs.size(); ++i) {
        std::vector<uint8_t> seed{jobs[i % std::size(jobs)]};
        seed.insert(seed.end(), gifs[i].begin(), gifs[i].end());
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

std::vector<std::vector<uint8_t>> deflateSeeds() {
    std::vector<std::vector<uint8_t>> seeds;
    // The first byte of each seed sets the passes as 1 + byte % 10; this one is one pass over
    // empty input.
    seeds.push_back({0});
    std::vector<uint8_t> text{3};
    const std::string words = "the quick brown fox jumps over the lazy dog; the lazy dog sleeps. ";
    // Each copy drops 0 to 6 leading letters, so the distance between repeats varies.
    for (int i = 0; i < 40; ++i)
        text.insert(text.end(), words.begin() + i % 7, words.end());
    seeds.push_back(text);
    std::vector<uint8_t> runs{9};
    // Ten runs of 300 equal bytes, each longer than the 258 bytes one deflate match can cover.
    for (int i = 0; i < 3000; ++i)
        runs.push_back(static_cast<uint8_t>(i / 300));
    seeds.push_back(runs);
    std::vector<uint8_t> noise{1};
    uint32_t x = 12345;
    for (int i = 0; i < 2000; ++i) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        noise.push_back(static_cast<uint8_t>(x >> 24));
    }
    seeds.push_back(noise);
    return seeds;
}

bool writeSeeds(const std::filesystem::path& folder, const std::vector<std::vector<uint8_t>>& seeds) {
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = (folder / ("seed-" + std::to_string(i))).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (f == nullptr)
            return false;
        const bool ok = std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size();
        // The file is closed even after a short write, and closing can itself fail when buffered
        // bytes are flushed.
        if (std::fclose(f) != 0 || !ok)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    // A failure in the first folder skips the second; files already written stay.
    if (!writeSeeds(root / "fuzz_conversion", conversionSeeds()) || !writeSeeds(root / "fuzz_deflate", deflateSeeds())) {
        std::fprintf(stderr, "make_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
