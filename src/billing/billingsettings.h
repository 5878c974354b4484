#pragma once
#include <QString>

#include "common/settings.h"

// The settings the billing sweep and the session openings read.
struct BillingSettings {
    int tisitime = 6;              // netbak/tisitime: warning lead in minutes
    bool SaoExited = false;        // netse/SaoExited: elapsed-tick mode
    bool tongjifeitotfei = false;  // netse/tongjifeitotfei: automatic switch to overnight
    int chongqi = 0;               // netse/chongqi: 0 nothing, 1 restart, 2 shut down after log-off
    int adioCheck = 0;             // netse/adioCheck: voice options
    bool ziyaodinfei = true;       // netse/ziyaodinfei: offer the free package
    int jifen = 1;                 // feiset/jifen: yuan per point (see PointsForTopUp)

    // Reads the settings file of the program folder.
    static BillingSettings load();
};
