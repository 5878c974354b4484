/*
 * Packs and unpacks the messages exchanged with a companion, and the fixed-layout records carried
 * in them. A message is a UTF-16LE line with a byte count, a header block of fixed size holding
 * key=value lines, and a payload, which is plain in a request and zlib-packed in a reply.
 * encodeRequest() is the counterpart of RequestReader, encodeReply() that of ReplyReader. Both
 * readers collect bytes as they come and give out only complete items, so a caller feeds them and
 * then takes until nothing is returned.
 */
#include "clientlink/companionwire.h"

#include "billing/records.h"
#include "clientlink/wirerecords.h"
#include "storage/llvedata.h"

#include <QtEndian>
#include <zlib.h>

namespace CompanionWire {

using namespace RecordBytes;

// ------------------------------------------------------------------ header

QString Header::value(const QString &key) const
{
    // Keys are matched ignoring case: the protocol spells `NetMacadr` and
    // `NetMacAdr` for the same thing.
    for (const auto &e : m_entries)
        if (e.first.compare(key, Qt::CaseInsensitive) == 0)
            return e.second;
    // A missing key and a key with an empty value look the same here; has() tells them apart.
    return {};
}

bool Header::has(const QString &key) const
{
    for (const auto &e : m_entries)
        if (e.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void Header::set(const QString &key, const QString &value)
{
    // Unlike value() and has(), this compares the exact spelling. A key already present keeps its
    // place, so the order of the encoded lines does not change.
    for (auto &e : m_entries)
        if (e.first == key) {
            e.second = value;
            return;
        }
    m_entries.append({key, value});
}

QByteArray Header::encode() const
{
    QString text;
    for (const auto &e : m_entries)
        text += e.first + QLatin1Char('=') + e.second + QStringLiteral("\r\n");
    // The block is filled with zeros because parse() takes the first zero unit as the end of the
    // text.
    QByteArray block(kHeaderBytes, '\0');
    putText(block, 0, kHeaderBytes, text);
    return block;
}

std::optional<Header> Header::parse(const QByteArray &block)
{
    const qsizetype units = std::min<qsizetype>(block.size(), kHeaderBytes) / 2;
    // The block may start at an odd address (a slice of the stream's
    // buffer after an odd-length count line): each unit is copied out.
    const char *p = block.constData();
    const auto unit = [p](qsizetype i) { return qFromLittleEndian<char16_t>(p + 2 * i); };
    qsizetype end = -1;
    for (qsizetype i = 0; i < units; ++i)
        if (unit(i) == 0) {
            end = i;
            break;
        }
    // Without a zero unit the block is no header at all; RequestReader then drops the request.
    if (end < 0)
        return std::nullopt;
    QString text(end, Qt::Uninitialized);
    for (qsizetype i = 0; i < end; ++i)
        text[i] = QChar(unit(i));
    text.truncate(kHeaderMaxChars);
    Header h;
    for (const QString &l : text.split(QLatin1Char('\n'))) {
        QString entry = l;
        if (entry.endsWith(QLatin1Char('\r')))
            entry.chop(1);
        // Only the first equals sign separates: "a=b=c" gives the key "a" and the value "b=c".
        // Lines without one, or with nothing before it, are skipped. The key is trimmed, the value
        // keeps its spaces.
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = entry.left(eq).trimmed();
        if (!h.has(key))  // the first of a repeated key counts
            h.m_entries.append({key, entry.mid(eq + 1)});
    }
    return h;
}

// --------------------------------------------------------------- messages

QByteArray line(const QString &text)
{
    // "23" becomes eight bytes: '2' 0 '3' 0 CR 0 LF 0.
    const QString t = text + QStringLiteral("\r\n");
    QByteArray out(t.size() * 2, '\0');
    for (qsizetype i = 0; i < t.size(); ++i)
        qToLittleEndian<quint16>(t[i].unicode(), out.data() + 2 * i);
    return out;
}

QByteArray encodeRequest(const Header &header, const QByteArray &payload)
{
    // The count covers header and payload but not the count line itself. As the header block has a
    // fixed size, the reader needs no second length to find the payload.
    const QByteArray body = header.encode() + payload;
    return line(QString::number(body.size())) + body;
}

QByteArray encodeReply(const Header &header, const QByteArray &payload)
{
    QByteArray body = header.encode();
    // An empty payload adds no bytes, not even a packed size of 0, and ReplyReader then has
    // nothing to unpack.
    if (!payload.isEmpty())
        body += compressPayload(payload);
    return line(QStringLiteral("SIZE:") + QString::number(body.size())) + body;
}

QByteArray compressPayload(const QByteArray &plain)
{
    // compressBound() gives the worst case, so the buffer is always large enough. compress2() then
    // puts the real length into size, and the surplus is cut off below. The four bytes in front
    // hold the plain size, little-endian, for decompressPayload().
    uLongf size = compressBound(uLong(plain.size()));
    QByteArray out(4 + qsizetype(size), '\0');
    qToLittleEndian<quint32>(quint32(plain.size()), out.data());
    if (compress2(reinterpret_cast<Bytef *>(out.data() + 4), &size, reinterpret_cast<const Bytef *>(plain.constData()),
                  uLong(plain.size()), Z_BEST_COMPRESSION) != Z_OK)
        return {};
    out.resize(4 + qsizetype(size));
    return out;
}

std::optional<QByteArray> decompressPayload(const QByteArray &packed)
{
    if (packed.size() < 4)
        return std::nullopt;
    const quint32 size = qFromLittleEndian<quint32>(packed.constData());
    if (size > kMaxMessageBytes)
        return std::nullopt;
    // The stated size is the peer's word: the output grows only with what
    // really inflates, so four bytes claiming 16 MB cost nothing.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    // Releases zlib's state on each of the returns below.
    struct End {
        z_stream &zs;
        ~End() { inflateEnd(&zs); }
    } end{zs};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData() + 4));
    zs.avail_in = uInt(packed.size() - 4);
    QByteArray out;
    char chunk[16384];
    for (;;) {
        zs.next_out = reinterpret_cast<Bytef *>(chunk);
        zs.avail_out = sizeof chunk;
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            return std::nullopt;
        const qsizetype got = qsizetype(sizeof chunk - zs.avail_out);
        // Checked before appending, so the output never grows past the stated size: if 100 bytes
        // were announced and the first chunk yields 101, the payload is refused.
        if (out.size() + got > qsizetype(size))
            return std::nullopt;
        out.append(chunk, got);
        if (rc == Z_STREAM_END)
            break;
        // A full chunk may mean that zlib still holds output, so the loop then goes round again
        // even with the input used up.
        if (zs.avail_in == 0 && zs.avail_out > 0)
            return std::nullopt;  // the stream stops before its end
    }
    // A stream that ends properly but yields fewer bytes than stated is refused as well.
    if (out.size() != qsizetype(size))
        return std::nullopt;
    return out;
}

namespace {

// The first UTF-16LE line of `buffer` (LF at an even offset), without CR.
std::optional<QString> cutLine(QByteArray &buffer, int maxChars, bool *tooLong)
{
    // Stepping by two keeps to whole characters: U+0A00 followed by U+0100 is stored as 00 0A 00
    // 01, and its middle bytes would otherwise pass for a line end.
    for (qsizetype i = 0; i + 1 < buffer.size(); i += 2) {
        if (buffer[i] != '\n' || buffer[i + 1] != '\0')
            continue;
        QString l(i / 2, Qt::Uninitialized);
        for (qsizetype k = 0; k < i / 2; ++k)
            l[k] = QChar(qFromLittleEndian<quint16>(buffer.constData() + 2 * k));
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
        buffer.remove(0, i + 2);
        return l;
    }
    *tooLong = buffer.size() > 2 * (qsizetype(maxChars) + 1);
    return std::nullopt;
}

} // namespace

void RequestReader::feed(const QByteArray &data)
{
    // After an error nothing more is stored, so a peer that keeps sending cannot make the buffer
    // grow.
    if (!failed())
        m_buffer += data;
}

std::optional<Message> RequestReader::take()
{
    while (!failed()) {
        // m_expected holds the state between calls: negative while a count line is awaited,
        // otherwise the size of the body that must follow.
        if (m_expected < 0) {
            bool tooLong = false;
            const std::optional<QString> count = cutLine(m_buffer, kMaxCountLineChars, &tooLong);
            if (!count) {
                if (tooLong)
                    m_error = QStringLiteral("count line too long");
                return std::nullopt;
            }
            const QString t = count->trimmed();
            if (t.isEmpty())
                continue;  // a stray line end
            bool ok = false;
            const qint64 n = t.toLongLong(&ok);
            if (!ok || n <= 0) {
                m_error = QStringLiteral("not a byte count: ") + t.left(kMaxCountLineChars);
                return std::nullopt;
            }
            if (n > kMaxMessageBytes) {
                m_error = QStringLiteral("request too large: ") + t;
                return std::nullopt;
            }
            m_expected = n;
        }
        // The count stays in m_expected, so the next call goes on waiting for this body and does
        // not look for a line in it.
        if (m_buffer.size() < m_expected)
            return std::nullopt;
        const QByteArray body = m_buffer.left(m_expected);
        m_buffer.remove(0, m_expected);
        m_expected = -1;
        std::optional<Header> header = Header::parse(body.left(kHeaderBytes));
        if (!header) {
            // The count has already marked where this body ends, so one unreadable header costs
            // only its own request and reading goes on with the next.
            ++m_dropped;
            continue;
        }
        return Message{*header, body.size() > kHeaderBytes ? body.mid(kHeaderBytes) : QByteArray()};
    }
    return std::nullopt;
}

std::optional<QString> ReplyReader::takeLine()
{
    bool tooLong = false;
    // As long as no line end has come, more than 2 * (4096 + 1) = 8194 waiting bytes are an error;
    // a line whose end is already there is taken at any length.
    std::optional<QString> l = cutLine(m_buffer, 4096, &tooLong);
    if (tooLong)
        m_error = QStringLiteral("reply line too long");
    return l;
}

// Looks ahead without taking anything. 'S' and 0 read as the top of a big-endian count would mean
// at least 0x53000000, far above the 10000 lines takeCountedLines() accepts.
bool ReplyReader::messageNext() const
{
    // A line count this large is no card details reply: it is "S" of "SIZE:".
    return m_buffer.size() >= 2 && m_buffer[0] == 'S' && m_buffer[1] == '\0';
}

std::optional<ReplyReader::Item> ReplyReader::take()
{
    if (failed())
        return std::nullopt;
    // Peek at the line without taking it: a message is taken whole or not at all.
    QByteArray copy = m_buffer;
    bool tooLong = false;
    const std::optional<QString> l = cutLine(copy, 4096, &tooLong);
    if (!l) {
        if (tooLong)
            m_error = QStringLiteral("reply line too long");
        return std::nullopt;
    }
    Item item;
    if (!l->startsWith(QLatin1String("SIZE:"))) {
        m_buffer = copy;
        item.line = *l;
        return item;
    }
    bool ok = false;
    const qint64 n = l->mid(5).trimmed().toLongLong(&ok);
    // A reply holds at least its full header block, so a smaller count is an error and not an
    // empty message.
    if (!ok || n < kHeaderBytes || n > kMaxMessageBytes) {
        m_error = QStringLiteral("bad reply size: ") + *l;
        return std::nullopt;
    }
    // m_buffer is still untouched here, size line included; the next call reads that line again
    // and checks once more.
    if (copy.size() < n)
        return std::nullopt;
    const QByteArray body = copy.left(n);
    m_buffer = copy.mid(n);
    Message m;
    if (std::optional<Header> h = Header::parse(body.left(kHeaderBytes)))
        m.header = *h;
    // A payload that does not unpack still gives an item, with payloadBroken set, so the caller
    // can tell it from a reply that had no payload.
    if (body.size() > kHeaderBytes) {
        if (std::optional<QByteArray> plain = decompressPayload(body.mid(kHeaderBytes)))
            m.payload = *plain;
        else
            item.payloadBroken = true;
    }
    item.message = m;
    return item;
}

std::optional<QStringList> ReplyReader::takeCountedLines()
{
    if (m_buffer.size() < 4)
        return std::nullopt;
    // This count is big-endian, unlike the packed size in front of a payload.
    const quint32 count = qFromBigEndian<quint32>(m_buffer.constData());
    if (count > 10000) {
        m_error = QStringLiteral("bad line count");
        return std::nullopt;
    }
    QByteArray copy = m_buffer.mid(4);
    QStringList lines;
    for (quint32 i = 0; i < count; ++i) {
        bool tooLong = false;
        const std::optional<QString> l = cutLine(copy, 4096, &tooLong);
        // The lines are cut from a copy, so if one is incomplete the count and the earlier lines
        // stay in m_buffer for the next call.
        if (!l)
            return std::nullopt;
        lines << *l;
    }
    m_buffer = copy;
    return lines;
}

// ----------------------------------------------------------------- records

QByteArray stateRecord(const LlveData &s, int imageIndex, const QString &rateText)
{
    // parseStateRecord() reads the same offsets, so the two must change together. The bytes at 69
    // and 609 stay zero, since each flag takes one byte and the text after it starts at an even
    // offset. The last field ends at 1012 + 68 = 1080.
    QByteArray r(kStateRecordBytes, '\0');
    putText(r, 0, 44, s.mi);
    putInt32(r, 44, imageIndex);
    // Zero stands for no start time, and the parser leaves start unset when it reads it.
    putDouble(r, 48, s.statime.isValid() ? ToDayCount(s.statime) : 0.0);
    putInt32(r, 56, s.Ustimes);
    putInt32(r, 60, s.senrutime);
    putInt32(r, 64, s.baoUstime);
    r[68] = s.fupro ? 1 : 0;
    putText(r, 70, 62, s.CAHO);
    putInt32(r, 132, s.catype);
    putDouble(r, 136, s.yufei);
    putDouble(r, 144, s.yaofeis);
    putDouble(r, 152, s.xifei);
    putDouble(r, 160, s.gamefei);
    putDouble(r, 168, s.Startyufei);
    putDouble(r, 176, s.fufei);
    putInt32(r, 184, s.jifeitype);
    putText(r, 188, 64, s.qingyuName);
    putInt32(r, 252, s.qingyuNameID);
    putText(r, 256, 34, s.cfeiName);
    putText(r, 290, 42, s.ShowsanNa);
    putText(r, 332, 24, s.cName);
    putInt32(r, 356, s.zhentype);
    putText(r, 360, 62, s.ZHENHAO);
    putText(r, 422, 62, s.IPadd);
    // The customer's away password stays at the desk: a companion learns
    // only that there is one.
    const QString away = s.useWajipass.trimmed();
    putText(r, 484, 62, away.isEmpty() || away == QLatin1String("-") ? QStringLiteral("-") : QStringLiteral("******"));
    putText(r, 546, 62, s.wanID);
    r[608] = s.usbaotimed ? 1 : 0;
    putText(r, 610, 402, rateText);
    putText(r, 1012, 68, s.bazu);
    return r;
}

std::optional<MachineState> parseStateRecord(const QByteArray &r)
{
    // The fixed offsets below are read without further checks, so any other size is refused first.
    if (r.size() != kStateRecordBytes)
        return std::nullopt;
    MachineState m;
    m.mi = getText(r, 0, 44);
    m.image = getInt32(r, 44);
    const double day = getDouble(r, 48);
    if (day != 0)
        m.start = FromDayCount(day);
    m.usedMinutes = getInt32(r, 56);
    m.remainingMinutes = getInt32(r, 60);
    m.packageMinutes = getInt32(r, 64);
    m.billing = r[68] != 0;
    m.card = getText(r, 70, 62);
    m.cardType = getInt32(r, 132);
    m.prepaid = getDouble(r, 136);
    m.bonus = getDouble(r, 144);
    m.charged = getDouble(r, 152);
    m.hourly = getDouble(r, 160);
    m.startPrepaid = getDouble(r, 168);
    m.goods = getDouble(r, 176);
    m.billingType = getInt32(r, 184);
    m.area = getText(r, 188, 64);
    m.areaId = getInt32(r, 252);
    m.cardClass = getText(r, 256, 34);
    m.label = getText(r, 290, 42);
    m.holder = getText(r, 332, 24);
    m.documentType = getInt32(r, 356);
    m.documentNumber = getText(r, 360, 62);
    m.address = getText(r, 422, 62);
    // In a record made by stateRecord() this is "-" or six asterisks, never the password.
    m.awayPassword = getText(r, 484, 62);
    m.openedBy = getText(r, 546, 62);
    m.package = r[608] != 0;
    m.rateText = getText(r, 610, 402);
    m.remark = getText(r, 1012, 68);
    return m;
}

// Reads one table at pos: a column count, a descriptor per column that begins with its name, a row
// count, then the cells, each with 508 bytes of name before 510 of value. Two columns and three
// rows take 4 + 2 * 520 + 4 + 3 * 2 * 1018 = 7156 bytes. pos moves only on success, so tables that
// follow one another can be read with the same variable.
std::optional<ResultTable> readResultSet(const QByteArray &bytes, qsizetype &pos)
{
    constexpr int kName = 508, kValue = 510, kDescriptor = 520;
    auto need = [&](qsizetype n) { return n >= 0 && pos + n <= bytes.size(); };
    if (!need(4))
        return std::nullopt;
    qsizetype p = pos;
    const qint32 n = getInt32(bytes, int(p));
    p += 4;
    // The last 4 in the sum is the row count, which can therefore be read below without a check of
    // its own.
    if (n < 0 || n > 4096 || p + qsizetype(n) * kDescriptor + 4 > bytes.size())
        return std::nullopt;
    ResultTable t;
    for (int c = 0; c < n; ++c) {
        t.columns << getText(bytes, int(p), kName);
        p += kDescriptor;
    }
    const qint32 rows = getInt32(bytes, int(p));
    p += 4;
    // The row count is checked by division against the bytes left: with two columns a row takes
    // 2036 bytes, so 5000 remaining bytes allow 2 rows. This happens before any row is built.
    const qsizetype rowBytes = qsizetype(n) * (kName + kValue);
    // A table without columns has no rows: its row count would be the
    // sender's word alone, with no bytes behind it.
    if (rows < 0 || (rowBytes == 0 ? rows > 0 : rows > (bytes.size() - p) / rowBytes))
        return std::nullopt;
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < n; ++c) {
            // The column name repeated in front of each value is skipped; the descriptors have
            // already given it.
            row << getText(bytes, int(p + kName), kValue);
            p += kName + kValue;
        }
        t.rows << row;
    }
    pos = p;
    return t;
}

QByteArray areaRecord(int id, const QString &name)
{
    // The name fills the first 64 bytes and the id the last four.
    QByteArray r(68, '\0');
    putText(r, 0, 64, name);
    putInt32(r, 64, id);
    return r;
}

} // namespace CompanionWire
