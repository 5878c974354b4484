/*
 * Checks that one program folder admits one running console, that local messages reach the running
 * instance, and that the settings dialogs write their values. Each test first points the program
 * at a temporary folder, because the instance check and the settings depend on it. Messages are
 * sent from a second thread while the test thread runs the event loop that serves them; the
 * settings are read back through a separate Settings object.
 */
#include "consolefixture.h"

#include "common/settings.h"
#include "gui/instance.h"
#include "gui/settingsdialog.h"

#include <QCheckBox>
#include <QListWidget>
#include <QElapsedTimer>
#include "common/helpers.h"
#include <QtEndian>

#include <thread>

namespace {
// Creates a temporary program folder and makes it the current one. The latest Folder wins, and its
// directory is deleted with the object, so it has to outlive whatever uses it.
struct Folder {
    QTemporaryDir dir;
    Folder() { ProgramFolder::set(dir.path()); }
};

// Sends one message from another thread while this one runs the event loop.
QByteArray sendAndWait(quint32 code, const QByteArray &payload, bool wantReply, bool *ok)
{
    QByteArray reply;
    bool done = false;
    // send() blocks until it is done or 3000 ms have passed, and the server answers from this
    // thread's event loop. Sending from here would stall the very loop it waits for.
    std::thread t([&] {
        *ok = SingleInstance::send(code, payload, wantReply ? &reply : nullptr, 3000);
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // The limit is longer than the 3000 ms of send(), so the sender normally gives up first and
    // the loop ends through `done`.
    while (!done && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The reply is written by the other thread, so it is returned only after the join.
    t.join();
    // One more pass delivers what was queued just as the sender finished.
    QCoreApplication::processEvents();
    return reply;
}

// Runs the event loop until `done` holds (at most two seconds).
bool waitFor(const std::function<bool()> &done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, because the condition may have come true in the last pass before the time
    // ran out.
    return done();
}
} // namespace

TEST(ConsoleInstance, SecondStartInTheSameFolderIsRefused)
{
    testApp();
    Folder f;
    SingleInstance first;
    ASSERT_TRUE(first.acquire());
    SingleInstance second;
    // `first` is still alive and holds the folder, so the second attempt must fail.
    EXPECT_FALSE(second.acquire());
    // Another program folder is another café.
    Folder other;
    SingleInstance third;
    EXPECT_TRUE(third.acquire());
}

TEST(ConsoleInstance, LocalMessages)
{
    testApp();
    Folder f;
    InstanceServer server;
    ASSERT_TRUE(server.listen());
    int closes = 0;
    QString swipedName, swipedCard;
    QObject::connect(&server, &InstanceServer::closeRequested, [&] { ++closes; });
    QObject::connect(&server, &InstanceServer::memberSwiped, [&](const QString &n, const QString &c) {
        swipedName = n;
        swipedCard = c;
    });
    QList<quint32> handled;
    server.setCompanionHandler([&handled](quint32 code, const QByteArray &record) {
        handled << code;
        QByteArray answer = record;
        // Changing the first byte shows that the reply came from the handler and is not just the
        // record sent back.
        answer[0] = 'Z';
        return answer;
    });

    bool ok = false;
    sendAndWait(InstanceMessages::CloseInstance, {}, false, &ok);
    EXPECT_TRUE(ok);
    // Without a reply, `ok` only says that the message was sent; the signal may follow a little
    // later.
    EXPECT_TRUE(waitFor([&] { return closes == 1; }));

    // 350: 21 units of name, then 31 units of card number ending in CR.
    QString text = QStringLiteral("张三");
    // Pads the two characters of the name with 19 zeros to fill its 21 units.
    text += QString(21 - text.size(), QChar(0));
    // Six units of text and 25 zeros make 31. Together with the name that is 52 units, or 104
    // bytes.
    text += QStringLiteral("C0012\r") + QString(31 - 6, QChar(0));
    QByteArray payload;
    for (QChar c : text) {
        char b[2];
        // Each unit goes out low byte first: "C", 0x43, becomes the bytes 43 00.
        qToLittleEndian<quint16>(c.unicode(), b);
        payload.append(b, 2);
    }
    sendAndWait(InstanceMessages::MemberSwipe, payload, false, &ok);
    EXPECT_TRUE(waitFor([&] { return !swipedCard.isEmpty(); }));
    EXPECT_EQ(swipedName, QStringLiteral("张三"));
    // The padding and the carriage return must both be gone from the reported card number.
    EXPECT_EQ(swipedCard, QStringLiteral("C0012"));

    const QByteArray record(InstanceMessages::CompanionRecordSize, 'a');
    const QByteArray reply = sendAndWait(InstanceMessages::AddMember, record, true, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(reply.size(), InstanceMessages::CompanionRecordSize);
    EXPECT_EQ(reply[0], 'Z');
    EXPECT_EQ(handled, (QList<quint32>{701}));
    // A record of the wrong size is ignored.
    sendAndWait(InstanceMessages::ClearCard, QByteArray(10, 'a'), false, &ok);
    // Still the one call from before: the short record never got as far as the handler.
    EXPECT_EQ(handled.size(), 1);
}

TEST(ConsoleSettings, SystemSettingsDialogWritesEveryKey)
{
    testApp();
    Folder f;
    SettingsDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("系统设置"));
    ASSERT_EQ(d.tabs()->count(), 3);
    EXPECT_EQ(d.tabs()->tabText(0), QStringLiteral("服务端"));
    EXPECT_EQ(d.tabs()->tabText(2), QStringLiteral("客户端"));
    auto box = [&d](const QString &text) {
        for (QCheckBox *c : d.findChildren<QCheckBox *>())
            if (c->text() == text)
                return c;
        // The cast gives both returns the same type, which the lambda needs to deduce its result;
        // a bare nullptr would not compile.
        return static_cast<QCheckBox *>(nullptr);
    };
    ASSERT_TRUE(box(QStringLiteral("下机结账后重新启动客户机")));
    box(QStringLiteral("下机结账后重新启动客户机"))->setChecked(true);
    // Restart and shutdown are both ticked to see which one is stored; the check below expects the
    // value for restart.
    box(QStringLiteral("下机结账后关闭客户机"))->setChecked(true);
    box(QStringLiteral("自动登录（自动登录不用换班的)"))->setChecked(true);
    auto *voice = d.findChild<QListWidget *>();
    ASSERT_EQ(voice->count(), 7);
    voice->item(1)->setCheckState(Qt::Checked);  // 2
    voice->item(5)->setCheckState(Qt::Checked);  // 32
    d.save();
    Settings s;
    EXPECT_EQ(s.integer(QStringLiteral("netse"), QStringLiteral("chongqi")), 1);  // restart wins
    // Each voice item stands for one bit, 1 shifted left by its row: row 1 gives 2, row 5 gives
    // 32, together 34.
    EXPECT_EQ(s.integer(QStringLiteral("netse"), QStringLiteral("adioCheck")), 34);
    EXPECT_TRUE(s.boolean(QStringLiteral("netse"), QStringLiteral("Autodenlu")));
    EXPECT_EQ(s.string(QStringLiteral("netse"), QStringLiteral("NetbarName")), QStringLiteral("示例网吧"));
    // This and the next value were not touched in the dialog, so saving must write the defaults as
    // well.
    EXPECT_EQ(s.integer(QStringLiteral("netbak"), QStringLiteral("tisitime")), 6);
    EXPECT_EQ(s.integer(QStringLiteral("clientset"), QStringLiteral("souscrtime")), 10);
    // Stored passwords are enciphered and come back as typed.
    EXPECT_EQ(KeyedTextCipher(s.string(QStringLiteral("netse"), QStringLiteral("cipass")), s.secret("cipherkey"), 1),
              Settings::defaultPassword());
    // The client password goes through another cipher and another key than the one above, so each
    // needs its own way back.
    EXPECT_EQ(HexDecipher(s.string(QStringLiteral("clientset"), QStringLiteral("clientPassWord")), s.secret("clientkey")),
              Settings::defaultPassword());
    SettingsDialog again;
    EXPECT_TRUE(again.findChildren<QCheckBox *>().size() > 10);
}

TEST(ConsoleSettings, ColourDialogWritesSizeAndColours)
{
    testApp();
    Folder f;
    ListColorDialog d;
    EXPECT_EQ(d.fontSize(), 12);
    auto *size = d.findChild<QComboBox *>();
    size->setCurrentText(QStringLiteral("16"));
    d.save();
    Settings s;
    EXPECT_EQ(s.integer(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdsize")), 16);
    // No colour was changed, so these are the defaults, written along with the new size.
    EXPECT_EQ(s.integer(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdco3")), 255);
    EXPECT_EQ(s.integer(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdco6")), 16776960);
}
