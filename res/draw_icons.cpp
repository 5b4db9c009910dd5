// Draws the program's icons into a folder:
//   vireloop_draw_icons res/icons
// vireloop-16/32/48/64/128/256.png: a looping arrow on a rounded tile (the
// program; vireloop.svg beside them is the same drawing by hand, for any size);
// settings.png: a crossed wrench and screwdriver, 32 x 32 (the settings button).
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

QImage programIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);

    // Tile.
    QLinearGradient tile(0, 0, 0, 48);
    tile.setColorAt(0, QColor(0x2f, 0xb8, 0xa8));
    tile.setColorAt(1, QColor(0x16, 0x6f, 0x86));
    p.setPen(QPen(QColor(0x0e, 0x4d, 0x5e), 1.5));
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);

    // Three frames of a film strip behind the loop.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 70));
    for (int i = 0; i < 3; ++i)
        p.drawRoundedRect(QRectF(9 + i * 11, 9, 8, 8), 1.5, 1.5);

    // The loop: a nearly closed ring with an arrow head.
    QPen ring(Qt::white, 5.0, Qt::SolidLine, Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    const QRectF circle(12, 16, 24, 24);
    p.drawArc(circle, 60 * 16, 290 * 16);
    QPainterPath head;
    head.moveTo(31.5, 11.0);
    head.lineTo(39.5, 19.5);
    head.lineTo(28.5, 22.5);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(head);
    return image;
}

void drawScrewdriver(QPainter& p) {
    // Along the x axis, tip to the right, centred at the origin.
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 0.8));
    p.setBrush(QColor(0xc8, 0xcc, 0xd0));
    p.drawRect(QRectF(-2, -1.2, 14, 2.4));          // shaft
    QPainterPath tip;
    tip.moveTo(12, -1.2);
    tip.lineTo(15, -0.5);
    tip.lineTo(15, 0.5);
    tip.lineTo(12, 1.2);
    tip.closeSubpath();
    p.drawPath(tip);
    QLinearGradient handle(0, -3.5, 0, 3.5);
    handle.setColorAt(0, QColor(0xf0, 0x5a, 0x3c));
    handle.setColorAt(1, QColor(0xa8, 0x26, 0x14));
    p.setBrush(handle);
    p.setPen(QPen(QColor(0x6a, 0x14, 0x0a), 0.8));
    p.drawRoundedRect(QRectF(-15, -3.5, 13.5, 7), 2.5, 2.5);
}

void drawWrench(QPainter& p) {
    // Along the x axis, open jaw to the left, ring to the right.
    QPainterPath body;
    body.addRoundedRect(QRectF(-8, -2, 17, 4), 1.5, 1.5);
    QPainterPath jaw;
    jaw.addEllipse(QPointF(-10.5, 0), 5.5, 5.5);
    QPainterPath notch;
    notch.addRect(QRectF(-17, -2.2, 7, 4.4));
    jaw = jaw.subtracted(notch);
    QPainterPath ring;
    ring.addEllipse(QPointF(11, 0), 4.5, 4.5);
    QPainterPath hole;
    hole.addEllipse(QPointF(11, 0), 2.2, 2.2);
    ring = ring.subtracted(hole);
    QPainterPath wrench = body.united(jaw).united(ring);
    QLinearGradient steel(0, -5, 0, 5);
    steel.setColorAt(0, QColor(0xe4, 0xe8, 0xec));
    steel.setColorAt(1, QColor(0x84, 0x8c, 0x94));
    p.setPen(QPen(QColor(0x3a, 0x3e, 0x44), 0.8));
    p.setBrush(steel);
    p.drawPath(wrench);
}

QImage settingsIcon() {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(16, 16);
    p.save();
    p.rotate(-45);
    drawWrench(p);
    p.restore();
    p.save();
    p.rotate(45);
    drawScrewdriver(p);
    p.restore();
    return image;
}

bool save(const QImage& image, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    bool ok = true;
    for (int size : {16, 32, 48, 64, 128, 256})
        ok &= save(programIcon(size), dir, QStringLiteral("vireloop-%1.png").arg(size));
    ok &= save(settingsIcon(), dir, QStringLiteral("settings.png"));
    return ok ? 0 : 1;
}
