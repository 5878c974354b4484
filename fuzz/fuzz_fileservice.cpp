// What a client agent sends to the client file service, fed in slices
// whose sizes come from the data, against a program folder with nothing to
// serve: every request must be answered or ignored, never crash, and the
// output must stay bounded.
#include "clientlink/fileservice.h"

#include <QDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static FileServiceBackend backend = [] {
        FileServiceBackend b;
        b.programFolder = QDir::tempPath() + QStringLiteral("/lt-fuzz-none");
        b.upgradeFolder = b.programFolder + QStringLiteral("/updata");
        b.pluginFolder = b.programFolder + QStringLiteral("/Plugin");
        b.idleMachines = [] { return QStringList{QStringLiteral("A-01"), QStringLiteral("A-02")}; };
        b.changeMachine = [](const QString &, const QString &s, const QString &t) { return s + t; };
        b.advertisement = [] { return QByteArray("ad"); };
        b.upgradeDone = [](const QString &) {};
        return b;
    }();
    FileServiceSession session(backend, QStringLiteral("127.0.0.1"));
    size_t at = 0;
    while (at < size && !session.closing()) {
        const size_t slice = 1 + (data[at] % 37);
        const size_t n = slice < size - at ? slice : size - at;
        if (!session.feed(reinterpret_cast<const char *>(data) + at, qsizetype(n)))
            break;
        at += n;
        if (session.output().size() > size_t(FileServiceSession::kMaxQueued) + 8)
            std::abort();
        for (const FileServiceSession::Chunk &c : session.output())
            if (!c.file.isEmpty())
                std::abort();  // nothing exists to be served
        session.output().clear();
    }
    const QString whole = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (ResolveServedFile(backend.programFolder, backend.upgradeFolder, whole))
        std::abort();
    return 0;
}
