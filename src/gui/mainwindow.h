#pragma once
#include "gui/consoleprompter.h"
#include "gui/machinelistview.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class BillingSweep;
class Clock;
class ConsoleOperations;
class MachineList;
class OperatorSession;
class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QToolButton;
class ShiftStore;

// What the console window works on: the same core objects the headless
// program runs, plus hooks for the start-up work the composition root owns.
struct ConsoleContext {
    const Clock *clock = nullptr;
    MachineList *machines = nullptr;
    BillingSweep *sweep = nullptr;          // may be null (tests)
    ShiftStore *shifts = nullptr;
    OperatorSession *session = nullptr;
    ConsoleOperations *operations = nullptr; // may be null: every operation "not available"
    QString version;
    // First show: build the machine list from the stored sessions and
    // start billing and the beacon. Deferred start (one second later): the
    // line services and the client listener.
    std::function<void()> onFirstShow;
    std::function<void()> onDeferredStart;
    // Called when the settings were changed through a dialog.
    std::function<void()> onSettingsChanged;
};

// The console window (TmainForm): caption-less, dragged by any free area;
// left panel with the pages "消息", "属性", "日志", "便笺"; the machine list;
// the status bar with the clock and the head counts.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(const ConsoleContext &context, QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window caption and header label from NetbarName, the version and
    // the operator.
    void SetTitle();
    // Reads the console's settings (font size, colours, layout) and sets the title.
    void LoadSettings();
    // Writes LeftPanel and the column widths L0..L17 of the machine list.
    void SaveLayout();
    // Inserts an entry at the top of the message page and saves "mo3.txt".
    void AddToMessageLog(const QString &title, const QString &detail, const QString &text);
    // The operation log: operation name, detail, machine name.
    void AddOperationLog(const QString &operation, const QString &detail, const QString &mi);
    // The close-instance message: close without the exit question.
    void closeWithoutAsking();

    // The rights test of every guarded console action.
    bool CheckRight(int right);
    // CheckRight, then the elevation dialog when it fails.
    bool CheckRightElevated(int right);

    // Selection handling of the machine list (a click on a row).
    void onMachineSelected(int sourceRow);
    // The hand-over from the console ("交班").
    bool runHandover();
    // Refreshes the status bar and the information label (the one-second tick).
    void refreshStatus();

    // Accessors for tests and screenshots.
    MachineListView *listView() const { return m_list; }
    QLabel *detailsLabel() const { return m_details; }
    QLabel *headerLabel() const { return m_header; }
    QLabel *infoLabel() const { return m_info; }
    QPlainTextEdit *messagePage() const { return m_messages; }
    QPlainTextEdit *notesPage() const { return m_notes; }
    QTabWidget *leftTabs() const { return m_leftTabs; }
    QLabel *statusPanel(int i) const { return m_status.value(i); }
    bool actionEnabled(const QString &caption) const;
    QAction *action(const QString &caption) const { return m_actions.value(caption); }
    QMenu *machineMenu() const { return m_machineMenu; }
    ConsolePrompter &prompter() { return m_prompter; }
    // The operations behind the machine menu, the buttons and the companion
    // messages (a placeholder answering "not available" until set).
    void setOperations(ConsoleOperations *ops);
    ConsoleOperations &operations() { return *m_ops; }
    // The core objects the window works on.
    const ConsoleContext &context() const { return m_ctx; }
    void setPrompter(Prompter *p) { m_activePrompter = p; }
    Prompter &activePrompter() { return m_activePrompter ? *m_activePrompter : m_prompter; }
    bool listBuilt() const { return m_listBuilt; }

    // Notes page ("便笺"): saved to "memon.txt" in UTF-16.
    void saveNotes();
    void saveMessages();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    QWidget *buildHeader();
    QWidget *buildLeftPanel();
    QWidget *buildListArea();
    void buildMenus(QWidget *header);
    void buildStatusBar();
    QAction *addAction(QMenu *menu, const QString &caption, std::function<void()> run);
    QToolButton *addButton(QWidget *bar, const QString &caption, std::function<void()> run);
    void setSelectionActions(int icon, int jifeitype);
    QString selectedMachine() const;
    QString machineAt(int sourceRow) const;
    void runOnSelected(const std::function<bool(const QString &)> &op);
    void onDoubleClick(int sourceRow);
    void onDrop(int fromRow, int toRow);
    void openSettings();
    void openColors();
    void openOperatorAccounts();
    void openOwnPassword();
    void openUsageRecords();
    void openShiftRecords();
    void openHandoverRecords();
    void guardedWindow(int right, const QString &caption, bool elevated = false);
    void loadMessages();

    ConsoleContext m_ctx;
    ConsolePrompter m_prompter;
    Prompter *m_activePrompter = nullptr;
    std::unique_ptr<ConsoleOperations> m_fallbackOperations;
    ConsoleOperations *m_ops = nullptr;

    QLabel *m_header = nullptr;
    QTabWidget *m_leftTabs = nullptr;
    QTabWidget *m_listTabs = nullptr;
    QSplitter *m_splitter = nullptr;
    MachineListView *m_list = nullptr;
    MachineTableModel *m_model = nullptr;
    QLabel *m_info = nullptr;
    QLabel *m_propertyIcon = nullptr;
    QLabel *m_propertyName = nullptr;
    QLabel *m_details = nullptr;
    QPlainTextEdit *m_messages = nullptr;
    QPlainTextEdit *m_log = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    QMenu *m_machineMenu = nullptr;
    QHash<QString, QAction *> m_actions;
    QHash<QString, QToolButton *> m_buttons;
    QHash<int, QLabel *> m_status;
    QTimer m_clockTimer;
    QTimer m_deferredTimer;
    QDateTime m_startTime;
    bool m_firstShowDone = false;
    bool m_listBuilt = false;
    bool m_closeWithoutAsking = false;
    QPoint m_dragOffset;
    bool m_dragging = false;
};
