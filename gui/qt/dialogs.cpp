/*
 * Builds the Qt windows of the frame's dialogs and the picture import dialog. Each core-backed
 * dialog lays out its widgets, gives every one the object name of its control id, and connects
 * their signals to the logic object's handlers. It then binds its WidgetControls to that logic,
 * which reaches the widgets through it, and for attach and DMD format it calls OnInitDialog last.
 * The import dialog adds a preview to Qt's own file dialog: each change of the current file goes
 * through setPreviewFile and setPicture to LoadPreviewPicture, and paintEvent then fits the result
 * into the widget.
 */
#include "dialogs.h"

#include "core/command_pages.h"
#include "core/raster.h"
#include "image_decoder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>

using namespace ozm::gui;

namespace ozm::qt {

namespace {
// Returns the same widget after naming it, so building, naming and placing a widget fit in one
// expression.
template <typename W> W* named(W* w, int32_t id) {
    w->setObjectName(controlName(id));
    return w;
}

// The Ok button is named as control 1 and Cancel as control 2. With `cancel` false only Ok exists,
// so the Cancel lookup is skipped because that button would be missing. The box's accepted signal
// is wired to accept, so the dialog's own accepted signal, which other dialogs here rely on, fires
// on Ok.
QDialogButtonBox* okCancel(QDialog* dialog, bool cancel) {
    auto* box = new QDialogButtonBox(
        cancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok, dialog);
    box->button(QDialogButtonBox::Ok)->setObjectName(controlName(1));
    if (cancel)
        box->button(QDialogButtonBox::Cancel)->setObjectName(controlName(2));
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}
} // namespace

ContextHelpDialog::ContextHelpDialog(int32_t templateId, QWidget* parent, std::function<void(int32_t)> onHelp)
    : QDialog(parent), m_controls(this), m_onHelp(std::move(onHelp)), m_nTemplateId(templateId) {
    // For example, template 157 gives the object name "d157" and a helpTopicId of 157.
    setObjectName(QStringLiteral("d%1").arg(templateId));
    setProperty("helpTopicId", templateId);
}

// F1 anywhere in the dialog (no control takes it) asks for the topic of the dialog's template id.
void ContextHelpDialog::keyPressEvent(QKeyEvent* event) {
    // Only a bare F1 is caught; Shift+F1 and other keys go to QDialog. F1 is consumed even when no
    // callback was given.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        if (m_onHelp)
            m_onHelp(m_nTemplateId);
        return;
    }
    QDialog::keyPressEvent(event);
}

// --- 157
// ----------------------------------------------------------------------------------------------------------

