#pragma once
#include <QByteArray>
#include <QString>

class CashierOperations;

// The 577-byte request record a companion program on the same computer
// sends to the console (data codes 701 and 702; the reply is the same record
// with the reply text filled in, which the local socket sends back with its
// reply code, InstanceMessages::Reply). Texts are single-byte code-page
// strings (GBK) with a length byte in front; numbers are little-endian.
struct CompanionRequest {
    static constexpr int kSize = 577;
    static constexpr int kAddCode = 701;    // add a member, or money to a card (mode 1)
    static constexpr int kClearCode = 702;  // clear a card's used amounts
    static constexpr int kReplyMaxBytes = 50;

    QString card;              // 0
    QString password;          // 62
    double amount = 0;         // 96
    qint32 dday = 0;           // 128
    double bonus = 0;          // 144
    QString holderName;        // 184
    QString documentNumber;    // 226
    qint32 mode = 0;           // 424: 1 = add money to the card
    QString operatorName;      // 428
    QString operatorPassword;  // 459 ("-" = empty)
    QString check;             // 490: the companion program's check value
    QString reply;             // 521

    // A short record is padded with zero bytes; a longer one is cut.
    static CompanionRequest parse(const QByteArray &record);
    QByteArray toRecord() const;
    // `record` (padded/cut to 577 bytes) with the reply text at 521, cut to
    // 50 bytes without splitting a character.
    static QByteArray withReply(const QByteArray &record, const QString &reply);
};

// Handles a companion request (code 701 or 702) and returns the reply record
// (empty for any other code). The transport (the console's local socket)
// sends it back with code 351.
QByteArray handleCompanionRequest(CashierOperations &ops, int code, const QByteArray &payload);
// The reply text alone (tests, logs).
QString companionReplyText(CashierOperations &ops, int code, const CompanionRequest &request);
