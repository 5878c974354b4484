#pragma once
#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

#include "service/service.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QSpinBox;
class QStatusBar;
class QTableWidget;
class Prompter;

// Paints printed cards: three per row, 24 per A4 page, the eight lines of
// each card, then the picture "TMW.bmp" when it exists.
class CardSheetPainter {
public:
    static constexpr int kColumns = 3;
    static constexpr int kRowsPerPage = 8;
    // False when the printer cannot start.
    static bool paint(QPrinter &printer, const std::vector<PrintableCard> &cards, const CardPrintSettings &settings,
                      int month, const QString &bitmapPath);
    // Prints into PDF file `path`; false when it cannot be written.
    static bool toPdf(const QString &path, const std::vector<PrintableCard> &cards,
                      const CardPrintSettings &settings, int month, const QString &bitmapPath);
};

// "增加卡类：".
class AddBatchDialog : public QDialog {
public:
    explicit AddBatchDialog(const CardPrintSettings &settings, QWidget *parent = nullptr);
    ~AddBatchDialog() override;
    QComboBox *faceBox() const { return m_face; }
    QSpinBox *sheetsBox() const { return m_sheets; }
    QLabel *previewLabel(int line) const;
    void updatePreview();

private:
    CardPrintSettings m_settings;
    QComboBox *m_face;
    QSpinBox *m_sheets;
    std::vector<QLabel *> m_preview;
};

// "打卡设置：".
class CardSettingsDialog : public QDialog {
public:
    explicit CardSettingsDialog(QWidget *parent = nullptr);
    QLineEdit *titleEdit() const { return m_title; }
    QLineEdit *remarkEdit() const { return m_remark; }
    QLineEdit *addressEdit() const { return m_address; }
    void save();  // "保存"

private:
    QLineEdit *m_title, *m_remark, *m_address;
};

// "打印上机卡".
class CardPrintWindow : public QDialog {
public:
    CardPrintWindow(PrintedCards &printed, std::function<QString()> operatorName, Prompter &prompter,
                    QWidget *parent = nullptr);

    void setDialogRunner(std::function<int(QDialog &)> runner) { m_runner = std::move(runner); }
    // Prints to this PDF file instead of asking for a printer.
    void setPdfFile(const QString &path) { m_pdfFile = path; }

    void addBatch();      // "添加"
    void removeBatch();   // "删除": the selected row
    bool prepare();       // "准备打印"
    bool print();         // "打印"
    void cardSettings();  // "卡设置"

    QTableWidget *table() const { return m_table; }
    QCheckBox *activationBox() const { return m_activation; }
    QLabel *statusLabel() const { return m_status; }
    const std::vector<CardBatch> &batches() const { return m_batches; }

private:
    int run(QDialog &d) { return m_runner ? m_runner(d) : d.exec(); }
    void refreshTable();

    PrintedCards &m_printed;
    std::function<QString()> m_operator;
    Prompter &m_prompter;
    std::vector<CardBatch> m_batches;
    QTableWidget *m_table;
    QCheckBox *m_activation;
    QLabel *m_status;
    QLabel *m_importTime;
    QString m_pdfFile;
    bool m_printing = false;
    std::function<int(QDialog &)> m_runner;
};
