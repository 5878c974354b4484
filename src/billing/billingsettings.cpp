/*
 * Fills a BillingSettings value from the netbak, netse and feiset sections. load() overwrites each
 * member default, so Settings decides what a missing key yields, and a later change is seen only
 * through another load().
 */
#include "billing/billingsettings.h"

#include "common/settings.h"

BillingSettings BillingSettings::load()
{
    Settings s;
    BillingSettings b;
    b.tisitime = s.integer(QStringLiteral("netbak"), QStringLiteral("tisitime"));
    b.SaoExited = s.boolean(QStringLiteral("netse"), QStringLiteral("SaoExited"));
    b.tongjifeitotfei = s.boolean(QStringLiteral("netse"), QStringLiteral("tongjifeitotfei"));
    b.chongqi = s.integer(QStringLiteral("netse"), QStringLiteral("chongqi"));
    b.adioCheck = s.integer(QStringLiteral("netse"), QStringLiteral("adioCheck"));
    b.ziyaodinfei = s.boolean(QStringLiteral("netse"), QStringLiteral("ziyaodinfei"));
    b.jifen = s.integer(QStringLiteral("feiset"), QStringLiteral("jifen"));
    return b;
}
