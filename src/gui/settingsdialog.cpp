/*
 * Lets the operator edit stored settings in two dialogs: the tabbed main settings, and the font
 * size and colours of a list. Each dialog fills its controls from a Settings object while it is
 * built and writes nothing back until its accepting button calls save() and then closes it. A
 * control is tied to its stored value by a pair of section and key names that loading and saving
 * must spell alike. Groups of similar controls carry their bit or key with them, so saving can
 * walk them without knowing their rows.
 */
#include "gui/settingsdialog.h"

#include "service/frontend.h"
#include "gui/machineicons.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Sections of the settings store, shared by load() and save(). Changing a name moves where both
// look, and values stored under the old name are no longer found.
const QString kNetse = QStringLiteral("netse");
const QString kClientset = QStringLiteral("clientset");
const QString kBackup = QStringLiteral("SaJicajing");

// One tick box of the voice list: bit is its share of the adioCheck number, text its UTF-8
// caption.
struct VoiceRow {
    int bit;
    const char *text;
};
// The bits are distinct powers of two, so a sum names exactly one set of reminders: 5 is 1 + 4,
// the rows "上机提醒" and "充值提醒". Renumbering a row would change what the stored numbers mean.
const VoiceRow kVoiceRows[] = {
    {1, "上机提醒"}, {2, "下机提醒"}, {4, "充值提醒"}, {8, "下机时说“谢谢光临”"},
    {16, "上机时说“欢迎光临”"}, {32, "余额不足提醒"}, {64, "下机结账时报金额"},
};

// The cap of 70 pixels keeps the box short where a layout would otherwise stretch it.
QLineEdit *numberEdit(QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setMaximumWidth(70);
    return e;
}

// Builds a sentence with a box in it. Adding the field to the layout makes w its parent, whatever
// parent it was created with, so w owns it from then on. The stretch at the end takes the spare
// width and keeps the three parts together.
QWidget *inlineRow(QWidget *parent, const QString &before, QWidget *field, const QString &after)
{
    auto *w = new QWidget(parent);
    auto *h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new QLabel(before, w));
    h->addWidget(field);
    h->addWidget(new QLabel(after, w));
    h->addStretch();
    return w;
}

} // namespace

