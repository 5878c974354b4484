#pragma once
#include <QColor>
#include <QIcon>
#include <QPixmap>

// The 32 x 32 state pictures of the machine list, drawn by us. Index
// meanings: 0 PC off, 1 connected and locked, 2 billing hourly (confirmed),
// 3/7/8/20 billing in a client-reported state, 4 package, 5 billing not yet
// confirmed, 6 administrator logged out at the PC, 13 client state 1000;
// the other indices up to 13 are drawn as neutral variants.
namespace MachineIcons {
QPixmap pixmap(int index, int size = 32);
QIcon icon(int index);
} // namespace MachineIcons

// Windows colour values (0x00BBGGRR) of the settings file. Negative values
// name a system colour (-16777203 is the highlight colour).
QColor ColorFromWin(int value);
int ColorToWin(const QColor &c);
