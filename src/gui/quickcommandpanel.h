#pragma once
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "service/service.h"

class Clock;
class QComboBox;
class QLabel;

// The panel at the bottom of the console with the command box
// ("快捷命令输入:"): an editable combo box whose items are the help texts
// and whose initial text is the first of them (the hint). Hidden until the
// cashier presses Return outside it.
class QuickCommandPanel : public QWidget {
    Q_OBJECT
public:
    // `run` parses and runs a command text (QuickCommand::run with the
    // console's prompter); `select` selects a machine row ("/a").
    using Runner = std::function<QuickCommandResult(const QString &)>;
    explicit QuickCommandPanel(Runner run, QWidget *parent = nullptr);
    void setMachineSelector(std::function<void(const QString &)> select) { m_select = std::move(select); }

    QComboBox *box() const { return m_box; }
    // Shows the panel and puts the focus into the box.
    void activate();
    // Return in the box.
    void runCommand();
    QuickCommandResult lastResult() const { return m_last; }

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    Runner m_run;
    std::function<void(const QString &)> m_select;
    QComboBox *m_box;
    QuickCommandResult m_last;
};

// Watches every key-down of the console window, whichever of its widgets
// has the focus (installed on the application): card readers (more than
// 7 characters and Return within 100 ms of the previous key) become a
// member card swipe; any other Return outside the command box shows the
// command panel; F2, F3 and F8 run their buttons when the window has no
// shortcuts for them.
//
// It also keeps the keyboard where the cashier expects it. The window's
// buttons and page tabs never take the focus (a Space or a reader's blank
// must not press "最小化" or "退出"), Tab reaches only the home widget (the
// machine list) and the command box, and the home widget gets the focus back
// at the first show, when a dialog closed, when the window comes back from
// minimised or is brought forward; the command box keeps it while the
// cashier works there.
class ConsoleKeyFilter : public QObject {
    Q_OBJECT
public:
    ConsoleKeyFilter(QWidget *window, QuickCommandPanel *panel, std::function<qint64()> tick,
                     QObject *parent = nullptr);
    void setCardSwipe(std::function<void(const QString &)> swipe) { m_swipe = std::move(swipe); }
    void setFunctionKeys(std::function<void(ConsoleKeyAction)> run) { m_functionKeys = std::move(run); }
    void setHomeWidget(QWidget *home) { m_home = home; }
    const CardSwipeDetector &detector() const { return m_detector; }

    // One key-down as the filter sees it; true when the key was swallowed.
    bool keyDown(int key, bool inCommandBox);
    // Takes the window's buttons and pages off the keyboard (done again at
    // every show, for widgets added since).
    void settleFocusPolicies();
    // The focus goes to the home widget unless it is in the command box.
    void returnHome();

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    bool inCommandPanel(const QWidget *w) const;
    bool keyEvent(QObject *o, QEvent *e);

    QWidget *m_window;
    QPointer<QWidget> m_home;
    QuickCommandPanel *m_panel;
    std::function<qint64()> m_tick;
    std::function<void(const QString &)> m_swipe;
    std::function<void(ConsoleKeyAction)> m_functionKeys;
    CardSwipeDetector m_detector;
};
