// "数据检查" shows the verdict on top and the report under it, and checks
// again on request (after the cashier released a mark, for example).
#include "dialogsfixture.h"

#include "gui/datacheckdialog.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

struct DataCheckWindow : DialogsFixture {};

TEST_F(DataCheckWindow, ShowsTheProblemsAndTheVerdictAgainAfterAFix)
{
    // The row claims to be logged in (YesDenLu=1) though the test starts no billing on M7, which
    // gives the single problem in the verdict. It must exist before the dialog is built, because
    // the first verdict is read without a click.
    ASSERT_TRUE(db().exec(QStringLiteral("insert into FEICA (CAHO,catype,yufei,YesDenLu) values ('M7',1,20,1)")));
    // The lambda queries db() on each call, so a later check sees the updated row.
    DataCheckDialog dialog([this] { return CheckData(db()); });
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("数据检查"));
    EXPECT_EQ(dialog.verdict(), QStringLiteral("数据检查完成：发现 1 处问题。"));
    EXPECT_TRUE(dialog.reportText().contains(QStringLiteral("卡号 M7 标记为已登录，但没有电脑在用这张卡计费")));
    EXPECT_TRUE(dialog.reportText().contains(QStringLiteral("    FEICA CAHO=M7 YesDenLu=1")));
    saveScreenshot(dialog, QStringLiteral("datacheck-problem"));

    ASSERT_TRUE(db().exec(QStringLiteral("update FEICA set YesDenLu=0 where CAHO='M7'")));
    QPushButton *again = nullptr;
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->text() == QStringLiteral("重新检查"))
            again = b;
    // The button is found by its caption; without a match the test stops here instead of clicking
    // null.
    ASSERT_NE(again, nullptr);
    QTest::mouseClick(again, Qt::LeftButton);
    EXPECT_EQ(dialog.verdict(), QStringLiteral("数据检查完成：全部正常。"));
    // A new check replaces the report, so M7 must be gone.
    EXPECT_FALSE(dialog.reportText().contains(QStringLiteral("M7")));
    saveScreenshot(dialog, QStringLiteral("datacheck-ok"));
}

} // namespace
