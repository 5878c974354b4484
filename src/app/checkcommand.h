#pragma once

// ltservice --check [--repair]: prints the consistency report of both
// databases of the program folder; exit status 0 when every rule holds,
// 1 otherwise (or when the files cannot be read). --repair first lists the
// orphaned card marks it releases, releases them and checks again. With
// the data-server option on (netse/netprin) the cards are read, and marks
// released, on the data server of the settings (only the marks this desk
// made); a server that cannot be reached ends the check unfinished.
int RunCheckCommand(int argc, char **argv, bool repair);
