#pragma once
#include <QDialog>

#include "service/service.h"

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "临时卡开通：": opens the selected machines against a deposit, hourly or
// on a time package. The dialog only collects the values; the package
// arithmetic comes from the operations (openingChoice).
class OpeningDialog : public QDialog {
    Q_OBJECT
public:
    OpeningDialog(const OpeningDialogData &data, const CashierOperations &ops, const QStringList &cardClasses,
                  Prompter &prompter, QWidget *parent = nullptr);

    // The values of the fields (what OK hands to openMachines).
    OpeningValues values() const;

    // Chooses entry `index` of "计费类型：" as the cashier would.
    void chooseEntry(int index);

    QLineEdit *cardEdit() const { return m_card; }
    QComboBox *choiceBox() const { return m_choice; }
    QLineEdit *depositEdit() const { return m_deposit; }
    QSpinBox *minutesEdit() const { return m_minutes; }
    QDateTimeEdit *endTimeEdit() const { return m_endTime; }
    QCheckBox *openEndedBox() const { return m_openEnded; }
    QLineEdit *nameEdit() const { return m_name; }
    QComboBox *documentTypeBox() const { return m_docType; }
    QLineEdit *documentEdit() const { return m_document; }
    QComboBox *classBox() const { return m_class; }
    QPushButton *okButton() const { return m_ok; }
    bool packageChosen() const { return m_packageChosen; }

protected:
    void showEvent(QShowEvent *e) override;

private:
    void onChoice(int index);
    void onMinutesEdited(int minutes);
    void onEndTimeEdited();
    void onDepositLeft();
    void onOpenEnded(bool on);
    void showPackageFields(bool show, bool editable);
    void updatePriceLabel();
    bool eventFilter(QObject *o, QEvent *e) override;

    OpeningDialogData m_data;
    const CashierOperations &m_ops;
    Prompter &m_prompter;
    bool m_packageChosen = false;
    bool m_freePackage = false;
    bool m_syncing = false;
    QString m_rememberedDeposit;

    QLineEdit *m_card = nullptr;
    QComboBox *m_choice = nullptr;
    QLineEdit *m_deposit = nullptr;
    QCheckBox *m_openEnded = nullptr;
    QLabel *m_minutesLabel = nullptr;
    QSpinBox *m_minutes = nullptr;
    QLabel *m_endLabel = nullptr;
    QDateTimeEdit *m_endTime = nullptr;
    QLineEdit *m_name = nullptr;
    QComboBox *m_docType = nullptr;
    QLineEdit *m_document = nullptr;
    QComboBox *m_class = nullptr;
    QLabel *m_price = nullptr;
    QPushButton *m_ok = nullptr;
};
