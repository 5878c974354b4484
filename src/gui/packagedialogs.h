#pragma once
#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

#include "service/frontend.h"

class Prompter;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTimeEdit;

// "添加或修改包时时间：": one package of an area (price, minutes, window,
// kind name).
class PackageEditDialog : public QDialog {
    Q_OBJECT
public:
    // `initial` fills the fields when editing; defaults otherwise.
    explicit PackageEditDialog(const std::optional<Tdinfeibaotime> &initial, QWidget *parent = nullptr);
    // The package as entered (the caller sets the area).
    Tdinfeibaotime package() const;

    QLineEdit *priceEdit() const { return m_price; }
    QLineEdit *minutesEdit() const { return m_minutes; }
    QTimeEdit *startEdit() const { return m_t1; }
    QTimeEdit *endEdit() const { return m_t2; }
    QComboBox *nameBox() const { return m_name; }

private:
    QLineEdit *m_price;
    QLineEdit *m_minutes;
    QTimeEdit *m_t1;
    QTimeEdit *m_t2;
    QComboBox *m_name;
};

// "计费转换到包时：": the packages of the session's area; a click on one
// takes its price and minutes (with the waiting cost when its window has
// not begun). Used to switch a session to a package and to extend one.
class SwitchPackageDialog : public QDialog {
    Q_OBJECT
public:
    using Picker = std::function<PackageChoice(const Tdinfeibaotime &)>;
    SwitchPackageDialog(const QString &headerText, const std::vector<Tdinfeibaotime> &packages, Picker pick,
                        Prompter &prompter, QWidget *parent = nullptr);

    // Clicks package row `row` as the cashier would.
    void clickPackage(int row);
    // The package clicked last and its price/minutes; nullopt before a click.
    std::optional<PackageChoice> choice() const { return m_choice; }
    const Tdinfeibaotime *chosenPackage() const;

    QTableWidget *table() const { return m_table; }
    QLabel *headerLabel() const { return m_header; }
    QLabel *choiceLabel() const { return m_choiceLabel; }

private:
    std::vector<Tdinfeibaotime> m_packages;
    Picker m_pick;
    Prompter &m_prompter;
    std::optional<PackageChoice> m_choice;
    int m_row = -1;
    QLabel *m_header;
    QTableWidget *m_table;
    QLabel *m_choiceLabel;
};
