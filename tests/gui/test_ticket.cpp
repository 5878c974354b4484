// Temporary cards and their ticket, printed through Qt PrintSupport.
#include <QCheckBox>
#include <QLineEdit>

#include "gui/temporarycarddialog.h"
#include "gui/ticketprinter.h"
#include "dialogsfixture.h"

namespace {
using Ticket = DialogsFixture;
} // namespace

// Prints tickets both straight through TicketPrinter and through the dialog that issues a
// temporary card, with output sent to a PDF in the test folder so that the result can be checked
// on disk. The dialog tests set `answer` before calling issueTemporaryCard, because that callback
// fills in the fields in place of a cashier. Message texts are then read from the prompter and the
// stored card from FEICA.
TEST_F(Ticket, PrintsToAPdfFile)
{
    const QString pdf = dir.filePath("ticket.pdf");
    TicketPrinter printer;
    printer.setPdfFile(pdf);
    ASSERT_TRUE(printer.print({"————————————————— ", "网吧上机单", "", "卡号：1234", "密码：8888"}, prompter));
    EXPECT_TRUE(QFile::exists(pdf));
    EXPECT_GT(QFile(pdf).size(), 100);
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // A PDF begins with "%PDF", so this tells a real document from a file that merely has some
    // bytes in it.
    EXPECT_TRUE(f.read(5).startsWith("%PDF"));
    EXPECT_TRUE(prompter.messages.isEmpty());
}

TEST_F(Ticket, PrinterFailureTellsTheCashier)
{
    TicketPrinter printer;
    printer.setPdfFile(dir.filePath("no/such/folder/ticket.pdf"));
    EXPECT_FALSE(printer.print({"卡号：1234"}, prompter));
    EXPECT_EQ(prompter.messages, QStringList{"没有安装打印机，不能打印！！"});
}

TEST_F(Ticket, IssuedCardPrintsItsTicketWhenAsked)
{
    const QString pdf = dir.filePath("issued.pdf");
    dialogs->ticketPrinter().setPdfFile(pdf);
    answer = [](QDialog &d) {
        auto &t = dynamic_cast<TemporaryCardDialog &>(d);
        // The card number is typed with spaces around it, while the query below looks for
        // '5550001' without them, so it passes only if the input is trimmed before it is stored.
        t.cardEdit()->setText(" 5550001 ");
        t.passwordEdit()->setText("4321");
        t.amountEdit()->setText("8");
        t.printBox()->setChecked(true);
        return true;
    };
    ASSERT_TRUE(dialogs->issueTemporaryCard(prompter));
    EXPECT_EQ(count("select count(*) from FEICA where CAHO='5550001' and catype=0 and yufei=8"), 1);
    EXPECT_TRUE(prompter.messages.contains("添加成功。"));
    EXPECT_GT(QFile(pdf).size(), 100);
}

TEST_F(Ticket, NoTicketUnlessAsked)
{
    const QString pdf = dir.filePath("unasked.pdf");
    // A usable target is set even though no ticket is wanted, so a missing file means that nothing
    // was printed.
    dialogs->ticketPrinter().setPdfFile(pdf);
    answer = [](QDialog &d) {
        dynamic_cast<TemporaryCardDialog &>(d).cardEdit()->setText("5550002");
        return true;
    };
    ASSERT_TRUE(dialogs->issueTemporaryCard(prompter));
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(Ticket, FailedPrintOfAnIssuedCardKeepsTheCard)
{
    dialogs->ticketPrinter().setPdfFile(dir.filePath("missing/dir/t.pdf"));
    answer = [](QDialog &d) {
        auto &t = dynamic_cast<TemporaryCardDialog &>(d);
        t.cardEdit()->setText("5550003");
        t.printBox()->setChecked(true);
        return true;
    };
    ASSERT_TRUE(dialogs->issueTemporaryCard(prompter));
    EXPECT_TRUE(prompter.messages.contains("没有安装打印机，不能打印！！"));
    EXPECT_EQ(count("select count(*) from FEICA where CAHO='5550003'"), 1);
}
