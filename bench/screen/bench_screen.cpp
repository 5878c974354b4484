// The remote screen at 1920x1080. Prints, per kind of frame, the time plain
// zlib needs to inflate the frames (the limit) next to the viewer's whole
// decoding (inflate, bitmap reading, drawing into the picture) and what the
// viewer adds over the limit; then frames per second shown and the viewer
// thread's CPU per frame with the simulator's screen service streaming over
// loopback.
#include "clientlink/screenclient.h"
#include "clientlink/screenframes.h"
#include "simscreen.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <zlib.h>

namespace {

constexpr int W = 1920, H = 1080;

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Frames {
    std::vector<QByteArray> payloads;
    std::vector<qint64> inflatedSizes;
    QByteArray stream;  // size header + every frame, as the viewer receives it
};

qint64 inflatedSize(const QByteArray &payload)
{
    z_stream z = {};
    inflateInit(&z);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(payload.constData()));
    z.avail_in = uInt(payload.size());
    std::vector<char> sink(1 << 20);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(sink.data());
        z.avail_out = uInt(sink.size());
        rc = inflate(&z, Z_NO_FLUSH);
    }
    const qint64 n = qint64(z.total_out);
    inflateEnd(&z);
    return n;
}

Frames makeFrames(int count, quint16 quality, bool wholeScreen)
{
    Frames f;
    SimScreenPicture pic(W, H);
    f.stream = TCapCmd{TCapCmd::ScreenSize, 0, W, H}.encode();
    for (int i = 0; i < count; ++i) {
        pic.render(quint64(i));
        if (wholeScreen)
            pic.reset();
        const QByteArray p = pic.encodeChanges(quality);
        f.payloads.push_back(p);
        f.inflatedSizes.push_back(inflatedSize(p));
        f.stream += TCapCmd{TCapCmd::Frame, qint32(p.size()), 0, 0}.encode() + p;
    }
    return f;
}

void offline(const char *what, quint16 quality, bool wholeScreen, int count)
{
    const Frames f = makeFrames(count, quality, wholeScreen);
    double compressed = 0, inflated = 0;
    for (size_t i = 0; i < f.payloads.size(); ++i) {
        compressed += double(f.payloads[i].size());
        inflated += double(f.inflatedSizes[i]);
    }

    // Both are timed in CPU time of this thread, best of five rounds: the
    // machine may be busy with other work.
    double inflateMs = 1e9, decodeMs = 1e9;
    int damaged = 0;
    std::vector<char> out;
    for (int round = 0; round < 5; ++round) {
        // The limit: zlib alone, into a buffer of the right size.
        double start = threadCpuMs();
        for (size_t i = 0; i < f.payloads.size(); ++i) {
            out.resize(size_t(f.inflatedSizes[i]));
            uLongf n = uLongf(out.size());
            uncompress(reinterpret_cast<Bytef *>(out.data()), &n,
                       reinterpret_cast<const Bytef *>(f.payloads[i].constData()), uLong(f.payloads[i].size()));
        }
        inflateMs = std::min(inflateMs, (threadCpuMs() - start) / count);

        // The viewer: the received stream in 64 KB pieces.
        ScreenStreamDecoder d;
        d.onFrame = [&damaged](const FrameOutcome &o) { damaged += o.damaged ? 1 : 0; };
        start = threadCpuMs();
        for (qsizetype at = 0; at < f.stream.size(); at += 65536)
            d.feed(f.stream.constData() + at, std::min<qsizetype>(65536, f.stream.size() - at));
        decodeMs = std::min(decodeMs, (threadCpuMs() - start) / count);
    }

    std::printf("%-26s %4d frames %8.1f KB zlib %8.1f KB raw  inflate %7.2f ms  viewer %7.2f ms  "
                "adds %5.1f%%  (%5.0f fps)%s\n",
                what, count, compressed / 1024 / count, inflated / 1024 / count, inflateMs, decodeMs,
                (decodeMs - inflateMs) / inflateMs * 100, 1000 / decodeMs, damaged ? "  DAMAGED FRAMES" : "");
}

// The simulator's screen service on a thread of its own.
class ServiceThread : public QThread {
public:
    std::atomic<int> port = 0;

protected:
    void run() override
    {
        SimScreenServer::Options o;
        o.width = W;
        o.height = H;
        o.fastIntervalMs = 1;
        o.highIntervalMs = 1;
        SimScreenServer server(o);
        server.setCapture(true);
        server.listen(QHostAddress::LocalHost, 0);
        port = server.port();
        exec();
    }
};

void live(const char *what, quint16 quality, int seconds)
{
    ServiceThread service;
    service.start();
    while (service.port == 0)
        QThread::msleep(5);
    ScreenClient viewer;
    int frames = 0, tiles = 0;
    QObject::connect(&viewer, &ScreenClient::frameDrawn, [&](const FrameOutcome &o) {
        ++frames;
        tiles += o.tiles;
    });
    viewer.open(QStringLiteral("127.0.0.1"), quint16(service.port.load()), quality);
    QElapsedTimer t;
    t.start();
    const double cpu0 = threadCpuMs();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = threadCpuMs() - cpu0;
    const double secs = double(t.elapsed()) / 1000;
    viewer.close();
    service.quit();
    service.wait();
    std::printf("%-26s %5.1f fps shown  %6.2f ms viewer CPU per frame  %5.1f tiles per frame\n", what,
                frames / secs, frames ? cpu / frames : 0.0, frames ? double(tiles) / frames : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::printf("Remote screen %dx%d: decoding received frames\n", W, H);
    offline("whole screen, fast", ScreenQuality::Fast, true, 30);
    offline("whole screen, high", ScreenQuality::High, true, 30);
    offline("moving box, fast", ScreenQuality::Fast, false, 300);
    offline("moving box, high", ScreenQuality::High, false, 300);
    std::printf("\nFrom the simulator's screen service over loopback (5 s each)\n");
    live("moving box, fast", ScreenQuality::Fast, 5);
    live("moving box, high", ScreenQuality::High, 5);
    return 0;
}
