#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cmath>

// A rate grid: the price per hour of each of the 168 hours of the week
// (slot 0 = Monday 00:00-00:59, slot 167 = Sunday 23:00-23:59), then the
// starting amount `starfei`, the charging unit `smfei` and the ignore time
// `hutime`. Stored as the text of 171 lines, zlib-compressed UTF-16LE, hex.

inline constexpr int kSlotsPerWeek = 168;
inline constexpr int kGridLines = 171;

// The grid every look-up falls back to: 3 yuan an hour, start 1, unit 1, ignore 0.
inline constexpr const char *kDefaultGridHex = "789C3366E065E062301E2547C9517204908648A4019804007F233168";

// Grid text -> hex: each line followed by CR LF, UTF-16LE, zlib (default level), upper-case hex.
QString CompressHexTostr(const QStringList &lines);
// Hex -> grid lines. An odd trailing character is ignored. Returns false
// (lines empty) when the text is not a valid hex zlib stream.
bool DesCompressHexTostr(const QString &hex, QStringList *lines);
// The decoded default grid (168 x "3", "1", "1", "0").
const QStringList &DefaultGridLines();

// Hour-of-week slot of a local date-time: (weekday - 1) * 24 + hour, Monday = 1.
inline int HourOfWeekSlot(const QDateTime &t)
{
    return (t.date().dayOfWeek() - 1) * 24 + t.time().hour();
}

// The grid parsed once into numbers, so the billing computation never touches
// text. A missing or unreadable line is kept as NaN and reported when used.
struct RateGrid {
    std::array<double, kSlotsPerWeek> price{};  // yuan per hour; NaN = missing/unreadable
    double starfei = NAN;  // line count - 3
    double smfei = NAN;    // line count - 2
    double hutime = NAN;   // line count - 1
    int lineCount = 0;

    static RateGrid parse(const QStringList &lines);
    bool slotValid(int slot) const { return !std::isnan(price[slot]); }
    bool paramsValid() const { return !std::isnan(starfei) && !std::isnan(smfei) && !std::isnan(hutime); }
    // True when every price and parameter is a number.
    bool complete() const;
    // The error text for a slot or parameter line that cannot be used.
    QString slotError(int slot, const QStringList &lines) const;
    QString paramsError(const QStringList &lines) const;
};

// A number of a grid line: "." as decimal separator, surrounding blanks allowed.
bool ParseGridNumber(const QString &text, double *value);
// Shortest decimal text of a price ("3", "2.5").
QString GridNumberText(double value);

// The slot walk of the hourly charge: from the start moment to the present,
// one price per hour slot. Used by the session computation, the waiting cost
// of packages and the hourly breakdown.
struct SlotWalk {
    double sum = 0;          // charge in yuan
    double perMinute = 0;    // per-minute price of the last slot walked
    double lastPrice = 0;    // hourly price of the last slot walked
    int mins = 0;            // minutes in the first slot
    int exmins = 0;          // minutes in the present slot
    int badSlot = -1;        // first slot whose price is missing, or -1
};

inline constexpr int kMinutesPerWeek = kSlotsPerWeek * 60;

// startSlot/startMinute: slot and minute of the start; exitSlot/exitMinute:
// slot and minute of the present; usedMinutes: whole minutes used.
// Walks gethour + 1 slots, gethour = exitSlot - startSlot when startSlot <
// exitSlot, otherwise usedMinutes div 60.
//
// A session of a week or more meets its own slots again, which that rule
// cannot tell apart (it would charge a whole week at one price, or skip a
// week); it is walked hour by hour over every hour it used instead.
inline SlotWalk WalkSlots(const RateGrid &g, int startSlot, int startMinute, int exitSlot, int exitMinute,
                          int usedMinutes)
{
    SlotWalk w;
    const bool longerThanAWeek = usedMinutes >= kMinutesPerWeek;
    const int n = longerThanAWeek ? (startMinute + usedMinutes) / 60
                  : startSlot < exitSlot ? exitSlot - startSlot
                                         : usedMinutes / 60;
    int slot = startSlot;
    for (int k = 0; k <= n; ++k) {
        const double p = g.price[slot];
        if (std::isnan(p)) {
            w.badSlot = slot;
            return w;
        }
        const double u = p / 60.0;
        w.lastPrice = p;
        w.perMinute = u;
        if (k == 0 && startSlot == exitSlot && !longerThanAWeek) {
            w.sum += usedMinutes * u;
            w.mins = w.exmins = usedMinutes;
        } else if (k == 0) {
            w.sum += (60 - startMinute) * u;
            w.mins = 60 - startMinute;
            w.exmins = exitMinute;
        } else if (longerThanAWeek ? k == n : slot == exitSlot) {
            w.sum += exitMinute * u;
            w.exmins = exitMinute;
        } else {
            w.sum += p;
            w.exmins = exitMinute;
        }
        if (++slot == kSlotsPerWeek)
            slot = 0;
    }
    return w;
}

// The raw hourly charge between two moments on a grid (slot walk only, no
// rounding); used for the waiting cost of a package. badSlot >= 0 on a bad grid.
SlotWalk HourlyChargeBetween(const RateGrid &g, const QDateTime &from, const QDateTime &to);
