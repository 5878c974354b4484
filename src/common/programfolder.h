#pragma once
#include <QString>

// The program folder: every relative file name (settings, feidat/, gf/,
// updata/, logs, card files, backups) resolves against it. It is the folder
// of the executable unless --home names another one; an installed program
// uses the user's data folder instead (see installation.h).
namespace ProgramFolder {
void set(const QString &dir);
// Absolute path without trailing slash.
QString path();
// Resolves a relative name ("feidat/feica.fdn", or with Windows "\") against
// the program folder; absolute names are returned unchanged.
QString resolve(const QString &relative);
} // namespace ProgramFolder
