/*
 * Builds a GoodsCatalog and a GoodsSales on the base fixture's databases and clock before each
 * test, and drops them before the base is torn down. The helpers addCategory and stock go through
 * the catalog's own calls, so their data has passed its checks, while stockOf, lineCount and
 * goodsRecords query the tables directly. Questions and messages go to one shared prompter, whose
 * texts are printed when a helper fails.
 */
#pragma once
// A program folder with fresh databases and the goods catalog and sales over
// them, with helpers that stock articles.
#include <memory>

#include "../support/programfolderfixture.h"
#include "qtprint.h"
#include "common/prompter.h"
#include "goods/goodscatalog.h"
#include "goods/goodssales.h"

struct GoodsFixture : ProgramFolderFixture {
    std::unique_ptr<GoodsCatalog> catalog;
    std::unique_ptr<GoodsSales> sales;
    RecordingPrompter prompter;

    // Monday 14 December 2026, 10:00.
    GoodsFixture() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}

    void SetUp() override
    {
        // The base opens the databases first. If it fails, nothing is built on them.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        catalog = std::make_unique<GoodsCatalog>(db(), clock);
        sales = std::make_unique<GoodsSales>(*data, clock);
    }
    void TearDown() override
    {
        // Both were built on the base fixture's data, so they go before it does.
        sales.reset();
        catalog.reset();
        ProgramFolderFixture::TearDown();
    }

    // A category under `parent` named `name`; its code.
    QString addCategory(const QString &parent, const QString &name)
    {
        const auto code = catalog->addCategoryNamed(parent, name, prompter);
        EXPECT_TRUE(code.has_value()) << prompter.messages.join("|").toStdString();
        return code.value_or(QString());
    }

    // A stock-in; its row id (0 when refused).
    qint64 stock(const QString &name, int quantity, double retail, const QString &barcode = QString(),
                 const QString &category = QStringLiteral("FCS001"), double purchase = 1)
    {
        // ArticleInput holds text as typed into a form, so 3.5 is passed as "3.5". An empty bar
        // code goes through as it is.
        ArticleInput in;
        in.category = category;
        in.name = name;
        in.barcode = barcode;
        in.quantity = QString::number(quantity);
        in.purchasePrice = QString::number(purchase);
        in.retailPrice = QString::number(retail);
        in.unit = QStringLiteral("瓶");
        const ArticleResult r = catalog->stockIn(in, QStringLiteral("Admin"), prompter);
        EXPECT_TRUE(r.ok) << prompter.messages.join("|").toStdString();
        return r.id;
    }

    int stockOf(qint64 id) { return int(count("select cinputsu from Sainbin where ID=?1", {id})); }
    qint64 lineCount() { return count("select count(*) from ListSainbin"); }
    qint64 goodsRecords() { return count("select count(*) from AddfeiJILU where jitype=4"); }
};