// Builds the pages, then the buttons, and calls load() last because load() writes to controls on
// all three pages. Controls created without a parent get one through the layout they are added to,
// so Qt deletes them with the dialog.
SettingsDialog::SettingsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("系统设置"));
    setObjectName(QStringLiteral("TUseSetForm1"));
    m_tabs = new QTabWidget(this);

    // --- 服务端
    auto *server = new QWidget;
    auto *sv = new QVBoxLayout(server);
    auto *form = new QFormLayout;
    m_netbarName = new QLineEdit;
    m_cipass = new QLineEdit;
    m_cipass->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("网吧名称："), m_netbarName);
    form->addRow(QStringLiteral("次收费端连接密码："), m_cipass);
    sv->addLayout(form);
    m_tisitime = numberEdit(server);
    sv->addWidget(inlineRow(server, QStringLiteral("剩余"), m_tisitime, QStringLiteral("分钟时向客户机发送信息")));
    m_jifentormb = numberEdit(server);
    sv->addWidget(inlineRow(server, QStringLiteral("每100积分可换人民币"), m_jifentormb, QStringLiteral("元")));
    m_restart = new QCheckBox(QStringLiteral("下机结账后重新启动客户机"));
    m_shutdown = new QCheckBox(QStringLiteral("下机结账后关闭客户机"));
    m_yesrezo = new QCheckBox(QStringLiteral("允许押金为0元上机(即不定时间）"));
    m_autodenlu = new QCheckBox(QStringLiteral("自动登录（自动登录不用换班的)"));
    m_autoliscaho = new QCheckBox(QStringLiteral("临时卡号自动前加“-\"减号"));
    m_yesRen = new QCheckBox(QStringLiteral("下机结账不允许修改实收费用"));
    m_saoExited = new QCheckBox(QStringLiteral("用内置计时器（如打钩了停电、关机将不计费）"));
    // An explicit hide survives the page being shown, while load() and save() still carry the
    // stored value through.
    m_saoExited->setVisible(false);  // kept for the key, not offered
    m_tongjifei = new QCheckBox(QStringLiteral("通霄时间如果计费超过通霄费则自动转通霄"));
    m_ziyaodinfei = new QCheckBox(QStringLiteral("允许自由定额费率"));
    m_clentadio = new QCheckBox(QStringLiteral("余额不足时客户端声音提醒"));
    for (QCheckBox *c : {m_restart, m_shutdown, m_yesrezo, m_autodenlu, m_autoliscaho, m_yesRen, m_saoExited,
                         m_tongjifei, m_ziyaodinfei, m_clentadio})
        sv->addWidget(c);
    auto *voiceBox = new QGroupBox(QStringLiteral("声音提醒选择"));
    auto *vb = new QVBoxLayout(voiceBox);
    m_voice = new QListWidget;
    // The bit travels with the item as user data, so load() and save() don't depend on the row
    // order. A check state has to be set for the box to be drawn at all.
    for (const VoiceRow &r : kVoiceRows) {
        auto *item = new QListWidgetItem(QString::fromUtf8(r.text), m_voice);
        item->setData(Qt::UserRole, r.bit);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    m_voice->setMaximumHeight(150);
    vb->addWidget(m_voice);
    sv->addWidget(voiceBox);
    sv->addStretch();
    m_tabs->addTab(server, QStringLiteral("服务端"));

    // --- 数据备份
    auto *backup = new QWidget;
    auto *bf = new QFormLayout(backup);
    m_baksu = numberEdit(backup);
    m_sdirbak = new QLineEdit;
    auto *browse = new QPushButton(QStringLiteral("..."));
    auto *dirRow = new QWidget;
    auto *dh = new QHBoxLayout(dirRow);
    dh->setContentsMargins(0, 0, 0, 0);
    dh->addWidget(m_sdirbak);
    dh->addWidget(browse);
    // A cancelled folder dialog returns an empty string, which must not wipe the path already in
    // the box.
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString d = QFileDialog::getExistingDirectory(this, QStringLiteral("备份路径："), m_sdirbak->text());
        if (!d.isEmpty())
            m_sdirbak->setText(d);
    });
    bf->addRow(QStringLiteral("最多保留备份文件个数："), m_baksu);
    bf->addRow(QStringLiteral("备份路径："), dirRow);
    m_tabs->addTab(backup, QStringLiteral("数据备份"));

    // --- 客户端
    auto *client = new QWidget;
    auto *cv = new QVBoxLayout(client);
    m_souscrtime = numberEdit(client);
    cv->addWidget(inlineRow(client, QStringLiteral("锁定屏幕"), m_souscrtime, QStringLiteral("分钟后")));
    m_exitcom = new QCheckBox(QStringLiteral("自动关机"));
    m_rootcom = new QCheckBox(QStringLiteral("自动重启动"));
    m_baoclentOK = new QCheckBox(QStringLiteral("超强保护客户端"));
    for (QCheckBox *c : {m_exitcom, m_rootcom, m_baoclentOK})
        cv->addWidget(c);
    auto *cf = new QFormLayout;
    m_clientPassWord = new QLineEdit;
    m_clientPassWord->setEchoMode(QLineEdit::Password);
    m_clientJpg = new QLineEdit;
    cf->addRow(QStringLiteral("客户端管理密码："), m_clientPassWord);
    cf->addRow(QStringLiteral("客户端背景图:"), m_clientJpg);
    cv->addLayout(cf);
    cv->addStretch();
    m_tabs->addTab(client, QStringLiteral("客户端"));

    auto *buttons = new QDialogButtonBox;
    auto *saveButton = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    // Saving comes before accept(), so the new values are already stored when the caller learns
    // that the dialog was accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        save();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);
    load();
}

