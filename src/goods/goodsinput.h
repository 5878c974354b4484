#pragma once
#include <QString>

#include <optional>

// What the cashier types into the goods dialogs, checked before anything is
// written. Every check gives the message the cashier sees.
namespace GoodsInput {

constexpr int kMaxNameLength = 32;      // Sainbin.cName / ListSainbin.cName
constexpr int kMaxBarcodeLength = 20;   // Sainbin.barcode
constexpr int kMaxUnitLength = 16;      // Sainbin.danwei
constexpr int kMaxRemarkLength = 30;    // Sainbin.bazu
constexpr int kMaxCategoryNameLength = 50; // Saincatype.cName
constexpr int kMaxQuantity = 999999;
constexpr double kMaxPrice = 99999999.99;

// A whole number of units from 1 (or 0 when `allowZero`) to 999999, digits
// only (surrounding blanks ignored). nullopt with *message set otherwise.
std::optional<int> parseQuantity(const QString &text, bool allowZero, QString *message);
// A price in yuan: digits with at most one "." and two decimals, not
// negative, at most 99999999.99; an empty box counts as 0. `label` names the
// box in the message ("进货单价").
std::optional<double> parsePrice(const QString &text, const QString &label, QString *message);

// A text that must fit its column; the message names the box.
bool fits(const QString &text, int maxLength, const QString &label, QString *message);

// A bar code read by a scanner that prefixes a "0": a text of even length
// starting with "0" loses that character.
QString stripScannerZero(const QString &text);

// The bar code generated for an article without one: "20" followed by the
// twelve-digit NameToBarcodeDigits of the name.
QString GeneratedBarcode(const QString &name);

} // namespace GoodsInput
