// What a companion sends to the companion port, fed in slices whose sizes
// come from the data: the count lines, the counted requests and their
// headers. The same bytes also go through the client's reply reader and
// the record and result-set readers.
#include "clientlink/companionwire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    CompanionWire::RequestReader requests;
    size_t at = 0;
    while (at < size && !requests.failed()) {
        const size_t slice = 1 + (data[at] % 41);
        const size_t n = slice < size - at ? slice : size - at;
        requests.feed(bytes.mid(qsizetype(at), qsizetype(n)));
        at += n;
        while (std::optional<CompanionWire::Message> m = requests.take()) {
            if (m->payload.size() > CompanionWire::kMaxMessageBytes)
                std::abort();
            for (const auto &e : m->header.entries())
                if (e.first.size() + e.second.size() > CompanionWire::kHeaderMaxChars)
                    std::abort();
            (void)m->header.value(QStringLiteral("mili"));
        }
    }
    CompanionWire::ReplyReader replies;
    replies.feed(bytes);
    while (!replies.failed()) {
        if (!replies.messageNext() && replies.takeCountedLines())
            continue;
        if (!replies.take())
            break;
    }
    (void)CompanionWire::parseStateRecord(bytes.left(CompanionWire::kStateRecordBytes));
    qsizetype pos = 0;
    while (pos < bytes.size() && CompanionWire::readResultSet(bytes, pos)) {
    }
    (void)CompanionWire::decompressPayload(bytes);
    return 0;
}
