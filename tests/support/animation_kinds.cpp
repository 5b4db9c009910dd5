/*
 * Draws small GIF animations from formulas, so tests get the same pixels on each run without
 * stored picture files. A Builder takes a colour table, then one graphic control and image at a
 * time, and keeps a list of expected delays in step with the frames it writes. The images come
 * from painted(), which asks a function for the palette index at each pixel. done() ends the GIF
 * and gives the result away. animationKinds() gathers the finished animations in a fixed order,
 * while photoAnimation() is not in that list and has to be called on its own.
 */
#include "support/animation_kinds.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vltest {

namespace {

// Builds a GIF and notes the delay a viewer gives each image.
struct Builder {
    // Has one entry in delays for each frame() call, so the list and the images in the GIF stay
    // parallel.
    AnimationKind kind;
    Builder(std::string name, uint16_t width, uint16_t height, std::vector<Rgb> table, uint16_t loops = 0)
        : kind{std::move(name), GifWriter(width, height), {}} {
        // An empty table means the GIF gets no global one, and each image must then bring its own
        // localTable.
        if (!table.empty())
            kind.gif.globalTable(std::move(table));
        kind.gif.loop(loops);
    }
    // Returns the builder so that calls can be chained. The control goes in before its image
    // because a GIF graphic control applies to the image that follows it.
    Builder& frame(const GraphicControl& gce, const GifImage& img) {
        kind.gif.graphicControl(gce).image(img);
        // The GIF keeps the delay as given, and only the expected value changes: 0 and 1 are noted
        // as 10, while 2 stays 2.
        kind.delays.push_back(gce.delay > 1 ? gce.delay : 10);
        return *this;
    }
    // Moves the result out, so the builder must not be used afterwards.
    AnimationKind done() {
        kind.gif.trailer();
        return std::move(kind);
    }
};

// A full-screen image whose index at (x, y) is f(x, y).
template <class F>
GifImage painted(uint16_t left, uint16_t top, uint16_t width, uint16_t height, F f) {
    // Left and top only place the image on the screen: f gets coordinates counted from the image's
    // own corner. A patch that has to match what lies under it must add its offset itself.
    GifImage img = imageAt(left, top, width, height, std::vector<uint8_t>(size_t{width} * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.indices[size_t{width} * size_t(y) + size_t(x)] = uint8_t(f(x, y));
    return img;
}

std::vector<Rgb> greys(int levels) {
    std::vector<Rgb> t;
    for (int j = 0; j < levels; ++j) {
        // One level would divide by zero and is made black instead. Otherwise the levels run
        // evenly from 0 to 255: with 16 of them the step is 17, so level 3 is 51.
        const auto v = uint8_t(levels == 1 ? 0 : j * 255 / (levels - 1));
        t.push_back({v, v, v});
    }
    return t;
}

// A square of a few colours moving over stripes, over a palette of n.
AnimationKind indexed(int n, uint16_t width, uint16_t height, int frames) {
    Builder b("indexed-" + std::to_string(n), width, height, distinctColors(n));
    for (int f = 0; f < frames; ++f)
        b.frame({1, false, 0, uint16_t(4 + f % 3)}, painted(0, 0, width, height, [&](int x, int y) {
                    // The square is 12 by 10 and moves 3 right and 1 down per frame. The stripes
                    // shift with f too, so the change between frames is not limited to the square.
                    const bool square = x >= f * 3 && x < f * 3 + 12 && y >= f && y < f + 10;
                    return square ? (f + 1) % n : (x / 2 + y * 4 + f) % n;
                }));
    return b.done();
}

// A sprite of 12 x 10 moving over a backdrop, each image with disposal d;
// index 0 is transparent in the sprites, so the backdrop shows through.
AnimationKind disposal(int d) {
    Builder b("disposal-" + std::to_string(d), 60, 40, distinctColors(16));
    b.frame({0, false, 0, 8}, painted(0, 0, 60, 40, [](int x, int y) { return 1 + (x / 6 + y / 5) % 5; }));
    // The last sprite starts at (39, 23) and ends before (51, 33), so each one stays inside the 60
    // x 40 screen. Sprites use indexes 8 to 15 and the backdrop 1 to 5, so a pixel's index tells
    // which of them drew it.
    for (int f = 0; f < 6; ++f)
        b.frame({d, true, 0, 8}, painted(uint16_t(4 + f * 7), uint16_t(3 + f * 4), 12, 10,
                                         [&](int x, int y) { return (x + y) % 4 == 0 ? 0 : 8 + (f + x / 4) % 8; }));
    return b.done();
}

} // namespace

AnimationKind pixelArtSprite() {
    // Index 0 is the transparent background; 1 the outline; the others the
    // body's greens and highlights, the mouth, the legs and the arms.
    const std::vector<Rgb> table = {{0, 0, 0},       {24, 16, 32},    {70, 40, 56},    {50, 56, 110},
                                    {80, 76, 80},    {136, 80, 50},   {56, 104, 40},   {206, 72, 70},
                                    {120, 116, 100}, {92, 128, 204},  {212, 128, 48},  {136, 150, 160},
                                    {112, 172, 48},  {212, 172, 150}, {112, 196, 204}, {220, 212, 96}};
    constexpr int gridWidth = 30, gridHeight = 34, block = 6, screen = 200;
    Builder b("pixel-art-sprite", screen, screen, table);
    for (int f = 0; f < 8; ++f) {
        std::vector<int> grid(size_t{gridWidth} * gridHeight, 0);
        // Later calls overwrite earlier ones, so the order of the parts below decides what lies in
        // front. Cells off the grid are dropped, which the arms need: a left arm leaning outwards
        // reaches column -1, which would otherwise land at the end of the row above.
        auto put = [&](int x, int y, int c) {
            if (x >= 0 && x < gridWidth && y >= 0 && y < gridHeight)
                grid[size_t(y) * gridWidth + size_t(x)] = c;
        };
        // Each part subtracts this from its row, so the whole figure sits one cell higher in odd
        // frames.
        const int up = f % 2;
        for (int y = 0; y < 22; ++y) // the body: an outlined ellipse, dithered
            for (int x = 0; x < gridWidth; ++x) {
                const double dx = (x - 14.5) / 11.0, dy = (y - 11.0) / 10.5;
                // Less than 1 is inside the ellipse, and the band above 0.78 becomes the outline.
                const double d = dx * dx + dy * dy;
                int body = y < 8 ? 12 : (x + y) % 7 == 0 ? 6 : 12 - (y > 15 ? 6 : 0);
                if ((x * 3 + y * 5 + (x * y) % 7) % 5 == 0)
                    body = 14 - y % 3;
                if (d < 1.0)
                    put(x, y + 4 - up, d > 0.78 ? 1 : body);
            }
        for (int e : {9, 18}) // the eyes, closed in frame 5
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 3; ++x)
                    put(e + x, 10 + y - up, f == 5 ? (y == 2 ? 1 : 12) : (y == 0 || x == 0 ? 15 : 1));
        // The two end cells sit one row higher than the rest, which curves the mouth up.
        for (int x = 11; x < 19; ++x)
            put(x, 18 - up - (x == 11 || x == 18 ? 1 : 0), 7);
        for (int leg = 0; leg < 2; ++leg) { // the legs step in turn
            // In frame 0 the right leg is the forward one: 6 cells long instead of 8 and slanting
            // right while the left leg slants left. The next frame swaps them.
            const bool forward = (f + leg) % 2 != 0;
            const int length = forward ? 6 : 8;
            for (int y = 0; y < length; ++y)
                for (int x = 0; x < 4; ++x)
                    put((leg == 0 ? 8 : 18) + x + (forward ? 1 : -1) * (y / 3), 25 + y - up, x == 0 || x == 3 ? 1 : 5);
        }
        for (int arm = 0; arm < 2; ++arm) { // the arms swing in turn
            // The two signs cancel out so that both arms lean the same way: left in even frames,
            // right in odd ones.
            const int swing = (f + arm) % 2 != 0 ? -1 : 1;
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 3; ++x)
                    put((arm == 0 ? 1 : 26) + x + (arm == 0 ? -swing : swing) * (y / 3), 12 + y - up, x == 1 ? 13 : 1);
        }
        // The grid is 180 x 204 pixels on a screen of 200, so left is 10 and top is -2: two pixel
        // rows are cut off at the top and two at the bottom.
        const int left = (screen - gridWidth * block) / 2, top = (screen - gridHeight * block) / 2;
        b.frame({2, true, 0, 10}, painted(0, 0, screen, screen, [&](int x, int y) {
                    const int gx = (x - left) / block, gy = (y - top) / block;
                    // The test on x itself is needed because integer division rounds towards zero:
                    // at x = 7, (7 - 10) / 6 is 0, and the margin would repeat column 0.
                    const bool inside = x >= left && y >= top && gx < gridWidth && gy < gridHeight;
                    return inside ? grid[size_t(gy) * gridWidth + size_t(gx)] : 0;
                }));
    }
    return b.done();
}

