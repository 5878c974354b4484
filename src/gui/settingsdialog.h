#pragma once
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;

// "系统设置" (TUseSetForm1): pages "服务端", "数据备份", "客户端". Reads the
// keys into its controls when created; "保存" writes every key back,
// "取消" closes without writing.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(QWidget *parent = nullptr);
    void save();

    // For tests and the console.
    QTabWidget *tabs() const { return m_tabs; }
    QCheckBox *restartBox() const { return m_restart; }       // "下机结账后重新启动客户机"
    QCheckBox *shutdownBox() const { return m_shutdown; }     // "下机结账后关闭客户机"
    QCheckBox *autoLoginBox() const { return m_autodenlu; }   // "自动登录（自动登录不用换班的)"

private:
    void load();

    QTabWidget *m_tabs;
    // 服务端
    QLineEdit *m_tisitime, *m_netbarName, *m_cipass, *m_jifentormb;
    QCheckBox *m_restart, *m_shutdown, *m_yesrezo, *m_autodenlu, *m_autoliscaho, *m_yesRen, *m_saoExited,
        *m_tongjifei, *m_ziyaodinfei, *m_clentadio;
    QListWidget *m_voice;
    // 数据备份
    QLineEdit *m_baksu, *m_sdirbak;
    // 客户端
    QLineEdit *m_souscrtime, *m_clientPassWord, *m_clientJpg;
    QCheckBox *m_exitcom, *m_rootcom, *m_baoclentOK;
};

// "设置界面字体颜色：": font size and the row colours of the machine list.
class ListColorDialog : public QDialog {
    Q_OBJECT
public:
    explicit ListColorDialog(QWidget *parent = nullptr);
    // Writes rdsize and rdco1..rdco4, rdco6 (rdco5 unchanged).
    void save();
    int fontSize() const;

private:
    class QComboBox *m_size;
    std::vector<std::pair<QString, class QPushButton *>> m_colors;  // key, button
};
