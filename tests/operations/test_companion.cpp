// Companion requests 701/702 and the wake-on-LAN packet.
#include "opsfixture.h"

#include <QUdpSocket>

#include "common/helpers.h"
#include "operations/companion.h"
#include "operations/wakeonlan.h"

// Drives the handler for companion requests the way a caller does: a request is filled in, packed
// by toRecord into a record of fixed size, given to handleCompanionRequest, and the reply is
// parsed out of the record that comes back. The tests then read the database through the fixture
// helpers, so the reply text can be checked together with the stored money. SetUp stores the check
// value and three operators with different rights, and request() starts from values that pass
// those checks, so a test changes just the field it is about. The wake-on-LAN tests at the end use
// no fixture and look at packet bytes and a loopback socket.
struct CompanionTest : OpsFixture {
    void SetUp() override
    {
        OpsFixture::SetUp();
        Settings().setString("secrets", "companioncheck", "Ck70701");
        // Right 1024 is what clerk needs for these requests, boss has 4096 on top of it, and
        // nobody has neither, which leads to the "no right" replies further down.
        addOperator("clerk", "secret", 1024);
        addOperator("boss", "", 1024 | 4096);
        addOperator("nobody", "x", 1);
    }
    // The mode keeps its default here, so a test that adds money to an existing card has to set
    // mode to 1 itself.
    CompanionRequest request(const QString &op = "clerk", const QString &pw = "secret")
    {
        CompanionRequest q;
        q.check = "Ck70701";
        q.operatorName = op;
        q.operatorPassword = pw;
        return q;
    }
    // A code the handler does not take gives an empty array and would fail the size check, so such
    // codes are tested by calling the handler directly.
    QString reply(int code, const CompanionRequest &q)
    {
        const QByteArray r = handleCompanionRequest(*ops, code, q.toRecord());
        EXPECT_EQ(r.size(), CompanionRequest::kSize);
        return CompanionRequest::parse(r).reply;
    }
};

TEST_F(CompanionTest, TheRecordKeepsItsFieldsAtTheirOffsets)
{
    CompanionRequest q = request();
    q.card = "卡1001";
    q.password = "pw";
    q.amount = 12.5;
    q.dday = 30;
    q.bonus = 1.5;
    q.holderName = "王五";
    q.documentNumber = "3201";
    q.mode = 1;
    const QByteArray r = q.toRecord();
    ASSERT_EQ(r.size(), 577);
    // The length byte counts encoded bytes, not characters: 卡 takes two and 1001 takes four, so it
    // holds 6 and the text follows at offset 1.
    EXPECT_EQ(quint8(r[0]), Ansi::fromUnicode("卡1001").size());
    EXPECT_EQ(r.mid(1, 6), Ansi::fromUnicode("卡1001"));
    double amount;
    // Copied with memcpy because a double at an arbitrary offset of a byte buffer may not be read
    // through a cast pointer.
    memcpy(&amount, r.constData() + 96, 8);
    EXPECT_DOUBLE_EQ(amount, 12.5);
    EXPECT_EQ(quint8(r[424]), 1);
    EXPECT_EQ(r.mid(491, 7), QByteArray("Ck70701"));

    const CompanionRequest back = CompanionRequest::parse(r);
    EXPECT_EQ(back.card, q.card);
    EXPECT_EQ(back.holderName, "王五");
    EXPECT_EQ(back.dday, 30);
    EXPECT_DOUBLE_EQ(back.bonus, 1.5);
    EXPECT_EQ(back.operatorName, "clerk");

    // A length byte larger than its field is held to the field.
    QByteArray bad = r;
    // Offset 428 is the length byte in front of the operator name, a field of 30 bytes.
    bad[428] = char(200);
    EXPECT_LE(CompanionRequest::parse(bad).operatorName.size(), 30);
    // A short record is padded rather than read past its end.
    EXPECT_EQ(CompanionRequest::parse(r.left(100)).check, QString());
}

TEST_F(CompanionTest, AWrongCheckValueOrOperatorIsRefused)
{
    addCard("1001", 10);
    CompanionRequest q = request();
    q.card = "1001";
    q.amount = 5;
    q.mode = 1;
    q.check = "wrong";
    // Both codes share one text for a wrong check value, while a wrong operator gets a different
    // wording from each code.
    EXPECT_EQ(reply(701, q), "密码不对");
    EXPECT_EQ(reply(702, q), "密码不对");
    q.check = "Ck70701";
    q.operatorPassword = "bad";
    EXPECT_EQ(reply(701, q), "用户名不对！加入失败！");
    EXPECT_EQ(reply(702, q), "用户名不对！操作失败！");
    // An unknown name gets the same answer as a wrong password.
    q.operatorName = "ghost";
    EXPECT_EQ(reply(701, q), "用户名不对！加入失败！");
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 10);
    EXPECT_EQ(payments(), 0);
    // The operator is still the unknown ghost, so an empty result shows that the code is turned
    // away before any refusal text is made.
    EXPECT_TRUE(handleCompanionRequest(*ops, 350, q.toRecord()).isEmpty()) << "other codes are not ours";
}

