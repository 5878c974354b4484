// The card printing window, its dialogs and the printed sheet.
#include "gui/cardprinting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "gui/fields.h"
#include "service/frontend.h"

namespace {

// Qt tries the families in order, so the two fonts added at the end are the fallback when none of
// the wanted ones is installed. An empty list, as used for the title and body text, goes straight
// to them.
QFont cardFont(const QStringList &families, qreal points, bool bold = false)
{
    QFont f;
    f.setFamilies(families + QStringList{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// The font is listed under its Chinese and its Latin name, since a system may know it by either.
const QStringList kSong = {QStringLiteral("宋体"), QStringLiteral("SimSun")};
const QStringList kKai = {QStringLiteral("楷体_GB2312"), QStringLiteral("KaiTi")};
const QColor kShade(0xEB, 0xEB, 0xEB);

} // namespace

// -------------------------------------------------------- CardSheetPainter

bool CardSheetPainter::paint(QPrinter &printer, const std::vector<PrintableCard> &cards,
                             const CardPrintSettings &settings, int month, const QString &bitmapPath)
{
    // The page layout has to be set before begin() for it to apply to the first page. A4 less
    // these margins leaves 194 by 285 mm to draw on.
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(8, 6, 8, 6), QPageLayout::Millimeter);
    QPainter p;
    if (!p.begin(&printer))
        return false;
    // Only width and height are used from this rectangle: the painter's origin already lies at the
    // top left of the printable area, so positions start at 0.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const qreal dpi = printer.resolution();
    // Height of the strip for the page number: 8 points turned into device pixels, with 1.6 times
    // the room. At 600 dpi that is 8 / 72 * 600 * 1.6, about 107 pixels. The card rows share what
    // remains.
    const qreal footer = 8.0 / 72.0 * dpi * 1.6;
    const qreal cellW = page.width() / kColumns;
    const qreal cellH = (page.height() - footer) / kRowsPerPage;
    // Points are turned into device pixels because all positions here are in pixels. A 12 point
    // line at 600 dpi takes 100 * 1.12 = 112 pixels.
    auto lineHeight = [&](const QFont &f) { return f.pointSizeF() / 72.0 * dpi * 1.12; };
    const QFont dashes = cardFont(kSong, 12);
    const QFont title = cardFont({}, 11, true);
    const QFont body = cardFont({}, 11);
    const QFont address = cardFont(kKai, 8);
    const QFont pageFont = cardFont({QStringLiteral("Times New Roman")}, 8);

    int pageNo = 1;
    // Draws on the current page with the current pageNo, so it must be called before newPage() and
    // before the number goes up.
    auto pageFooter = [&] {
        p.setFont(pageFont);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, page.height() - footer, page.width(), footer), Qt::AlignCenter,
                   QStringLiteral("Page %1").arg(pageNo));
    };
    const int perPage = kColumns * kRowsPerPage;
    for (size_t i = 0; i < cards.size(); ++i) {
        const int onPage = int(i % size_t(perPage));
        // The page is turned only when a further card needs it. The first card therefore causes no
        // blank page, and a last page that is exactly full is not followed by an empty one.
        if (i > 0 && onPage == 0) {
            pageFooter();
            printer.newPage();
            ++pageNo;
        }
        // Cards fill a row from left to right, then the next row. With 3 columns, for example,
        // card 7 on a page (counted from 0) lands in column 1 of row 2.
        const qreal x = (onPage % kColumns) * cellW;
        qreal y = (onPage / kColumns) * cellH;
        // Entries 0 to 7 are read below without a check, so cardLines() must return at least eight
        // lines.
        const QStringList lines = PrintedCards::cardLines(cards[i], settings, month);
        const qreal pad = cellW * 0.04;
        // Only x and width are used, which leaves a margin of 4 % of the cell on each side; line()
        // supplies the vertical position and height.
        const QRectF column(x + pad, 0, cellW - 2 * pad, 0);
        // Each call moves y down by the height of its font, so the order of the calls is the order
        // on the card. The shading is filled first, or it would cover the text.
        auto line = [&](const QString &text, const QFont &f, Qt::Alignment align, const QColor &colour,
                        bool shaded = false) {
            const qreal h = lineHeight(f);
            const QRectF r(column.x(), y, column.width(), h);
            if (shaded)
                p.fillRect(r, kShade);
            p.setFont(f);
            p.setPen(colour);
            p.drawText(r, align | Qt::AlignVCenter, text);
            y += h;
        };
        line(lines[0], dashes, Qt::AlignHCenter, Qt::black);
        line(lines[1], title, Qt::AlignHCenter, Qt::black, true);
        line(lines[2], body, Qt::AlignLeft, Qt::black);
        line(lines[3], body, Qt::AlignLeft, Qt::black);
        line(lines[4], body, Qt::AlignLeft, Qt::black);
        y += lineHeight(body) * 0.15;
        line(lines[5], body, Qt::AlignHCenter, QColor(0, 128, 0));
        line(lines[6], address, Qt::AlignHCenter, Qt::black);
        line(lines[7], dashes, Qt::AlignHCenter, Qt::black);
    }
    // A missing or unreadable picture gives a null image, and the sheet is printed without it.
    const QImage picture(bitmapPath);
    if (!picture.isNull()) {
        // Counts the rows taken on the last page, to put the picture right below them. With 3
        // columns and 24 cards to a page, 24 cards give 23 / 3 + 1 = 8 rows and 25 cards give 0 /
        // 3 + 1 = 1. Without cards the count is 0; size() - 1 would wrap around, as it is
        // unsigned.
        const int used = cards.empty() ? 0 : int((cards.size() - 1) % size_t(perPage)) / kColumns + 1;
        qreal top = used * cellH;
        QSizeF size = picture.size();
        // Fits the picture to the area above the footer in its own proportions, enlarging a small
        // one. It can thus never be taller than a fresh page, and one page break is enough.
        size.scale(page.width(), page.height() - footer, Qt::KeepAspectRatio);
        if (top + size.height() > page.height() - footer) {
            pageFooter();
            printer.newPage();
            ++pageNo;
            top = 0;
        }
        p.drawImage(QRectF(QPointF(0, top), size), picture);
    }
    // The loop draws a footer only when it leaves a page, so the last page gets its footer here.
    pageFooter();
    return p.end();
}

