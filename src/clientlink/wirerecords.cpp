/*
 * Converts client, settings and server records between structs and fixed-size little-endian byte
 * blocks, and recognises records by their marker texts. Each encode() fills a zeroed buffer at
 * fixed offsets and the matching decode() reads the same offsets, so the two must change together.
 * The payload of a server record holds either a settings block or a text. The marker functions and
 * the two reassembler factories at the end test markers directly in the raw bytes, before a record
 * is decoded.
 */
#include "clientlink/wirerecords.h"

#include "clientlink/recordreassembler.h"
#include "common/settings.h"

#include <QtEndian>
#include <cmath>
#include <cstring>

namespace {

// Day 0 of the day counts, so 1 January 1900 is day 2.
const QDate kDayZero(1899, 12, 30);

template <typename T>
T getLe(const char *p)
{
    // Reading through a byte pointer needs no alignment, which matters for fields at odd offsets
    // such as 5 and 9 in the settings block.
    return qFromLittleEndian<T>(p);
}

template <typename T>
void putLe(char *p, T v)
{
    qToLittleEndian<T>(v, p);
}

double getDouble(const char *p)
{
    // The byte order is settled on the 64-bit integer; memcpy then moves the bits into the double
    // without a numeric conversion.
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void putDouble(char *p, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    qToLittleEndian<quint64>(bits, p);
}

QString markerText(const QByteArray &bytes, const QString &fallback)
{
    // A setting that is empty or only blanks counts as not set and yields the fallback.
    const QString t = QString::fromLatin1(bytes).trimmed();
    return t.isEmpty() ? fallback : t;
}

} // namespace

double ToDayCount(const QDateTime &t)
{
    // An invalid time becomes 0, the same value as midnight of day zero, so a reader cannot tell
    // the two apart.
    if (!t.isValid())
        return 0;
    const qint64 days = kDayZero.daysTo(t.date());
    // The fraction is the time of day: 1 January 1900 06:00 gives 2.25. Before day zero the
    // fraction still counts forward, so 29 December 1899 18:00 gives -1 + 0.75 = -0.25.
    return double(days) + t.time().msecsSinceStartOfDay() / 86400000.0;
}

QDateTime FromDayCount(double days)
{
    // Checked before the conversion to integers below, which NaN, infinity or a huge value would
    // make undefined. The limit lies about 8200 years either side of day zero.
    if (!std::isfinite(days) || std::fabs(days) > 3.0e6)
        return {};
    // Rounding down, not toward zero, keeps the time part non-negative: -0.25 splits into day -1
    // and 0.75, which is 18:00, the reverse of ToDayCount.
    const double whole = std::floor(days);
    qint64 ms = std::llround((days - whole) * 86400000.0);
    // A fraction within half a millisecond of midnight rounds up to a full day, which is no valid
    // QTime; it is held at 23:59:59.999 of the same day.
    if (ms >= 86400000)
        ms = 86399999;
    return QDateTime(kDayZero.addDays(qint64(whole)), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

QString ReadUtf16Field(const char *p, int units)
{
    QString out;
    out.reserve(units);
    // A field filled to its last unit has no terminating zero, so the unit count bounds the loop
    // as well.
    for (int i = 0; i < units; ++i) {
        const char16_t u = getLe<quint16>(p + 2 * i);
        if (u == 0)
            break;
        out.append(QChar(u));
    }
    return out;
}

void WriteUtf16Field(char *p, int units, const QString &text)
{
    // Clearing the whole field first supplies the terminator and leaves no stale bytes behind a
    // short text. Text longer than the field is cut, and text that fills it gets no terminator.
    std::memset(p, 0, size_t(units) * 2);
    const int n = int(qMin<qsizetype>(text.size(), units));
    for (int i = 0; i < n; ++i)
        putLe<quint16>(p + 2 * i, text.at(i).unicode());
}

// ---------------------------------------------------------------- ClientRecord

QByteArray ClientRecord::encode() const
{
    QByteArray out(kSize, '\0');
    char *p = out.data();
    WriteUtf16Field(p + 0, kNameUnits, name);
    putLe<quint16>(p + 34, code);
    putLe<qint32>(p + 36, param);
    WriteUtf16Field(p + 40, kTextUnits, text);
    WriteUtf16Field(p + 496, kMacUnits, mac);
    p[kFlagOffset] = char(flag);
    WriteUtf16Field(p + kMarkerAOffset, kMarkerUnits, markerA);
    WriteUtf16Field(p + kMarkerBOffset, kMarkerUnits, markerB);
    return out;
}

// Reads without any length check: the caller must supply kSize bytes.
ClientRecord ClientRecord::decode(const char *p)
{
    ClientRecord r;
    r.name = ReadUtf16Field(p + 0, kNameUnits);
    r.code = getLe<quint16>(p + 34);
    r.param = getLe<qint32>(p + 36);
    r.text = ReadUtf16Field(p + 40, kTextUnits);
    r.mac = ReadUtf16Field(p + 496, kMacUnits);
    r.flag = quint8(p[kFlagOffset]);
    r.markerA = ReadUtf16Field(p + kMarkerAOffset, kMarkerUnits);
    r.markerB = ReadUtf16Field(p + kMarkerBOffset, kMarkerUnits);
    return r;
}

std::optional<ClientRecord> ClientRecord::decode(const QByteArray &bytes)
{
    // Longer input is refused as well as shorter, so a buffer holding two records must be cut up
    // first.
    if (bytes.size() != kSize)
        return std::nullopt;
    return decode(bytes.constData());
}

// --------------------------------------------------------- ClientSettingsBlock

QByteArray ClientSettingsBlock::encode() const
{
    // Bytes that belong to no field here, such as 19 to 24 and 34 to 85, stay zero. decode() skips
    // them, so decoding and encoding again does not preserve their contents.
    QByteArray out(kSize, '\0');
    char *p = out.data();
    putLe<quint32>(p + 0, firstWord);
    p[4] = strtimeex ? 1 : 0;
    putLe<qint32>(p + 5, strtimems);
    putLe<qint32>(p + 9, souscrtime);
    p[13] = Exitcom ? 1 : 0;
    p[14] = rootcom ? 1 : 0;
    p[15] = baoclent ? 1 : 0;
    p[16] = baoclentOK ? 1 : 0;
    p[17] = ExitcomMima ? 1 : 0;
    p[18] = ClentadioCheck ? 1 : 0;
    putLe<qint32>(p + 25, machineCount);
    p[30] = NoClientCheck ? 1 : 0;
    p[31] = unlockAll ? 1 : 0;
    p[33] = char(exrunCheck);
    p[86] = char(itbaoyao);
    // The texts lie end to end: 88 + 31 * 2 = 150 and 150 + 51 * 2 = 252. Lengthening one would
    // overwrite the start of the next.
    WriteUtf16Field(p + 88, 31, clientUseName);
    WriteUtf16Field(p + 150, 51, clientPassWord);
    WriteUtf16Field(p + 252, 51, clientJpg);
    return out;
}

ClientSettingsBlock ClientSettingsBlock::decode(const char *p)
{
    ClientSettingsBlock b;
    b.firstWord = getLe<quint32>(p + 0);
    // Any non-zero byte reads as true, though encode() writes only 0 or 1.
    b.strtimeex = p[4] != 0;
    b.strtimems = getLe<qint32>(p + 5);
    b.souscrtime = getLe<qint32>(p + 9);
    b.Exitcom = p[13] != 0;
    b.rootcom = p[14] != 0;
    b.baoclent = p[15] != 0;
    b.baoclentOK = p[16] != 0;
    b.ExitcomMima = p[17] != 0;
    b.ClentadioCheck = p[18] != 0;
    b.machineCount = getLe<qint32>(p + 25);
    b.NoClientCheck = p[30] != 0;
    b.unlockAll = p[31] != 0;
    b.exrunCheck = quint8(p[33]);
    b.itbaoyao = quint8(p[86]);
    b.clientUseName = ReadUtf16Field(p + 88, 31);
    b.clientPassWord = ReadUtf16Field(p + 150, 51);
    b.clientJpg = ReadUtf16Field(p + 252, 51);
    return b;
}

// ---------------------------------------------------------------- ServerRecord

QByteArray ServerRecord::encode() const
{
    QByteArray out(kSize, '\0');
    char *p = out.data();
    putLe<quint16>(p + 0, code);
    p[2] = char(byte2);
    p[3] = char(byte3);
    putLe<quint32>(p + 4, word4);
    WriteUtf16Field(p + 8, kCahoUnits, caho);
    WriteUtf16Field(p + 114, kAwayUnits, useWajipass);
    putLe<qint32>(p + 216, catype);
    putLe<qint32>(p + 224, jifeitype);
    putDouble(p + 232, statime);
    putLe<qint32>(p + 248, Ustimes);
    putDouble(p + 252, xifei);
    putDouble(p + 260, gamefei);
    putDouble(p + 268, yufei);
    putLe<qint32>(p + 276, word276);
    WriteUtf16Field(p + 280, kNameUnits, machineName);
    WriteUtf16Field(p + 346, kMarkerUnits, serverMarker);
    // Settings take precedence: when they are present, text is not written at all. The block must
    // fit between kPayloadOffset and the end of the record, as memcpy does not check.
    if (settings) {
        const QByteArray block = settings->encode();
        std::memcpy(p + kPayloadOffset, block.constData(), size_t(block.size()));
    } else {
        WriteUtf16Field(p + kPayloadOffset, kTextUnits, text);
    }
    return out;
}

ServerRecord ServerRecord::decode(const char *p)
{
    ServerRecord r;
    r.code = getLe<quint16>(p + 0);
    r.byte2 = quint8(p[2]);
    r.byte3 = quint8(p[3]);
    r.word4 = getLe<quint32>(p + 4);
    r.caho = ReadUtf16Field(p + 8, kCahoUnits);
    r.useWajipass = ReadUtf16Field(p + 114, kAwayUnits);
    r.catype = getLe<qint32>(p + 216);
    r.jifeitype = getLe<qint32>(p + 224);
    r.statime = getDouble(p + 232);
    r.Ustimes = getLe<qint32>(p + 248);
    r.xifei = getDouble(p + 252);
    r.gamefei = getDouble(p + 260);
    r.yufei = getDouble(p + 268);
    r.word276 = getLe<qint32>(p + 276);
    r.machineName = ReadUtf16Field(p + 280, kNameUnits);
    r.serverMarker = ReadUtf16Field(p + 346, kMarkerUnits);
    // Here the code decides what the payload means, while encode() goes by whether settings is
    // filled. A record must therefore carry settings exactly when its code is
    // ServerCode::Settings, or it will not read back as it was written.
    if (r.code == ServerCode::Settings)
        r.settings = ClientSettingsBlock::decode(p + kPayloadOffset);
    else
        r.text = ReadUtf16Field(p + kPayloadOffset, kTextUnits);
    return r;
}

std::optional<ServerRecord> ServerRecord::decode(const QByteArray &bytes)
{
    if (bytes.size() != kSize)
        return std::nullopt;
    return decode(bytes.constData());
}

// ----------------------------------------------------------------- markers

AgentMarkers AgentMarkers::fromSettings()
{
    Settings s;
    AgentMarkers m;
    // m still holds its built-in marker when it is passed as the fallback, so a blank setting
    // leaves that default in force.
    m.a = markerText(s.markerA(), m.a);
    m.b = markerText(s.markerB(), m.b);
    return m;
}

bool MarkersMatch(const ClientRecord &rec, const AgentMarkers &markers)
{
    // One matching marker is enough; the other may differ.
    return rec.markerA == markers.a || rec.markerB == markers.b;
}

bool IsAcceptedRecord(const ClientRecord &rec, const AgentMarkers &markers)
{
    // The flag is tested only here. RawMarkersMatch ignores it, so a record with a non-zero flag
    // can pass the raw test and still be turned down at this point.
    return rec.flag == 0 && MarkersMatch(rec, markers);
}

bool RawMarkersMatch(const char *data, const AgentMarkers &markers)
{
    // Applies the rule of MarkersMatch to the undecoded bytes; the two must stay in step. data
    // must reach to the end of both marker fields.
    return ReadUtf16Field(data + ClientRecord::kMarkerAOffset, ClientRecord::kMarkerUnits) == markers.a
        || ReadUtf16Field(data + ClientRecord::kMarkerBOffset, ClientRecord::kMarkerUnits) == markers.b;
}

namespace {
// The marker as it appears in a record, without a terminating zero: "AB" becomes the bytes 41 00
// 42 00.
QByteArray utf16Bytes(const QString &text)
{
    QByteArray out(int(text.size()) * 2, '\0');
    for (int i = 0; i < text.size(); ++i)
        putLe<quint16>(out.data() + 2 * i, text.at(i).unicode());
    return out;
}
} // namespace

RecordReassembler MakeClientRecordReassembler(const AgentMarkers &markers)
{
    // The lambda copies the markers because it lives on in the returned object, after the caller's
    // reference may be gone. Each marker's bytes are also handed over together with their offset
    // in the record.
    return RecordReassembler(
        ClientRecord::kSize, [markers](const char *rec) { return RawMarkersMatch(rec, markers); },
        {{utf16Bytes(markers.a), ClientRecord::kMarkerAOffset}, {utf16Bytes(markers.b), ClientRecord::kMarkerBOffset}});
}

RecordReassembler MakeServerRecordReassembler(const AgentMarkers &markers)
{
    const QString marker = markers.serverMarker();
    // Server records carry a single marker. Its offset 346 appears twice here and must equal the
    // one used by ServerRecord::encode() and decode().
    return RecordReassembler(
        ServerRecord::kSize,
        [marker](const char *rec) { return ReadUtf16Field(rec + 346, ServerRecord::kMarkerUnits) == marker; },
        {{utf16Bytes(marker), 346}});
}
