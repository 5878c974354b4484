/*
 * Pins the semicolon-separated texts that client and server exchange, by comparing parsers and
 * builders with literal strings. Two field rules stand side by side: the hello text takes fields
 * by position and accepts an unterminated last one, while the login, password-change and call
 * texts take only fields that a semicolon ends. The table-driven tests stream the input text into
 * each assertion, so a failing row names itself.
 */
#include "clientlink/textgrammar.h"

#include <gtest/gtest.h>

TEST(HelloText, FieldsByPosition)
{
    struct Case {
        const char *text;
        bool ok;
        const char *a, *b, *version;
        int selfTest;
        const char *system;
    } cases[] = {
        {"x;y;2.1;3;Linux 6", true, "x", "y", "2.1", 3, "Linux 6"},
        {"x;y;2.1;3;Win;10", true, "x", "y", "2.1", 3, "Win;10"},  // E is the rest
        {"x;y", true, "x", "y", "", 0, ""},
        {"x;y;2.1", true, "x", "y", "2.1", 0, ""},
        {"x;y;2.1;1", true, "x", "y", "2.1", 1, ""},
        {"", true, "", "", "", 0, ""},
        {"x;y;2.1;abc;E", false, "", "", "", 0, ""},
        {"x;y;2.1; 2 ;E", true, "x", "y", "2.1", 2, "E"},
    };
    // An absent self-test number reads as 0 and blanks around it are ignored, but "abc" in its
    // place rejects the whole text, names and version included.
    for (const Case &c : cases) {
        const auto h = ParseHelloText(QString::fromUtf8(c.text));
        ASSERT_EQ(h.has_value(), c.ok) << c.text;
        // A rejected text has no value, so h-> must not be reached; the expected fields of such a
        // row are placeholders.
        if (!c.ok)
            continue;
        EXPECT_EQ(h->a, QString::fromUtf8(c.a)) << c.text;
        EXPECT_EQ(h->b, QString::fromUtf8(c.b)) << c.text;
        EXPECT_EQ(h->version, QString::fromUtf8(c.version)) << c.text;
        EXPECT_EQ(h->selfTest, c.selfTest) << c.text;
        EXPECT_EQ(h->system, QString::fromUtf8(c.system)) << c.text;
    }
}

TEST(HelloText, StatusWord)
{
    EXPECT_EQ(SelfTestWord(0), "不正常");
    EXPECT_EQ(SelfTestWord(1), "正常");
    EXPECT_EQ(SelfTestWord(2), "正常");
    EXPECT_EQ(SelfTestWord(3), "良好");
    // Numbers outside 0 to 3 give an empty word, not the nearest one.
    EXPECT_EQ(SelfTestWord(4), "");
    EXPECT_EQ(SelfTestWord(-1), "");
}

TEST(TerminatedFields, OnlyFieldsEndedBySemicolon)
{
    EXPECT_EQ(SplitTerminatedFields("a;b;c", 5), (QStringList{"a", "b"}));
    EXPECT_EQ(SplitTerminatedFields("a;b;c;", 5), (QStringList{"a", "b", "c"}));
    // An empty field keeps its place, so the fields behind it do not shift.
    EXPECT_EQ(SplitTerminatedFields("a;;c;", 5), (QStringList{"a", "", "c"}));
    // The second argument caps the number of fields; the rest of the text is dropped.
    EXPECT_EQ(SplitTerminatedFields("1;2;3;4;5;6;7;", 5), (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(SplitTerminatedFields("no separator", 5).isEmpty());
}

TEST(LoginText, CardPasswordIc)
{
    struct Case {
        const char *text;
        const char *card, *password;
        int ic;
    } cases[] = {
        {"1001;secret;77;", "1001", "secret", 77},
        {" 1001 ; secret ;0;", "1001", "secret", 0},
        {"1001;secret;abc;", "1001", "secret", 0},
        {"1001;secret;", "1001", "secret", 0},
        {"1001;secret", "1001", "", 0},   // the password is not ';'-terminated
        {"1001", "", "", 0},
        {"", "", "", 0},
    };
    for (const Case &c : cases) {
        // Card and password come back trimmed, and an ic that is missing or not a number reads as
        // 0.
        const LoginText l = ParseLoginText(QString::fromUtf8(c.text));
        EXPECT_EQ(l.card, QString::fromUtf8(c.card)) << c.text;
        EXPECT_EQ(l.password, QString::fromUtf8(c.password)) << c.text;
        EXPECT_EQ(l.ic, c.ic) << c.text;
    }
    // Builder and parser must agree: a lost ic would come back as 0, not 5.
    EXPECT_EQ(ParseLoginText(MakeLoginText("1001", "pw", 5)).ic, 5);
}

TEST(PasswordChangeText, MissingSemicolonEmptiesField)
{
    const PasswordChangeText p = ParsePasswordChangeText("3;1001;old;new;");
    EXPECT_EQ(p.n, "3");
    EXPECT_EQ(p.card, "1001");
    EXPECT_EQ(p.oldPassword, "old");
    EXPECT_EQ(p.newPassword, "new");
    // Without the last semicolon only the new password is lost; the fields before it still parse.
    const PasswordChangeText q = ParsePasswordChangeText("3;1001;old;new");
    EXPECT_EQ(q.oldPassword, "old");
    EXPECT_EQ(q.newPassword, "");
}

TEST(CallText, SecondField)
{
    EXPECT_EQ(ParseCallMessage("A-01;请送一瓶水;x;"), "请送一瓶水");
    EXPECT_EQ(ParseCallMessage("A-01;unterminated"), "");
}

TEST(ReplyTexts, ExactLayouts)
{
    EXPECT_EQ(LoginAckText(3), "3;DJSS_49");
    const QString middle = LoginMiddleText(3, "pw", 0);
    EXPECT_EQ(middle, "3;pw;0;NODJSS_53");
    // The middle text goes in whole, its own ending included, and the amount follows it twice.
    EXPECT_EQ(LoginAcceptText(3, "1001", middle, "50"), "3;1001;3;pw;0;NODJSS_53;50;50;DJSS_51");
    EXPECT_EQ(LoginMiddleText(1, "密码不对。登录失败", 2), "1;密码不对。登录失败;2;NODJSS_53");
    EXPECT_EQ(PasswordRefusedText(4), "4;DJSS_58");
    EXPECT_EQ(DecimalText(50), "50");
    // The shortest decimal form is expected, with no padding zeros and no binary noise.
    EXPECT_EQ(DecimalText(12.5), "12.5");
    EXPECT_EQ(DecimalText(0.3), "0.3");
    EXPECT_EQ(DecimalText(0), "0");
}
