// The program folder's single-instance lock and its local socket: the
// frames, the 350 text, the replies.
#include "service/instance.h"

#include "common/programfolder.h"

#include <gtest/gtest.h>
#include <QTemporaryDir>

#include "../support/localmessages.h"

namespace {
struct Folder {
    QTemporaryDir dir;
    Folder() { ProgramFolder::set(dir.path()); }
};

} // namespace

TEST(Instance, SecondStartInTheSameFolderIsRefused)
{
    Folder f;
    SingleInstance first;
    ASSERT_TRUE(first.acquire());
    SingleInstance second;
    EXPECT_FALSE(second.acquire());
    // Another program folder is another café.
    Folder other;
    SingleInstance third;
    EXPECT_TRUE(third.acquire());
}

TEST(Instance, LocalMessages)
{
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
        answer[0] = 'Z';
        return answer;
    });

    EXPECT_TRUE(sendLocal(InstanceMessages::CloseInstance, {}));
    EXPECT_TRUE(waitFor([&] { return closes == 1; }));

    // 350: 21 units of name, then 31 units of card number ending in CR.
    EXPECT_TRUE(sendLocal(InstanceMessages::MemberSwipe, swipePayload(QStringLiteral("张三"), QStringLiteral("C0012"))));
    EXPECT_TRUE(waitFor([&] { return !swipedCard.isEmpty(); }));
    EXPECT_EQ(swipedName, QStringLiteral("张三"));
    EXPECT_EQ(swipedCard, QStringLiteral("C0012"));

    const QByteArray record(InstanceMessages::CompanionRecordSize, 'a');
    QByteArray reply;
    EXPECT_TRUE(sendLocal(InstanceMessages::AddMember, record, &reply));
    ASSERT_EQ(reply.size(), InstanceMessages::CompanionRecordSize);
    EXPECT_EQ(reply[0], 'Z');
    EXPECT_EQ(handled, (QList<quint32>{701}));
    // A record of the wrong size is ignored.
    sendLocal(InstanceMessages::ClearCard, QByteArray(10, 'a'));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(handled.size(), 1);
}