AnimationKind photoAnimation() {
    constexpr int width = 500, height = 481;
    constexpr int reds = 6, greens = 7, blues = 5; // an RGB cube of 210 colours
    std::vector<Rgb> table;
    // Blue varies fastest, then green, then red. The index computed at the end of the dithering
    // relies on this order.
    for (int r = 0; r < reds; ++r)
        for (int g = 0; g < greens; ++g)
            for (int bl = 0; bl < blues; ++bl)
                table.push_back({uint8_t(r * 255 / (reds - 1)), uint8_t(g * 255 / (greens - 1)),
                                 uint8_t(bl * 255 / (blues - 1))});
    // The scene in frame f at (x, y): a sky, hills, the sun and a figure
    // whose upper half leans further each frame, with a grain that moves
    // only now and then.
    auto scene = [](int x, int y, int f, double (&rgb)[3]) {
        const double fy = double(y) / height, fx = double(x) / width;
        double r = 90 + 120 * fy, g = 140 + 60 * fy, b = 230 - 80 * fy;
        // fy grows downwards, so the ground is where fy is larger than this wavy line.
        const double hill = 0.62 + 0.08 * std::sin(fx * 6.0 + 1.0) + 0.03 * std::sin(fx * 23.0);
        if (fy > hill) {
            r = 60 + 50 * (fy - hill) * 3;
            g = 120 + 40 * std::sin(fx * 40 + fy * 30);
            b = 50;
        }
        const double sun = (fx - 0.72) * (fx - 0.72) + (fy - 0.2) * (fy - 0.2);
        if (sun < 0.004) {
            r = 250;
            g = 230;
            b = 120 + 2000 * sun;
        }
        const double cy = 0.55;
        double ex = (fx - 0.35) / 0.05;
        const double ey = (fy - cy) / 0.16;
        // The lean grows with the frame number and the height above the centre. In frame 0 there
        // is none; in frame 4 the top of the figure has moved about 24 pixels to the right.
        if (fy < cy - 0.05)
            ex -= 0.3 * f * (cy - fy) * 5;
        if (ex * ex + ey * ey < 1.0) {
            r = 180 - 60 * ey;
            g = 90 + 20 * ex;
            b = 70;
        }
        // The shift below drops the low 11 bits, so f * 977 counts only from 2048 on. Frames 0 to
        // 2 (at most 1954) share one grain, and frames 3 and 4 (2931 and 3908) share another.
        const unsigned h = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u) ^ unsigned(f * 977);
        const double grain = double((h >> 11) % 21) - 10;
        rgb[0] = r + grain;
        rgb[1] = g + grain;
        rgb[2] = b + grain;
    };
    static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Builder b("photo", width, height, table);
    for (int f = 0; f < 5; ++f)
        b.frame({0, false, 0, 10}, painted(0, 0, width, height, [&](int x, int y) {
                    double rgb[3];
                    scene(x, y, f, rgb);
                    const int levels[3] = {reds, greens, blues};
                    int q[3];
                    for (int i = 0; i < 3; ++i) { // ordered dithering to the cube
                        // Shifts the value by up to half a step of the cube, depending on the
                        // pixel's place. A red of 100 lies between levels 1 (51) and 2 (102): the
                        // cell 0 lowers it to 74.5, giving level 1, and the cell 15 raises it to
                        // about 122, giving level 2.
                        const double offset = (bayer[y % 4][x % 4] / 16.0 - 0.5) * 255.0 / (levels[i] - 1);
                        const double v = std::clamp(rgb[i] + offset, 0.0, 255.0);
                        q[i] = std::clamp(int(v * (levels[i] - 1) / 255.0 + 0.5), 0, levels[i] - 1);
                    }
                    // The highest result is (5 * 7 + 6) * 5 + 4 = 209, the last entry of the
                    // table.
                    return (q[0] * greens + q[1]) * blues + q[2];
                }));
    return b.done();
}

