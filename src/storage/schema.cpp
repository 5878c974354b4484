/*
 * Supplies the layout of the two SQLite database files as data: table and index texts, the first
 * rows of a new main file, and what an older main file may lack. Nothing here runs SQL; the
 * functions return texts and bound values for a caller to execute. The create texts are the base
 * that the upgrade lists draw on: an added table is given by name and its text found through
 * findMainTable, while added columns and the ensured index repeat what the create texts already
 * contain. A change to the main layout therefore usually has to be made in two places.
 */
#include "storage/schema.h"

#include "common/helpers.h"

#include <QDateTime>

namespace Schema {

// SQLite treats the declared types only as affinities: CHAR(16) does not cut or refuse a longer
// text, and Numeric(12,2) does not round to two decimals, so writers must enforce both. What the
// engine does enforce are the keys, NOT NULL and UNIQUE, such as one TLlve row per mi and no
// repeated DanHo in zibiaoDanHo. An ID declared INTEGER PRIMARY KEY is the row id, so an insert
// that omits it gets a number assigned.
const std::vector<Table> &mainTables()
{
    // Built once on the first call and kept until the program ends, so references and pointers
    // into it stay valid. Each entry is name, create text, then index texts; the indexes name
    // columns of their own table, so that table must be created first.
    static const std::vector<Table> tables = {
        {QStringLiteral("PASS"),
         QStringLiteral(R"(CREATE TABLE PASS (ID INTEGER NOT NULL PRIMARY KEY,NAME NOT NULL UNIQUE,MIMA CHAR(30),jiexian integer DEFAULT 0,cljiexian integer DEFAULT 0,wending varCHAR(50) default '-',danhan varCHAR(50) default '-',Yesdenlued integer DEFAULT 0,startdates DateTime,JIANXIAN integer DEFAULT 0 NOT NULL,bazu varCHAR(50) default '-',barname varCHAR(20) default '-'))"),
         {}},
        {QStringLiteral("qingyuSetName"),
         QStringLiteral(R"(CREATE TABLE qingyuSetName (ID integer not null PRIMARY KEY,qingyuName varCHAR(30)))"),
         {}},
        {QStringLiteral("FEICA"),
         QStringLiteral(R"(CREATE TABLE FEICA (CAHO varCHAR(30) NOT NULL PRIMARY KEY,jingban varCHAR(30),MIMA CHAR(30),catype integer default 0,cajitype integer default 0,jitype integer default 0,YesDenLu integer default 0,yufei Numeric(12,2) default 0,yaofei Numeric(12,2) default 0,baoUstime integer default 0,cisu INTEGER default 0,ExitDenluTime DateTime,dday INTEGER default 0,ICCaNo integer default 0,tongkofei integer default 0,cName CHAR(10) default '-',zhentype integer default 0,ZHENHAO CHAR(30) default '-',jinfen INTEGER default 0,sWeek INTEGER default 1234560,lagtaozi Numeric(6,2) default 0,fenzu integer default -1,cfeiName varCHAR(16) default '-',bazu varCHAR(30) default '-'))"),
         {QStringLiteral("CREATE INDEX FEICAINDEX ON FEICA (cName)"), QStringLiteral("CREATE INDEX YesDenLuINDEX ON FEICA (YesDenLu)")}},
        {QStringLiteral("TLlve"),
         QStringLiteral(R"(CREATE TABLE TLlve (ID INTEGER NOT NULL PRIMARY KEY,mi CHAR(20) NOT NULL UNIQUE,statime DateTime,ustimes integer DEFAULT 0,baoUstime integer DEFAULT 0,fupro integer DEFAULT 0,CAHO varCHAR(30) default '-',catype integer default 0,yufei Numeric(12,2) default 0,yaofeis Numeric(12,2) default 0,usfei Numeric(12,2) default 0,xifei Numeric(12,2) default 0,Startyufei Numeric(12,2) default 0,fufei Numeric(12,2) default 0,jifeitype integer DEFAULT 0,qingyuName varCHAR(30) default '-',qingyuNameID integer DEFAULT 0,Wintime integer default 0,cfeiName varCHAR(16) default '-',ShowsanNa varCHAR(20) default '-',cName CHAR(10) default '-',zhentype integer default 0,ZHENHAO CHAR(30) default '-',IPadd CHAR(30) default '-',useWajipass CHAR(30) default '-',wanID CHAR(30) default '-',usbaotimed integer default 0,DanHo CHAR(16) default '-',NeMaxAdd CHAR(21) default '-',bazu varCHAR(30) default '-'))"),
         {QStringLiteral("CREATE INDEX TLlvemiINDEX ON TLlve (mi)"), QStringLiteral("CREATE INDEX TLlvecahoINDEX ON TLlve (CAHO)")}},
        {QStringLiteral("feiyangdenji"),
         QStringLiteral(R"(CREATE TABLE feiyangdenji (ID integer not null PRIMARY KEY,cfeiName varCHAR(16),feilu1 Numeric(12,2) default 100,feilu2 Numeric(12,2) default 100,jifen integer default 0,bazu varCHAR(30) default '-'))"),
         {}},
        {QStringLiteral("jifeitble"),
         QStringLiteral(R"(CREATE TABLE jifeitble (ID integer not null PRIMARY KEY,qingyuName varCHAR(30),cfeiName varCHAR(16),feistr varchar(700),bazu varCHAR(30) default '-'))"),
         {QStringLiteral("CREATE INDEX jifeitbleINDEX ON jifeitble (qingyuName)")}},
        {QStringLiteral("dinfeibaotime"),
         QStringLiteral(R"(CREATE TABLE dinfeibaotime (ID integer not null PRIMARY KEY,qingyuName varCHAR(30),qingyuSetNameID integer default 1,yufei Numeric(12,2) default 0,baoUstime integer default 0,yestongxiaoed integer default 0,t1 Time,t2 Time,qingcName varCHAR(30) default '-',bazu varCHAR(30) default '-'))"),
         {QStringLiteral("CREATE INDEX dinfeibaotimeINDEX ON dinfeibaotime (qingyuName)")}},
        {QStringLiteral("feiyangAddfeiYaofei"),
         QStringLiteral(R"(CREATE TABLE feiyangAddfeiYaofei (ID integer not null PRIMARY KEY,cfeiName varCHAR(16),usfei Numeric(12,2) default 100,yaofei Numeric(12,2) default 100,bazu varCHAR(30) default '-'))"),
         {}},
        {QStringLiteral("JILU"),
         QStringLiteral(R"(CREATE TABLE JILU (ID INTEGER NOT NULL PRIMARY KEY,mi CHAR(30),caho CHAR(30),catype integer,jilutype integer default 0,dates DateTime,timedu DateTime,rufei Numeric(8,2),fufei Numeric(8,2),xiji Numeric(8,2),sifei Numeric(8,2),yaofeis Numeric(12,2) default 0,yestongjied integer default 0,yesExited integer default 0,cName CHAR(10) default '-',zhentype integer default 0,ZHENHAO CHAR(30) default '-',DanHo CHAR(16) default '-',NetMacAdr CHAR(16) default '-',bazu varCHAR(20),wali CHAR(16),barname varCHAR(20)))"),
         {QStringLiteral("CREATE INDEX JILU_IDX1 ON JILU (caho)"), QStringLiteral("CREATE INDEX JILUmi_IDX1 ON JILU (mi)")}},
        {QStringLiteral("AddfeiJILU"),
         QStringLiteral(R"(CREATE TABLE AddfeiJILU (ID INTEGER NOT NULL PRIMARY KEY,dates DateTime,catype integer default 0,caho char(30),mi char(30),qingyuNameID integer DEFAULT 0,xiji Numeric(8,2),fufei Numeric(8,2) default 0,yaofei Numeric(12,2) default 0,zibanwanli CHAR(20),yestongjied integer default 0,DanHo CHAR(16) default '-',NetMacAdr CHAR(16) default '-',jitype integer default 0,bazu varchar(20)))"),
         {QStringLiteral("CREATE INDEX AddfeiJILU_IDX1 ON AddfeiJILU (caho)"), QStringLiteral("CREATE INDEX AddfeiJILUmi_IDX1 ON AddfeiJILU (mi)"), QStringLiteral("CREATE INDEX AddfeiJILUdates_IDX1 ON AddfeiJILU (dates)"), QStringLiteral("CREATE INDEX AddfeiJILUNetMacAdr_IDX1 ON AddfeiJILU (NetMacAdr)")}},
        {QStringLiteral("walijianbai"),
         QStringLiteral(R"(CREATE TABLE walijianbai (ID INTEGER NOT NULL PRIMARY KEY,wali varCHAR(16),cajitype integer default 0,sanjiao Numeric(6,2) default 0,yaochen Numeric(6,2) default 0,jiaoNextw Numeric(6,2) default 0,cljiexian integer DEFAULT 0,dates DateTime,barname varCHAR(20),JIANXIAN integer DEFAULT 0))"),
         {}},
        {QStringLiteral("PRICAHO"),
         QStringLiteral(R"(CREATE TABLE PRICAHO (ID INTEGER NOT NULL PRIMARY KEY,PRIDATE DateTime,CAHOTYPE Numeric(16,2),CASU INTEGER DEFAULT 0,STARHO CHAR(32),EXCAHO CHAR(32),CAHOFEI Numeric(16,2),EXCAHOSU INTEGER DEFAULT 0,wanID INTEGER default -1,catype INTEGER default 0,catjiype INTEGER default 0,barname varCHAR(20),WALI varCHAR(16)))"),
         {}},
        {QStringLiteral("Sainbin"),
         QStringLiteral(R"(CREATE TABLE Sainbin (ID INTEGER NOT NULL PRIMARY KEY,bianma varCHAR(20) default '-',barcode char(20) default '-',cName varCHAR(32) NOT NULL,DanHo CHAR(16) default '-',cinputsu integer default 0,cinhaojian Numeric(12,2) default 0,danwei varCHAR(16) default '-',danjian Numeric(12,2) default 0,bifajian3 Numeric(12,2) default 0,cinputdate DateTime,zibanwanli varchar(20) default '-',cXiaotype integer default 0,gongdan varCHAR(32) default '-',bazu varCHAR(30) default '-'))"),
         {QStringLiteral("CREATE INDEX Sainbin_IDX1 ON Sainbin (cName)"), QStringLiteral("CREATE INDEX Sainbin_barcode ON Sainbin (barcode)"), QStringLiteral("CREATE INDEX Sainbin_DanHo ON Sainbin (DanHo)"), QStringLiteral("CREATE INDEX Sainbin_bianmaIDX1 ON Sainbin (bianma)")}},
        {QStringLiteral("Saincatype"),
         QStringLiteral(R"(CREATE TABLE Saincatype (ID INTEGER NOT NULL PRIMARY KEY,bianma varCHAR(20) NOT NULL,cName varCHAR(50) NOT NULL,binyin CHAR(15) default '-',paID integer))"),
         {}},
        {QStringLiteral("sandan"),
         QStringLiteral(R"(CREATE TABLE sandan (ID INTEGER NOT NULL PRIMARY KEY,ZanMuName varCHAR(16) NOT NULL))"),
         {}},
        {QStringLiteral("ListSainbin"),
         QStringLiteral(R"(CREATE TABLE ListSainbin (ID INTEGER NOT NULL PRIMARY KEY,SainbinID integer default 0,bianma varCHAR(20) default '-',barcode char(20) default '-',cName varCHAR(32) NOT NULL,DanHo CHAR(16) default '-',cinputsu integer default 0,Yesded integer default 0,cinhaojian Numeric(12,2) default 0,danjian Numeric(12,2) default 0,danwei varCHAR(16) default '-',cinputdate DateTime,zibanwanli varchar(20) default '-',bazu varCHAR(30) default '-'))"),
         {QStringLiteral("CREATE INDEX ListSainbin_IDX1 ON ListSainbin (cName)"), QStringLiteral("CREATE INDEX ListSainbindanho_IDX1 ON ListSainbin (DanHo)"), QStringLiteral("CREATE INDEX ListSainbibarcode_IDX1 ON ListSainbin (barcode)")}},
        {QStringLiteral("zibiaoDanHo"),
         QStringLiteral(R"(CREATE TABLE zibiaoDanHo (ID INTEGER NOT NULL PRIMARY KEY,DanHo CHAR(16) UNIQUE NOT NULL))"),
         {}},
    };
    return tables;
}

// FEICA and PRICAHO have the same texts as in mainTables, while PASS has the extra column
// NetMacAdr; a change to a shared table has to be made in both lists. The index names are repeated
// as well, which works because index names need to be unique only within one database file.
const std::vector<Table> &cardTables()
{
    static const std::vector<Table> tables = {
        {QStringLiteral("PASS"),
         QStringLiteral(R"(CREATE TABLE PASS (ID INTEGER NOT NULL PRIMARY KEY,NAME NOT NULL UNIQUE,MIMA CHAR(30),jiexian integer DEFAULT 0,cljiexian integer DEFAULT 0,wending varCHAR(50) default '-',danhan varCHAR(50) default '-',Yesdenlued integer DEFAULT 0,startdates DateTime,NetMacAdr CHAR(16) default '-',JIANXIAN integer DEFAULT 0 NOT NULL,bazu varCHAR(50) default '-',barname varCHAR(20) default '-'))"),
         {}},
        {QStringLiteral("FEICA"),
         QStringLiteral(R"(CREATE TABLE FEICA (CAHO varCHAR(30) NOT NULL PRIMARY KEY,jingban varCHAR(30),MIMA CHAR(30),catype integer default 0,cajitype integer default 0,jitype integer default 0,YesDenLu integer default 0,yufei Numeric(12,2) default 0,yaofei Numeric(12,2) default 0,baoUstime integer default 0,cisu INTEGER default 0,ExitDenluTime DateTime,dday INTEGER default 0,ICCaNo integer default 0,tongkofei integer default 0,cName CHAR(10) default '-',zhentype integer default 0,ZHENHAO CHAR(30) default '-',jinfen INTEGER default 0,sWeek INTEGER default 1234560,lagtaozi Numeric(6,2) default 0,fenzu integer default -1,cfeiName varCHAR(16) default '-',bazu varCHAR(30) default '-'))"),
         {QStringLiteral("CREATE INDEX FEICAINDEX ON FEICA (cName)"), QStringLiteral("CREATE INDEX YesDenLuINDEX ON FEICA (YesDenLu)")}},
        {QStringLiteral("DataPASS"),
         QStringLiteral(R"(CREATE TABLE DataPASS (NAME CHAR(16) NOT NULL PRIMARY KEY,MIMA CHAR(30),jiexian integer DEFAULT 0,cljiexian integer DEFAULT 0,wending varCHAR(50),danhan varCHAR(50),clIPadd varCHAR(30),comName varCHAR(30),JIANXIAN integer DEFAULT 0 NOT NULL,barname varCHAR(20)))"),
         {}},
        {QStringLiteral("PRICAHO"),
         QStringLiteral(R"(CREATE TABLE PRICAHO (ID INTEGER NOT NULL PRIMARY KEY,PRIDATE DateTime,CAHOTYPE Numeric(16,2),CASU INTEGER DEFAULT 0,STARHO CHAR(32),EXCAHO CHAR(32),CAHOFEI Numeric(16,2),EXCAHOSU INTEGER DEFAULT 0,wanID INTEGER default -1,catype INTEGER default 0,catjiype INTEGER default 0,barname varCHAR(20),WALI varCHAR(16)))"),
         {}},
    };
    return tables;
}

// Ignores case, as SQLite does for table names, and searches the main tables only: "feica" finds
// FEICA, but "DataPASS" gives nullptr because it exists only in the card list. The caller must
// check for nullptr and does not own the result.
const Table *findMainTable(const QString &name)
{
    // The loop variable has to be a reference: the address returned is that of the element in the
    // static list, whereas the address of a copy would dangle after the return.
    for (const Table &t : mainTables())
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    return nullptr;
}

namespace {

// Pairs a text with its values without running it; the first value in the list belongs to ?1, the
// second to ?2 and so on.
Statement insert(const QString &sql, const QVariantList &params)
{
    return Statement{sql, params};
}

} // namespace

// Unlike findMainTable, this compares names with case, so the name must be spelled as in
// mainTables; another spelling, like a table without start rows, yields an empty list. The
// statements are meant for a freshly created table: most of them have no unique column to stop
// them, so running them twice would store the rows twice.
std::vector<Statement> mainNewFileRows(const QString &table, const QDate &today)
{
    std::vector<Statement> rows;
    // Shared by the area rows and the package rows, which refer to an area by its name. The
    // default area comes first and so gets ID 1 in an empty table; MainData finds it by this exact
    // text, so renaming it here alone would break that lookup.
    const QStringList areas = {QStringLiteral("默认区域"), QStringLiteral("1号区"), QStringLiteral("2号区")};
    if (table == QLatin1String("qingyuSetName")) {
        for (const QString &a : areas)
            rows.push_back(insert(QStringLiteral("INSERT INTO qingyuSetName (qingyuName) VALUES(?1)"), {a}));
    } else if (table == QLatin1String("feiyangdenji")) {
        // These class names are written again in the bonus rows below, and the first also in the
        // jifeitble row, so a rename must cover them all. Columns not listed take their defaults:
        // feilu1 and feilu2 are 100 and jifen is 0.
        rows.push_back(insert(QStringLiteral("INSERT INTO feiyangdenji (cfeiName) VALUES(?1)"), {QStringLiteral("临时卡")}));
        rows.push_back(insert(QStringLiteral("INSERT INTO feiyangdenji (cfeiName) VALUES(?1)"), {QStringLiteral("普通会员")}));
        rows.push_back(insert(QStringLiteral("INSERT INTO feiyangdenji (cfeiName,jifen) VALUES(?1,?2)"),
                              {QStringLiteral("高级会员"), 1000}));
    } else if (table == QLatin1String("jifeitble")) {
        rows.push_back(insert(QStringLiteral("INSERT INTO jifeitble (qingyuName,cfeiName,feistr) VALUES(?1,?2,?3)"),
                              {QStringLiteral("默认区域"), QStringLiteral("临时卡"),
                               QStringLiteral("789C3366E065E062301E2547C9517204908648A4019804007F233168")}));
    } else if (table == QLatin1String("dinfeibaotime")) {
        // The 1 in VALUES is a literal, so qingyuSetNameID takes no parameter and ?2 is already
        // yufei. The list {a, 5, 120, ...} therefore stores yufei 5 and baoUstime 120.
        const QString sql = QStringLiteral(
            "INSERT INTO dinfeibaotime (qingyuName,qingyuSetNameID,yufei,baoUstime,t1,t2,qingcName) "
            "VALUES(?1,1,?2,?3,?4,?5,?6)");
        const QString midnight = DateTimeText(QDateTime(today, QTime(0, 0, 0)));
        for (const QString &a : areas)
            rows.push_back(insert(sql, {a, 5, 120, midnight, midnight, QStringLiteral("包时开通")}));
        // Both times carry the date of today, so the stored t2 (07:59:59) lies before t1
        // (23:00:00) although the span is meant to run past midnight. A plain t1 <= now <= t2 test
        // on these values would never match.
        const QString eleven = DateTimeText(QDateTime(today, QTime(23, 0, 0)));
        const QString morning = DateTimeText(QDateTime(today, QTime(7, 59, 59)));
        for (const QString &a : areas)
            rows.push_back(insert(sql, {a, 8, 600, eleven, morning, QStringLiteral("包时开通")}));
    } else if (table == QLatin1String("feiyangAddfeiYaofei")) {
        // ?1 appears twice, so the class name is bound once and fills both cfeiName and bazu;
        // three values serve four columns.
        const QString sql = QStringLiteral("INSERT INTO feiyangAddfeiYaofei (cfeiName,usfei,yaofei,bazu) VALUES(?1,?2,?3,?1)");
        // QStringLiteral accepts only a literal, not a loop variable, hence the conversion at run
        // time. It needs the compiler to store these literals as UTF-8. Two rows for each of three
        // classes make six.
        for (const char *cls : {"临时卡", "普通会员", "高级会员"}) {
            rows.push_back(insert(sql, {QString::fromUtf8(cls), 3, 1}));
            rows.push_back(insert(sql, {QString::fromUtf8(cls), 5, 1.5}));
        }
    } else if (table == QLatin1String("Saincatype")) {
        // Sets ID 1 explicitly instead of letting the engine choose, so a second run fails on the
        // primary key rather than adding a duplicate.
        rows.push_back(insert(QStringLiteral("INSERT INTO Saincatype (ID,paID,bianma,cName) VALUES(1,0,?1,?2)"),
                              {QStringLiteral("FCS"), QStringLiteral("商品分类")}));
    } else if (table == QLatin1String("sandan")) {
        // In an empty table the units get the IDs 1 to 11 in the order written here.
        for (const char *unit : {"个", "盒", "包", "台", "张", "条", "片", "套", "瓶", "筒", "捆"})
            rows.push_back(insert(QStringLiteral("INSERT INTO sandan (ZanMuName) VALUES(?1)"), {QString::fromUtf8(unit)}));
    }
    return rows;
}

// Each column is also part of its create text in mainTables, so a new file already has it; keep
// the type and default equal in both places. SQLite appends an added column at the end of the
// table, so column order differs between upgraded and new files and rows must be read and written
// by column name, not position.
const std::vector<AddedColumn> &mainAddedColumns()
{
    // Every assignment sets the same value as the default in its definition. SQLite cannot add a
    // PRIMARY KEY or UNIQUE column this way, and a NOT NULL one needs a default that is not null.
    static const std::vector<AddedColumn> columns = {
        {"FEICA", "sWeek", "sWeek INTEGER default 1234560", "sWeek=1234560"},
        {"AddfeiJILU", "DanHo", "DanHo    CHAR(16) default '-'", "DanHo='-'"},
        {"AddfeiJILU", "NetMacAdr", "NetMacAdr    CHAR(16) default '-'", "NetMacAdr='-'"},
        {"JILU", "NetMacAdr", "NetMacAdr    CHAR(16) default '-'", "NetMacAdr='-'"},
        {"JILU", "DanHo", "DanHo    CHAR(16) default '-'", "DanHo='-'"},
        {"TLlve", "DanHo", "DanHo    CHAR(16) default '-'", "DanHo='-'"},
        {"TLlve", "NeMaxAdd", "NeMaxAdd    CHAR(21) default '-'", "NeMaxAdd='-'"},
        {"AddfeiJILU", "qingyuNameID", "qingyuNameID integer  DEFAULT 0", "qingyuNameID=0"},
        {"AddfeiJILU", "jitype", "jitype integer  DEFAULT 0", "jitype=0"},
        {"TLlve", "useWajipass", "useWajipass  CHAR(30) default '-'", "useWajipass='-'"},
        {"TLlve", "Wintime", "Wintime   integer default 0", "Wintime=0"},
        {"TLlve", "usfei", "usfei Numeric(12,2) default 0", "usfei=0"},
        {"PASS", "bazu", "bazu varCHAR(50)default '-'", "bazu='-'"},
        {"ListSainbin", "SainbinID", "SainbinID integer  DEFAULT 0", "SainbinID=0"},
        {"ListSainbin", "Yesded", "Yesded integer  DEFAULT 0", "Yesded=0"},
        {"dinfeibaotime", "yestongxiaoed", "yestongxiaoed integer  DEFAULT 0", "yestongxiaoed=0"},
    };
    return columns;
}

// Every name here must also be in mainTables, or findMainTable has no create text for it. Of these
// tables, Saincatype and sandan also have start rows in mainNewFileRows.
QStringList mainAddedTables()
{
    return {QStringLiteral("PRICAHO"), QStringLiteral("Sainbin"), QStringLiteral("Saincatype"),
            QStringLiteral("sandan"), QStringLiteral("ListSainbin"), QStringLiteral("zibiaoDanHo")};
}

// The text equals the one listed under AddfeiJILU in mainTables and should stay so, since a
// different index name would give new files two indexes on the same column. There is no IF NOT
// EXISTS, so running it when the index is present is an error and the caller must probe first. The
// dates column is not among the added columns, so this does not depend on them.
QStringList mainEnsuredIndexes()
{
    return {QStringLiteral("CREATE INDEX AddfeiJILUdates_IDX1 ON AddfeiJILU (dates)")};
}

} // namespace Schema
