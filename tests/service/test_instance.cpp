// The program folder's single-instance lock and its local socket: the
// frames, the 350 text, the replies.
#include "service/instance.h"

#include "common/installation.h"
#include "common/programfolder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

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


namespace {

// A folder tree in a temporary folder: `layout` lists folders to create.
struct Tree {
    QTemporaryDir dir;
    explicit Tree(std::initializer_list<const char *> layout)
    {
        for (const char *d : layout)
            QDir(dir.path()).mkpath(QString::fromUtf8(d));
    }
    QString at(const char *relative) const { return dir.path() + QLatin1Char('/') + QString::fromUtf8(relative); }
};

} // namespace

TEST(Instance, AnInstalledProgramIsABinFolderBesideItsSharedData)
{
    Tree t({"usr/bin", "usr/share/ltservice", "opt/cafe/bin", "opt/cafe/share", "build/bin"});
    EXPECT_TRUE(ProgramFolder::isInstalledLocation(t.at("usr/bin")));
    EXPECT_EQ(ProgramFolder::installedDataFolder(t.at("usr/bin")), t.at("usr/share/ltservice"));
    // A bin folder without the program's shared data, and a build folder.
    EXPECT_FALSE(ProgramFolder::isInstalledLocation(t.at("opt/cafe/bin")));
    EXPECT_FALSE(ProgramFolder::isInstalledLocation(t.at("build/bin")));
    EXPECT_FALSE(ProgramFolder::isInstalledLocation(t.at("usr/share")));
}

TEST(Instance, TheRelaunchNeverCopiesFromOrIntoAnInstallation)
{
    Tree t({"usr/bin", "usr/share/ltservice", "cafe", "downloads"});
    struct Case {
        const char *self;
        const char *stored;  // "" : no stored install path
        const char *target;  // "" : no relaunch
    } cases[] = {
        // The fixed name starts normally wherever it is.
        {"cafe/ltservice", "", ""},
        {"cafe/LTSERVICE-old", "", ""},
        // Another name relaunches as the fixed name in its own folder or in
        // the stored install folder.
        {"downloads/update-2027", "", "downloads/ltservice"},
        {"downloads/update-2027", "cafe/ltservice", "cafe/ltservice"},
        // A copy under another name inside an installation stays as it is.
        {"usr/bin/cafe-server", "", ""},
        {"usr/bin/cafe-server", "cafe/ltservice", ""},
        // A stored path inside an installation is never overwritten.
        {"downloads/update-2027", "usr/bin/ltservice", ""},
    };
    for (const Case &c : cases) {
        const QString stored = *c.stored ? t.at(c.stored) : QString();
        const QString want = *c.target ? t.at(c.target) : QString();
        EXPECT_EQ(RelaunchTarget(t.at(c.self), stored), want) << c.self << " stored " << c.stored;
    }
}

TEST(Instance, AFolderThisUserCanWriteIsUsable)
{
    QTemporaryDir dir;
    ProgramFolder::set(dir.path() + QStringLiteral("/new/cafe"));
    EXPECT_EQ(ProgramFolderProblem(), QString());
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/new/cafe")).exists()) << "a missing folder is created";
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/new/cafe")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList()) << "the write probe leaves nothing behind";
}

TEST(Instance, AFolderOrSettingsFileThisUserCannotWriteIsRefused)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes every file (the program's end-to-end test runs these cases as another user)";
    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    QFile ini(dir.filePath(QStringLiteral("lterv.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[tcpcom]\ntcpcom=3377\n");
    ini.close();
    QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner);
    EXPECT_TRUE(ProgramFolderProblem().contains(QStringLiteral("the settings file %1 cannot be read and written")
                                                    .arg(ini.fileName())))
        << ProgramFolderProblem().toStdString();
    QFile::setPermissions(ini.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(ProgramFolderProblem(), QString());
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(ProgramFolderProblem().contains(QStringLiteral("is not writable"))) << ProgramFolderProblem().toStdString();
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
