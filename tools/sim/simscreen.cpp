/*
 * Draws a moving test picture in memory and streams it over TCP, sending just the tiles that
 * changed. A connection gets its own picture, timer and frame counter, so one viewer's quality or
 * backlog doesn't affect another's. The first quality command starts the stream: the screen size
 * goes out, then tick() renders, compares with the copy of what was sent, and writes a header and
 * payload. Mouse and key commands become text for onEvent. Switching the capture off drops the
 * viewers.
 */
#include "simscreen.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------- picture

namespace {

// Red rises from left to right and green from top to bottom. The divisor stays at 1 or more so
// that a one-pixel side doesn't divide by zero.
std::vector<quint32> gradient(int w, int h)
{
    std::vector<quint32> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = 0xff000000u | quint32(x * 255 / std::max(1, w - 1)) << 16
                                   | quint32(y * 255 / std::max(1, h - 1)) << 8 | 0x60u;
    return p;
}

// Clips the box to the picture, so it may hang over an edge: in a picture 800 wide, x0 780 with bw
// 120 writes 20 pixels per row.
void fill(std::vector<quint32> &p, int w, int h, int x0, int y0, int bw, int bh, quint32 colour)
{
    for (int y = std::max(0, y0); y < std::min(h, y0 + bh); ++y)
        std::fill_n(p.data() + size_t(y) * w + std::max(0, x0), std::max(0, std::min(w, x0 + bw) - std::max(0, x0)),
                    colour);
}

} // namespace

// The initialisers run in the header's declaration order: the clamped sizes must exist before the
// gradient is built, and the gradient before it is copied.
SimScreenPicture::SimScreenPicture(int width, int height)
    : m_width(std::max(1, width)), m_height(std::max(1, height)), m_background(gradient(m_width, m_height)),
      m_pixels(m_background)
{
}

void SimScreenPicture::render(quint64 frame)
{
    std::memcpy(m_pixels.data(), m_background.data(), m_background.size() * sizeof(quint32));
    // A box that wanders over the screen and changes its colour.
    const int bw = std::min(120, m_width), bh = std::min(90, m_height);
    // The box starts over before it would cross the edge: 800 - 120 leaves 680 positions, so frame
    // 50 puts it at 800 % 680 = 120.
    const int x = int((frame * 16) % quint64(std::max(1, m_width - bw)));
    const int y = int((frame * 9) % quint64(std::max(1, m_height - bh)));
    const quint32 colours[] = {0xffd03030u, 0xff30b040u, 0xff3050e0u, 0xfff0c020u};
    fill(m_pixels, m_width, m_height, x, y, bw, bh, colours[(frame / 8) % 4]);
    // The frame number in sixteen squares, white for a one.
    for (int bit = 0; bit < 16; ++bit)
        fill(m_pixels, m_width, m_height, 4 + bit * 14, 4, 12, 12, (frame >> (15 - bit)) & 1 ? 0xffffffffu : 0xff000000u);
}

QByteArray SimScreenPicture::encodeChanges(quint16 quality)
{
    const bool fast = quality != ScreenQuality::High;
    // An m_sent of another size, such as empty after reset(), can't be compared, so every tile
    // counts as changed.
    const bool all = m_sent.size() != m_pixels.size();
    if (all)
        m_sent.assign(m_pixels.size(), 0);
    std::vector<ScreenTile> tiles;
    for (int ty = 0; ty < m_height; ty += kTile) {
        for (int tx = 0; tx < m_width; tx += kTile) {
            // Tiles at the right and bottom edges are cut short: at 800 by 600 the last column is
            // 32 wide and the last row 24 high.
            const int tw = std::min(kTile, m_width - tx), th = std::min(kTile, m_height - ty);
            bool changed = all;
            for (int y = ty; y < ty + th && !changed; ++y) {
                const size_t at = size_t(y) * m_width + tx;
                changed = std::memcmp(m_pixels.data() + at, m_sent.data() + at, size_t(tw) * 4) != 0;
            }
            if (!changed)
                continue;
            const size_t origin = size_t(ty) * m_width + tx;
            tiles.push_back({tx, ty, tx + tw, ty + th, EncodeBmp(m_pixels.data() + origin, tw, th, m_width, fast ? 16 : 24)});
            // The copy is updated as soon as a tile is encoded, so the caller has to send the
            // payload; dropping it would leave the viewer with stale tiles.
            for (int y = ty; y < ty + th; ++y) {
                const size_t at = size_t(y) * m_width + tx;
                std::memcpy(m_sent.data() + at, m_pixels.data() + at, size_t(tw) * 4);
            }
        }
    }
    m_lastTiles = int(tiles.size());
    if (tiles.empty())
        return QByteArray();
    return EncodeScreenFrame(tiles, fast ? 1 : 6);
}

// ----------------------------------------------------------------- server

struct SimScreenServer::Viewer {
    QTcpSocket *socket = nullptr;
    QByteArray in;
    quint16 quality = 0;
    bool started = false;
    QTimer timer;
    std::unique_ptr<SimScreenPicture> picture;
    quint64 frame = 0;
};

