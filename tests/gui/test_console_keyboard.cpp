// The console's keyboard as a cashier meets it: every key goes through the
// command line's rule whatever has the focus, the buttons never take the
// focus, the machine list gets it back after a dialog, a restore from
// minimised and a refused second copy; Qt's own buttons read Chinese.
#include "consolefixture.h"

#include "../clientlink/testagent.h"
#include "../support/loopback.h"
#include "common/qttexts.h"
#include "gui/memberwindows.h"
#include "gui/quickcommandpanel.h"
#include "service/instance.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QTranslator>

#include <deque>

namespace {

// A button's caption as a person reads it: without the mnemonic ("是(&Y)" -> "是").
QString readCaption(QString text)
{
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)|&"));
    return text.remove(mnemonic).trimmed();
}

QString screenshotPath(const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The console shown and active, with one PC ("A-05", from 127.0.0.2) on the
// client listener.
struct ConsoleKeyboard : ConsoleFixture {
    std::deque<Agent> pcs;
    int buttonPresses = 0;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConsoleFixture::SetUp());
        portsOnLoopback();
        ASSERT_TRUE(service->clientServer()->StartListener(0));
        pcs.emplace_back(QStringLiteral("A-05"), service->clientServer()->listeningPort(),
                         QHostAddress(QStringLiteral("127.0.0.2")));
        pcs.back().hello();
        ASSERT_TRUE(waitUntil([&] { return service->machineControl().machineAddress("A-05") == "127.0.0.2"; }, 5000));
        settle(200);
        openConsole();
    }
    void TearDown() override
    {
        pcs.clear();
        ConsoleFixture::TearDown();
    }
    void openConsole()
    {
        window.reset();
        makeWindow();
        buttonPresses = 0;
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
            QObject::connect(b, &QAbstractButton::pressed, [this] { ++buttonPresses; });
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QApplication::processEvents();
    }
    // A key from the keyboard: through the window system to whichever
    // widget of the console has the focus.
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        clock.advanceMs(150);  // a person, not a card reader
        QTest::keyClick(window->windowHandle(), k, m);
        QApplication::processEvents();
    }
    void type(const QString &text)
    {
        for (const QChar c : text) {
            clock.advanceMs(150);
            QTest::keyClick(window->windowHandle(), c.toLatin1());
        }
        QApplication::processEvents();
    }
    QWidget *focus() const { return QApplication::focusWidget(); }
    bool focusInCommandBox() const
    {
        QComboBox *box = window->commandPanel()->box();
        return focus() && (focus() == box || box->isAncestorOf(focus()));
    }
    // The cashier clicks into the notes page: the focus leaves the list.
    void focusNotes()
    {
        window->leftTabs()->setCurrentIndex(window->leftTabs()->indexOf(window->notesPage()->parentWidget()));
        window->notesPage()->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        ASSERT_EQ(focus(), window->notesPage());
    }
};

} // namespace

TEST_F(ConsoleKeyboard, ButtonsTakeNoFocusAndTheListHasItAtStart)
{
    const auto buttons = window->findChildren<QToolButton *>();
    ASSERT_GE(buttons.size(), 5);
    QStringList focusable;
    for (QToolButton *b : buttons)
        if (b->window() == window.get() && b->focusPolicy() != Qt::NoFocus)
            focusable << b->text();
    EXPECT_TRUE(focusable.isEmpty()) << focusable.join(' ').toStdString();
    EXPECT_EQ(focus(), window->listView());
}

