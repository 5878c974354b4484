// Feeds arbitrary bytes to everything that reads client input: the stream
// reassembler, the record decoders, the acceptance rule and the text
// grammars. Any crash, leak or undefined behaviour is a finding.
#include "clientlink/recordreassembler.h"
#include "clientlink/textgrammar.h"
#include "clientlink/wirerecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void exerciseTexts(const QString &text)
{
    if (auto h = ParseHelloText(text))
        (void)SelfTestWord(h->selfTest);
    const LoginText l = ParseLoginText(text);
    (void)LoginMiddleText(1, l.password, l.ic);
    (void)ParsePasswordChangeText(text);
    (void)ParseCallMessage(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    const AgentMarkers markers;

    // The whole input as a TCP stream, cut in slices whose sizes come from the data.
    RecordReassembler re = MakeClientRecordReassembler(markers);
    size_t at = 0;
    while (at < size) {
        const size_t slice = 1 + (data[at] % 97) * 13;
        const size_t n = slice < size - at ? slice : size - at;
        re.feed(bytes + at, qsizetype(n), [&](const char *rec) {
            const ClientRecord r = ClientRecord::decode(rec);
            if (IsAcceptedRecord(r, markers))
                exerciseTexts(r.text);
            // Re-encoding a decoded record must give a record of the same size.
            if (r.encode().size() != ClientRecord::kSize)
                std::abort();
        });
        if (re.buffered() > re.maxBuffered())
            std::abort();
        at += n;
    }

    if (size >= size_t(ServerRecord::kSize)) {
        const ServerRecord s = ServerRecord::decode(bytes);
        (void)s.encode();
        (void)FromDayCount(s.statime);
    }

    exerciseTexts(QString::fromUtf8(bytes, qsizetype(size)));
    exerciseTexts(QString::fromUtf16(reinterpret_cast<const char16_t *>(data), qsizetype(size / 2)));
    return 0;
}
