#include "gui/remotescreenwindow.h"

#include "service/frontend.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

quint16 clampCoordinate(int v) { return quint16(std::clamp(v, 0, 65535)); }

} // namespace

// ------------------------------------------------------------------- view

ScreenView::ScreenView(ScreenClient &client, QWidget *parent) : QWidget(parent), m_client(client)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(320, 240);
}

void ScreenView::setControl(bool on)
{
    m_control = on;
    setMouseTracking(on);
}

QImage ScreenView::image() const
{
    const ScreenPicture &p = m_client.picture();
    if (p.isEmpty())
        return QImage();
    // A view of the decoder's pixels, not a copy.
    return QImage(reinterpret_cast<const uchar *>(p.pixels()), p.width(), p.height(), p.width() * 4,
                  QImage::Format_RGB32);
}

void ScreenView::pictureChanged(const QRect &area)
{
    const ScreenPicture &p = m_client.picture();
    if (size() != QSize(p.width(), p.height()) && !p.isEmpty())
        resize(p.width(), p.height());
    if (area.isEmpty())
        update();
    else
        update(area);
}

void ScreenView::paintEvent(QPaintEvent *e)
{
    QPainter painter(this);
    const QImage img = image();
    if (img.isNull()) {
        painter.fillRect(e->rect(), Qt::black);
        return;
    }
    painter.drawImage(e->rect().topLeft(), img, e->rect());
}

void ScreenView::sendAt(quint8 cmd, const QPoint &at)
{
    m_client.send(TCtlCmd{cmd, clampCoordinate(at.x()), clampCoordinate(at.y())});
}

void ScreenView::mousePressEvent(QMouseEvent *e)
{
    setFocus();
    m_lastLeft = e->button() == Qt::LeftButton;
    m_last = e->position().toPoint();
    if (m_control)
        sendAt(m_lastLeft ? TCtlCmd::LeftDown : TCtlCmd::OtherDown, m_last);
}

void ScreenView::mouseReleaseEvent(QMouseEvent *e)
{
    m_last = e->position().toPoint();
    if (m_control)
        sendAt(e->button() == Qt::LeftButton ? TCtlCmd::LeftUp : TCtlCmd::OtherUp, m_last);
}

void ScreenView::mouseDoubleClickEvent(QMouseEvent *e)
{
    m_lastLeft = e->button() == Qt::LeftButton;
    sendAt(m_lastLeft ? TCtlCmd::LeftDouble : TCtlCmd::OtherDouble, m_last);
}

void ScreenView::mouseMoveEvent(QMouseEvent *e)
{
    if (m_control)
        sendAt(TCtlCmd::MouseMove, e->position().toPoint());
}

void ScreenView::keyPressEvent(QKeyEvent *e)
{
    const quint16 vk = VirtualKeyFromQtKey(e->key());
    if (!m_control || vk == 0) {
        QWidget::keyPressEvent(e);
        return;
    }
    m_client.send(TCtlCmd{TCtlCmd::KeyDown, vk, 0});
}

void ScreenView::keyReleaseEvent(QKeyEvent *e)
{
    const quint16 vk = VirtualKeyFromQtKey(e->key());
    if (!m_control || vk == 0 || e->isAutoRepeat()) {
        QWidget::keyReleaseEvent(e);
        return;
    }
    m_client.send(TCtlCmd{TCtlCmd::KeyUp, vk, 0});
}

// ------------------------------------------------------------------ panel

void DragPanel::mousePressEvent(QMouseEvent *e)
{
    m_grab = e->position().toPoint();
    QFrame::mousePressEvent(e);
}

void DragPanel::mouseMoveEvent(QMouseEvent *e)
{
    if (!(e->buttons() & Qt::LeftButton))
        return;
    QPoint to = mapToParent(e->position().toPoint() - m_grab);
    if (QWidget *p = parentWidget()) {
        to.setX(std::clamp(to.x(), 0, std::max(0, p->width() - width())));
        to.setY(std::clamp(to.y(), 0, std::max(0, p->height() - height())));
    }
    move(to);
}

// ----------------------------------------------------------------- window

