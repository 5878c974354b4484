#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "common/protocolcodes.h"

// The fixed binary records exchanged with the client agent on each PC.
// Both sides (the server and ltclient-sim) use these definitions, so the
// layout lives in exactly one place. All integers are little-endian, texts
// are UTF-16LE in fixed arrays (NUL-terminated unless they fill the array),
// dates are day counts since 1899-12-30 with the time as fraction.

// Day count since 1899-12-30 (time of day as fraction) and back.
double ToDayCount(const QDateTime &t);
QDateTime FromDayCount(double days);

// Reads up to `units` UTF-16LE code units or up to the first NUL.
QString ReadUtf16Field(const char *p, int units);
// Writes the text and a NUL into the zeroed array of `units` units; a text
// that fills the array has no terminator, a longer one is cut.
void WriteUtf16Field(char *p, int units, const QString &text);

struct ClientRecord {
    static constexpr int kSize = 611;
    static constexpr int kNameUnits = 17;
    static constexpr int kTextUnits = 228;
    static constexpr int kMacUnits = 23;
    static constexpr int kMarkerUnits = 17;
    static constexpr int kFlagOffset = 542;
    static constexpr int kMarkerAOffset = 543;
    static constexpr int kMarkerBOffset = 577;

    QString name;        // machine name, the key of the PC's session
    quint16 code = 0;
    qint32 param = 0;    // client state code for the hello, a number for code 32
    QString text;
    QString mac;         // network adapter address (hello)
    quint8 flag = 0;     // reserved; a record with a flag is ignored
    QString markerA;
    QString markerB;

    QByteArray encode() const;
    // `data` must hold kSize bytes.
    static ClientRecord decode(const char *data);
    static std::optional<ClientRecord> decode(const QByteArray &bytes);
};

// The 354-byte client options block carried by code 188.
struct ClientSettingsBlock {
    static constexpr int kSize = 354;

    quint32 firstWord = 0;
    bool strtimeex = true;
    qint32 strtimems = 5;
    qint32 souscrtime = 10;
    bool Exitcom = false;
    bool rootcom = false;
    bool baoclent = true;
    bool baoclentOK = false;
    bool ExitcomMima = false;
    bool ClentadioCheck = false;
    qint32 machineCount = 0;
    bool NoClientCheck = false;
    bool unlockAll = false;
    quint8 exrunCheck = 1;
    quint8 itbaoyao = 0;          // option bits: 0x80 unlock-all, 0x40 FNoNeted, 0x20 NoExistUwed
    QString clientUseName = QStringLiteral("Admin");
    QString clientPassWord;       // enciphered, as stored in the settings file
    QString clientJpg;            // file name without folder

    QByteArray encode() const;
    static ClientSettingsBlock decode(const char *data);  // kSize bytes
    bool operator==(const ClientSettingsBlock &) const = default;
};

struct ServerRecord {
    static constexpr int kSize = 1414;
    static constexpr int kCahoUnits = 53;
    static constexpr int kAwayUnits = 51;
    static constexpr int kNameUnits = 33;
    static constexpr int kMarkerUnits = 33;
    static constexpr int kTextUnits = 501;
    static constexpr int kPayloadOffset = 412;

    quint16 code = 0;
    quint8 byte2 = 0;         // always 0 when sent
    quint8 byte3 = 1;         // always 1 when sent
    quint32 word4 = 0;        // always 0
    QString caho;             // card number of the session
    QString useWajipass;      // away password of the session
    qint32 catype = 0;        // card type; for code 147 the unlock-all value
    qint32 jifeitype = 0;
    double statime = 0;       // day count
    qint32 Ustimes = 0;       // minutes used; message codes: the colour
    double xifei = 0;
    double gamefei = 0;
    double yufei = 0;
    qint32 word276 = 0;       // code 132: senrutime; messages: display flag
    QString machineName;
    QString serverMarker;
    QString text;
    std::optional<ClientSettingsBlock> settings;  // code 188 carries this instead of text

    QByteArray encode() const;
    // `data` must hold kSize bytes. Code 188 is decoded as a settings block.
    static ServerRecord decode(const char *data);
    static std::optional<ServerRecord> decode(const QByteArray &bytes);
};

// The two agreed 4-character words that mark a genuine agent record.
struct AgentMarkers {
    QString a = QStringLiteral("LTKA");
    QString b = QStringLiteral("LTKB");
    // Marker A immediately followed by marker B, written into server records.
    QString serverMarker() const { return a + b; }
    // Reads agent/markerA and agent/markerB through the settings.
    static AgentMarkers fromSettings();
};

// The acceptance rule: a record with the reserved flag set is ignored; then
// marker A, or failing that marker B, must equal the agreed word.
bool MarkersMatch(const ClientRecord &rec, const AgentMarkers &markers);
bool IsAcceptedRecord(const ClientRecord &rec, const AgentMarkers &markers);
// The same tests on raw bytes (kSize bytes), without decoding the rest.
bool RawMarkersMatch(const char *data, const AgentMarkers &markers);

class RecordReassembler;
// Reassemblers for the two directions: a chunk is taken as a record when its
// markers match; after garbage they resynchronise on the marker positions.
RecordReassembler MakeClientRecordReassembler(const AgentMarkers &markers);
RecordReassembler MakeServerRecordReassembler(const AgentMarkers &markers);
