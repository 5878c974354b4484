// The stored rate grid text (`jifeitble.feistr`): upper-case hex of a zlib
// stream of UTF-16LE lines. The input is tried both as the hex text itself
// and as the zlib bytes (turned into hex), so the fuzzer reaches the
// inflate and UTF-16 layers without having to learn hex first. A grid that
// decodes must survive encoding and decoding again unchanged, and every
// charge walked on it must stay inside the week.
#include "billing/rategrid.h"
#include "common/helpers.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void exerciseHex(const QString &hex, const uint8_t *data, size_t size)
{
    QStringList lines;
    if (DesCompressHexTostr(hex, &lines)) {
        QStringList again;
        if (!DesCompressHexTostr(CompressHexTostr(lines), &again) || again != lines)
            std::abort();
        const RateGrid g = RateGrid::parse(lines);
        if (g.lineCount != lines.size())
            std::abort();
        (void)g.complete();
        (void)g.paramsError(lines);
        // A few walks with slots and minutes taken from the data.
        for (size_t i = 0; i + 4 <= size && i < 64; i += 4) {
            const int startSlot = data[i] % kSlotsPerWeek;
            const int startMinute = data[i + 1] % 60;
            const int exitSlot = data[i + 2] % kSlotsPerWeek;
            const int exitMinute = data[i + 3] % 60;
            const int used = int(data[i] | (data[i + 3] << 8)) * 3;
            const SlotWalk w = WalkSlots(g, startSlot, startMinute, exitSlot, exitMinute, used);
            if (w.badSlot >= kSlotsPerWeek || (w.badSlot >= 0 && g.slotValid(w.badSlot)))
                std::abort();
            if (w.badSlot < 0 && w.badSlot != -1)
                std::abort();
            if (w.badSlot >= 0)
                (void)g.slotError(w.badSlot, lines);
        }
    }
    (void)HexZlibToText(hex);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    exerciseHex(QString::fromLatin1(bytes), data, size);
    exerciseHex(QString::fromLatin1(bytes.toHex().toUpper()), data, size);
    return 0;
}
