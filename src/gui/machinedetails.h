#pragma once
#include <QSet>
#include <QString>

class TLlves;

// Texts and menu states derived from a selected machine row.
namespace MachineDetails {

// Status text by icon (" 该机没有开机", ...).
QString statusText(int icon);
// The "属性" details text (without the leading "\n\n").
QString detailsText(const TLlves &s, int icon);
// The list tooltip; empty for a session that is not billing.
QString toolTip(const TLlves &s);

// Menu entries and buttons enabled for a selection, by their captions
// ("开通会员", "结账(F3)", ...). Everything else is disabled.
QSet<QString> enabledActions(int icon, int jifeitype);
// Every caption enabledActions may name (all disabled first).
QSet<QString> selectionActions();

} // namespace MachineDetails