// Space once pressed "最小化" and Tab walked to "退出": now they reach the
// list and leave everything as it was.
TEST_F(ConsoleKeyboard, SpaceAndTabAfterStartChangeNothing)
{
    ASSERT_EQ(focus(), window->listView());
    for (int round = 0; round < 2; ++round) {
        key(Qt::Key_Space);
        key(Qt::Key_Tab);
        key(Qt::Key_Space);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        key(Qt::Key_Space);
    }
    EXPECT_FALSE(window->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(buttonPresses, 0);
    EXPECT_EQ(focus(), window->listView());
    EXPECT_TRUE(window->listView()->selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(window->commandPanel()->isHidden());
}

// Return shows the command box, whatever happened before: the start, a
// question answered, a minimised console restored, a second copy refused
// (the running one comes forward); typing a command there runs it.
TEST_F(ConsoleKeyboard, ReturnOpensTheCommandBoxAfterEachWayBackToTheConsole)
{
    ASSERT_TRUE(service->listenLocal());
    struct Case {
        const char *name;
        std::function<void()> happen;
    } cases[] = {
        {"start", [] {}},
        {"a question answered",
         [this] {
             focusNotes();
             // The exit question of "退出" as a real message box: answered 否.
             window->setPrompter(nullptr);
             onNextModal([](QWidget *w) {
                 auto *box = qobject_cast<QMessageBox *>(w);
                 ASSERT_NE(box, nullptr);
                 box->button(QMessageBox::No)->click();
             });
             QToolButton *quit = nullptr;
             for (QToolButton *b : window->findChildren<QToolButton *>())
                 if (b->text() == QStringLiteral("退出"))
                     quit = b;
             ASSERT_NE(quit, nullptr);
             QTest::mouseClick(quit, Qt::LeftButton);
             QApplication::processEvents();
             window->setPrompter(&prompter);
             ASSERT_TRUE(window->isVisible());
             // The window manager hands the keyboard back to the console.
             QApplication::setActiveWindow(window.get());
             QApplication::processEvents();
         }},
        {"restored from minimised",
         [this] {
             focusNotes();
             window->showMinimized();
             QApplication::processEvents();
             window->showNormal();
             QApplication::setActiveWindow(window.get());
             QApplication::processEvents();
         }},
        {"a second copy refused",
         [this] {
             focusNotes();
             window->showMinimized();
             QApplication::processEvents();
             // What the refused copy sends once its notice was answered.
             ASSERT_TRUE(SingleInstance::send(InstanceMessages::ShowConsole, {}));
             ASSERT_TRUE(waitUntil([this] { return !(window->windowState() & Qt::WindowMinimized); }, 5000));
             QApplication::setActiveWindow(window.get());
             QApplication::processEvents();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(openConsole());
        c.happen();
        settle(50);
        buttonPresses = 0;  // "退出" was clicked by mouse for the question
        EXPECT_EQ(focus(), window->listView());
        EXPECT_TRUE(window->commandPanel()->isHidden());
        key(Qt::Key_Return);
        EXPECT_FALSE(window->commandPanel()->isHidden());
        EXPECT_TRUE(focusInCommandBox()) << (focus() ? focus()->metaObject()->className() : "no focus");
        EXPECT_EQ(buttonPresses, 0);
    }
}

// A locked console brought forward by a refused copy shows its lock, with
// the keyboard in the lock's password box, not the list behind it.
TEST_F(ConsoleKeyboard, ASecondCopyRefusedBringsTheLockForwardOnALockedConsole)
{
    ASSERT_TRUE(service->listenLocal());
    window->button(ConsoleAction::LockScreenButton)->click();
    QPointer<LockScreen> lock = window->lockScreen();
    ASSERT_NE(lock, nullptr);
    window->showMinimized();
    QApplication::processEvents();
    ASSERT_TRUE(SingleInstance::send(InstanceMessages::ShowConsole, {}));
    ASSERT_TRUE(waitUntil([this] { return !(window->windowState() & Qt::WindowMinimized); }, 5000));
    QApplication::processEvents();
    ASSERT_FALSE(lock.isNull());
    EXPECT_TRUE(lock->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), static_cast<QWidget *>(lock.data()));
    EXPECT_EQ(focus(), static_cast<QWidget *>(lock->passwordEdit()));
    key(Qt::Key_Return);  // an empty password: the lock stays
    EXPECT_FALSE(lock.isNull());
    EXPECT_TRUE(window->commandPanel()->isHidden());
}

// F2 runs "开通(F2)" wherever the focus is: the list, the notes page the
// cashier clicked into, the command box.
TEST_F(ConsoleKeyboard, F2OpensTheSelectedMachineWhateverHasTheFocus)
{
    int row = -1;
    for (int i = 0; i < list->count(); ++i)
        if (list->session(i)->mi == QStringLiteral("A-05"))
            row = i;
    ASSERT_GE(row, 0);
    const std::pair<const char *, std::function<void()>> places[] = {
        {"list", [this] { window->listView()->setFocus(); }},
        {"notes", [this] { focusNotes(); }},
        {"command box", [this] { key(Qt::Key_Return); }},
    };
    for (const auto &[name, place] : places) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(openConsole());
        selectRows({row});
        place();
        QApplication::processEvents();
        dialogTitles.clear();
        buttonPresses = 0;
        key(Qt::Key_F2);
        // The shortcut presses the button, which runs once released.
        ASSERT_TRUE(waitUntil([this] { return !dialogTitles.isEmpty(); }, 3000));
        EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("临时卡开通：")});
        EXPECT_EQ(buttonPresses, 1);
    }
}

TEST_F(ConsoleKeyboard, ACommandTypedAfterReturnRestartsThePc)
{
    key(Qt::Key_Return);
    ASSERT_TRUE(focusInCommandBox());
    const size_t from = pcs[0].received.size();
    type(QStringLiteral("A-05 /r"));
    EXPECT_EQ(window->commandPanel()->box()->currentText(), QStringLiteral("A-05 /r"));
    key(Qt::Key_Return);
    EXPECT_EQ(window->commandPanel()->lastResult().outcome, QuickCommandOutcome::Restart);
    EXPECT_NE(pcs[0].waitFor(ServerCode::Restart, from, 3000), nullptr);
    EXPECT_EQ(buttonPresses, 0);
}

// Qt's own buttons of the console's questions read Chinese once the
// catalogue the program loads at start-up is in.
TEST_F(ConsoleKeyboard, AQuestionOfTheConsoleAnswersWithChineseButtons)
{
    bool found = false;
    for (const QString &folder : QtTexts::searchFolders())
        found = found || QFile::exists(QDir(folder).filePath(QStringLiteral("qtbase_zh_CN.qm")));
    if (!found)
        GTEST_SKIP() << "qtbase_zh_CN.qm is not installed (Debian package qt6-translations-l10n)";
    QTranslator *catalogue = QtTexts::install(*qApp);
    ASSERT_NE(catalogue, nullptr);
    QStringList question, notice;
    onNextModal([&question](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            question << readCaption(b->text());
        EXPECT_TRUE(box->grab().save(screenshotPath(QStringLiteral("console_question_chinese_buttons"))));
        box->button(QMessageBox::No)->click();
    });
    const bool yes = window->prompter().askYesNo(QStringLiteral("真的要退出吗？退出会影响计费的。"));
    onNextModal([&notice](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        ASSERT_NE(box, nullptr);
        for (QAbstractButton *b : box->buttons())
            notice << readCaption(b->text());
        box->button(QMessageBox::Ok)->click();
    });
    window->prompter().showMessage(QStringLiteral("这个卡号好象没有上机！"));
    QCoreApplication::removeTranslator(catalogue);
    delete catalogue;
    EXPECT_FALSE(yes);
    question.sort();
    EXPECT_EQ(question, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
    EXPECT_EQ(notice, QStringList{QStringLiteral("确定")});
}