TEST_F(CompanionTest, AddingMoneyToACard)
{
    addCard("1001", 10);
    ASSERT_TRUE(db().execute("update FEICA set cfeiName='普通会员' where caho='1001'"));
    // The entry applies to the card through its cfeiName: paying in 20 allows a bonus of 2, and 10
    // + 20 + 2 gives the 32 below.
    cache.setBonuses({{"普通会员", 20, 2, "-"}});
    CompanionRequest q = request();
    q.card = "1001";
    q.mode = 1;
    q.amount = 20;
    q.bonus = 2;
    EXPECT_EQ(reply(701, q), "加入成功!");
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 32);
    EXPECT_EQ(payments(), 1);

    struct Case {
        QString op, pw;
        double amount;
        QString card, expected;
    };
    // The third case lacks both amount and card and is answered for the amount, so the amount is
    // checked first. The 6000 text is 51 bytes long and loses its last "!" in the 50 byte reply.
    const Case cases[] = {
        {"clerk", "secret", -5, "1001", "没有加负数的会员费权限."},
        {"clerk", "secret", 0, "1001", "加0的会员费"},
        {"clerk", "secret", 0, "", "加0的会员费"},
        {"clerk", "secret", 6000, "1001", Ansi::toUnicode(Ansi::fromUnicode(
                                               "增加大于5000元？不会吧，我是小管家，管不了这么多钱!").left(50))},
        {"clerk", "secret", 5, "", "没有卡号怎么冲钱！！!"},
        {"clerk", "secret", 5, "9999", "没有这张卡号！"},
    };
    for (const Case &c : cases) {
        CompanionRequest r = request(c.op, c.pw);
        r.card = c.card;
        r.mode = 1;
        r.amount = c.amount;
        EXPECT_EQ(reply(701, r), c.expected) << c.amount;
    }
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 32) << "refused requests move no money";

    // boss was added with an empty password, and a "-" in the request is accepted for it. 32 - 5
    // leaves 27.
    CompanionRequest boss = request("boss", "-");
    boss.card = "1001";
    boss.mode = 1;
    boss.amount = -5;
    EXPECT_EQ(reply(701, boss), "加入成功!") << "right 4096 allows a negative amount";
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 27);
}

TEST_F(CompanionTest, TheBonusIsBoundByTheBonusTable)
{
    addCard("1001", 10);
    ASSERT_TRUE(db().execute("update FEICA set cfeiName='普通会员' where caho='1001'"));
    cache.setBonuses({{"普通会员", 30, 3, "-"}, {"普通会员", 50, 8, "-"}});
    struct Case {
        double amount, bonus;
        QString expected;
        double balance;
    };
    // The cases share one card, so the balances add up: 10 + 50 + 8 = 68, then 30 + 2 gives 100,
    // then 110. An amount of 20 lies below both table entries and allows no bonus at all, and a
    // negative bonus is refused with the same text as one that is too large.
    const Case cases[] = {
        {50, 100000, "优惠金额不对，这次充值最多优惠8元！", 10},
        {50, -500, "优惠金额不对，这次充值最多优惠8元！", 10},
        {20, 1, "优惠金额不对，这次充值最多优惠0元！", 10},
        {50, 8, "加入成功!", 68},   // what the table gives
        {30, 2, "加入成功!", 100},  // less is allowed
        {10, 0, "加入成功!", 110},
    };
    for (const Case &c : cases) {
        CompanionRequest q = request();
        q.card = "1001";
        q.mode = 1;
        q.amount = c.amount;
        q.bonus = c.bonus;
        EXPECT_EQ(reply(701, q), c.expected) << c.amount << " " << c.bonus;
        EXPECT_DOUBLE_EQ(cardMoney("1001"), c.balance) << c.amount << " " << c.bonus;
    }
    // Only the three accepted cases leave a payment.
    EXPECT_EQ(payments(), 3);
}

TEST_F(CompanionTest, AReplyIsCutToFiftyBytesWithoutSplittingACharacter)
{
    // Each character takes two bytes, so exactly 25 of the 40 fit into 50 bytes.
    const QByteArray r = CompanionRequest::withReply(QByteArray(577, '\0'), QString(40, QChar(0x4E2D)));
    EXPECT_EQ(quint8(r[521]), 50);
    // The leading letter shifts the rest by one byte: 1 + 24 * 2 = 49, and a 25th character would
    // end at byte 51.
    const QByteArray odd = CompanionRequest::withReply(QByteArray(577, '\0'), "a" + QString(40, QChar(0x4E2D)));
    EXPECT_EQ(quint8(odd[521]), 49) << "half a character is not sent";
}

