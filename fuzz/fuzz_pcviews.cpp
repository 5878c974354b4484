// The remote screen's frame decoder and the process-list line service fed
// with arbitrary bytes: as a received stream in slices, as the inflated
// content of one frame, and as a process-list connection.
#include "clientlink/proclist.h"
#include "clientlink/screenframes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <zlib.h>

void FuzzRemoteScreenAndProcessList(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);

    // The bytes as a stream from a PC's screen service.
    ScreenStreamDecoder decoder;
    decoder.maxPixels = 256 * 256;  // keeps every run quick
    size_t at = 0;
    while (at < size) {
        const size_t slice = 1 + (data[at] % 61) * 7;
        const size_t n = slice < size - at ? slice : size - at;
        if (!decoder.feed(bytes + at, qsizetype(n)))
            break;
        at += n;
    }

    // The bytes as the inflated content of one frame: tiles and bitmaps.
    ScreenPicture picture;
    if (!picture.resize(96, 64))
        std::abort();
    uLongf bound = compressBound(uLong(size));
    QByteArray packed(qsizetype(bound), '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &bound, data, uLong(size), 0) == Z_OK) {
        const FrameOutcome o = DrawScreenFrame(packed.constData(), qsizetype(bound), picture);
        if (o.tiles > 0 && (o.left < 0 || o.top < 0 || o.right > 96 || o.bottom > 64))
            std::abort();
    }

    // The bytes as what a PC sends to the process-list port.
    ProcListSession session;
    at = 0;
    while (at < size && session.state() != ProcListSession::State::Failed
           && session.state() != ProcListSession::State::Done) {
        const size_t slice = 1 + (data[at] % 29);
        const size_t n = slice < size - at ? slice : size - at;
        (void)session.feed(bytes + at, qsizetype(n));
        at += n;
    }
    if (session.lines().size() > ProcListSession::kMaxLines)
        std::abort();
    for (const QString &line : session.lines()) {
        if (line.size() > ProcListLineReader::kMaxLineChars)
            std::abort();
        (void)ParseProcessLine(line);
        (void)ParseForwardedProcessLine(line);
    }
}
