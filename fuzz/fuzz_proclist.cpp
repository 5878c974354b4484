// What a PC sends to the process-list port, fed in slices whose sizes come
// from the data; every line it yields also goes through both line parsers.
#include "clientlink/proclist.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    ProcListSession session;
    size_t at = 0;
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
    // The whole input as one line as well.
    const QString whole = QString::fromUtf8(bytes, qsizetype(size));
    (void)ParseProcessLine(whole);
    (void)ParseForwardedProcessLine(whole);
    return 0;
}
