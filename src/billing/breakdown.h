#pragma once
#include <QString>
#include <QStringList>

class TLlves;

// The hourly breakdown ("经过时间计费表") of a billing hourly session, as
// computed by its last recomputation: the title line, then one line per hour
// slot walked. Empty for a session that is not billing or not hourly.
QStringList HourlyBreakdown(const TLlves &s);
// The text of the breakdown drop-down: the present price + "元/小时".
QString HourlyBreakdownCaption(const TLlves &s);