bool CardSheetPainter::toPdf(const QString &path, const std::vector<PrintableCard> &cards,
                             const CardPrintSettings &settings, int month, const QString &bitmapPath)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setDocName(QStringLiteral("打印上机卡"));
    // The size is looked up only after paint() has succeeded, and it turns a missing or empty file
    // into a failure.
    return paint(printer, cards, settings, month, bitmapPath) && QFileInfo(path).size() > 0;
}

// ----------------------------------------------------------- AddBatchDialog

AddBatchDialog::AddBatchDialog(const CardPrintSettings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    setWindowTitle(QStringLiteral("增加卡类："));
    m_face = new QComboBox(this);
    m_face->setEditable(true);
    m_face->addItems({QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("8"),
                      QStringLiteral("10"), QStringLiteral("20")});
    // Lets only digits and dots be typed, without checking that they form an amount; planBatch()
    // later gets the text as it stands. Empty text matches as well, so editingFinished is never
    // held back by the validator.
    m_face->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.]*")), m_face));
    m_sheets = new QSpinBox(this);
    m_sheets->setRange(1, PrintedCards::kMaxSheets);
    m_sheets->setValue(1);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("卡金额："), m_face);
    form->addRow(QStringLiteral("打印数量："), m_sheets);
    form->addRow(new QLabel(QStringLiteral("　　打印数量为：A4纸为24张。打印数量你可以设置多少张纸即可以。"), this));
    auto *preview = new QGroupBox(this);
    auto *pv = new QVBoxLayout(preview);
    for (int i = 0; i < 6; ++i) {
        auto *l = new QLabel(preview);
        l->setAlignment(i == 0 || i >= 4 ? Qt::AlignHCenter : Qt::AlignLeft);
        pv->addWidget(l);
        m_preview.push_back(l);
    }
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    auto *cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Return in the value moves to the number of sheets.
    connect(m_face->lineEdit(), &QLineEdit::returnPressed, this, [this] { m_sheets->setFocus(); });
    // Typing a value need not change the index, and picking one from the list need not finish an
    // edit, so both signals are needed to keep the preview current.
    connect(m_face->lineEdit(), &QLineEdit::editingFinished, this, [this] { updatePreview(); });
    connect(m_face, &QComboBox::currentIndexChanged, this, [this] { updatePreview(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(preview);
    layout->addLayout(buttons);
    // Starts with the second entry, "5".
    m_face->setCurrentIndex(1);
    updatePreview();
}

// Hiding the dialog on its way out moves the focus, and the value field
// would then update a preview whose labels are gone.
AddBatchDialog::~AddBatchDialog()
{
    // The signals come from two objects, the line edit and the combo box, and each has to be
    // disconnected.
    m_face->lineEdit()->disconnect(this);
    m_face->disconnect(this);
}

// A line outside the preview gives nullptr, which callers have to expect.
QLabel *AddBatchDialog::previewLabel(int line) const
{
    return line >= 0 && line < int(m_preview.size()) ? m_preview[size_t(line)] : nullptr;
}

void AddBatchDialog::updatePreview()
{
    const QStringList lines = PrintedCards::previewLines(m_settings, m_face->currentText());
    // Stops at the shorter of the two lists; labels beyond the returned lines keep their old text.
    for (int i = 0; i < int(m_preview.size()) && i < lines.size(); ++i)
        m_preview[size_t(i)]->setText(lines.at(i));
}

// ------------------------------------------------------- CardSettingsDialog

CardSettingsDialog::CardSettingsDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("打卡设置："));
    const CardPrintSettings s = CardPrintSettings::load();
    auto *group = new QGroupBox(QStringLiteral("卡上的一些信息"), this);
    auto *form = new QFormLayout(group);
    // An empty title or address is shown as a sample text. It is ordinary content of the box, so
    // saving without a change stores it. An empty remark stays empty.
    m_title = new QLineEdit(s.title.isEmpty() ? QStringLiteral("欢迎光临本网吧") : s.title, group);
    m_remark = new QLineEdit(s.remark, group);
    m_address = new QLineEdit(s.address.isEmpty() ? QStringLiteral("本网吧地址：XX路XX号") : s.address, group);
    form->addRow(QStringLiteral("卡标题："), m_title);
    form->addRow(QStringLiteral("说明："), m_remark);
    form->addRow(QStringLiteral("网吧地址："), m_address);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(group);
    QPushButton *save = Fields::addOkCancelRow(layout, this);
    save->setText(QStringLiteral("保存"));
    connect(save, &QPushButton::clicked, this, [this] {
        // The local button named save hides the method of the same name, hence the this->. The
        // texts are written before the dialog closes.
        this->save();
        accept();
    });
}

