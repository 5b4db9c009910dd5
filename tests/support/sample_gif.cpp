/*
 * Draws a small scene in palette indices and assembles it into a GifWriter. Each drawing function
 * starts from a rectangle filled by blank and changes pixels through set, in coordinates relative
 * to that image's own corner. sampleAnimation pairs the images with their graphic controls and
 * fixes the frame order. A test compares the result byte for byte with the committed sample, so a
 * changed pixel, colour, delay or order means writing that file again.
 */
#include "support/sample_gif.h"


#ifndef VIRELOOP_SOURCE_DIR
// Without the build's definition the sample path is relative to the working directory.
#define VIRELOOP_SOURCE_DIR "."
#endif

namespace vltest {

namespace {

constexpr uint16_t kWidth = 96, kHeight = 64;
// Positions in the table of globalColors(), so the two must change together. kKey is its last
// entry, used as the transparent index.
constexpr uint8_t kSky = 0, kSkyDark = 1, kGrass = 2, kGrassDark = 3, kSun = 4, kBallRed = 6, kWhite = 7,
                  kBlack = 8, kKey = 15;
constexpr int kBall = 12;

const std::vector<Rgb>& globalColors() {
    static const std::vector<Rgb> colours = {
        {110, 170, 230}, {30, 60, 140},  {60, 160, 70},   {20, 90, 40},   {250, 210, 60}, {240, 140, 40},
        {210, 40, 40},   {255, 255, 255}, {0, 0, 0},      {128, 128, 128}, {120, 80, 40},  {240, 150, 190},
        {130, 60, 170},  {60, 200, 200},  {200, 200, 200}, {255, 0, 255}};
    return colours;
}

GifImage blank(uint16_t left, uint16_t top, uint16_t width, uint16_t height, uint8_t fill) {
    GifImage img;
    img.left = left;
    img.top = top;
    img.width = width;
    img.height = height;
    img.indices.assign(size_t{width} * height, fill);
    return img;
}

// Points outside the image are dropped.
void set(GifImage& img, int x, int y, uint8_t index) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    img.indices[static_cast<size_t>(y) * img.width + static_cast<size_t>(x)] = index;
}

bool inCircle(int x, int y, int cx, int cy, int r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

GifImage background() {
    GifImage img = blank(0, 0, kWidth, kHeight, kSky);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Sky fills rows 0 to 39, with dark specks on every third diagonal in rows 0 to 4 and
            // 20 to 24. Below it lie grass checks 6 wide and 4 high.
            uint8_t v = y < 40 ? ((y / 5) % 4 == 0 && (x + y) % 3 == 0 ? kSkyDark : kSky)
                               : (((x / 6) + (y / 4)) % 2 ? kGrassDark : kGrass);
            if (inCircle(x, y, 78, 12, 7)) v = kSun;
            set(img, x, y, v);
        }
    return img;
}

GifImage ball(int left, int top) {
    GifImage img = blank(static_cast<uint16_t>(left), static_cast<uint16_t>(top), kBall, kBall, kKey);
    for (int y = 0; y < kBall; ++y)
        for (int x = 0; x < kBall; ++x) {
            // Doubled coordinates put the centre between pixels 5 and 6, which keeps the
            // even-sized ball symmetric. Pixel (0, 0) becomes (1, 1), with 121 + 121 > 144, and
            // stays transparent.
            if (!inCircle(2 * x + 1, 2 * y + 1, kBall, kBall, kBall)) continue;
            // Radius 9 against 12 in doubled units, so the rim is about 1.5 pixels thick.
            bool rim = !inCircle(2 * x + 1, 2 * y + 1, kBall, kBall, kBall - 3);
            bool shine = inCircle(x, y, 4, 4, 1);
            set(img, x, y, rim ? kBlack : shine ? kWhite : kBallRed);
        }
    return img;
}

// A chequered banner across the grass, stored interlaced.
GifImage banner() {
    GifImage img = blank(0, 44, kWidth, 11, kWhite);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (((x / 3) + (y / 3)) % 2) set(img, x, y, kBlack);
    img.interlaced = true;
    return img;
}

// A sign with its own warm table; index 7 of that table is transparent.
GifImage sign() {
    GifImage img = blank(56, 30, 32, 16, 0);
    img.localTable = {{90, 30, 10}, {140, 50, 20}, {190, 80, 30}, {230, 120, 40},
                      {250, 170, 70}, {255, 220, 120}, {255, 250, 200}, {0, 0, 0}};
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // Index 7 goes to the 2 x 2 corners alone: % 7 keeps the pattern within 0 to 6.
            bool corner = (x < 2 || x >= 30) && (y < 2 || y >= 14);
            set(img, x, y, corner ? uint8_t{7} : static_cast<uint8_t>((x / 5 + y / 4) % 7));
        }
    return img;
}

// A glow around the sun, drawn last and kept.
GifImage glow() {
    // Placed at (66, 0), so its centre (12, 12) falls on the sun's centre at (78, 12). The ring
    // begins outside radius 8, clear of the sun's 7.
    GifImage img = blank(66, 0, 24, 24, kKey);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            if (inCircle(x, y, 12, 12, 11) && !inCircle(x, y, 12, 12, 8) && (x + y) % 2 == 0) set(img, x, y, 5);
    return img;
}

} // namespace

GifWriter sampleAnimation() {
    GifWriter gif(kWidth, kHeight);
    gif.globalTable(globalColors()).loop(0).comment("Vireloop sample animation");
    // Each control applies to the image after it: disposal, transparency flag, transparent index,
    // delay in hundredths of a second.
    gif.graphicControl({1, false, 0, 50}).image(background());
    const int ballX[] = {8, 24, 40}, ballY[] = {28, 20, 28};
    const uint16_t ballDelay[] = {8, 10, 12};
    for (int i = 0; i < 3; ++i) gif.graphicControl({3, true, kKey, ballDelay[i]}).image(ball(ballX[i], ballY[i]));
    gif.graphicControl({1, false, 0, 30}).image(banner());
    gif.graphicControl({2, true, 7, 40}).image(sign());
    // These balls follow the sign, whose disposal 2 has cleared its rectangle, so they pass over
    // the hole.
    const int laterX[] = {56, 70, 82}, laterY[] = {20, 30, 40};
    const uint16_t laterDelay[] = {6, 6, 20};
    for (int i = 0; i < 3; ++i) gif.graphicControl({3, true, kKey, laterDelay[i]}).image(ball(laterX[i], laterY[i]));
    gif.graphicControl({0, true, kKey, 100}).image(glow());
    return gif.trailer();
}

std::string sampleGifPath() { return std::string(VIRELOOP_SOURCE_DIR) + "/samples/sample.gif"; }

} // namespace vltest
