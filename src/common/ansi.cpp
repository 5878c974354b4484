/*
 * Converts between QString and GBK bytes, and turns the raw bytes of text files into lines of text
 * and back. The two Ansi functions ask qtKnowsGbk() on each call and take either Qt's codec or the
 * platform converter, so callers get GBK either way. TextFile::decode goes from the surest sign of
 * an encoding to the weakest and ends in Ansi::toUnicode, which makes the order of its tests part
 * of the result. Apart from the cached codec probe, no state is kept between calls.
 */
#include "common/ansi.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QSysInfo>
#include <QtEndian>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

// Qt's converters know "GBK" when Qt is built with ICU (the Debian build is).
// Without ICU the platform converter is used: WideCharToMultiByte with code
// page 936 on Windows, glibc iconv elsewhere.
namespace {

constexpr const char *kAnsiName = "GBK";

// `start` is the number of bytes to skip, 2 for a byte-order mark. An odd byte at the end is
// dropped by the integer division: 7 bytes from start 2 give 2 units.
QString decodeUtf16(const QByteArray &bytes, qsizetype start, bool littleEndian)
{
    const qsizetype units = (bytes.size() - start) / 2;
    QString out(units, Qt::Uninitialized);
    const char *p = bytes.constData() + start;
    if (littleEndian)
        qFromLittleEndian<quint16>(p, units, out.data());
    else
        qFromBigEndian<quint16>(p, units, out.data());
    return out;
}

bool qtKnowsGbk()
{
    // The probe runs once per process; the static keeps its answer, so later conversions don't
    // build an encoder just to ask.
    static const bool known = QStringEncoder(kAnsiName).isValid();
    return known;
}

#if defined(Q_OS_WIN)
QByteArray platformEncode(const QString &text)
{
    if (text.isEmpty())
        return {};
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    // The first call has no output buffer and only returns the byte count; the second fills a
    // buffer of exactly that size. The length is passed explicitly, so no terminating NUL is
    // counted or written.
    const int n = WideCharToMultiByte(936, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray out(n, '\0');
    WideCharToMultiByte(936, 0, wide, int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

QString platformDecode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    const int n = MultiByteToWideChar(936, 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString out(n, QChar());
    MultiByteToWideChar(936, 0, bytes.constData(), int(bytes.size()),
                        reinterpret_cast<wchar_t *>(out.data()), n);
    return out;
}
#else
// Converts with iconv; an unconvertible input unit becomes `replacement`
// (bytes in the target encoding) and conversion goes on after it.
QByteArray iconvConvert(const char *to, const char *from, const QByteArray &in, int unitSize,
                        const QByteArray &replacement)
{
    QByteArray out;
    iconv_t cd = iconv_open(to, from);
    // Without a converter the result is empty, not an error.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    char *src = const_cast<char *>(in.constData());
    size_t srcLeft = size_t(in.size());
    char buffer[4096];
    // iconv moves src and srcLeft itself. E2BIG only means that the 4096-byte buffer is full, so
    // the loop saves the output and continues where iconv stopped.
    while (srcLeft > 0) {
        char *dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, qsizetype(dst - buffer));
        if (rc == size_t(-1) && errno != E2BIG) {
            // Invalid or incomplete sequence: replace one unit and go on.
            out.append(replacement);
            // A text cut in mid-character can leave fewer bytes than one unit; without the limit
            // srcLeft, being unsigned, would wrap around and the loop would read past the input.
            const size_t skip = qMin(size_t(unitSize), srcLeft);
            src += skip;
            srcLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

QByteArray platformEncode(const QString &text)
{
    const QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    // The byte order is named because the input is the QString's own memory, which follows the
    // machine. The unit size of 2 makes a skipped unit a whole UTF-16 unit.
    return iconvConvert(kAnsiName, QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE",
                        utf16, 2, QByteArray("?"));
}

QString platformDecode(const QByteArray &bytes)
{
    // The replacement is U+FFFD in little-endian order, and the step is a single byte because GBK
    // characters may be one byte long.
    const QByteArray utf16 = iconvConvert("UTF-16LE", kAnsiName, bytes, 1, QByteArray("\xfd\xff", 2));
    return decodeUtf16(utf16, 0, true);
}
#endif

} // namespace

QByteArray Ansi::platformFromUnicode(const QString &text) { return platformEncode(text); }
QString Ansi::platformToUnicode(const QByteArray &bytes) { return platformDecode(bytes); }

QByteArray Ansi::fromUnicode(const QString &text)
{
    if (qtKnowsGbk()) {
        QStringEncoder encoder(kAnsiName, QStringConverter::Flag::Stateless);
        return encoder.encode(text);
    }
    return platformEncode(text);
}

QString Ansi::toUnicode(const QByteArray &bytes)
{
    if (qtKnowsGbk()) {
        QStringDecoder decoder(kAnsiName, QStringConverter::Flag::Stateless);
        return decoder.decode(bytes);
    }
    return platformDecode(bytes);
}

namespace {

// BOM-less UTF-16LE text of an INI file is mostly ASCII, so most odd bytes are 0.
bool looksLikeUtf16Le(const QByteArray &bytes)
{
    // Ten bytes are 5 units: 3 zero high bytes pass (6 >= 5), 2 do not (4 < 5). An odd size can't
    // be UTF-16 at all.
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return false;
    qsizetype zeros = 0;
    for (qsizetype i = 1; i < bytes.size(); i += 2)
        zeros += bytes[i] == '\0' ? 1 : 0;
    return zeros * 2 >= bytes.size() / 2;  // at least half of the units
}

} // namespace

QString TextFile::decode(const QByteArray &bytes)
{
    if (bytes.startsWith("\xff\xfe"))
        return decodeUtf16(bytes, 2, true);
    if (bytes.startsWith("\xfe\xff"))
        return decodeUtf16(bytes, 2, false);
    if (bytes.startsWith("\xef\xbb\xbf"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    // This must come before the UTF-8 test: ASCII text in UTF-16LE is also valid UTF-8, with a NUL
    // after every letter, and would be accepted there.
    if (looksLikeUtf16Le(bytes))
        return decodeUtf16(bytes, 0, true);
    QStringDecoder utf8(QStringConverter::Utf8);
    const QString text = utf8.decode(bytes);
    // Chinese text in GBK rarely forms valid UTF-8 sequences, so a decoding error is the sign to
    // fall back. Plain ASCII reads the same both ways.
    if (!utf8.hasError())
        return text;
    return Ansi::toUnicode(bytes);  // an old file written in the ANSI code page
}

QByteArray TextFile::encodeUtf16LeWithBom(const QString &text)
{
    QByteArray out(2 + text.size() * 2, Qt::Uninitialized);
    out[0] = '\xff';
    out[1] = '\xfe';
    qToLittleEndian<quint16>(text.utf16(), text.size(), out.data() + 2);
    return out;
}

// An empty line in the middle is kept: "a\r\n\r\nb\r\n" gives "a", "" and "b".
QStringList TextFile::splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines << text.mid(start, i - start);
            // Skips the LF of a CRLF pair, which would otherwise end a second, empty line.
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}
