#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

struct LlveData;

// The companion console protocol (a phone app or a second desk): framing,
// the key=value header, the compressed reply payload and the machine state
// record. Used by the server and by ltcompanion, so both speak one layout.
//
// A request is a UTF-16LE line with the decimal byte count L (ended by LF),
// then exactly L bytes: a 2058-byte header (UTF-16LE text, NUL-terminated,
// zero-filled; "key=value" lines separated by CR LF) and the payload (the
// rest). A reply or push is the line "SIZE:" + count, then that many bytes:
// the header and, when there is a payload, its uncompressed size (4 bytes,
// little-endian) and the payload as one zlib stream at the best level.
namespace CompanionWire {

constexpr int kHeaderBytes = 2058;
constexpr int kHeaderMaxChars = 1025;
// A request above this is refused and the connection closed.
constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
// A count line longer than this (in characters) is garbage.
constexpr int kMaxCountLineChars = 64;
constexpr int kStateRecordBytes = 1080;

class Header {
public:
    QString value(const QString &key) const;
    bool has(const QString &key) const;
    void set(const QString &key, const QString &value);
    void set(const QString &key, qint64 value) { set(key, QString::number(value)); }
    const QList<QPair<QString, QString>> &entries() const { return m_entries; }

    // The 2058-byte block (text longer than the block is cut).
    QByteArray encode() const;
    // nullopt when the block holds no NUL (the text has no end).
    static std::optional<Header> parse(const QByteArray &block);

private:
    QList<QPair<QString, QString>> m_entries;
};

struct Message {
    Header header;
    QByteArray payload;  // as sent (requests) or decompressed (replies)
};

// A UTF-16LE line with CR LF.
QByteArray line(const QString &text);

// A request as a client sends it: count line, header, payload.
QByteArray encodeRequest(const Header &header, const QByteArray &payload = {});
// A reply or push as the server sends it.
QByteArray encodeReply(const Header &header, const QByteArray &payload = {});
// The 4-byte size and zlib stream of a reply payload, and back (nullopt
// when it is not a complete zlib stream of the stated size, or states more
// than the message limit).
QByteArray compressPayload(const QByteArray &plain);
std::optional<QByteArray> decompressPayload(const QByteArray &packed);

// The server's side of the stream: count line, then the counted bytes.
class RequestReader {
public:
    void feed(const QByteArray &data);
    // The next complete request; a request whose header has no NUL is
    // dropped (nullopt and dropped() counts it), the stream goes on.
    std::optional<Message> take();
    // The stream cannot go on (garbage count, too big): close it.
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    int dropped() const { return m_dropped; }

private:
    QByteArray m_buffer;
    qint64 m_expected = -1;  // bytes of the current request, -1 while reading the count
    QString m_error;
    int m_dropped = 0;
};

// The client's side: "SIZE:" messages and plain reply lines, in order.
class ReplyReader {
public:
    struct Item {
        std::optional<Message> message;  // a "SIZE:" message
        QString line;                    // otherwise a plain line
        bool payloadBroken = false;      // the payload did not decompress
    };
    void feed(const QByteArray &data) { m_buffer += data; }
    std::optional<Item> take();
    // The card details reply: a 4-byte big-endian line count, then the lines.
    std::optional<QStringList> takeCountedLines();
    // True when the next bytes start a "SIZE:" message.
    bool messageNext() const;
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    std::optional<QString> takeLine();
    QByteArray m_buffer;
    QString m_error;
};

// The 1080-byte state record of a machine; `imageIndex` goes into the row
// state field, `rateText` at offset 610.
QByteArray stateRecord(const LlveData &s, int imageIndex, const QString &rateText);
// The fields of a state record (ltcompanion, tests).
struct MachineState {
    QString mi;
    int image = 0;
    QDateTime start;
    int usedMinutes = 0;
    int remainingMinutes = 0;
    int packageMinutes = 0;
    bool billing = false;
    QString card;
    int cardType = 0;
    double prepaid = 0, bonus = 0, charged = 0, hourly = 0, startPrepaid = 0, goods = 0;
    int billingType = 0;
    QString area;
    int areaId = 0;
    QString cardClass, label, holder;
    int documentType = 0;
    QString documentNumber, address, awayPassword, openedBy;
    bool package = false;
    QString rateText, remark;
};
std::optional<MachineState> parseStateRecord(const QByteArray &record);

// A result-set stream as the statement commands send it: the column names
// and every row's values as text. Reads from `pos` and moves it past the
// set; nullopt when the bytes do not hold a whole set.
struct ResultTable {
    QStringList columns;
    QList<QStringList> rows;
};
std::optional<ResultTable> readResultSet(const QByteArray &bytes, qsizetype &pos);

// A 68-byte area record: name (64 bytes) and ID.
QByteArray areaRecord(int id, const QString &name);

} // namespace CompanionWire
