#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "storage/records.h"

class Clock;
class DataModules;
class Prompter;

// Printed cards: the café's prepaid cards printed on paper. The window
// "打印上机卡" lists batches (face value, sheets of 24 cards); "准备打印"
// draws the passwords, writes today's card file (fayedd/<m>0<d>faye.fdd)
// and imports it into the card database; the printing then reads the
// cards back from that file.

// The face value as typed in "卡金额：": digits with at most one "." and
// two decimals, above 0 and below 10,000; nullopt otherwise ("." and
// "1e9" included).
std::optional<double> ParseFaceValue(const QString &text);
// The face value as the card number and the batch rows carry it: the
// shortest decimal text ("05" and "5.0" are "5").
QString FaceValueText(double face);
// The face value code of a card number: the text without its ".", or
// followed by "0" when it has none ("5" gives "50", "2.5" gives "25").
QString FaceValueCode(const QString &faceText);
// The number of a card without its serial: year − 2000, series code,
// billing kind, face value code.
QString CardNumberPrefix(int year, int series, int kind, const QString &faceText);
// A card password from the cryptographic random source: a number below
// 10,000,000 with at least six digits.
QString DrawCardPassword();

// One row of the print window's list.
struct CardBatch {
    Tprinadd request;             // as the card file and the batch rows record it
    double face = 0;
    int cards = 0;                // sheets × 24
    int series = 0;               // the operator's id
    QString prefix;
    int firstSerial = 0;

    int lastSerial() const { return firstSerial + cards - 1; }
    QString number(int serial) const { return prefix + QString::number(serial); }
    QString firstNumber() const { return number(firstSerial); }
    QString lastNumber() const { return number(lastSerial()); }
    QString range() const { return firstNumber() + QLatin1Char('-') + lastNumber(); }
};

// The texts printed on every card and the print options (settings
// "namess", "prcaho").
struct CardPrintSettings {
    QString title;                // namess/netname  "卡标题："
    QString remark;               // namess/beizu    "说明："
    QString address;              // namess/netadd   "网吧地址："
    double limit = 1000;          // namess/daca: face values at or above are not printed
    bool activation = true;       // prcaho/checked: "这些卡需要激活才能登录"
    QString pdfFile;              // netse/cardpdf: print into this PDF file instead
    static CardPrintSettings load();
    // "保存" of "打卡设置：": the three texts (and an empty gagess/gage).
    void saveTexts() const;
    static void saveActivation(bool checked);
};

// One card as it is printed.
struct PrintableCard {
    QString number;
    QString password;
    double face = 0;
    double bonus = 0;
};

class PrintedCards {
public:
    PrintedCards(DataModules &data, const Clock &clock);

    static constexpr int kCardsPerSheet = 24;
    static constexpr int kMaxSheets = 1000;

    // "增加卡类：" OK: the batch of `sheetsText` sheets of `faceText` yuan
    // for `operatorName`. Its serials continue after the latest batch of
    // this year in PRICAHO and after the rows already in `listed`.
    std::optional<CardBatch> planBatch(const QString &faceText, const QString &sheetsText, const QString &operatorName,
                                       const std::vector<CardBatch> &listed, Prompter &prompter);

    // The absolute path of today's card file.
    QString cardFilePath() const;
    // The month printed on the cards (this month).
    int currentMonth() const;

    // "准备打印": asks, checks every card number of every batch, writes the
    // card file and imports it with the batch rows in one transaction.
    // Nothing is written when a number already exists. `status` receives
    // the progress texts. *importMs the time the import took.
    bool prepare(const std::vector<CardBatch> &batches, bool activation, Prompter &prompter,
                 const std::function<void(const QString &)> &status = {}, qint64 *importMs = nullptr);

    // The cards of card file `path` to print: batch headers, cards of type
    // 4 and face values at or above `limit` are left out. False with
    // *error when the file cannot be read or is damaged.
    static bool readPrintableCards(const QString &path, double limit, std::vector<PrintableCard> *out,
                                   QString *error);
    // The eight lines of a card, top to bottom.
    static QStringList cardLines(const PrintableCard &card, const CardPrintSettings &settings, int month);
    // The preview panel of "增加卡类：".
    static QStringList previewLines(const CardPrintSettings &settings, const QString &faceText);

private:
    DataModules &m_data;
    const Clock &m_clock;
};
