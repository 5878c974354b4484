#pragma once
#include <QString>
#include <set>

#include "gui/consoleactions.h"

class TLlves;

// Texts and menu states derived from a selected machine row.
namespace MachineDetails {

// Status text by icon (" 该机没有开机", ...).
QString statusText(int icon);
// The "属性" details text (without the leading "\n\n").
QString detailsText(const TLlves &s, int icon);
// The list tooltip; empty for a session that is not billing.
QString toolTip(const TLlves &s);

// Menu entries and buttons enabled for a selection. Everything else of
// selectionActions() is disabled.
std::set<ConsoleAction> enabledActions(int icon, int jifeitype);
// Every action a selection enables or disables.
std::set<ConsoleAction> selectionActions();

// Whether an action on the selected machines runs when no row is selected.
// Opening, selling to a machine, the package switch and adding money run
// and say for themselves what is missing (adding money opens untied to a
// session); checking out, sending a message and deleting a PC from the
// list do nothing.
bool runsWithoutSelection(ConsoleAction action);

} // namespace MachineDetails
