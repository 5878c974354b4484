// A settings file ("lterv.ini", "ltcode.ini") as found on disk: UTF-16LE
// with BOM, or UTF-16BE, UTF-8, BOM-less UTF-16LE or GBK bytes. Everything
// read must be read the same after the file is written back, and a key
// written must be read back.
#include "common/inifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

namespace {

using Values = std::map<std::pair<QString, QString>, QString>;

Values readAll(const TMyIniFile &ini)
{
    Values v;
    QStringList sections = ini.sections();
    sections << QString();  // lines before the first section
    for (const QString &s : sections) {
        for (const QString &k : ini.keys(s)) {
            // A listed key is found, whatever the fallback: a value may itself
            // read like one fallback, never like two different ones.
            const QString value = ini.readString(s, k, QStringLiteral("\x01"));
            if (!ini.hasKey(s, k)
                || (value == QStringLiteral("\x01") && ini.readString(s, k, QStringLiteral("\x02")) != value))
                std::abort();
            (void)ini.readInteger(s, k, 7);
            (void)ini.readBool(s, k, true);
            (void)ini.readFloat(s, k, 0.5);
            v[{s.toLower(), k.toLower()}] = value;
        }
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        std::abort();
    const QString path = dir.filePath(QStringLiteral("lterv.ini"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || f.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    Values before;
    {
        TMyIniFile ini(path);
        before = readAll(ini);
        ini.writeString(QStringLiteral("fuzz"), QStringLiteral("written"), QStringLiteral(" a=b\r\nc "));
        if (!ini.close())
            std::abort();
    }
    TMyIniFile again(path);
    Values after = readAll(again);
    if (again.readString(QStringLiteral("FUZZ"), QStringLiteral("Written"), QString()) != QStringLiteral("a=b  c"))
        std::abort();
    after.erase({QStringLiteral("fuzz"), QStringLiteral("written")});
    before.erase({QStringLiteral("fuzz"), QStringLiteral("written")});
    if (before != after)
        std::abort();
    return 0;
}