void CardSettingsDialog::save()
{
    // The stored settings are loaded first, so s carries them along and only the three texts
    // differ when it is saved.
    CardPrintSettings s = CardPrintSettings::load();
    s.title = m_title->text();
    s.remark = m_remark->text();
    s.address = m_address->text();
    s.saveTexts();
}

// ---------------------------------------------------------- CardPrintWindow

CardPrintWindow::CardPrintWindow(PrintedCards &printed, std::function<QString()> operatorName, Prompter &prompter,
                                 QWidget *parent)
    : QDialog(parent), m_printed(printed), m_operator(std::move(operatorName)), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("打印上机卡"));
    resize(820, 420);
    m_table = new QTableWidget(0, 6, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("单位"), QStringLiteral("卡金额(元）"), QStringLiteral("打印数量"),
                                        QStringLiteral("卡号范围"), QStringLiteral("备注"), QStringLiteral("经手人")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_activation = new QCheckBox(QStringLiteral("这些卡需要激活才能登录"), this);
    // Set before the signal is connected, so that showing the stored value does not write it back.
    m_activation->setChecked(CardPrintSettings::load().activation);
    connect(m_activation, &QCheckBox::toggled, this, [](bool on) { CardPrintSettings::saveActivation(on); });
    auto *tools = new QHBoxLayout;
    auto button = [&](const QString &caption, auto slot) {
        auto *b = new QPushButton(caption, this);
        // Without this, Return in the window could press one of the tool buttons.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        tools->addWidget(b);
    };
    button(QStringLiteral("添加"), [this] { addBatch(); });
    button(QStringLiteral("删除"), [this] { removeBatch(); });
    button(QStringLiteral("准备打印"), [this] { prepare(); });
    button(QStringLiteral("打印"), [this] { print(); });
    button(QStringLiteral("卡设置"), [this] { cardSettings(); });
    tools->addStretch();
    tools->addWidget(m_activation);
    m_status = new QLabel(this);
    m_importTime = new QLabel(this);
    auto *statusBar = new QHBoxLayout;
    statusBar->addWidget(m_importTime);
    statusBar->addWidget(m_status, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(m_table);
    layout->addLayout(statusBar);
}

// Rebuilds the whole table from m_batches. Row r always shows batch r, which removeBatch() relies
// on, and the first column is counted anew, so it has no gaps after a removal. setItem() hands
// each item to the table, which deletes the one it replaces.
void CardPrintWindow::refreshTable()
{
    m_table->setRowCount(int(m_batches.size()));
    for (int r = 0; r < int(m_batches.size()); ++r) {
        const CardBatch &b = m_batches[size_t(r)];
        const QStringList cells = {QString::number(r + 1), b.request.usfei, QString::number(b.cards), b.range(),
                                   b.request.bazu, b.request.wanID};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(cells.at(c)));
    }
}

