// A card file (folder "fayedd") as the import reads it: 214-byte lines of
// cards and batch headers. Every line is decoded on its own (decoding what
// was encoded must settle after one round), then the whole input is
// imported into an empty card database twice: the first import books each
// card once, the second adds no card and no batch.
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "storage/carddata.h"
#include "storage/cardfile.h"
#include "storage/schema.h"
#include "storage/sqlitedb.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Fixture {
    QTemporaryDir dir;
    ManualClock clock;
    SqliteDb db;
    std::unique_ptr<CardData> cards;
    QString file;

    Fixture()
    {
        if (!dir.isValid())
            std::abort();
        ProgramFolder::set(dir.path());
        file = dir.filePath(QStringLiteral("cards.dat"));
        QString error;
        if (!db.open(QStringLiteral(":memory:"), &error))
            std::abort();
        for (const Schema::Table &t : Schema::cardTables())
            if (!db.exec(t.createSql))
                std::abort();
        cards = std::make_unique<CardData>(db, clock);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

bool sameLine(const Tpingsanjica2008 &a, const Tpingsanjica2008 &b)
{
    return a.caho == b.caho && a.mima == b.mima && a.prindate == b.prindate && a.rufei == b.rufei
           && a.catype == b.catype && a.cajitype == b.cajitype && a.yaofei == b.yaofei && a.jintime == b.jintime
           && a.wanID == b.wanID && a.dentime == b.dentime && a.bazu == b.bazu
           && (a.isBatchHeader() ? a.headerCount == b.headerCount
                                 : a.dday == b.dday && a.yesyaofei == b.yesyaofei
                                       && a.denluyesdday == b.denluyesdday);
}

qint64 count(SqliteDb &db, const char *table)
{
    SqlResult r;
    if (!db.select(QStringLiteral("select count(*) as n from %1").arg(QLatin1String(table)), {}, &r))
        std::abort();
    return r.integer(0, QStringLiteral("n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // Each line alone: the first decode may normalise texts the code page
    // cannot carry; after that, encoding and decoding change nothing.
    QHash<QString, double> expected;  // card number -> money it must carry
    for (qsizetype at = 0; at + Tpingsanjica2008::kSize <= bytes.size(); at += Tpingsanjica2008::kSize) {
        Tpingsanjica2008 a, b, c;
        if (!Tpingsanjica2008::parse(bytes.mid(at, Tpingsanjica2008::kSize), &a))
            std::abort();
        if (!Tpingsanjica2008::parse(a.toBytes(), &b) || !Tpingsanjica2008::parse(b.toBytes(), &c))
            std::abort();
        if (!sameLine(b, c)) {
            for (const Tpingsanjica2008 *l : {&b, &c})
                std::fprintf(stderr, "caho=%s mima=%s prindate=%s rufei=%.17g catype=%d cajitype=%d dday=%d "
                                     "yesyaofei=%d denluyesdday=%d yaofei=%.17g jintime=%d wanID=%d dentime=%s "
                                     "bazu=%s header=%d count=%u\n",
                             qPrintable(l->caho), qPrintable(l->mima),
                             qPrintable(l->prindate.toString(Qt::ISODateWithMs)), l->rufei, l->catype,
                             l->cajitype, l->dday, l->yesyaofei, l->denluyesdday, l->yaofei, l->jintime,
                             l->wanID, qPrintable(l->dentime), qPrintable(l->bazu), l->isBatchHeader(),
                             l->headerCount);
            std::abort();
        }
        Tfeica3 card;
        if (!a.isBatchHeader() && f.cards->copysv(card, a, nullptr)) {
            if (!std::isfinite(card.yufei))
                std::abort();
            if (!expected.contains(card.CAHO))
                expected.insert(card.CAHO, RoundCents(card.yufei));
        }
    }

    f.db.exec(QStringLiteral("delete from FEICA; delete from PRICAHO"));
    // The error log keeps its last 500 lines and is read whole for every
    // line written: grown by earlier inputs, it would cost each later input
    // more than the import itself.
    QFile::remove(ProgramFolder::resolve(QStringLiteral("errer.txt")));
    QFile out(f.file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size())
        std::abort();
    out.close();

    QStringList present;
    f.cards->AddADOPrintcaho(f.file, {}, &present, false);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        SqlResult r;
        if (!f.db.select(QStringLiteral("select yufei from FEICA where caho=?1"), {it.key()}, &r))
            std::abort();
        // A number seen again later in the file keeps the first line's money.
        if (r.isEmpty() || r.number(0, QStringLiteral("yufei")) != it.value())
            std::abort();
    }
    if (count(f.db, "FEICA") != expected.size())
        std::abort();

    const qint64 batches = count(f.db, "PRICAHO");
    QStringList again;
    f.cards->AddADOPrintcaho(f.file, {}, &again, false);
    if (count(f.db, "FEICA") != expected.size() || count(f.db, "PRICAHO") != batches)
        std::abort();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        if (!again.contains(it.key()))
            std::abort();
    return 0;
}