AttachDialog::AttachDialog(CDlgAttachSerialFormat& logic, QWidget* parent,
                           std::function<void(int32_t)> onHelp)
    : ContextHelpDialog(CDlgAttachSerialFormat::kTemplate, parent, std::move(onHelp)) {
    setWindowTitle(QStringLiteral("OZM device selection"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Which OZM shall be attached?"), this));
    // Only the two radio buttons join the group, which makes them exclusive; the generation check
    // boxes stay independent.
    auto* modes = new QButtonGroup(this);
    auto* nextFree = named(new QRadioButton(QStringLiteral("Attach &next free ..."), this),
                           CDlgAttachSerialFormat::kNextFree);
    modes->addButton(nextFree);
    layout->addWidget(nextFree);
    const std::pair<int32_t, const char*> gens[] = {{CDlgAttachSerialFormat::kGen3, "OZM-&3 device"},
                                                    {CDlgAttachSerialFormat::kGen40, "OZM-&4 device"},
                                                    {CDlgAttachSerialFormat::kGen41, "OZM-4.&1 device"},
                                                    {CDlgAttachSerialFormat::kGen42, "OZM-4.&2 device"}};
    auto* genBox = new QVBoxLayout;
    // The 20-pixel left margin sets the generation check boxes under the "next free" choice.
    genBox->setContentsMargins(20, 0, 0, 0);
    for (auto [id, text] : gens) {
        auto* check = named(new QCheckBox(QString::fromUtf8(text), this), id);
        genBox->addWidget(check);
        // The lambda captures `logic` by reference, so the logic object must outlive the dialog;
        // `id` is captured by value, one per box.
        connect(check, &QCheckBox::clicked, this, [&logic, id] { logic.OnClicked(id); });
    }
    layout->addLayout(genBox);
    auto* bySerial = named(new QRadioButton(QStringLiteral("Specify &serial number"), this),
                           CDlgAttachSerialFormat::kBySerial);
    modes->addButton(bySerial);
    layout->addWidget(bySerial);
    auto* serial = named(new NumberField(this), CDlgAttachSerialFormat::kSerial);
    auto* serialRow = new QHBoxLayout;
    serialRow->setContentsMargins(20, 0, 0, 0);
    serialRow->addWidget(serial);
    serialRow->addStretch(1);
    layout->addLayout(serialRow);
    auto* format = named(new QComboBox(this), CDlgAttachSerialFormat::kFormat);
    auto* formatLabel = new QLabel(QStringLiteral("DMD &format:\n(OZM-3 only)"), this);
    formatLabel->setBuddy(format);
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(formatLabel);
    formatRow->addWidget(format, 1);
    layout->addLayout(formatRow);
    layout->addWidget(okCancel(this, true));

    for (auto* radio : {nextFree, bySerial}) {
        // The id is read back from the widget that named() labelled.
        const int32_t id = controlIdOf(radio);
        connect(radio, &QRadioButton::clicked, this, [&logic, id] { logic.OnClicked(id); });
    }
    // Connected before Bind and OnInitDialog, so any index change the logic makes while
    // initialising also reaches OnFormatChanged.
    connect(format, &QComboBox::currentIndexChanged, this, [&logic] { logic.OnFormatChanged(); });
    // This filters digits only and does not enforce the 0 to 0x7FFFFFFF range.
    connect(serial, &NumberField::edited, this, [this] {
        // Digits only while typing; the range is applied when the field loses the focus.
        FilterNumberField(m_controls, CDlgAttachSerialFormat::kSerial, 0, 0x7FFFFFFF);
    });
    connect(serial, &NumberField::focusLeft, this, [&logic] { logic.OnSerialFocusLeave(); });
    // Ok can be pressed while the serial field still has the focus, so the range check runs again
    // on accept.
    connect(this, &QDialog::accepted, this, [&logic] { logic.OnSerialFocusLeave(); });
    // Bind must come before OnInitDialog, which works on the controls through m_controls.
    logic.Bind(&m_controls);
    logic.OnInitDialog();
}

// --- 155
// ----------------------------------------------------------------------------------------------------------

QueryDialog::QueryDialog(CDlgQuery& logic, QWidget* parent, std::function<void(int32_t)> onHelp)
    : ContextHelpDialog(CDlgQuery::kTemplate, parent, std::move(onHelp)) {
    setWindowTitle(QStringLiteral("Query Device"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Every shown value is a named label; its text is a placeholder until the logic writes through
    // the bound controls.
    auto value = [this](int32_t id, const char* text) {
        return named(new QLabel(QString::fromUtf8(text), this), id);
    };
    int row = 0;
    // Puts the caption in column 0, aligned to the top, and the value in column 1, then moves to
    // the next row.
    auto add = [&](QLabel* label, QWidget* field) {
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(field, row++, 1);
    };
    add(new QLabel(QStringLiteral("Serial number:"), this), value(CDlgQuery::kSerial, "0"));
    add(new QLabel(QStringLiteral("DMD type:"), this), value(CDlgQuery::kDmd, ".95 SXGA+ Type A"));
    // The controller value takes column 1 of a row of its own, with no caption, under the DMD
    // type.
    grid->addWidget(value(CDlgQuery::kController, "(D3000)"), row++, 1);
    add(new QLabel(QStringLiteral("Driver version:"), this), value(CDlgQuery::kDriver, "0.0.0.0"));
    add(new QLabel(QStringLiteral("USB controller firmware date:"), this),
        value(CDlgQuery::kFirmware, "1 Jan 1900"));
    add(new QLabel(QStringLiteral("FPGA configuration date:"), this),
        value(CDlgQuery::kConfigware, "1 Jan 1900"));
    // The API caption is itself a named control (kApiLabel), so the logic can change its text as
    // well.
    add(value(CDlgQuery::kApiLabel, "API (ozmbasic.dll) version:"), value(CDlgQuery::kApi, "0.0.0.0"));
    layout->addLayout(grid);
    layout->addWidget(okCancel(this, false));
    logic.Bind(&m_controls);
}

// --- 158
// ----------------------------------------------------------------------------------------------------------

DmdFormatDialog::DmdFormatDialog(CDlgScriptDmdFormat& logic, QWidget* parent,
                                 std::function<void(int32_t)> onHelp)
    : ContextHelpDialog(CDlgScriptDmdFormat::kTemplate, parent, std::move(onHelp)) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        named(new QLabel(QStringLiteral("Please select the DMD type of this script:"), this), 1070));
    auto* types = named(new QComboBox(this), CDlgScriptDmdFormat::kType);
    layout->addWidget(types);
    layout->addWidget(
        new QLabel(QStringLiteral("Available reset groups: Reset1, Reset16, and \u2026"), this));
    auto* resets = new QHBoxLayout;
    // The two radio buttons share no QButtonGroup; they are exclusive because Qt radio buttons
    // with the same parent exclude each other by default.
    resets->addWidget(named(new QRadioButton(QStringLiteral("Reset&2"), this), CDlgScriptDmdFormat::kReset2));
    resets->addWidget(
        named(new QRadioButton(QStringLiteral("Reset&4 (OZM-4 only)"), this), CDlgScriptDmdFormat::kReset4));
    layout->addLayout(resets);
    layout->addWidget(new QLabel(QStringLiteral("Row number scaling (script conversion only):"), this));
    layout->addWidget(named(new QCheckBox(QStringLiteral("&Preserve reset block boundaries"), this),
                            CDlgScriptDmdFormat::kPreserve));
    layout->addWidget(okCancel(this, true));
    connect(types, &QComboBox::currentIndexChanged, this, [&logic] { logic.OnTypeChanged(); });
    // OnOk runs after the dialog is accepted, when the controls still hold the user's choices.
    connect(this, &QDialog::accepted, this, [&logic] { logic.OnOk(); });
    logic.Bind(&m_controls);
    logic.OnInitDialog();
}

// --- About
// --------------------------------------------------------------------------------------------------------

AboutDialog::AboutDialog(const AboutLines& lines, QWidget* parent) : QDialog(parent) {
    // This dialog is not a ContextHelpDialog: it has no F1 help and no controls bound to a logic
    // object.
    setObjectName(QStringLiteral("d100"));
    setWindowTitle(QStringLiteral("About OZM basic"));
    auto* row = new QHBoxLayout(this);
    auto* icon = new QLabel(this);
    // Without a parent the icon label stays empty.
    icon->setPixmap(parent ? parent->windowIcon().pixmap(32, 32) : QPixmap());
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    const char* templates[] = {"Product and Version", "Company and\r\nLegal Info", "Comment"};
    for (int i = 0; i < 3; ++i) {
        // An empty line keeps the template's text.
        const std::string& line = lines.lines[i];
        auto* label = new QLabel(
            QString::fromStdString(line.empty() ? std::string(templates[i]) : line).remove('\r'), this);
        label->setObjectName(QStringLiteral("line%1").arg(i + 1));
        texts->addWidget(label);
    }
    row->addLayout(texts, 1);
    auto* box = okCancel(this, false);
    row->addWidget(box, 0, Qt::AlignTop);
}

// --- Import
// ---------------------------------------------------------------------------------------------------------

QStringList QtNameFilters(const std::vector<std::pair<std::string, std::string>>& filters) {
    // Turns each pair into a Qt filter. For example, ("Pictures (*.bmp)", "*.bmp;*.png") becomes
    // "Pictures (*.bmp *.png)", since the label is cut at its first '('. A "*.*" pattern becomes
    // "*" so that names without a dot still match.
    QStringList out;
    for (const auto& [label, patterns] : filters) {
        QString name = QString::fromStdString(label);
        const int open = name.indexOf('(');
        if (open >= 0)
            name = name.left(open).trimmed();
        QStringList globs;
        for (const QString& p : QString::fromStdString(patterns).split(';', Qt::SkipEmptyParts))
            globs << (p == QStringLiteral("*.*") ? QStringLiteral("*") : p);
        out << QStringLiteral("%1 (%2)").arg(name, globs.join(' '));
    }
    return out;
}

QImage LoadPreviewPicture(const QString& path, const QSize& maxSize) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path.toStdString());
    // Only regular files: a FIFO or a device would block or read without end.
    if (path.isEmpty() || !fs::is_regular_file(p, ec) || ec)
        return {};
    const auto size = fs::file_size(p, ec);
    if (ec || size > kMaxPictureFileBytes)
        return {};
    // The format comes from the extension alone; any other extension returns an empty image.
    const QString ext = QString::fromStdString(p.extension().string()).toLower();
    QByteArray format;
    if (ext == QLatin1String(".bmp") || ext == QLatin1String(".dib"))
        format = "bmp";
    else if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg") || ext == QLatin1String(".jpe"))
        format = "jpeg";
    else if (ext == QLatin1String(".gif"))
        format = "gif";
    else if (ext == QLatin1String(".png"))
        format = "png";
    else
        return {};
    QImageReader reader(path, format);
    // Content detection is off, so the reader keeps the format chosen from the extension.
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    // The program's decoder gives the size of the picture the reader builds (a GIF's reader reports its
    // first frame, not the canvas it decodes that frame onto).
    int32_t width = 0, height = 0;
    // ReadSize reopens the file under the decoder's checks: the content signature must match the
    // extension, and a GIF gives its canvas size.
    if (!DefaultImageDecoder().ReadSize(path.toStdString(), width, height) ||
        !PictureSizeAllowed(width, height))
        return {};
    QSize wanted(width, height);
    // An invalid maxSize leaves the full size. For example, 1000x500 in 248x160 scales to 248x124,
    // and 10000x1 in 200x200 scales to 200x0, which becomes 200x1.
    if (maxSize.isValid() && (wanted.width() > maxSize.width() || wanted.height() > maxSize.height())) {
        wanted = wanted.scaled(maxSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        reader.setScaledSize(wanted);
    }
    // The read runs under the shared allocation limit.
    QImage image = ReadPictureWithinLimit(reader);
    // The reader gives the size asked for. Another size means the file changed, or the reader read it
    // otherwise than its header was read (a GIF's blocks): a picture the limits above never saw.
    if (image.isNull() || image.size() != wanted)
        return {};
    // The scaled decode keeps the picture's own proportions for the fit.
    return image;
}

ImagePreviewWidget::ImagePreviewWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(controlName(130));
}

