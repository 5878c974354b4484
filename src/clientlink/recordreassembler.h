#pragma once
#include <QByteArray>
#include <functional>
#include <vector>

// Cuts the TCP byte stream of one client into whole records, whatever the
// segmenting. At most two records' worth of bytes are held per connection.
//
// A garbled stream (a short record, random bytes) would otherwise shift
// every following record; so when a complete chunk does not look like a
// record (its markers do not match), the reassembler slides forward to the
// next position where a marker would sit and tries again there.
class RecordReassembler {
public:
    using Aligned = std::function<bool(const char *record)>;
    using Deliver = std::function<void(const char *record)>;

    // Bytes a genuine record carries at a fixed offset (its markers); used
    // to find the next plausible record start after garbage.
    struct Anchor {
        QByteArray pattern;
        int offset = 0;
    };

    // `aligned` tells whether recordSize bytes at a position form a record.
    RecordReassembler(int recordSize, Aligned aligned, std::vector<Anchor> anchors = {});

    // Feeds received bytes; `deliver` is called once per complete record.
    void feed(const char *data, qsizetype size, const Deliver &deliver);
    // Drops a partial record (used after a long silence).
    void reset() { m_buffer.clear(); }

    qsizetype buffered() const { return m_buffer.size(); }
    qsizetype maxBuffered() const { return 2 * qsizetype(m_recordSize); }
    quint64 droppedBytes() const { return m_dropped; }

private:
    void drain(const Deliver &deliver);
    qsizetype resyncDistance() const;

    int m_recordSize;
    Aligned m_aligned;
    std::vector<Anchor> m_anchors;
    QByteArray m_buffer;
    quint64 m_dropped = 0;
};
