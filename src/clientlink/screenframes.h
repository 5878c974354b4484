#pragma once
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

// The remote-screen protocol between the console's viewer and the screen
// service of a customer PC, and the decoding of its frames. Both ends (the
// viewer and ltclient-sim) use these definitions.
//
// The viewer sends 5-byte control records; the PC sends 9-byte capture
// headers, and after a frame header `Size` bytes forming one zlib stream
// of tiles: four int32 (left, top, right, bottom), then a Windows bitmap
// file (BMP) of the rectangle's size, drawn at (left, top).
//
// Nothing the PC sends is trusted: sizes are checked against limits before
// anything is allocated, and a damaged tile or stream ends that frame only.

// Viewer to PC, 5 bytes: Cmd u8, X u16, Y u16.
struct TCtlCmd {
    static constexpr int kSize = 5;
    enum Command : quint8 {
        Start = 1,          // right after connecting / a quality change: X = quality; while controlling: mouse moved
        MouseMove = 1,
        LeftDown = 2,
        LeftUp = 3,
        OtherDown = 4,
        OtherUp = 5,
        LeftDouble = 6,
        OtherDouble = 7,
        KeyDown = 16,       // X = virtual key code
        KeyUp = 17,
    };
    quint8 Cmd = 0;
    quint16 X = 0;
    quint16 Y = 0;
    QByteArray encode() const;
    static TCtlCmd decode(const char *p);  // kSize bytes
};

// The Windows virtual key code the PC expects for a Qt key (Qt::Key);
// 0 for a key that has none.
quint16 VirtualKeyFromQtKey(int qtKey);

// The two qualities of "取图".
namespace ScreenQuality {
inline constexpr quint16 Fast = 3;   // "快速取图"
inline constexpr quint16 High = 5;   // "高清取图"
} // namespace ScreenQuality

// PC to viewer, 9 bytes: Cmd u8, Size i32, Width u16, Height u16.
struct TCapCmd {
    static constexpr int kSize = 9;
    enum Command : quint8 {
        ScreenSize = 1,     // Width x Height
        Frame = 2,          // Size bytes follow
    };
    quint8 Cmd = 0;
    qint32 Size = 0;
    quint16 Width = 0;
    quint16 Height = 0;
    QByteArray encode() const;
    static TCapCmd decode(const char *p);  // kSize bytes
};

// What the viewer accepts from a PC.
namespace ScreenLimits {
inline constexpr qint32 kMaxFrameBytes = 64 * 1024 * 1024;     // compressed frame
inline constexpr int kMaxWidth = 8192;
inline constexpr int kMaxHeight = 8192;
inline constexpr qint64 kMaxPixels = 7680LL * 4320LL;          // an 8K screen
// Inflated bytes of one frame: far beyond any honest frame of the largest
// picture, small enough that a compression bomb ends quickly.
inline constexpr qint64 kMaxInflatedBytes = 512LL * 1024 * 1024;
} // namespace ScreenLimits

// The PC's screen as the viewer shows it: 32-bit pixels 0xffRRGGBB, rows
// top to bottom, no padding. Starts black.
class ScreenPicture {
public:
    // False (and nothing changes) when the size is beyond the limits.
    bool resize(int width, int height, qint64 maxPixels = ScreenLimits::kMaxPixels);
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool isEmpty() const { return m_width == 0 || m_height == 0; }
    const quint32 *pixels() const { return m_pixels.data(); }
    quint32 *row(int y) { return m_pixels.data() + qsizetype(y) * m_width; }
    const quint32 *row(int y) const { return m_pixels.data() + qsizetype(y) * m_width; }
    quint32 pixel(int x, int y) const { return row(y)[x]; }

private:
    int m_width = 0;
    int m_height = 0;
    std::vector<quint32> m_pixels;
};

// What drawing one frame did.
struct FrameOutcome {
    int tiles = 0;            // tiles drawn
    bool damaged = false;     // the frame ended at a damaged tile or stream
    QString error;            // what was wrong (for the log; never shown)
    // Bounding box of the drawn tiles (empty when none).
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Inflates `size` bytes of one frame and draws its tiles into `picture`, in
// order; a damaged tile ends the drawing (the tiles before it stay).
FrameOutcome DrawScreenFrame(const char *data, qsizetype size, ScreenPicture &picture);

// One tile for the sending side: a rectangle and its bitmap file.
struct ScreenTile {
    qint32 left = 0, top = 0, right = 0, bottom = 0;
    QByteArray bmp;
};
// A bottom-up BMP file (24 or 16 bits per pixel, or 32) of `width` x
// `height` pixels of `source` (0xffRRGGBB, `stride` pixels per row).
QByteArray EncodeBmp(const quint32 *source, int width, int height, int stride, int bitsPerPixel);
// The frame payload: the tiles as one zlib stream at `level`.
QByteArray EncodeScreenFrame(const std::vector<ScreenTile> &tiles, int level);

// The viewer's receive state (`TRecInfo`): a 9-byte header, then, for a
// frame header, `Size` bytes of frame; several headers and a frame may come
// in one piece of received bytes, or a frame in many pieces.
class ScreenStreamDecoder {
public:
    // A screen-size header changed the picture's size.
    std::function<void(int width, int height)> onScreenSize;
    // A frame was drawn (wholly or up to a damaged tile).
    std::function<void(const FrameOutcome &)> onFrame;

    // Feeds received bytes. False when the stream cannot be followed any
    // more (a frame size below 0 or above the limit, a screen size beyond the
    // limits): the connection must be dropped; nothing more is taken.
    bool feed(const char *data, qsizetype size);
    // Back to expecting a header (a new connection).
    void reset();

    bool expectingHeader() const { return m_pakHead; }
    qint32 frameSize() const { return m_framSize; }
    qint32 receivedSize() const { return m_recSize; }
    QString lastError() const { return m_error; }
    qint64 framesDecoded() const { return m_frames; }

    ScreenPicture &picture() { return m_picture; }
    const ScreenPicture &picture() const { return m_picture; }

    // The largest picture a screen-size header may ask for.
    qint64 maxPixels = ScreenLimits::kMaxPixels;

private:
    bool header();
    void finishFrame();

    ScreenPicture m_picture;
    bool m_pakHead = true;
    qint32 m_framSize = 0;
    qint32 m_recSize = 0;
    int m_cmdRec = 0;
    char m_head[TCapCmd::kSize] = {};
    QByteArray m_frame;
    bool m_broken = false;
    QString m_error;
    qint64 m_frames = 0;
};
