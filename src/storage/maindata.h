#pragma once
#include "storage/llvedata.h"
#include "storage/records.h"
#include "storage/sqlitedb.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class Clock;

// The session and records store of the main database (feica.fdn): machine
// session rows (TLlve), usage records (JILU), payment records
// (AddfeiJILU), order numbers (zibiaoDanHo) and two small readers.
//
// Every operation binds its values; each catches its own errors, writes
// its prefix plus the engine message to the error log and returns
// false / 0 / "" as documented per operation.
//
// Money moves: a caller that writes several records (JILU + AddfeiJILU +
// card debit + session save) wraps them in one DbTransaction on
// DataModules::db(); the card table is on the same connection, so the
// card debit commits or rolls back together with the records.
class MainData {
public:
    MainData(SqliteDb &db, const Clock &clock);

    // The generic executor: runs a statement that returns no rows. On an
    // engine error writes "JVUibQuexe1: " + message to the error log and
    // returns false. `vv` has no effect. Only for fixed statement texts
    // (or authenticated statement commands); values must be bound.
    bool JVUibQuexe1(const QString &sql, bool vv = false, const QVariantList &params = {});

    // --- Session rows (TLlve) ---
    // Registers a machine: 0 when the row exists (nothing changes), else
    // the id of the default area the new row joined (creating "默认区域"
    // when missing). 0 on error ("DataModule1.AddADOTILivecom:").
    int AddADOTILivecom(const QString &mi);
    bool UpdateTLlve(const LlveData &fw);            // full save
    bool TLiveXiaoWriet(const LlveData &fw);         // light save of the billing tick
    bool UpdateTLlveDanHo(const LlveData &fw);
    bool UdateTLlvesqingyuNameID(const QString &mi, int ID);
    bool UpdateTLlveArea(const QString &mi, int areaId, const QString &areaName);
    int UpdateuseWajipassQueryTLlve(const QString &mi, const QString &useWajipass); // 1 / 0
    int DelADOQueryTLlve(const QString &aa);         // 1 / 0
    bool UpdateLivesfufei(const LlveData &fw);       // fufei of the sessions on fw.CAHO
    bool AddrLiveswsend(double re, const QString &ss); // yufei of the sessions on card ss
    bool TLiveFindUse(const QString &caho, QString *mi); // card in use: machine name
    bool TestListcahojifei(const QString &caho);
    bool GetMiYesjifei(const QString &mi);
    // 取默认区域ID号: id of "默认区域", 0 when missing.
    int DefaultAreaID();
    // Reads a stored session row into `out` (the persisted fields only);
    // false when there is no row or on error.
    bool LoadTLlve(const QString &mi, LlveData *out);
    // Every stored session row in table order (rebuilding the machine list).
    std::vector<LlveData> LoadAllTLlve(bool *ok = nullptr);

    // --- Records ---
    // Usage record of a finished session; timedu = now.
    bool savejilu(const LlveData &fw, const QString &NetMacadr, const QString &NetUseName);
    // Payment record of a finished session (jitype from fw.jitype).
    bool SaveAddfeiJILU(const LlveData &fw, const QString &NetMacadr, const QString &NetUseName);
    // Top-up entered at the console; operatorName = operator on duty.
    bool SaveAddfeiJILUFei(double yufei, double yaofei, int qingyuNameID, int jitype,
                           const QString &caho, const QString &mi, const QString &operatorName,
                           const QString &remark = QStringLiteral("充值"));
    bool Save_AddfeiJILU(const TAddfeiJILU &hh, const QString &UseName);

    // --- Order numbers and readers ---
    // Next order number: prefix + "yyyymmdd" + serial (at least three
    // digits, "001" first each day). With vv false the stored number is
    // left unchanged (except the very first one of a prefix). "" on error.
    // Serials past 999 grow to four and more digits and are read back by
    // position (prefix length + 8), so the day never restarts by mistake.
    QString binzhenhao(const QString &sssa = QStringLiteral("SA"), bool vv = true);
    // Operator of the last shift hand-over, "Admin" when none.
    QString GetOldUseName();

    // --- Code lists ---
    static QStringList zhentypeList();   // identity document types
    static QStringList FfeizandaiList(); // card states
    QStringList FcatypeList() const { return m_catypeList; } // card classes
    void loadFcatypeList();

    SqliteDb &db() { return m_db; }
    const Clock &clock() const { return m_clock; }

private:
    void log(const QString &prefix, const QString &message) const;
    // The highest serial of order numbers starting with `dayPart` found on
    // the records (0 when none).
    bool highestSerialUsed(const QString &dayPart, qint64 *serial, QString *error);

    SqliteDb &m_db;
    const Clock &m_clock;
    QStringList m_catypeList;
};

// Appends `rs` to `stream` in the result-set stream format of the phone
// client: with daned true only row `currentRow` (nothing after the field
// descriptors when `rs` is empty), otherwise every row. Names longer than
// 253 and values longer than 254 characters are cut to fit their areas.
void DataSetToStream(const SqlResult &rs, QByteArray *stream, bool daned, int currentRow = 0);