std::vector<AnimationKind> animationKinds() {
    std::vector<AnimationKind> kinds;
    // These palette sizes just fill indexes of 1, 2, 4 and 8 bits.
    kinds.push_back(indexed(2, 48, 32, 6));
    kinds.push_back(indexed(4, 48, 32, 6));
    kinds.push_back(indexed(16, 64, 48, 8));
    kinds.push_back(indexed(256, 96, 64, 5));
    for (int d = 0; d <= 3; ++d)
        kinds.push_back(disposal(d));

    {   // 256 grey levels: 8-bit grey, a ramp scrolling under a hole of the key.
        Builder b("grey-256", 80, 40, greys(256));
        for (int f = 0; f < 5; ++f)
            b.frame({2, true, 255, 6}, painted(0, 0, 80, 40, [&](int x, int y) {
                        // The ramp stops at 249, so the key 255 appears in the 9 x 9 hole and
                        // nowhere else.
                        return x > 30 && x < 40 && y > 10 && y < 20 ? 255 : (x * 3 + y + f * 9) % 250;
                    }));
        kinds.push_back(b.done());
    }
    {   // 16 grey levels in a smooth ramp.
        Builder b("grey-16", 64, 16, greys(16));
        // Each level is a band 4 pixels wide, so the 64 columns show all 16, and each frame moves
        // them by exactly one band.
        for (int f = 0; f < 4; ++f)
            b.frame({1, false, 0, 10}, painted(0, 0, 64, 16, [&](int x, int) { return ((x + f * 4) / 4) % 16; }));
        kinds.push_back(b.done());
    }
    {   // Two local tables of 256 colours each: more than 256 in all, RGB.
        std::vector<Rgb> second;
        for (int j = 0; j < 256; ++j)
            second.push_back({uint8_t(j), uint8_t(255 - j), uint8_t(j / 2 + 64)});
        Builder b("rgb-local-tables", 64, 48, {});
        GifImage first = painted(0, 0, 64, 48, [](int x, int y) { return (x * 4 + y * 5) % 256; });
        first.localTable = distinctColors(256);
        GifImage patch = painted(8, 8, 40, 30, [](int x, int y) { return (x * 7 + y) % 256; });
        patch.localTable = second;
        // Disposal 1 leaves the first image standing around the patch, so the canvas holds colours
        // of both tables at once.
        b.frame({1, false, 0, 5}, first).frame({1, false, 0, 5}, patch);
        GifImage third = painted(20, 4, 30, 30, [](int x, int y) { return (x ^ y) % 256; });
        third.localTable = second;
        b.frame({1, false, 0, 5}, third);
        kinds.push_back(b.done());
    }
    {   // RGB with transparency that shows: a cleared area and a transparent index.
        std::vector<Rgb> second;
        for (int j = 0; j < 256; ++j)
            second.push_back({uint8_t(255 - j), uint8_t(j), 30});
        Builder b("rgb-transparent", 50, 40, {});
        GifImage first = painted(0, 0, 50, 40, [](int x, int y) { return (x * 5 + y * 3) % 256; });
        first.localTable = distinctColors(256);
        // Index 7 is the transparent one here. Besides the diagonals, it also comes up where x * y
        // is 7.
        GifImage second_img = painted(10, 5, 30, 30, [](int x, int y) { return (x + y) % 9 == 0 ? 7 : (x * y) % 256; });
        second_img.localTable = second;
        b.frame({2, true, 3, 6}, first).frame({0, true, 7, 6}, second_img);
        kinds.push_back(b.done());
    }
    {   // Transparency over an empty canvas: holes in every frame, disposal 2.
        Builder b("transparent-holes", 40, 40, distinctColors(8));
        for (int f = 0; f < 5; ++f)
            b.frame({2, true, 0, 7}, painted(0, 0, 40, 40, [&](int x, int y) {
                        // The radius grows from 6 to 18 and the disc stays on the canvas. Inside
                        // it the index is 1 to 7, so 0 is left to the surroundings.
                        return (x - 20) * (x - 20) + (y - 20) * (y - 20) < (6 + f * 3) * (6 + f * 3) ? 1 + (x + f) % 7 : 0;
                    }));
        kinds.push_back(b.done());
    }
    {   // One colour and transparency: two palette entries with the key.
        Builder b("one-colour-transparent", 33, 20, distinctColors(2));
        // Bars 3 wide, 9 apart, move 2 pixels left per frame, and one more row at the top is
        // emptied each time.
        for (int f = 0; f < 4; ++f)
            b.frame({2, true, 0, 9}, painted(0, 0, 33, 20, [&](int x, int y) { return (x + f * 2) / 3 % 3 == 0 && y > f ? 1 : 0; }));
        kinds.push_back(b.done());
    }
    {   // Sizes at the edges: one pixel, a column, a row, an odd width.
        const struct {
            const char* name;
            uint16_t w, h;
            int frames;
        } sizes[] = {{"size-1x1", 1, 1, 3}, {"size-1x300", 1, 300, 3}, {"size-300x1", 300, 1, 3},
                     {"size-257x3", 257, 3, 4}, {"size-400x300", 400, 300, 2}};
        for (const auto& s : sizes) {
            Builder b(s.name, s.w, s.h, distinctColors(32));
            // Adding f changes the index of each pixel from one frame to the next, so even the 1 x
            // 1 animation has frames that differ.
            for (int f = 0; f < s.frames; ++f)
                b.frame({1, false, 0, 10}, painted(0, 0, s.w, s.h, [&](int x, int y) { return (x / 3 + y / 2 + f) % 32; }));
            kinds.push_back(b.done());
        }
    }
    {   // Still images: indexed with a key, and grey.
        Builder b("still-indexed", 70, 50, distinctColors(16));
        b.frame({0, true, 5, 0}, painted(0, 0, 70, 50, [](int x, int y) { return (x / 7 + y / 5) % 16; }));
        kinds.push_back(b.done());
        Builder g("still-grey", 70, 50, greys(256), 1);
        g.frame({0, false, 0, 0}, painted(0, 0, 70, 50, [](int x, int y) { return (x * 3 + y) % 256; }));
        kinds.push_back(g.done());
    }
    {   // Runs of identical frames: delays 0 and 1 (shown as 10), short runs,
        // and two long delays whose sum passes 65535.
        Builder b("repeats", 32, 24, distinctColors(4));
        const GifImage a = painted(0, 0, 32, 24, [](int x, int y) { return (x / 4 + y / 4) % 2; });
        const GifImage c = painted(0, 0, 32, 24, [](int x, int y) { return 2 + (x / 4 + y / 4) % 2; });
        // Adds its offset of 4 to repeat the pixels of a at that place, so drawing it over a
        // changes nothing on the canvas.
        const GifImage patchOfA = painted(4, 4, 8, 8, [](int x, int y) { return ((x + 4) / 4 + (y + 4) / 4) % 2; });
        b.frame({1, false, 0, 0}, a).frame({1, false, 0, 1}, a).frame({1, false, 0, 7}, a);
        b.frame({1, false, 0, 40000}, c).frame({1, false, 0, 40000}, c).frame({1, false, 0, 3}, c);
        // Also a run of equal pictures, though drawn in three ways: the last patch skips its index
        // 1 pixels, which the canvas already holds. The delays add up to 65545, again more than 16
        // bits can hold.
        b.frame({1, false, 0, 5}, a).frame({1, false, 0, 5}, patchOfA).frame({1, true, 1, 65535}, patchOfA);
        kinds.push_back(b.done());
    }
    kinds.push_back(pixelArtSprite());
    return kinds;
}

} // namespace vltest