RemoteScreenWindow::RemoteScreenWindow(MachineControl &control, const QStringList &machines, const QString &selected,
                                       quint16 screenPort, QWidget *parent)
    : QDialog(parent), m_control(control), m_port(screenPort)
{
    setObjectName(QStringLiteral("Tgetbitm"));
    setWindowTitle(QStringLiteral("抓图:"));
    resize(820, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_view = new ScreenView(m_client);
    m_scroll->setWidget(m_view);
    layout->addWidget(m_scroll);

    m_panel = new DragPanel(this);
    m_panel->setObjectName(QStringLiteral("operationPanel"));
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setAutoFillBackground(true);
    auto *grid = new QGridLayout(m_panel);
    grid->addWidget(new QLabel(QStringLiteral("操作")), 0, 0, 1, 3);
    m_machine = new QComboBox;
    m_machine->addItems(machines);
    const int at = machines.indexOf(selected);
    m_machine->setCurrentIndex(at >= 0 ? at : 0);
    grid->addWidget(m_machine, 1, 0, 1, 3);
    m_fast = new QRadioButton(QStringLiteral("快速取图"));
    m_high = new QRadioButton(QStringLiteral("高清取图"));
    m_fast->setChecked(true);
    auto *group = new QButtonGroup(this);
    group->addButton(m_fast);
    group->addButton(m_high);
    grid->addWidget(m_fast, 2, 0);
    grid->addWidget(m_high, 2, 1);
    m_indicator = new QLabel;
    m_indicator->setFixedSize(14, 14);
    grid->addWidget(m_indicator, 2, 2);
    m_grab = new QPushButton(QStringLiteral("取图"));
    m_exit = new QPushButton(QStringLiteral("退出"));
    m_controlBox = new QCheckBox(QStringLiteral("屏幕控制"));
    grid->addWidget(m_grab, 3, 0);
    grid->addWidget(m_exit, 3, 1);
    grid->addWidget(m_controlBox, 3, 2);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("status"));
    grid->addWidget(m_status, 4, 0, 1, 3);
    m_panel->adjustSize();
    m_panel->move(8, 8);
    m_panel->raise();
    setIndicator(false);

    connect(m_grab, &QPushButton::clicked, this, &RemoteScreenWindow::grab);
    connect(m_exit, &QPushButton::clicked, this, &RemoteScreenWindow::quit);
    connect(m_fast, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            onQuality();
    });
    connect(m_high, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            onQuality();
    });
    connect(m_controlBox, &QCheckBox::toggled, m_view, &ScreenView::setControl);

    connect(&m_client, &ScreenClient::connected, this, [this] {
        setStatus(QStringLiteral("已连接. . . ."));
        setIndicator(true);
        m_view->setFocus();
    });
    connect(&m_client, &ScreenClient::disconnected, this, [this] {
        setStatus(QStringLiteral("连接断开了. . . ."));
        enableChoices(true);
        setIndicator(false);
        m_connectedMachine.clear();
    });
    connect(&m_client, &ScreenClient::screenSizeChanged, this, [this](int w, int h) { fitToPicture(w, h); });
    connect(&m_client, &ScreenClient::frameDrawn, this, [this](const FrameOutcome &o) {
        m_view->pictureChanged(o.tiles ? QRect(QPoint(o.left, o.top), QPoint(o.right - 1, o.bottom - 1)) : QRect());
    });
}

RemoteScreenWindow::~RemoteScreenWindow() { m_client.close(); }

quint16 RemoteScreenWindow::chosenQuality() const
{
    return m_high->isChecked() ? ScreenQuality::High : ScreenQuality::Fast;
}

QString RemoteScreenWindow::status() const { return m_status->text(); }

void RemoteScreenWindow::setStatus(const QString &text) { m_status->setText(text); }

void RemoteScreenWindow::setIndicator(bool red)
{
    m_red = red;
    m_indicator->setStyleSheet(red ? QStringLiteral("background: red; border-radius: 7px;")
                                   : QStringLiteral("background: black; border-radius: 7px;"));
}

void RemoteScreenWindow::enableChoices(bool on)
{
    m_grab->setEnabled(on);
    m_fast->setEnabled(on);
    m_high->setEnabled(on);
}

void RemoteScreenWindow::grab()
{
    const quint16 quality = chosenQuality();
    setStatus(QStringLiteral("正在取图，请稍等. . . ."));
    const QString mi = m_machine->currentText();
    if (mi.isEmpty())
        return;
    // Another PC chosen while one is shown: leave the first one.
    if (!m_connectedMachine.isEmpty() && m_connectedMachine.compare(mi, Qt::CaseInsensitive) != 0) {
        m_control.screenService(m_connectedMachine, false);
        m_client.close();
        m_connectedMachine.clear();
        setIndicator(false);
    }
    if (m_red && m_client.isConnected()) {
        m_control.screenService(mi, true);
        return;
    }
    if (m_client.isOpening())
        return;
    m_control.screenService(mi, true);
    const QString address = m_control.machineAddress(mi);
    if (address.isEmpty() || address == QLatin1String("-")) {
        setStatus(QStringLiteral("连接断开了. . . ."));
        return;
    }
    m_connectedMachine = mi;
    enableChoices(false);
    m_client.open(address, m_port, quality);
}

void RemoteScreenWindow::onQuality()
{
    if (!m_client.isConnected())
        return;
    m_client.setQuality(chosenQuality());
    setIndicator(true);
}

void RemoteScreenWindow::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    const QString mi = m_connectedMachine.isEmpty() ? m_machine->currentText() : m_connectedMachine;
    if (!mi.isEmpty())
        m_control.screenService(mi, false);
    m_client.close();
    QDialog::reject();
}

void RemoteScreenWindow::reject()
{
    // Closing the window stops the PC's service like "退出".
    quit();
}

void RemoteScreenWindow::fitToPicture(int width, int height)
{
    m_view->resize(width, height);
    QSize want(width + 2 * m_scroll->frameWidth(), height + 2 * m_scroll->frameWidth());
    if (QScreen *screen = this->screen()) {
        const QSize room = screen->availableGeometry().size() * 9 / 10;
        want = want.boundedTo(room);
    }
    resize(want);
}

void RemoteScreenWindow::resizeEvent(QResizeEvent *e)
{
    QDialog::resizeEvent(e);
    m_panel->raise();
}
