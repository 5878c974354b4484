#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The client upgrade list in the program folder: the folder "updata" holds
// the files to hand out, "updata/udatanew.txt" the machines still to be
// upgraded (one name per line) and "updata/udatanew.ini" the files on offer
// (section `UpdaeFile`, one key per file name, value ";" + modification
// date-time + ";").
//
// The console writes the list; the billing housekeeping offers the upgrade
// (code 500) to the machines on it; the client file service takes a machine
// off when its agent reports the upgrade done. Everything runs on the event
// loop's thread, so no lock guards the files.
namespace UpgradeList {

QString folder();     // absolute path of "updata"
QString listFile();   // absolute path of "updata/udatanew.txt"
QString iniFile();    // absolute path of "updata/udatanew.ini"
inline const QString kIniSection = QStringLiteral("UpdaeFile");

// Writes `machines` to the list file, then recreates the ini with the files
// directly in "updata" whose names do not contain "udatanew" (any case;
// sub-folders and files whose date cannot be read are left out). Returns the
// number of files listed, or -1 when a file could not be written.
int write(const QStringList &machines);

// The files on offer as written by write(): name -> modification time.
struct OfferedFile {
    QString name;
    QDateTime modified;
};
std::vector<OfferedFile> offeredFiles();

// The machine names of the list file, trimmed, without empty lines;
// nullopt when the file does not exist.
std::optional<QStringList> pendingMachines();

// Takes the first line equal to `mi` (after trimming) off the list file and
// saves it. False when the name was not on the list or the file could not
// be read or written.
bool markDone(const QString &mi);

} // namespace UpgradeList
