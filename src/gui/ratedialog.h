#pragma once
#include <QDate>
#include <QDialog>
#include <QHash>

#include <vector>

#include "service/frontend.h"

class MachineList;
class Prompter;
class QHBoxLayout;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableWidget;
class SqliteDb;
class TImageGrig;

// "费率设置：" (TfeiluSetForm1): areas and their machines, card levels, one
// rate grid per (area, card class), time packages per area and top-up
// bonuses per level. Every change is written at once; `feiedited` tells
// the console to rebuild its caches and re-rate the running sessions.
class TfeiluSetForm1 : public QDialog {
    Q_OBJECT
public:
    TfeiluSetForm1(SqliteDb &db, MachineList &machines, Prompter &prompter, const QDate &today,
                   QWidget *parent = nullptr);

    bool feiedited = false;
    // "每充1元奖励积分" (setting feiset/jifen), filled and read by the caller.
    QLineEdit *jifenEdit() const { return m_jifen; }

    QTabWidget *pages() const { return m_pages; }
    QTabWidget *classTabs() const { return m_classTabs; }
    TImageGrig *grid(const QString &cfeiName) const;
    TImageGrig *activeGrid() const;
    QLineEdit *rateEdit(int i) const { return m_rateEdit[i]; }
    QTableWidget *areaList(int page) const;
    QListWidget *areaMachines() const { return m_inArea; }
    QListWidget *freeMachines() const { return m_noArea; }
    QTableWidget *levelTable() const { return m_levels; }
    QTableWidget *bonusLevelTable() const { return m_bonusLevels; }
    QTableWidget *bonusTable() const { return m_bonuses; }
    QTableWidget *packageTable() const { return m_packages; }
    QPushButton *button(const QString &objectName) const { return m_namedButtons.value(objectName); }

    // Selects area row `row` (in every area list) as a click would.
    void selectArea(int row);
    int areaId() const { return m_areaId; }
    QString areaName() const { return m_areaName; }
    // Loads the grid of (selected area, class) into that class's editor.
    void loadGrid(const QString &cfeiName);

    // The actions behind the buttons (tests call them with values).
    void addArea(const QString &name);
    void renameArea(const QString &name);
    void deleteArea();
    void moveIntoArea(bool all);
    void moveOutOfArea(bool all);
    void addPackage(const Tdinfeibaotime &p);
    void updatePackage(int row, const Tdinfeibaotime &p);
    void deletePackage(int row);
    void addLevel(const Tfeiyangdenji &l);
    void updateLevel(int row, const Tfeiyangdenji &l);
    void deleteLevel(int row);
    void addBonus(double usfei, double yaofei);
    void updateBonus(int row, double usfei, double yaofei);
    void deleteBonus(int row);

private:
    QWidget *buildAreasPage();
    QWidget *buildLevelsPage();
    QWidget *buildRatesPage();
    QWidget *buildPackagesPage();
    QWidget *buildBonusesPage();
    QTableWidget *newAreaList();
    QPushButton *newButton(const QString &caption, const QString &name);
    QHash<QString, QPushButton *> m_namedButtons;  // by their object names ("levelEdit", ...)
    // "添加", "修改" and "删除" of a table editor (object names prefix + "Add",
    // "Edit", "Delete"); the last two are enabled once a row of `rows` is clicked.
    struct RowButtons { QPushButton *add, *edit, *del; };
    RowButtons addRowButtons(QHBoxLayout *into, const QString &prefix, QTableWidget *rows);

    // The stored row behind table row `row`; nullptr when there is none.
    template <typename Row>
    static const Row *rowAt(const std::vector<Row> &rows, int row)
    {
        return row >= 0 && row < int(rows.size()) ? &rows[size_t(row)] : nullptr;
    }
    // After a write: a change the store took marks the rates edited, and the
    // table is shown again with `refill`.
    void afterWrite(bool stored, void (TfeiluSetForm1::*refill)());
    // Writes with `write` the stored row behind table row `row` (nothing when
    // there is none), then as afterWrite.
    template <typename Row, typename Write>
    void writeRow(const std::vector<Row> &rows, int row, Write write, void (TfeiluSetForm1::*refill)())
    {
        if (const Row *r = rowAt(rows, row))
            afterWrite(write(*r), refill);
    }
    void fillAreaLists();
    void fillAreaMachines();
    void fillPackages();
    void fillLevels();
    void fillBonusLevels();
    void fillBonuses();
    void rateEditsLeft();
    void storeGrid(TImageGrig *g, const QString &hex);
    QString activeClass() const;
    void changed() { feiedited = true; }
    bool eventFilter(QObject *o, QEvent *e) override;

    SqliteDb &m_db;
    MachineList &m_machines;
    Prompter &m_prompter;
    QDate m_today;
    int m_areaId = 0;
    QString m_areaName;
    std::vector<RateTables::AreaRow> m_areaRows;
    std::vector<RateTables::LevelRow> m_levelRows;
    std::vector<RateTables::BonusRow> m_bonusRows;
    std::vector<RateTables::PackageRow> m_packageRows;
    QString m_bonusLevel;
    std::vector<std::pair<QString, TImageGrig *>> m_grids;

    QTabWidget *m_pages = nullptr;
    QTabWidget *m_classTabs = nullptr;
    std::vector<QTableWidget *> m_areaLists;  // one per page that shows areas
    QListWidget *m_inArea = nullptr;
    QListWidget *m_noArea = nullptr;
    QLineEdit *m_rateEdit[4] = {nullptr, nullptr, nullptr, nullptr};
    QLineEdit *m_jifen = nullptr;
    QTableWidget *m_levels = nullptr;
    QTableWidget *m_bonusLevels = nullptr;
    QTableWidget *m_bonuses = nullptr;
    QTableWidget *m_packages = nullptr;
};