TEST_F(CompanionTest, AddingAMember)
{
    CompanionRequest q = request();
    q.card = "5005";
    q.password = "6666";
    q.amount = 50;
    q.bonus = 5;
    q.dday = 7;
    q.mode = 0;
    EXPECT_EQ(reply(701, q), "加入成功!");
    SqlResult rs;
    ASSERT_TRUE(db().select("select * from FEICA where caho='5005'", {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    // The balance holds amount and bonus together, 50 + 5, while yaofei holds the bonus alone.
    EXPECT_DOUBLE_EQ(rs.number(0, "yufei"), 55);
    EXPECT_DOUBLE_EQ(rs.number(0, "yaofei"), 5);
    EXPECT_EQ(rs.integer(0, "catype"), 2);
    EXPECT_EQ(rs.integer(0, "cisu"), 1);
    EXPECT_EQ(rs.integer(0, "dday"), 7);
    EXPECT_EQ(rs.text(0, "MIMA"), Md5Hex16("6666"));

    EXPECT_EQ(reply(701, q), "这个帐号已经有了,请重新输入！");
    CompanionRequest weak = request("nobody", "x");
    weak.card = "6006";
    EXPECT_EQ(reply(701, weak), "没有加入会员的权限！");
    EXPECT_EQ(count("select count(*) from FEICA where caho='6006'"), 0);
}

TEST_F(CompanionTest, ClearingACard)
{
    addCard("1001", 40);
    ASSERT_TRUE(db().execute("update FEICA set baoUstime=90 where caho='1001'"));
    CompanionRequest q = request();
    q.card = "1001";
    EXPECT_EQ(reply(702, q), "操作成功！");
    EXPECT_EQ(count("select baoUstime from FEICA where caho='1001'"), 0);
    q.card = "none";
    EXPECT_EQ(reply(702, q), "操作失败！");

    // A card of a companion member left marked as logged in is released;
    // its money stays.
    addCard("2002", 30, 2);
    ASSERT_TRUE(db().execute("update FEICA set YesDenLu=1,tongkofei=1 where caho='2002'"));
    q.card = "2002";
    EXPECT_EQ(reply(702, q), "操作成功！");
    EXPECT_EQ(count("select YesDenLu from FEICA where caho='2002'"), 0);
    EXPECT_EQ(count("select tongkofei from FEICA where caho='2002'"), 0);
    EXPECT_DOUBLE_EQ(cardMoney("2002"), 30);

    // A card in use on a PC is not released behind the customer's back.
    addMachine("A-01");
    // The session sets YesDenLu again, but this time a PC really uses the card, which separates
    // this case from the leftover mark above.
    startCardSession("A-01", "2002", 30, 2);
    EXPECT_EQ(reply(702, q), "这张卡正在上机使用，不能清除！");
    EXPECT_EQ(count("select YesDenLu from FEICA where caho='2002'"), 1);
    CompanionRequest weak = request("nobody", "x");
    weak.card = "1001";
    EXPECT_EQ(reply(702, weak), "没有操作会员的权限！");
}

TEST(WakeOnLanTest, PacketOfAnAdapterAddress)
{
    QByteArray p;
    ASSERT_TRUE(BuildWakePacket("00-1A-2B-3C-4D-5E", &p));
    // Six bytes of 0xFF followed by the address sixteen times: 6 + 16 * 6 = 102.
    ASSERT_EQ(p.size(), 102);
    EXPECT_EQ(p.left(6), QByteArray(6, char(0xFF)));
    EXPECT_EQ(p.mid(6, 6), QByteArray::fromHex("001A2B3C4D5E"));
    EXPECT_EQ(p.right(6), QByteArray::fromHex("001A2B3C4D5E"));
    // In turn: colons instead of dashes, five groups, a digit that is not hexadecimal, and a
    // trailing dash.
    for (const char *bad : {"00:1A:2B:3C:4D:5E", "00-1A-2B-3C-4D", "0G-1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E-"})
        EXPECT_FALSE(BuildWakePacket(bad, &p)) << bad;
}

TEST(WakeOnLanTest, SendsOnePacketToTheConfiguredTarget)
{
    QUdpSocket receiver;
    // Port 0 lets the system pick a free port, which the sender is then given as its target.
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    const WakeOnLanSender sender(QHostAddress::LocalHost, receiver.localPort());
    QString error;
    ASSERT_TRUE(sender.wake("00-1A-2B-3C-4D-5E", &error)) << error.toStdString();
    ASSERT_TRUE(receiver.waitForReadyRead(2000));
    QByteArray got(int(receiver.pendingDatagramSize()), '\0');
    receiver.readDatagram(got.data(), got.size());
    EXPECT_EQ(got.size(), 102);
    EXPECT_FALSE(sender.wake("bad", &error));
    EXPECT_EQ(error, WakeOnLanSender::badAddressText());
}
