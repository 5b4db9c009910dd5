// Writes the seed inputs of the fuzz targets into <folder>/fuzz_conversion,
// <folder>/fuzz_deflate and <folder>/fuzz_png: a handful of small GIFs from
// the test GIF writer and PNGs of every colour type and APNGs with every op
// from the test PNG writer (each prefixed by the job byte of fuzz_conversion),
// a few byte patterns, and the same PNGs and APNGs again (each prefixed by
// the job byte of fuzz_png).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/gif_writer.h"
#include "support/png_writer.h"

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

std::vector<std::vector<uint8_t>> pngInputs();

// The GIFs, then the PNGs of pngInputs, each after a job byte of
// fuzz_conversion (for the PNGs, some with the CRCs rewritten).
std::vector<std::vector<uint8_t>> conversionSeeds() {
    std::vector<std::vector<uint8_t>> gifs;
    gifs.push_back(vltest::movingAnimation(12, 10, 4).bytes());
    {
        GifWriter w(16, 16);
        w.globalTable(vltest::distinctColors(4)).loop(3);
        w.graphicControl({2, true, 0, 5}).image(image(0, 0, 16, 16, 4));
        GifImage local = image(3, 2, 8, 9, 8);
        local.localTable = vltest::distinctColors(8);
        local.interlaced = true;
        w.graphicControl({3, true, 1, 7}).image(local).comment("seed");
        w.graphicControl({1, false, 0, 0}).image(image(10, 10, 9, 9, 4)); // reaches past the screen
        gifs.push_back(w.trailer().bytes());
    }
    {
        GifWriter w(20, 6); // many colours: RGB output
        w.globalTable(vltest::distinctColors(256));
        GifImage a = image(0, 0, 20, 6, 255);
        GifImage b = image(0, 0, 20, 6, 200);
        b.localTable = vltest::distinctColors(256);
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
        gifs.push_back(w.globalTable(vltest::distinctColors(2)).image(img).trailer().bytes());
    }
    std::vector<std::vector<uint8_t>> seeds;
    const uint8_t jobs[] = {0x00, 0x01, 0x02, 0x1d};
    for (size_t i = 0; i < gifs.size(); ++i) {
        std::vector<uint8_t> seed{jobs[i % std::size(jobs)]};
        seed.insert(seed.end(), gifs[i].begin(), gifs[i].end());
        seeds.push_back(std::move(seed));
    }
    const std::vector<std::vector<uint8_t>> pngs = pngInputs();
    const uint8_t pngJobs[] = {0x20, 0x01, 0x22, 0x0c, 0x30, 0x21};
    for (size_t i = 0; i < pngs.size(); ++i) {
        std::vector<uint8_t> seed{pngJobs[i % std::size(pngJobs)]};
        seed.insert(seed.end(), pngs[i].begin(), pngs[i].end());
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

// One still image per colour type (grey and palette at low bit depths,
// 16-bit RGB and grey with alpha, tRNS forms, interlaced), and animations
// with every op, a default image outside the animation and kept chunks.
std::vector<std::vector<uint8_t>> pngInputs() {
    using vltest::PngWriter;
    std::vector<std::vector<uint8_t>> pngs;
    auto samples = [](uint32_t w, uint32_t h, int channels, int depth, uint32_t seed) {
        return vltest::patternSamples(w, h, channels, depth, seed);
    };
    pngs.push_back(PngWriter().ihdr(9, 5, 2, 0).trns({0, 1}).idat(vltest::imageStream(samples(9, 5, 1, 2, 1), 2))
                       .iend().bytes());
    pngs.push_back(PngWriter().ihdr(7, 6, 16, 2, true).trns({0, 1, 0, 2, 0, 3})
                       .idat(vltest::imageStream(samples(7, 6, 3, 16, 2), 16, true), 40).iend().bytes());
    {
        std::vector<uint8_t> rgb;
        for (int i = 0; i < 16; ++i)
            rgb.insert(rgb.end(), {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i), 9});
        pngs.push_back(PngWriter().ihdr(10, 4, 4, 3).chunk("gAMA", {0, 0, 0xB1, 0x8F}).plte(rgb).trns({0, 90, 255})
                           .idat(vltest::imageStream(samples(10, 4, 1, 4, 3), 4)).chunk("tEXt", {'k', 0, 'v'})
                           .iend().bytes());
    }
    pngs.push_back(PngWriter().ihdr(5, 5, 16, 4).chunk("sRGB", {0})
                       .idat(vltest::imageStream(samples(5, 5, 2, 16, 4), 16)).iend().bytes());
    {
        PngWriter w;
        w.ihdr(8, 6, 8, 6).actl(3, 2).fctl({8, 6, 0, 0, 1, 10, 2, 0}).idat(vltest::imageStream(samples(8, 6, 4, 8, 5), 8));
        w.fctl({3, 2, 4, 3, 1, 0, 1, 1}).fdat(vltest::imageStream(samples(3, 2, 4, 8, 6), 8));
        w.fctl({8, 6, 0, 0, 7, 3, 0, 1}).fdat(vltest::imageStream(samples(8, 6, 4, 8, 7), 8), 16);
        pngs.push_back(w.iend().bytes());
    }
    {
        PngWriter w; // a default image outside the animation, 16-bit and interlaced
        w.ihdr(6, 6, 16, 6, true).actl(2, 0).idat(vltest::imageStream(samples(6, 6, 4, 16, 8), 16, true));
        w.fctl({4, 4, 1, 1, 1, 10, 2, 1}).fdat(vltest::imageStream(samples(4, 4, 4, 16, 9), 16, true));
        w.fctl({2, 3, 4, 3, 1, 10, 1, 1}).fdat(vltest::imageStream(samples(2, 3, 4, 16, 10), 16, true));
        pngs.push_back(w.iend().bytes());
    }
    {
        PngWriter w; // a palette with partial alpha, every dispose_op after each blend_op
        std::vector<uint8_t> rgb;
        for (int i = 0; i < 6; ++i)
            rgb.insert(rgb.end(), {static_cast<uint8_t>(i * 40), 7, static_cast<uint8_t>(250 - i * 40)});
        w.ihdr(8, 8, 8, 3).plte(rgb).trns({0, 128, 255, 40}).actl(6, 1);
        const uint8_t ops[6][2] = {{0, 0}, {1, 1}, {2, 0}, {0, 1}, {1, 0}, {2, 1}};
        for (uint32_t f = 0; f < 6; ++f) {
            const uint32_t side = f == 0 ? 8 : 3 + f % 4;
            w.fctl({side, side, f == 0 ? 0 : 8 - side, f % 2, 1, static_cast<uint16_t>(f * 5),
                    ops[f][0], ops[f][1]});
            vltest::PngSamples s = samples(side, side, 1, 8, 11 + f);
            for (uint16_t& v : s.samples)
                v = static_cast<uint16_t>(v % 6);
            if (f == 0)
                w.idat(vltest::imageStream(s, 8));
            else
                w.fdat(vltest::imageStream(s, 8), 9);
        }
        pngs.push_back(w.iend().bytes());
    }
    {
        PngWriter w; // grey and alpha, cleared to the background then drawn over
        w.ihdr(6, 5, 8, 4).actl(2, 0).fctl({6, 5, 0, 0, 7, 3, 1, 0}).idat(vltest::imageStream(samples(6, 5, 2, 8, 12), 8));
        w.fctl({4, 2, 1, 2, 1, 30, 0, 1}).fdat(vltest::imageStream(samples(4, 2, 2, 8, 13), 8));
        pngs.push_back(w.iend().bytes());
    }
    return pngs;
}

std::vector<std::vector<uint8_t>> pngSeeds() {
    const std::vector<std::vector<uint8_t>> pngs = pngInputs();
    std::vector<std::vector<uint8_t>> seeds;
    const uint8_t jobs[] = {0x00, 0x09, 0x03, 0x0F, 0x08, 0x0D};
    for (size_t i = 0; i < pngs.size(); ++i) {
        std::vector<uint8_t> seed{jobs[i % std::size(jobs)]};
        seed.insert(seed.end(), pngs[i].begin(), pngs[i].end());
        seeds.push_back(std::move(seed));
    }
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
    if (!writeSeeds(root / "fuzz_conversion", conversionSeeds()) || !writeSeeds(root / "fuzz_deflate", deflateSeeds()) ||
        !writeSeeds(root / "fuzz_png", pngSeeds())) {
        std::fprintf(stderr, "make_seeds: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