SimScreenServer::SimScreenServer(Options options, QObject *parent) : QObject(parent), m_opt(options) {}

SimScreenServer::~SimScreenServer()
{
    while (!m_viewers.empty())
        dropViewer(m_viewers.back().get());
}

bool SimScreenServer::listen(const QHostAddress &address, quint16 port)
{
    delete m_server;
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &SimScreenServer::accept);
    return m_server->listen(address, port);
}

quint16 SimScreenServer::port() const { return m_server ? m_server->serverPort() : 0; }

void SimScreenServer::setCapture(bool on)
{
    m_capture = on;
    if (!on)
        while (!m_viewers.empty())
            dropViewer(m_viewers.back().get());
}

void SimScreenServer::accept()
{
    while (m_server->hasPendingConnections()) {
        auto v = std::make_unique<Viewer>();
        v->socket = m_server->nextPendingConnection();
        v->picture = std::make_unique<SimScreenPicture>(m_opt.width, m_opt.height);
        Viewer *raw = v.get();
        connect(v->socket, &QTcpSocket::readyRead, this, [this, raw] { onData(raw); });
        connect(v->socket, &QTcpSocket::disconnected, this, [this, raw] { dropViewer(raw); });
        connect(&v->timer, &QTimer::timeout, this, [this, raw] { tick(raw); });
        m_viewers.push_back(std::move(v));
    }
}

void SimScreenServer::dropViewer(Viewer *v)
{
    auto it = std::find_if(m_viewers.begin(), m_viewers.end(), [v](const auto &p) { return p.get() == v; });
    if (it == m_viewers.end())
        return;
    std::unique_ptr<Viewer> gone = std::move(*it);
    m_viewers.erase(it);
    gone->timer.stop();
    // Cut before abort(), which can emit disconnected and re-enter this function. Deletion is
    // deferred because the call may come from the socket's own signal.
    gone->socket->disconnect(this);
    gone->socket->abort();
    gone->socket->deleteLater();
}

void SimScreenServer::onData(Viewer *v)
{
    v->in += v->socket->readAll();
    // TCP may split or join commands, so whole ones are taken off the front and a partial one
    // waits for more data.
    while (v->in.size() >= TCtlCmd::kSize) {
        const TCtlCmd c = TCtlCmd::decode(v->in.constData());
        v->in.remove(0, TCtlCmd::kSize);
        auto report = [this](const QString &e) {
            if (onEvent)
                onEvent(e);
        };
        const QString at = QStringLiteral(" %1 %2").arg(c.X).arg(c.Y);
        switch (c.Cmd) {
        case TCtlCmd::Start:
            // Start doubles as mouse move: Y 0 with X equal to a quality value selects that
            // quality, any other pair is a position.
            if (c.Y == 0 && (c.X == ScreenQuality::Fast || c.X == ScreenQuality::High)) {
                report(QStringLiteral("quality %1").arg(c.X));
                const bool first = !v->started;
                v->started = true;
                v->quality = c.X;
                v->picture->reset();
                if (first)
                    v->socket->write(TCapCmd{TCapCmd::ScreenSize, 0, quint16(m_opt.width), quint16(m_opt.height)}.encode());
                v->timer.start(c.X == ScreenQuality::High ? m_opt.highIntervalMs : m_opt.fastIntervalMs);
                tick(v);
                break;
            }
            report(QStringLiteral("move") + at);
            break;
        case TCtlCmd::LeftDown: report(QStringLiteral("left-down") + at); break;
        case TCtlCmd::LeftUp: report(QStringLiteral("left-up") + at); break;
        case TCtlCmd::OtherDown: report(QStringLiteral("other-down") + at); break;
        case TCtlCmd::OtherUp: report(QStringLiteral("other-up") + at); break;
        case TCtlCmd::LeftDouble: report(QStringLiteral("left-double") + at); break;
        case TCtlCmd::OtherDouble: report(QStringLiteral("other-double") + at); break;
        case TCtlCmd::KeyDown: report(QStringLiteral("key-down %1").arg(c.X)); break;
        case TCtlCmd::KeyUp: report(QStringLiteral("key-up %1").arg(c.X)); break;
        default: report(QStringLiteral("cmd %1").arg(c.Cmd) + at); break;
        }
    }
}

// The backlog is tested before anything is encoded, so a slow viewer skips frames without m_sent
// running ahead of what was written. The limit, 2 << 20, is 2097152 bytes.
void SimScreenServer::tick(Viewer *v)
{
    // The capture must be on, and the viewer must keep up.
    if (!m_capture || !v->started || v->socket->bytesToWrite() > (2 << 20))
        return;
    v->picture->render(v->frame++);
    const QByteArray payload = v->picture->encodeChanges(v->quality);
    if (payload.isEmpty())
        return;
    v->socket->write(TCapCmd{TCapCmd::Frame, qint32(payload.size()), 0, 0}.encode());
    v->socket->write(payload);
    ++m_framesSent;
}
