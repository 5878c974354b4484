#include "clientlink/recordreassembler.h"

#include <algorithm>
#include <cstring>

RecordReassembler::RecordReassembler(int recordSize, Aligned aligned, std::vector<Anchor> anchors)
    : m_recordSize(recordSize), m_aligned(std::move(aligned)), m_anchors(std::move(anchors))
{
    m_buffer.reserve(2 * recordSize);
}

void RecordReassembler::feed(const char *data, qsizetype size, const Deliver &deliver)
{
    // Take the input in slices so the buffer never holds more than two records.
    while (size > 0) {
        const qsizetype room = maxBuffered() - m_buffer.size();
        const qsizetype n = std::min(room, size);
        m_buffer.append(data, n);
        data += n;
        size -= n;
        drain(deliver);
    }
}

void RecordReassembler::drain(const Deliver &deliver)
{
    qsizetype pos = 0;
    while (m_buffer.size() - pos >= m_recordSize) {
        const char *rec = m_buffer.constData() + pos;
        if (!m_aligned || m_aligned(rec)) {
            // Copy out first: the handler may feed or reset this reassembler.
            QByteArray one(rec, m_recordSize);
            pos += m_recordSize;
            deliver(one.constData());
            pos = std::min(pos, m_buffer.size());  // the handler may have reset us
            continue;
        }
        // Not a record here: slide to the next place a marker could start one.
        m_buffer.remove(0, pos);
        pos = 0;
        const qsizetype d = resyncDistance();
        m_buffer.remove(0, d);
        m_dropped += quint64(d);
    }
    if (pos > 0)
        m_buffer.remove(0, pos);
}

qsizetype RecordReassembler::resyncDistance() const
{
    const qsizetype size = m_buffer.size();
    qsizetype best = size;  // drop everything when nothing could be a record start
    for (const Anchor &a : m_anchors) {
        if (a.pattern.isEmpty())
            continue;
        // Any start beyond `limit` puts the anchor past the buffer end, so it
        // is still possible and bounds the distance.
        const qsizetype limit = std::max<qsizetype>(1, size - a.offset);
        qsizetype found = limit;
        for (qsizetype d = 1; d < limit; ++d) {
            const qsizetype at = d + a.offset;
            const qsizetype avail = std::min<qsizetype>(a.pattern.size(), size - at);
            if (std::memcmp(m_buffer.constData() + at, a.pattern.constData(), size_t(avail)) == 0) {
                found = d;
                break;
            }
        }
        best = std::min(best, found);
    }
    if (m_anchors.empty())
        best = 1;
    return std::max<qsizetype>(1, best);
}
