// Saves a picture of the whole X screen once something has been drawn on it: the smoke test
// of the program takes its screenshot with it from inside the same virtual X server.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSet>
#include <QThread>
#include <cstdio>

namespace {

// A blank screen has one colour; a window with menus and text has many.
int colour_count(const QImage &image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            seen.insert(image.pixel(x, y));
            if (seen.size() > 64) return static_cast<int>(seen.size());
        }
    return static_cast<int>(seen.size());
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: screengrab out.png [seconds]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    int limit_ms = argc > 2 ? atoi(argv[2]) * 1000 : 20000;
    QElapsedTimer clock;
    clock.start();
    QImage image;
    while (clock.elapsed() < limit_ms) {
        image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        if (colour_count(image) > 16) break;
        QThread::msleep(250);
    }
    // Let the window finish its first layout before the picture is kept.
    QThread::msleep(1500);
    image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    int colours = colour_count(image);
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        fprintf(stderr, "screengrab: cannot write %s\n", argv[1]);
        return 1;
    }
    printf("screengrab: %dx%d, %d colours\n", image.width(), image.height(), colours);
    return colours > 16 ? 0 : 1;
}
