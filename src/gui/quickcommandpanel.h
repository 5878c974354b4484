#pragma once
#include <QObject>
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

// Watches every key-down of the console window: card readers (more than
// 7 characters and Return within 100 ms of the previous key) become a
// member card swipe; any other Return outside the command box shows the
// command panel; F2, F3 and F8 run their buttons when the window has no
// shortcuts for them.
class ConsoleKeyFilter : public QObject {
    Q_OBJECT
public:
    ConsoleKeyFilter(QWidget *window, QuickCommandPanel *panel, std::function<qint64()> tick,
                     QObject *parent = nullptr);
    void setCardSwipe(std::function<void(const QString &)> swipe) { m_swipe = std::move(swipe); }
    void setFunctionKeys(std::function<void(ConsoleKeyAction)> run) { m_functionKeys = std::move(run); }
    const CardSwipeDetector &detector() const { return m_detector; }

    // One key-down as the filter sees it; true when the key was swallowed.
    bool keyDown(int key, bool inCommandBox);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;

private:
    QWidget *m_window;
    QuickCommandPanel *m_panel;
    std::function<qint64()> m_tick;
    std::function<void(const QString &)> m_swipe;
    std::function<void(ConsoleKeyAction)> m_functionKeys;
    CardSwipeDetector m_detector;
};
