#pragma once

class CashierOperations;
class Clock;
class ConsoleKeyFilter;
class DialogOperations;
class MainWindow;
class QuickCommandPanel;
class UnusedCardsPage;

// What InstallDialogs added to the console window.
struct InstalledDialogs {
    QuickCommandPanel *commandPanel = nullptr;
    ConsoleKeyFilter *keyFilter = nullptr;
    UnusedCardsPage *unusedCards = nullptr;
};

// Puts this library's parts into the console window: the dialog
// operations learn the window (parent, selection, operation log), the tool
// buttons "开临时卡" and "激活会员" join the button bar, "换机" opens the
// "换机：" dialog, the tab "未用临时卡" joins the left panel, the quick
// command panel goes to the bottom of the window, and the key filter (card
// reader, Return, and F2/F3/F8 where the window has no shortcuts) watches
// the application's keys while the window is active.
InstalledDialogs InstallDialogs(MainWindow &window, DialogOperations &ops, CashierOperations &core, const Clock &clock);
