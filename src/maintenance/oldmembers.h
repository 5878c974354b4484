#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class CardData;

// Member cards brought over from elsewhere, in one transaction each run:
// - the conversion of an older version's card database ("老版会员数据转到新版上"):
//   an SQLite file with the table feica, every row becoming a member card
//   with the old password digest unchanged and the balance rufei − usfei;
// - the import of another billing product's member export: a text file,
//   one member per line, fields separated by "|", the first line a header.
// Card numbers that are already there are reported and left as they are:
// nothing existing is ever overwritten. Nothing is written when the source
// cannot be read.

// Progress of a run: rows handled so far and the row count.
using ImportProgress = std::function<void(int done, int total)>;

struct ImportOutcome {
    bool ok = false;        // the run was written (possibly with skipped rows)
    int added = 0;
    QStringList duplicates; // card numbers already present (skipped)
    QStringList skipped;    // rows refused for another reason, with the reason
    QString message;        // what to tell the cashier
};

// The older version's card database the conversion dialog offers first.
QString defaultOldCardDatabase();  // <program folder>/feidat/feica.fcy

// Converts the member cards of an older card database file. The file is
// only read. `operatorName` is recorded as the issuing operator.
ImportOutcome convertOldCardDatabase(CardData &cards, const QString &oldFile, const QString &operatorName,
                                     const ImportProgress &progress = {});

// One member read from the other product's export.
struct ExportedMember {
    int line = 0;       // 1-based line number in the file
    QString cardNumber; // field 1
    QString holder;     // field 4
    double balance = 0; // field 5, yuan
};
struct ExportProblem {
    int line = 0;
    QString text;       // the line as read
    QString reason;
};
struct MemberExport {
    bool ok = false;
    QString error;      // why the file could not be read at all
    QString encoding;   // "UTF-8", "UTF-16" or "GBK"
    std::vector<ExportedMember> members;
    std::vector<ExportProblem> problems;
};

// Reads and checks the export without writing anything: the preview.
MemberExport readMemberExport(const QString &path);

struct MemberImportOptions {
    QString password;            // initial card password (stored as its digest)
    bool needsActivation = true; // cards start disabled ("禁用") until activated at the desk
    QString operatorName;        // recorded as the issuing operator
};
// Stores the previewed members as member cards ("普通会员").
ImportOutcome importExportedMembers(CardData &cards, const MemberExport &members, const MemberImportOptions &options,
                                    const ImportProgress &progress = {});

// What the import dialog explains about the file.
QString memberExportHelpText();
