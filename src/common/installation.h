#pragma once
#include <QString>

// An installed program lives in <prefix>/bin next to <prefix>/share/ltservice
// (a package or `cmake --install`). Its folder belongs to the package manager
// and is not writable for a cashier, so the program folder defaults to the
// user's data folder ($XDG_DATA_HOME/ltservice, else
// ~/.local/share/ltservice), and the shipped data (the voice files) is read
// from <prefix>/share/ltservice when the program folder has none of its own.
namespace ProgramFolder {
// Where the program folder comes from: --home, the installed default (the
// user's data folder) or the folder of the executable.
enum class Origin { CommandLine, UserDataFolder, ExecutableFolder };
Origin origin();

// The folder of the running executable, also before QCoreApplication exists.
QString executableFolder();
// The shipped data folder <prefix>/share/ltservice when `exeFolder` is the
// bin folder of an installation, else "".
QString installedDataFolder(const QString &exeFolder);
// True when `exeFolder` is the bin folder of an installation: files there
// belong to the package manager and are never written by the program.
bool isInstalledLocation(const QString &exeFolder);
// The shipped data folder of this executable ("" when not installed).
QString sharedDataFolder();
} // namespace ProgramFolder
