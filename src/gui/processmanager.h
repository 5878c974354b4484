#pragma once
#include "service/frontend.h"

#include <QDialog>
#include <QTimer>
#include <vector>

class MachineControl;
class Prompter;
class QLabel;
class QPushButton;
class QTreeWidget;

// "客户端进程管理器": the processes of one customer PC. While the window is
// open the process-list port listens (for that PC only); the PC sends its
// list there when asked ("刷新", "计时下运行的程序"), or single lines as
// client records. "结束进程" and "结束并禁止运行" end the selected process.
class ProcessManagerWindow : public QDialog {
    Q_OBJECT
public:
    // `listPort`: ports/proclist.
    ProcessManagerWindow(MachineControl &control, const QString &mi, Prompter &prompter, quint16 listPort,
                         QWidget *parent = nullptr);
    ~ProcessManagerWindow() override;

    void refresh();        // "刷新"
    void runList();        // "计时下运行的程序"
    void endSelected();    // "结束进程"
    void forbidSelected(); // "结束并禁止运行"
    // A list from the process-list port.
    void showLines(const QStringList &lines);
    // A forwarded code-32 line ("<machine>;<id>,<path>"); lines of other
    // machines are ignored.
    void addForwardedLine(const QString &line);
    // A click on the header of `column` (the three-click rule).
    void sortByColumn(int column);

    const std::vector<ProcessEntry> &rows() const { return m_rows; }
    bool serverListening() const { return m_server.isListening(); }
    ProcListServer &server() { return m_server; }
    QTreeWidget *list() const { return m_list; }
    QLabel *countLabel() const { return m_count; }
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *runListButton() const { return m_runList; }
    QPushButton *endButton() const { return m_end; }
    QPushButton *forbidButton() const { return m_forbid; }

    // The background of odd rows (16381172 as the console's colour value).
    static QColor stripeColour();

protected:
    void showEvent(QShowEvent *e) override;

private:
    void clearList();
    void rebuild();
    const ProcessEntry *selected() const;

    MachineControl &m_control;
    QString m_mi;
    Prompter &m_prompter;
    quint16 m_port;
    ProcListServer m_server;
    ProcessSortState m_sort;
    std::vector<ProcessEntry> m_rows;
    QTimer m_firstRefresh;
    bool m_started = false;

    QTreeWidget *m_list;
    QLabel *m_count;
    QPushButton *m_refresh;
    QPushButton *m_runList;
    QPushButton *m_end;
    QPushButton *m_forbid;
};
