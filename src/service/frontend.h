#pragma once
// What a front end uses of the core beside the Service object itself: the
// values, rules and texts the console shows and edits. The front end
// includes this header and service/service.h and no core header of its
// own, so its whole reach into the core is listed here.

// Text, money and date helpers; the settings files; the program folder and
// the error log; the system code page.
#include "common/ansi.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "common/settings.h"

// The session object and its charge breakdown; rate grids and their tables,
// areas, packages and the records the dialogs list.
#include "billing/areas.h"
#include "billing/breakdown.h"
#include "billing/llves.h"
#include "billing/packages.h"
#include "billing/rategrid.h"
#include "billing/ratetables.h"
#include "billing/records.h"

// Machine control and the viewers of the remote screen and the process
// list (their windows).
#include "clientlink/proclist.h"
#include "clientlink/screenclient.h"
#include "operations/machinecontrol.h"

// Goods: category codes, the checks of typed values, the catalog and the
// sales the goods windows drive.
#include "goods/categorycodes.h"
#include "goods/goodscatalog.h"
#include "goods/goodsinput.h"
#include "goods/goodssales.h"

// Operators: rights, the log-in and hand-over steps the dialogs drive, the
// record views and their spreadsheet export.
#include "shifts/handover.h"
#include "shifts/login.h"
#include "shifts/rights.h"
#include "shifts/spreadsheet.h"

// The owner's review (its reports and periods); the backup and restore of
// the databases, the older card database conversion and the member import
// (their windows).
#include "maintenance/backupcopy.h"
#include "maintenance/backuprestore.h"
#include "maintenance/oldmembers.h"
#include "review/reviewreports.h"

// The rate dialog edits the rate tables of the main database.
#include "storage/maindata.h"
#include "storage/sqlitedb.h"