// Copies the stored values into the controls and undoes the conversions of save(): bit sets become
// ticks, enciphered passwords become plain text. It runs once, at the end of the constructor, so
// later changes in the store don't show in an open dialog.
void SettingsDialog::load()
{
    Settings s;
    m_tisitime->setText(QString::number(s.integer(QStringLiteral("netbak"), QStringLiteral("tisitime"))));
    // One number holds both boxes: 1 ticks restart, 2 ticks shutdown, other values tick neither.
    // Ticking both and saving stores 1, so the next opening shows restart alone.
    const int chongqi = s.integer(kNetse, QStringLiteral("chongqi"));
    m_restart->setChecked(chongqi == 1);
    m_shutdown->setChecked(chongqi == 2);
    m_yesrezo->setChecked(s.boolean(kNetse, QStringLiteral("Yesrezo")));
    // The sample name appears when the key is absent; a name saved as empty is not replaced by it.
    m_netbarName->setText(s.has(kNetse, QStringLiteral("NetbarName")) ? s.string(kNetse, QStringLiteral("NetbarName"))
                                                                      : QStringLiteral("示例网吧"));
    const QString cipass = s.string(kNetse, QStringLiteral("cipass"));
    // The last argument sets the direction: 1 here to decipher, 0 in save() to encipher, with the
    // same secret. An empty stored value skips the cipher and leaves the box empty.
    m_cipass->setText(cipass.isEmpty() ? QString() : KeyedTextCipher(cipass, s.secret("cipherkey"), 1));
    m_autodenlu->setChecked(s.boolean(kNetse, QStringLiteral("Autodenlu")));
    m_autoliscaho->setChecked(s.boolean(kNetse, QStringLiteral("autoliscaho")));
    m_yesRen->setChecked(s.boolean(kNetse, QStringLiteral("yesRen")));
    m_saoExited->setChecked(s.boolean(kNetse, QStringLiteral("SaoExited")));
    m_tongjifei->setChecked(s.boolean(kNetse, QStringLiteral("tongjifeitotfei")));
    m_ziyaodinfei->setChecked(s.boolean(kNetse, QStringLiteral("ziyaodinfei")));
    m_jifentormb->setText(MoneyText(s.number(kNetse, QStringLiteral("jifentormb"))));
    m_clentadio->setChecked(s.boolean(kNetse, QStringLiteral("ClentadioCheck")));
    // A row is ticked when its bit is set in the number: 34 is 2 + 32, which ticks "下机提醒" and
    // "余额不足提醒".
    const int voice = s.integer(kNetse, QStringLiteral("adioCheck"));
    for (int i = 0; i < m_voice->count(); ++i) {
        QListWidgetItem *item = m_voice->item(i);
        item->setCheckState((voice & item->data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
    }
    m_baksu->setText(QString::number(s.integer(kBackup, QStringLiteral("baksu"))));
    m_sdirbak->setText(s.string(kBackup, QStringLiteral("sdirbak")));
    m_souscrtime->setText(QString::number(s.integer(kClientset, QStringLiteral("souscrtime"))));
    m_exitcom->setChecked(s.boolean(kClientset, QStringLiteral("Exitcom")));
    m_rootcom->setChecked(s.boolean(kClientset, QStringLiteral("rootcom")));
    m_baoclentOK->setChecked(s.boolean(kClientset, QStringLiteral("baoclentOK")));
    // has() tells an absent key, which shows the default password, from a stored value, which is
    // deciphered with the secret that save() uses.
    if (s.has(kClientset, QStringLiteral("clientPassWord")))
        m_clientPassWord->setText(HexDecipher(s.string(kClientset, QStringLiteral("clientPassWord")), s.secret("clientkey")));
    else
        m_clientPassWord->setText(Settings::defaultPassword());
    m_clientJpg->setText(s.string(kClientset, QStringLiteral("clientJpg")));
}

// Writes the controls back key by key, whether or not they were changed. Sections and keys match
// those in load(), so a control added to the dialog needs a line in both methods.
void SettingsDialog::save()
{
    Settings s;
    s.setString(QStringLiteral("netbak"), QStringLiteral("tisitime"), m_tisitime->text());
    // Restart wins when both checkout boxes are ticked.
    s.setInteger(kNetse, QStringLiteral("chongqi"), m_restart->isChecked() ? 1 : m_shutdown->isChecked() ? 2 : 0);
    s.setBoolean(kNetse, QStringLiteral("Yesrezo"), m_yesrezo->isChecked());
    s.setString(QStringLiteral("clientset"), QStringLiteral("souscrtime"), m_souscrtime->text());
    s.setBoolean(kClientset, QStringLiteral("Exitcom"), m_exitcom->isChecked());
    s.setBoolean(kClientset, QStringLiteral("rootcom"), m_rootcom->isChecked());
    s.setString(kNetse, QStringLiteral("NetbarName"), m_netbarName->text());
    s.setString(kNetse, QStringLiteral("cipass"), KeyedTextCipher(m_cipass->text(), s.secret("cipherkey"), 0));
    // Off also removes the stored password of the automatic log-in.
    AutoLoginSettings::setEnabled(m_autodenlu->isChecked());
    s.setBoolean(kNetse, QStringLiteral("autoliscaho"), m_autoliscaho->isChecked());
    s.setBoolean(kNetse, QStringLiteral("yesRen"), m_yesRen->isChecked());
    s.setBoolean(kNetse, QStringLiteral("SaoExited"), m_saoExited->isChecked());
    s.setBoolean(kClientset, QStringLiteral("baoclentOK"), m_baoclentOK->isChecked());
    s.setString(kBackup, QStringLiteral("baksu"), m_baksu->text());
    s.setString(kBackup, QStringLiteral("sdirbak"), m_sdirbak->text());
    s.setString(kNetse, QStringLiteral("jifentormb"), m_jifentormb->text());
    s.setBoolean(kNetse, QStringLiteral("tongjifeitotfei"), m_tongjifei->isChecked());
    s.setBoolean(kNetse, QStringLiteral("ziyaodinfei"), m_ziyaodinfei->isChecked());
    // The client receives the password in this enciphered form; it is
    // limited to what the ANSI code page can carry.
    const QString clientPass = Ansi::toUnicode(Ansi::fromUnicode(m_clientPassWord->text().trimmed()));
    // HexDecipher() in load() reverses this with the same secret, so the two calls have to change
    // together.
    s.setString(kClientset, QStringLiteral("clientPassWord"), HexEncipher(clientPass, s.secret("clientkey")));
    s.setString(kClientset, QStringLiteral("clientJpg"), m_clientJpg->text());
    // The number is rebuilt from 0, so bits without a row in the list are not carried over. With
    // all seven rows ticked it is 127.
    int voice = 0;
    for (int i = 0; i < m_voice->count(); ++i)
        if (m_voice->item(i)->checkState() == Qt::Checked)
            voice |= m_voice->item(i)->data(Qt::UserRole).toInt();
    s.setInteger(kNetse, QStringLiteral("adioCheck"), voice);
    s.setBoolean(kNetse, QStringLiteral("ClentadioCheck"), m_clentadio->isChecked());
}

// ---------------------------------------------------------------------------

namespace {
// The sizes offered. The stored size is looked up by value, not by position, so entries may be
// added in between; the first one is the fallback.
const int kSizes[] = {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26};

// The colour is kept twice: the property is the value that the colour dialog and save() read, the
// style sheet makes it visible. Setting both here keeps them in step.
void paintButton(QPushButton *b, const QColor &c)
{
    b->setProperty("colour", c);
    b->setStyleSheet(QStringLiteral("background-color: %1; min-width: 60px;").arg(c.name()));
}
} // namespace

// Builds one button per colour key and paints it with the stored colour. A click changes the
// button alone; the store changes when "确定" runs save().
ListColorDialog::ListColorDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("设置界面字体颜色："));
    Settings s;
    const QString sec = QStringLiteral("Listdhgirdcolor");
    auto *form = new QFormLayout;
    m_size = new QComboBox;
    for (int v : kSizes)
        m_size->addItem(QString::number(v), v);
    const int current = s.integer(sec, QStringLiteral("rdsize"));
    // findData() gives -1 for a stored size that is not offered, and max() turns that into row 0:
    // a stored 13 shows as 8.
    m_size->setCurrentIndex(std::max(0, m_size->findData(current)));
    form->addRow(QStringLiteral("字体大小："), m_size);
    // Pairs of key and caption. The key serves for reading, as the button's object name and,
    // through m_colors, for saving, so a pair added here needs no further code.
    const std::pair<const char *, const char *> rows[] = {
        {"rdco1", "临时卡上机："}, {"rdco2", "会员上机："}, {"rdco3", "余额不足："},
        {"rdco4", "包时计费（包括通霄）："}, {"rdco6", "挂机："},
    };
    for (const auto &[key, label] : rows) {
        auto *b = new QPushButton;
        b->setObjectName(QString::fromLatin1(key));
        paintButton(b, ColorFromWin(s.integer(sec, QString::fromLatin1(key))));
        // b is captured by value because the loop's variable is gone when the click comes; the
        // button itself lives on in the form.
        connect(b, &QPushButton::clicked, this, [this, b] {
            const QColor c = QColorDialog::getColor(b->property("colour").value<QColor>(), this);
            // Cancelling the colour dialog gives an invalid colour, and the button then keeps the
            // one it had.
            if (c.isValid())
                paintButton(b, c);
        });
        form->addRow(QString::fromUtf8(label), b);
        m_colors.emplace_back(QString::fromLatin1(key), b);
    }
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        save();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// Reads the number kept as item data, so the caption needn't be parsed.
int ListColorDialog::fontSize() const
{
    return m_size->currentData().toInt();
}

// Takes each colour from its button's property; ColorToWin() reverses the ColorFromWin() used when
// the dialog was built.
void ListColorDialog::save()
{
    Settings s;
    const QString sec = QStringLiteral("Listdhgirdcolor");
    s.setInteger(sec, QStringLiteral("rdsize"), fontSize());
    for (const auto &[key, button] : m_colors)
        s.setInteger(sec, key, ColorToWin(button->property("colour").value<QColor>()));
}