void ImagePreviewWidget::setPicture(const QString& path) {
    // The bound is twice the widget size, after each side is raised to at least 64. For example, a
    // 100x50 widget gives 200x128. An empty path gives a null image, so only the background is
    // painted.
    m_picture = LoadPreviewPicture(path, size().expandedTo(QSize(64, 64)) * 2);
    update();
}

void ImagePreviewWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (m_picture.isNull())
        return;
    const IntRect fit = FitRect({0, 0, width(), height()}, m_picture.width(), m_picture.height());
    // A widget of zero size gives an empty fit, so only the background is drawn.
    if (fit.width() <= 0 || fit.height() <= 0)
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(fit.left, fit.top, fit.width(), fit.height()), m_picture);
}

ImageImportDialog::ImageImportDialog(QWidget* parent,
                                     const std::vector<std::pair<std::string, std::string>>& filters,
                                     const QString& startFolder)
    : QFileDialog(parent) {
    setObjectName(QStringLiteral("importDialog"));
    // The preview is added to the dialog's own QGridLayout. That layout exists only for Qt's
    // dialog, and when the layout is not a grid nothing is added.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(QStringLiteral("Import Pictures"));
    setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
    setNameFilters(QtNameFilters(filters));
    setDirectory(startFolder);
    setWindowModality(Qt::WindowModal);
    // Matching ignores case ("A.PNG" is a picture too): the file model's filters are case-insensitive.
    setFilter(filter() & ~QDir::CaseSensitive);

    m_preview = new ImagePreviewWidget(this);
    const QFontMetrics fm(font());
    const int unitX = std::max(1, fm.averageCharWidth());
    const int unitY = std::max(1, fm.height());
    // The size is 124 by 81 units, where an x unit is a quarter of the average character width and
    // a y unit an eighth of the line height. For example, 8 and 16 give 248x162.
    m_preview->setFixedSize(124 * unitX / 4, 81 * unitY / 8);
    m_name = new QLabel(QStringLiteral("Static"), this);
    m_name->setObjectName(controlName(131));
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        const int row = grid->rowCount();
        grid->addWidget(m_preview, row, 0, 1, 1);
        // The name label takes the new row's remaining columns.
        grid->addWidget(m_name, row, 1, 1, grid->columnCount() - 1, Qt::AlignLeft | Qt::AlignTop);
    }
    connect(this, &QFileDialog::currentChanged, this, &ImageImportDialog::setPreviewFile);
    // Entering a folder clears the name and the preview.
    connect(this, &QFileDialog::directoryEntered, this, [this] { setPreviewFile({}); });
}

void ImageImportDialog::setPreviewFile(const QString& path) {
    m_name->setText(path.isEmpty() ? QString() : QFileInfo(path).fileName());
    m_preview->setPicture(path);
}

} // namespace ozm::qt
