#pragma once
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The data of one machine session, as persisted in the TLlve row and carried
// into usage and payment records. The billing object TLlves (billing/llves.h)
// derives from it and adds the rate grid, the charge computation and the
// events; the stores read and write only these fields.
struct LlveData {
    QString mi;                // machine name, the key
    QDateTime statime;         // start of billing
    int Ustimes = 0;           // used minutes
    qint64 ustimesss = 0;      // used seconds, elapsed-tick mode
    QString CAHO = QStringLiteral("-");
    int catype = 0;            // 0 temporary card, >0 member card
    double yufei = 0;          // prepaid amount available to the session
    double Startyufei = 0;     // prepaid amount at start; 0 = open-ended
    double Fsenfei = 0;        // raw charge (time + goods) before rounding
    double Usfei = 0;          // accumulated time charge, elapsed-tick mode
    double xifei = 0;          // amount charged
    double fufei = 0;          // goods sold to this session
    double gamefei = 0;        // price per hour that applies now
    int jifeitype = 0;         // 0 idle, 2 hourly, 3 client special state, 4 package
    QString qingyuName = QStringLiteral("-");
    int qingyuNameID = 0;
    QString cName = QStringLiteral("-");
    int zhentype = 0;
    QString ZHENHAO = QStringLiteral("-");
    QString IPadd;
    QString bazu = QStringLiteral("-");
    bool fupro = false;        // billing is running
    int tisitime = 6;          // warning lead in minutes
    QString wanID;             // operator who opened the session
    bool usbaotimed = false;   // running on a time package
    int baoUstime = 0;         // package length in minutes from statime
    QString cfeiName = QStringLiteral("-");
    QString DanHo = QStringLiteral("-");
    QString ShowsanNa = QStringLiteral("-");
    bool disi = false;         // low-balance warning issued
    int senrutime = 0;         // remaining minutes
    bool Locked = false;       // a client log-in is being processed
    double sifei = 0;          // change given back at checkout
    double yaofeis = 0;        // bonus included in yufei
    int jitype = 0;
    bool yestongjied = false;
    bool yesExited = false;
    double StartMey = 0;       // starting amount of the grid
    int Startjifeiw = 0;       // hour-of-week slot of statime
    int Exitjifeiw = 0;        // hour-of-week slot of now
    bool tongjifeitotfei = false;
    QString NeMaxAdd;          // client's network card address
    QDateTime ActiveTime;      // last status report of the client
    double SmMey = 0;          // charging unit of the grid
    QString ClientVer;
    int ctest = 0;
    QString clsysver;
    QString useWajipass = QStringLiteral("-");
    quint8 itbaoyao = 0;
    int ImageIndexdd = 0;
    quint16 mins = 0;          // minutes used in the first hour slot
    quint16 exmins = 0;        // minutes used in the current hour slot
    qint64 Wintime = 0;        // tick of the last elapsed-tick computation
    bool SaoExited = false;    // elapsed-tick mode
    bool Updateed = false;
};
