#pragma once
#include <QString>

#include <functional>

#include "billing/billingsettings.h"

class BillingCache;
class DataModules;
class MachineList;
class MainData;

// Builds the machine list from the stored session rows at start-up. Billing
// sessions are restored with their figures, rated from the grid cache and
// recomputed. `goodsTotal` gives the goods total of an order number (the
// stored fufei is kept when it is empty). An empty table first gets five
// placeholder machines "A-001" ... "A-005". False when the rows cannot be read.
bool LoadMachineList(MachineList &list, DataModules &data, const BillingCache &cache,
                     const BillingSettings &settings,
                     const std::function<double(const QString &danHo)> &goodsTotal = {});

// A PC reported for the first time: creates its stored row and its list row
// (default area, idle). Returns the row, or -1 when a row existed already
// or the stored row could not be created.
int AddMachineFromClient(MachineList &list, MainData &store, const QString &mi, const BillingSettings &settings);
