#pragma once
#include "clientlink/screenframes.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

class QTcpServer;
class QTcpSocket;

// A simulated PC screen: a generated picture that changes over time (a
// gradient, a moving box and a counter), sent to a viewer as the tiles that
// changed since the last frame. Fast quality sends 16-bit tiles with quick
// compression, high quality 24-bit tiles compressed harder.
class SimScreenPicture {
public:
    static constexpr int kTile = 64;

    SimScreenPicture(int width, int height);
    int width() const { return m_width; }
    int height() const { return m_height; }
    // Draws the picture of frame number `frame`.
    void render(quint64 frame);
    const std::vector<quint32> &pixels() const { return m_pixels; }
    // The next frame's payload: the tiles that differ from the last frame
    // encoded (every tile the first time, or after reset()).
    QByteArray encodeChanges(quint16 quality);
    void reset() { m_sent.clear(); }
    int lastTileCount() const { return m_lastTiles; }

private:
    int m_width;
    int m_height;
    std::vector<quint32> m_background;
    std::vector<quint32> m_pixels;
    std::vector<quint32> m_sent;   // the picture as the viewer has it
    int m_lastTiles = 0;
};

// The screen service of one simulated PC: listens on its own address,
// streams frames to a connected viewer while the capture is switched on
// (code 131), and reports the viewer's mouse and key events.
class SimScreenServer : public QObject {
    Q_OBJECT
public:
    struct Options {
        int width = 800;
        int height = 600;
        int fastIntervalMs = 100;
        int highIntervalMs = 250;
    };
    SimScreenServer(Options options, QObject *parent = nullptr);
    ~SimScreenServer() override;

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;
    // Code 131: "1" on, "0" off (viewers are closed).
    void setCapture(bool on);
    bool capture() const { return m_capture; }
    quint64 framesSent() const { return m_framesSent; }

    // What the viewer did: "move 10 20", "left-down 10 20", "key-down 13" ...
    std::function<void(const QString &event)> onEvent;

private:
    struct Viewer;
    void accept();
    void onData(Viewer *v);
    void tick(Viewer *v);
    void dropViewer(Viewer *v);

    Options m_opt;
    QTcpServer *m_server = nullptr;
    std::vector<std::unique_ptr<Viewer>> m_viewers;
    bool m_capture = false;
    quint64 m_framesSent = 0;
};
