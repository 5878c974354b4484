// The remote screen's frame decoder fed with arbitrary bytes: as a stream
// from a PC's screen service, cut in slices, and as the inflated content of
// one frame (tiles and bitmaps).
#include "clientlink/screenframes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);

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

    // Stored (level 0) so the frame's content is the data itself; one
    // deflate state for the whole run keeps the harness out of the profile.
    static z_stream zs = [] {
        z_stream z{};
        if (deflateInit(&z, 0) != Z_OK)
            std::abort();
        return z;
    }();
    static ScreenPicture picture;
    if (!picture.resize(96, 64))
        std::abort();
    deflateReset(&zs);
    QByteArray packed(qsizetype(deflateBound(&zs, uLong(size))), '\0');
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = uInt(size);
    zs.next_out = reinterpret_cast<Bytef *>(packed.data());
    zs.avail_out = uInt(packed.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
        std::abort();
    const FrameOutcome o = DrawScreenFrame(packed.constData(), qsizetype(zs.total_out), picture);
    if (o.tiles > 0 && (o.left < 0 || o.top < 0 || o.right > 96 || o.bottom > 64))
        std::abort();
    return 0;
}
