#pragma once
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Plain records carried between the cashier operations and the stores.

// Card record: one FEICA row plus the result code of the last lookup.
struct Tfeica3 {
    QString CAHO;            // card number
    QString jingban;         // operator who issued the card
    QString MIMA;            // in: typed password; after a lookup: stored digest
    int catype = 0;          // 0 temporary card, >0 member card
    int cajitype = 0;        // 0 money card, 1 timed card, 2 package card
    int jitype = 0;
    bool YesDenLu = false;   // logged in on a machine
    double yufei = 0;        // money balance
    double yaofei = 0;       // bonus balance
    int cisu = 0;            // number of log-ins
    int baoUstime = 0;       // package minutes
    QDateTime ExitDenluTime; // last log-in; invalid when never
    int dday = 0;
    int ICCaNo = 0;          // 0 正常, 1 禁用, 2 挂失, 3 作废
    int tongkofei = 0;       // overnight fee of this visit charged
    QString cName;           // holder name
    int zhentype = 0;        // identity document type
    QString ZHENHAO;         // identity document number
    int jinfen = 0;          // points
    double lagtaozi = 0;
    int fenzu = -1;          // group, -1 none
    QString cfeiName;        // card class name
    int BenID = 0;           // FindFeiCaho result code (FindFeiCahoCode)
    QString bazu;            // remark
};

// Result codes of FindFeiCaho, kept in Tfeica3::BenID.
enum FindFeiCahoCode {
    kCardFound = 0,         // found, password accepted or not checked, balance above 0.3
    kCardNoNumber = 1,      // one character or none
    kCardWrongPassword = 2,
    kCardNoMoney = 3,       // found, balance 0.3 or less (record filled)
    kCardNotFound = 4,
    kCardDbError = 5,
};

// One payment, as built by the forms for Save_AddfeiJILU. The text fields
// have fixed capacities in the wire/record form (caho, mi, zibanwanli,
// bazu: 30 characters; DanHo, NetMacAdr: 16); the writer cuts longer texts
// to those capacities.
struct TAddfeiJILU {
    QString caho;
    QString mi;              // machine, or a label such as "会员加钱"
    double xiji = 0;         // amount paid; negative for a refund
    double yaofei = 0;       // bonus granted
    QString zibanwanli;      // operator (the store writes the one passed separately)
    bool yestongjied = false;
    double fufei = 0;        // goods part
    int qingyuNameID = 0;
    int jitype = 0;          // PaymentKind
    QString DanHo = QStringLiteral("-");
    QString NetMacAdr = QStringLiteral("-");
    int cisoho = 0;          // not stored
    QString bazu;
};

// Kinds of payment (AddfeiJILU.jitype).
enum PaymentKind {
    kPaySessionEnd = 0,   // end of a session on a temporary card
    kPayNewMember = 1,
    kPayTopUp = 2,
    kPayGoods = 4,        // goods sold at the counter
    kPayRefund = 5,       // card refunded
};

// A printed card batch (one PRICAHO row).
struct Tscahosu {
    QDateTime pridate;
    double cahotype = 0;     // face value
    int casu = 0;            // number of cards
    QString starho;          // first card number
    QString excaho;          // last card number
    double cahofei = 0;      // amount charged for the batch
    int excahosu = 0;        // serial of the last card
    QString bazu;
    quint8 catype = 0;
    quint8 catjiype = 0;
    double feilu = 0;
};

// A card print request (the fields are texts as typed in the print form).
struct Tprinadd {
    QString usfei;           // face value
    QString prsu;            // number of cards
    QString yaofei;          // bonus
    QString catype;
    QString catjiype;
    QString denluyesdday;
    QString jintime;
    QString wanID;           // series code
    QString cahofan;
    QString bazu;
};
