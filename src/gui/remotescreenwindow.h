#pragma once
#include "service/frontend.h"

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QPoint>

class MachineControl;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;

// The picture of the PC's screen; with control on, its mouse and key
// events go to the PC.
class ScreenView : public QWidget {
    Q_OBJECT
public:
    explicit ScreenView(ScreenClient &client, QWidget *parent = nullptr);
    // Mouse and keys go to the PC (double clicks always do).
    void setControl(bool on);
    bool control() const { return m_control; }
    // The picture changed in the given rectangle (all when empty).
    void pictureChanged(const QRect &area = QRect());
    QImage image() const;

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;

private:
    void sendAt(quint8 cmd, const QPoint &at);

    ScreenClient &m_client;
    bool m_control = false;
    bool m_lastLeft = true;   // the last mouse button (`Button`), for double clicks
    QPoint m_last;
};

// The "操作" panel over the picture; dragging it moves it.
class DragPanel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    QPoint m_grab;
};

// "抓图:": the screen of a customer PC. "取图" asks the PC's agent to start
// its screen service and connects to it at the chosen quality; "退出" stops
// the service and closes the window; "屏幕控制" forwards mouse and keys.
class RemoteScreenWindow : public QDialog {
    Q_OBJECT
public:
    // `machines`: the names of the console's list; `selected` is preset
    // (the first machine when empty). `screenPort`: ports/screen.
    RemoteScreenWindow(MachineControl &control, const QStringList &machines, const QString &selected,
                       quint16 screenPort, QWidget *parent = nullptr);
    ~RemoteScreenWindow() override;

    void grab();   // "取图"
    void quit();   // "退出"

    bool connectedIndicator() const { return m_red; }
    QString status() const;
    ScreenClient &client() { return m_client; }
    ScreenView *view() const { return m_view; }
    QComboBox *machineBox() const { return m_machine; }
    QPushButton *grabButton() const { return m_grab; }
    QPushButton *exitButton() const { return m_exit; }
    QRadioButton *fastButton() const { return m_fast; }
    QRadioButton *highButton() const { return m_high; }
    QCheckBox *controlBox() const { return m_controlBox; }
    DragPanel *panel() const { return m_panel; }

protected:
    void reject() override;
    void resizeEvent(QResizeEvent *e) override;

private:
    quint16 chosenQuality() const;
    void onQuality();
    void setIndicator(bool red);
    void setStatus(const QString &text);
    void enableChoices(bool on);
    void fitToPicture(int width, int height);

    MachineControl &m_control;
    quint16 m_port;
    ScreenClient m_client;
    QString m_connectedMachine;
    bool m_red = false;
    bool m_quitting = false;

    QScrollArea *m_scroll;
    ScreenView *m_view;
    DragPanel *m_panel;
    QComboBox *m_machine;
    QRadioButton *m_fast;
    QRadioButton *m_high;
    QPushButton *m_grab;
    QPushButton *m_exit;
    QCheckBox *m_controlBox;
    QLabel *m_status;
    QLabel *m_indicator;
};
