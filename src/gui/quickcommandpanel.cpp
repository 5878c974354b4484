#include "gui/quickcommandpanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTimer>

QuickCommandPanel::QuickCommandPanel(Runner run, QWidget *parent) : QWidget(parent), m_run(std::move(run))
{
    setObjectName(QStringLiteral("QuickCommandPanel"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(new QLabel(QStringLiteral("快捷命令输入:")));
    m_box = new QComboBox;
    m_box->setObjectName(QStringLiteral("quickCommand"));
    m_box->setEditable(true);
    m_box->setInsertPolicy(QComboBox::NoInsert);
    m_box->addItems(QuickCommandHints());
    m_box->setCurrentIndex(0);
    m_box->setEditText(QuickCommandHint());
    m_box->setMinimumWidth(360);
    m_box->installEventFilter(this);
    m_box->lineEdit()->installEventFilter(this);
    layout->addWidget(m_box, 1);
    hide();
}

void QuickCommandPanel::activate()
{
    show();
    m_box->setFocus();
}

void QuickCommandPanel::runCommand()
{
    const QString text = m_box->currentText();
    m_last = m_run ? m_run(text) : QuickCommandResult{};
    if (m_last.clearBox)
        m_box->setEditText(QString());
    if (!m_last.selectMachine.isEmpty() && m_select)
        m_select(m_last.selectMachine);
}

bool QuickCommandPanel::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_box || o == m_box->lineEdit()) {
        switch (e->type()) {
        case QEvent::FocusIn:
        case QEvent::MouseButtonPress:
            if (m_box->currentText().trimmed() == QuickCommandHint())
                m_box->setEditText(QString());
            break;
        case QEvent::FocusOut:
            if (m_box->currentText().isEmpty())
                m_box->setEditText(QuickCommandHint());
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(e)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                runCommand();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(o, e);
}

ConsoleKeyFilter::ConsoleKeyFilter(QWidget *window, QuickCommandPanel *panel, std::function<qint64()> tick,
                                   QObject *parent)
    : QObject(parent), m_window(window), m_panel(panel), m_tick(std::move(tick))
{
}

bool ConsoleKeyFilter::keyDown(int key, bool inCommandBox)
{
    const qint64 now = m_tick();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const CardSwipeDetector::ReturnResult r = m_detector.returnDown(now, inCommandBox);
        if (r.cardSwipe && m_swipe)
            m_swipe(r.cardNumber);
        if (r.showCommandPanel && m_panel)
            m_panel->activate();
        return r.swallow;
    }
    m_detector.keyDown(key, now);
    const ConsoleKeyAction action = FunctionKeyAction(key);
    if (action != ConsoleKeyAction::None && m_functionKeys) {
        m_functionKeys(action);
        return true;
    }
    return false;
}

bool ConsoleKeyFilter::inCommandPanel(const QWidget *w) const
{
    return w && m_panel && (w == m_panel || m_panel->isAncestorOf(w));
}

void ConsoleKeyFilter::settleFocusPolicies()
{
    if (!m_window)
        return;
    for (QWidget *w : m_window->findChildren<QWidget *>()) {
        // Dialogs, menus and popups owned by the window keep their keyboard.
        if (w->window() != m_window || w == m_home || inCommandPanel(w))
            continue;
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QTabBar *>(w))
            w->setFocusPolicy(Qt::NoFocus);
        else if (w->focusPolicy() & Qt::TabFocus)  // pages and memos: by mouse only
            w->setFocusPolicy(Qt::FocusPolicy(w->focusPolicy() & ~Qt::TabFocus));
    }
    // Tab leaves the list for the command box, never walks its cells.
    if (auto *view = qobject_cast<QAbstractItemView *>(m_home.data()))
        view->setTabKeyNavigation(false);
}

void ConsoleKeyFilter::returnHome()
{
    if (!m_window || !m_home)
        return;
    if (m_panel && m_panel->isVisible() && inCommandPanel(m_window->focusWidget()))
        return;
    // In a window that is not active this only chooses the widget that gets
    // the focus when it is.
    m_home->setFocus(Qt::OtherFocusReason);
}

bool ConsoleKeyFilter::eventFilter(QObject *o, QEvent *e)
{
    switch (e->type()) {
    case QEvent::KeyPress:
        if (keyEvent(o, e))
            return true;
        break;
    case QEvent::Show:
        if (o == m_window) {
            settleFocusPolicies();
            returnHome();
        }
        break;
    case QEvent::WindowActivate:
        if (o == m_window) {
            settleFocusPolicies();  // widgets added since the show
            returnHome();
        }
        break;
    case QEvent::WindowStateChange:
        if (o == m_window && !(m_window->windowState() & Qt::WindowMinimized) &&
            (static_cast<QWindowStateChangeEvent *>(e)->oldState() & Qt::WindowMinimized))
            returnHome();
        break;
    case QEvent::Hide:
        // A dialog closed; once no other one holds the keyboard, back home.
        if (auto *d = qobject_cast<QDialog *>(o); d && d != m_window && d->isWindow())
            QTimer::singleShot(0, this, [this] {
                if (!QApplication::activeModalWidget())
                    returnHome();
            });
        break;
    default:
        break;
    }
    return QObject::eventFilter(o, e);
}

bool ConsoleKeyFilter::keyEvent(QObject *o, QEvent *e)
{
    // Keys of the console window only, whichever of its widgets has the
    // focus; a key event travels from the focus widget to its parents and
    // is one key-down, counted where it first arrives.
    auto *target = qobject_cast<QWidget *>(o);
    if (!m_window || !target || target->window() != m_window)
        return false;
    QWidget *focus = QApplication::focusWidget();
    if (o != (focus ? static_cast<QObject *>(focus) : static_cast<QObject *>(m_window)))
        return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return false;
    const bool inBox = m_panel && focus && (focus == m_panel->box() || m_panel->box()->isAncestorOf(focus));
    const int key = static_cast<QKeyEvent *>(e)->key();
    const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (isReturn && inBox) {
        // The box runs its command itself unless a reader typed into it.
        const CardSwipeDetector::ReturnResult r = m_detector.returnDown(m_tick(), true);
        if (r.cardSwipe && m_swipe)
            m_swipe(r.cardNumber);
        return r.swallow;
    }
    if (keyDown(key, inBox))
        return true;
    // A stray Space (or a reader's blank) on the list would select a row.
    return key == Qt::Key_Space && m_home && o == m_home;
}
