#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "billing/packages.h"
#include "billing/records.h"
#include "operations/operationscontext.h"

class Prompter;
class TLlves;

// Opening machines ("开通(F2)").

// What the opening dialog "临时卡开通：" shows.
struct OpeningDialogData {
    QString mi;                   // first selected machine
    QString cardNumber;           // its temporary card number (read-only)
    QString area;                 // the machine's area ("默认区域" when none)
    QString cardClass;            // the machine's class, "临时卡" when it has none
    bool Yesrezo = true;          // a deposit of 0 allowed (shows the free-time option)
    bool ziyaodinfei = true;      // the free package is offered
    QStringList rateGrid;         // the grid of the area and class
    QStringList choiceEntries;    // "计费类型：" entries (OpeningChoiceEntries)
    std::vector<Tdinfeibaotime> packages; // the area's packages, in entry order
};

// The values of the dialog on OK.
struct OpeningValues {
    double deposit = 0;           // "预付押金："
    int packageMinutes = 0;       // minutes of the chosen package
    bool packageChosen = false;   // a time package was chosen
    QString name;                 // holder name
    int zhentype = 0;             // identity document type position
    QString zhenhao;              // document number
    QString cardClass = QStringLiteral("临时卡");
};

struct OpeningResult {
    QStringList opened;           // machines opened, in the order shown
    QStringList skipped;          // selected machines already billing
    QStringList failed;           // machines whose row could not be saved
    double bonus = 0;             // bonus of the last opened machine
};

// Opens selected machines on a temporary card against a deposit, a
// package or an open-ended session; the session starts through the
// lifecycle.
class OpeningOperations {
public:
    explicit OpeningOperations(OperationsContext &ctx) : m_ctx(ctx) {}

    // Steps before the dialog: refuses an empty selection or a billing first
    // machine (with the messages), else returns what the dialog shows.
    std::optional<OpeningDialogData> prepareOpening(const QStringList &selected, Prompter &prompter);
    // The package choice of the dialog's entry `entryIndex` (0 hourly, then
    // the free package when offered, then the area's packages).
    std::optional<PackageChoice> openingChoice(const OpeningDialogData &dialog, int entryIndex) const;
    // Opens every selected machine that is not billing, in the order shown.
    OpeningResult openMachines(const QStringList &selected, const OpeningValues &values, Prompter &prompter);
    // The machine's name, or a drawn number when a billing session uses it.
    QString temporaryCardNumberFor(const QString &mi);

private:
    bool openOne(TLlves *s, const QString &card, const OpeningValues &values, double bonus,
                 const OperationsSettings &settings);

    OperationsContext &m_ctx;
};