void CardPrintWindow::addBatch()
{
    AddBatchDialog d(CardPrintSettings::load(), this);
    if (run(d) != QDialog::Accepted)
        return;
    // The planner also gets the batches already listed. The operator's name is asked for at each
    // addition, so it is the one valid at that moment; the check is needed because calling an
    // empty std::function throws. If no batch comes back, the list stays as it is.
    const std::optional<CardBatch> b = m_printed.planBatch(d.faceBox()->currentText(),
                                                           QString::number(d.sheetsBox()->value()),
                                                           m_operator ? m_operator() : QString(), m_batches, m_prompter);
    if (!b)
        return;
    m_batches.push_back(*b);
    refreshTable();
}

void CardPrintWindow::removeBatch()
{
    // currentRow() is -1 when no row is current. Only the list in memory shrinks here; the
    // database is first involved in prepare().
    const int row = m_table->currentRow();
    if (row < 0 || row >= int(m_batches.size()))
        return;
    m_batches.erase(m_batches.begin() + row);
    refreshTable();
}

// Hands the listed batches to PrintedCards, which reports its progress through the callback into
// the status label and its time through ms. After a failure the batches stay listed, so the step
// can be tried again.
bool CardPrintWindow::prepare()
{
    qint64 ms = 0;
    const bool ok = m_printed.prepare(m_batches, m_activation->isChecked(), m_prompter,
                                      [this](const QString &text) { m_status->setText(text); }, &ms);
    if (ok) {
        m_importTime->setText(QString::number(ms) + QStringLiteral(" ms"));
        // The rows are in the database now; a second preparation of the
        // same rows would clash with them.
        m_batches.clear();
        refreshTable();
    }
    return ok;
}

bool CardPrintWindow::print()
{
    // A second call while one is under way, for instance from an event loop nested in the preview,
    // is turned away.
    if (m_printing)
        return false;
    const CardPrintSettings settings = CardPrintSettings::load();
    std::vector<PrintableCard> cards;
    QString error;
    // Failing here returns before m_printing is set. From there on no return may come before it is
    // reset, or printing would stay blocked.
    if (!PrintedCards::readPrintableCards(m_printed.cardFilePath(), settings.limit, &cards, &error)) {
        m_prompter.showMessage(error);
        return false;
    }
    m_printing = true;
    const int month = m_printed.currentMonth();
    const QString bitmap = ProgramFolder::resolve(QStringLiteral("TMW.bmp"));
    // The output is chosen in this order: m_pdfFile, the file from the settings, an available
    // printer, and last a PDF beside the card file. That last name swaps only the final suffix, so
    // "cards.2.db" becomes "cards.2.pdf".
    QString pdf = !m_pdfFile.isEmpty() ? m_pdfFile : settings.pdfFile;
    bool ok = false;
    if (pdf.isEmpty() && !QPrinterInfo::availablePrinterNames().isEmpty()) {
        m_prompter.showMessage(QStringLiteral("请连接好打印机，按\"OK\"开始打印！"), QStringLiteral("准备打印"));
        QPrinter printer(QPrinter::HighResolution);
        QPrintPreviewDialog preview(&printer, this);
        // The preview may ask for the pages more than once, so ok holds the result of the latest
        // painting. The captured references stay valid because the preview lives only inside this
        // block.
        connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                [&](QPrinter *pr) { ok = CardSheetPainter::paint(*pr, cards, settings, month, bitmap); });
        // run() has to stand on the left: ok is set during the preview and must be read after it.
        ok = run(preview) == QDialog::Accepted && ok;
    } else {
        // No printer, or a PDF file named in the settings: the sheet goes
        // to PDF.
        if (pdf.isEmpty())
            pdf = QFileInfo(m_printed.cardFilePath()).absolutePath() + QLatin1Char('/')
                + QFileInfo(m_printed.cardFilePath()).completeBaseName() + QStringLiteral(".pdf");
        ok = CardSheetPainter::toPdf(ProgramFolder::resolve(pdf), cards, settings, month, bitmap);
    }
    m_printing = false;
    if (!ok) {
        m_prompter.showMessage(QStringLiteral("没有连接打印机，不能打印!"));
        return false;
    }
    m_prompter.showMessage(QStringLiteral("数据已传送到打印机，并开始打印！"), QStringLiteral("正在打印："));
    return true;
}

// The result of the dialog is not needed: it saves by itself, and addBatch() and print() load the
// settings afresh each time.
void CardPrintWindow::cardSettings()
{
    CardSettingsDialog d(this);
    run(d);
}
