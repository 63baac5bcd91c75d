/*
 * Builds the Qt side of one script window and hands it to the core's COzm3BasicView, which it
 * serves as list control, view window and layout target. The form is a fixed-design widget inside
 * a scroll area: a command list backed by CommandListModel, a row of buttons, a four-page tab and
 * a picture preview. User signals go to the view's handlers, which change the document and call
 * back into the list methods here; these check the index and then call the model. The
 * constructor's order matters: the form must exist before the control roots, the view before the
 * pages are wired, and the layout before the resize filter. ScriptSubWindow puts the view in the
 * MDI area and detaches it before an accepted close.
 */
#include "script_view_widget.h"

#include "main_window.h"

#include "core/bitmap_file.h"
#include "core/script_document.h"
#include "core/shell_text.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

using namespace ozm::gui;

namespace ozm::qt {

// --- CommandListModel
// -------------------------------------------------------------------------------------------

namespace {
// Side of the square state image in pixels; each indent level adds kIndentWidth pixels of blank
// space.
constexpr int kImageSize = 12;
constexpr int kIndentWidth = 6;

// The indent is shown as transparent width after the image, so the text starts further right:
// width = 12 + indent * 6 + 6, e.g. indent 2 gives 30 pixels. Image 0 leaves the whole pixmap
// blank.
QPixmap decoration(int image, int indent) {
    const int width = kImageSize + indent * kIndentWidth + kIndentWidth;
    QPixmap pixmap(width, kImageSize);
    pixmap.fill(Qt::transparent);
    if (image > 0) {
        QPainter p(&pixmap);
        p.drawPixmap(0, 0, CommandListModel::stateImage(image));
    }
    return pixmap;
}
} // namespace

// Bit 0 draws a red disc underneath, and bits 1 and 2 (n & 6) pick the overlay: 2 a green
// triangle, 4 two orange bars, 6 a blue triangle with one bar. For example, n = 3 gives the disc
// with the green triangle. Bits above 2 are ignored.
QPixmap CommandListModel::stateImage(int n) {
    QPixmap pixmap(kImageSize, kImageSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (n & 1) {
        p.setPen(Qt::darkRed);
        p.setBrush(QColor(220, 30, 30));
        p.drawEllipse(QRectF(1, 1, 10, 10));
    }
    // Kind 0 adds no overlay, so n = 1 is the disc alone and n = 0 is fully transparent.
    const int kind = n & 6;
    p.setPen(Qt::NoPen);
    if (kind == 2) {
        p.setBrush(QColor(30, 170, 40));
        p.drawPolygon(QPolygonF({QPointF(3, 2), QPointF(10, 6), QPointF(3, 10)}));
    } else if (kind == 4) {
        p.setBrush(QColor(235, 160, 20));
        p.drawRect(QRectF(3, 2, 2, 8));
        p.drawRect(QRectF(7, 2, 2, 8));
    } else if (kind == 6) {
        p.setBrush(QColor(40, 90, 220));
        p.drawPolygon(QPolygonF({QPointF(2, 2), QPointF(8, 6), QPointF(2, 10)}));
        p.drawRect(QRectF(8.5, 2, 2, 8));
    }
    return pixmap;
}

// Rows past the end yield an empty value. Column 0 carries the command text and the drawn
// decoration, and column 1 the parameter. UserRole and UserRole + 1 return the raw image number
// and indent rather than pixels.
QVariant CommandListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const Row& r = m_rows[size_t(index.row())];
    if (role == Qt::DisplayRole)
        return index.column() == 0 ? r.command : r.parameter;
    if (role == Qt::DecorationRole && index.column() == 0)
        return decoration(r.image, r.indent);
    if (role == Qt::UserRole)
        return r.image;
    if (role == Qt::UserRole + 1)
        return r.indent;
    return {};
}

// Only horizontal display headers get text; section 0 is the command title and every other section
// the parameter title.
QVariant CommandListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return QString::fromStdString(ShellString(section == 0 ? sid::kColumnCommand : sid::kColumnParameter));
}

// i may equal the row count, which appends: with 3 rows, i = 3 appends and i = 4 returns false
// without touching the model.
bool CommandListModel::insert(int i, Row row) {
    if (i < 0 || i > int(m_rows.size()))
        return false;
    beginInsertRows({}, i, i);
    m_rows.insert(m_rows.begin() + i, std::move(row));
    endInsertRows();
    return true;
}

bool CommandListModel::remove(int i) {
    if (i < 0 || i >= int(m_rows.size()))
        return false;
    beginRemoveRows({}, i, i);
    m_rows.erase(m_rows.begin() + i);
    endRemoveRows();
    return true;
}

// to is an insertion point counted before the move (0 to size). to == from and to == from + 1
// would leave the row where it is, so they are refused before beginMoveRows is asked.
bool CommandListModel::move(int from, int to) {
    if (from < 0 || from >= int(m_rows.size()) || to < 0 || to > int(m_rows.size()) || to == from ||
        to == from + 1)
        return false;
    if (!beginMoveRows({}, from, from, {}, to))
        return false;
    // The row is copied before erase because erase would invalidate a reference into the vector.
    Row row = m_rows[size_t(from)];
    m_rows.erase(m_rows.begin() + from);
    // After the erase, positions past from shift down by one. With rows A B C, from 0 to 2 gives B
    // A C, and from 2 to 0 gives C A B.
    m_rows.insert(m_rows.begin() + (to > from ? to - 1 : to), std::move(row));
    endMoveRows();
    return true;
}

// No range check here; ScriptViewWidget::setTexts checks first. Both columns are reported changed
// because both texts may differ.
void CommandListModel::setTexts(int i, const QString& a, const QString& b) {
    m_rows[size_t(i)].command = a;
    m_rows[size_t(i)].parameter = b;
    emit dataChanged(index(i, 0), index(i, 1));
}

// Unchanged values send no signal. Only column 0 is reported, since the indent lives in its
// decoration.
void CommandListModel::setIndent(int i, int indent) {
    if (m_rows[size_t(i)].indent == indent)
        return;
    m_rows[size_t(i)].indent = indent;
    emit dataChanged(index(i, 0), index(i, 0));
}

// Same pattern as setIndent: no signal when the image number is unchanged.
void CommandListModel::setImage(int i, int image) {
    if (m_rows[size_t(i)].image == image)
        return;
    m_rows[size_t(i)].image = image;
    emit dataChanged(index(i, 0), index(i, 0));
}

// --- Preview
// ------------------------------------------------------------------------------------------------------

PreviewAreaWidget::PreviewAreaWidget(ScriptViewWidget* view, QWidget* parent)
    : QWidget(parent), m_view(view) {
    // The name comes from the control id, so the layout's lookups by id can find the preview among
    // the form's direct children.
    setObjectName(controlName(COzm3BasicView::kPreview));
}

// Asks the Load page for its selected picture and requests a preview for the rectangle
// PreviewRequestRect derives from the area, then draws it at (1, 1) inside the outline. With no
// selection, an index past the picture list, or an empty raster, it fills the outline with the
// button brush instead.
void PreviewAreaWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The area is one pixel smaller than the widget at the right and bottom.
    const IntRect area{0, 0, width() - 1, height() - 1};
    const QRect outline(area.left, area.top, area.width(), area.height());
    COzm3BasicDoc& doc = m_view->document();
    const int32_t index = m_view->view().Pages().Load().SelectedPicture();
    const RasterImage* raster = nullptr;
    if (index >= 0 && size_t(index) < doc.Pictures().size()) {
        const IntRect inner = PreviewRequestRect(area);
        PreviewRect rect{inner.left, inner.top, inner.right, inner.bottom};
        raster = doc.Pictures()[size_t(index)]->GetPreview(rect);
    }
    if (raster && raster->width > 0 && raster->height > 0) {
        // QImage wraps the raster's bytes without copying them, with one byte per pixel and
        // bytes-per-line equal to the width, so the rows must be tightly packed and the raster
        // must stay alive until drawImage returns.
        const QImage image(raster->bytes.data(), raster->width, raster->height, raster->width,
                           QImage::Format_Grayscale8);
        p.drawImage(QPoint(area.left + 1, area.top + 1), image);
        p.setPen(palette().windowText().color());
        p.setBrush(Qt::NoBrush);
        p.drawRect(outline);
    } else {
        p.setPen(palette().windowText().color());
        p.setBrush(palette().button());
        p.drawRect(outline);
    }
}

// --- ScriptViewWidget
// -------------------------------------------------------------------------------------------

namespace {
// One button's control id, label, design-time geometry, and the three values passed unchanged to
// m_layout.AddResize.
struct Placement {
    int32_t id;
    const char* text;
    int x, y, w, h;
    int m1, m2, aspect;
};
// Up and Down sit under the list, and the other five to the right of the tab at x = 432. An
// ampersand marks the mnemonic letter.
constexpr Placement kButtons[] = {
    {COzm3BasicView::kUp, "&Up", 8, 246, 88, 24, 8, 8, 0},
    {COzm3BasicView::kDown, "D&own", 104, 246, 88, 24, 8, 8, 0},
    {COzm3BasicView::kInsert, "&Insert", 432, 286, 168, 24, 11, 11, 19},
    {COzm3BasicView::kReplace, "Repla&ce", 432, 316, 168, 24, 11, 11, 19},
    {COzm3BasicView::kDelete, "De&lete", 432, 346, 168, 24, 11, 11, 19},
    {COzm3BasicView::kImportPicture, "Import &Picture", 432, 386, 168, 24, 11, 11, 19},
    {COzm3BasicView::kRemovePicture, "R&emove Pic.", 432, 416, 168, 24, 11, 11, 19},
};

// The field is named after its control id so the page's control lookups and wirePage's controlIdOf
// can tie it back to that id.
NumberField* numberField(QWidget* parent, int32_t id) {
    auto* f = new NumberField(parent);
    f->setObjectName(controlName(id));
    return f;
}

// The buddy makes the label's mnemonic move the focus to the field.
QLabel* label(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setBuddy(buddy);
    return l;
}
} // namespace

// buildForm must run first because the control roots are m_form and the pages. The view is created
// after the roots are set, and CreatePages runs before wirePage, which reads
// m_view->Pages().Page(i). The layout entries are added once the widgets exist, and
// FinishInitialUpdate comes last.
ScriptViewWidget::ScriptViewWidget(COzm3BasicDoc& document, MainWindow* main, QWidget* parent)
    : QScrollArea(parent), m_doc(document), m_main(main) {
    setObjectName(QStringLiteral("scriptView"));
    setProperty("helpTopicId", COzm3BasicView::kHelpTopicId);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    buildForm();
    m_formControls.setRoot(m_form);
    for (size_t i = 0; i < m_pages.size(); ++i)
        m_pageControls[i].setRoot(m_pages[i]);
    m_view = std::make_unique<COzm3BasicView>(document, *this, m_formControls, *this, main->notifier());
    // The lambda asks the main window at each call, so the view always gets the document's current
    // path.
    m_view->SetScriptPathSource([this] { return m_main->scriptPathOf(m_doc); });
    m_view->CreatePages({&m_pageControls[0], &m_pageControls[1], &m_pageControls[2], &m_pageControls[3]});
    for (int i = 0; i < 4; ++i)
        wirePage(i);

    // The layout is taken at the design size; below it the window scrolls.
    m_layout.AddResize(COzm3BasicView::kList, 0, 11, 0);
    for (const Placement& b : kButtons)
        m_layout.AddResize(b.id, b.m1, b.m2, b.aspect);
    m_layout.AddResize(COzm3BasicView::kTab, 8, 11, 0);
    m_layout.AddResize(COzm3BasicView::kPreview, 3, 10, 16);
    m_layout.InitLayout(kDesignWidth, kDesignHeight);
    // The resize filter is installed only after InitLayout, so m_layout.OnSize is never called
    // before the layout has its design-size geometry.
    m_form->installEventFilter(this);

    m_view->FinishInitialUpdate();
}

// detach is guarded by m_detached, so a detach already done by ScriptSubWindow::closeEvent is not
// repeated here.
ScriptViewWidget::~ScriptViewWidget() {
    detach();
}

void ScriptViewWidget::detach() {
    if (m_detached)
        return;
    m_detached = true;
    m_view->Detach();
}

// findChild searches every descendant of the form by object name, not just its direct children.
QPushButton* ScriptViewWidget::button(int32_t id) const {
    return m_form->findChild<QPushButton*>(controlName(id));
}

void ScriptViewWidget::buildForm() {
    m_form = new QWidget;
    m_form->setObjectName(QStringLiteral("form101"));
    m_form->setMinimumSize(kDesignWidth, kDesignHeight);
    m_form->resize(kDesignWidth, kDesignHeight);

    // The model is parented to the scroll area rather than the form.
    m_model = new CommandListModel(this);
    m_list = new QTreeView(m_form);
    m_list->setObjectName(controlName(COzm3BasicView::kList));
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Room for the widest decoration the list expects: 12 + 16 * 6 = 108 pixels, which is exactly
    // the decoration width at indent 15.
    m_list->setIconSize(QSize(kImageSize + 16 * kIndentWidth, kImageSize));
    m_list->header()->setSectionsClickable(false);
    m_list->header()->setStretchLastSection(true);
    m_list->setColumnWidth(0, COzm3BasicView::kCommandColumnWidth);
    // Design-size geometry; the layout moves it later as the form is resized.
    m_list->setGeometry(8, 8, 384, 232);
    // The list gets the filter for keys, and its viewport for mouse presses.
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    // Selection changes reach the view only until it is detached; each one is followed by
    // commandsChanged.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_detached) {
            m_view->OnListSelectionChanged();
            emit commandsChanged();
        }
    });
    // Invalid indexes (double-clicks below the last row) are ignored; otherwise the row number
    // goes to the view.
    connect(m_list, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            m_view->OnListDblClk(index.row());
    });

    for (const Placement& b : kButtons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text), m_form);
        button->setObjectName(controlName(b.id));
        button->setGeometry(b.x, b.y, b.w, b.h);
        button->setAutoDefault(false);
        const int32_t id = b.id;
        // The id is captured by value. Every click, even one with an unlisted id, ends with
        // commandsChanged.
        connect(button, &QPushButton::clicked, this, [this, id] {
            switch (id) {
            case COzm3BasicView::kInsert:
                m_view->OnInsert();
                break;
            case COzm3BasicView::kReplace:
                m_view->OnReplace();
                break;
            case COzm3BasicView::kDelete:
                m_view->OnDelete();
                break;
            case COzm3BasicView::kUp:
                m_view->OnUp();
                break;
            case COzm3BasicView::kDown:
                m_view->OnDown();
                break;
            case COzm3BasicView::kImportPicture:
                m_view->OnImportPicture();
                break;
            case COzm3BasicView::kRemovePicture:
                m_view->OnRemovePicture();
                break;
            default:
                break;
            }
            emit commandsChanged();
        });
    }

    m_tab = new QTabWidget(m_form);
    m_tab->setObjectName(controlName(COzm3BasicView::kTab));
    m_tab->setGeometry(8, 278, 384, 162);
    m_pages[0] = buildLoadPage();
    m_pages[1] = buildClearPage();
    m_pages[2] = buildResetPage();
    m_pages[3] = buildControlPage();
    // titles and templates are index-aligned with m_pages and with the order CreatePages received
    // the page controls.
    const char* titles[] = {"Load", "Clear", "Reset", "Control"};
    const int templates[] = {CppLoad::kTemplate, CppClear::kTemplate, CppReset::kTemplate,
                             CppControl::kTemplate};
    for (int i = 0; i < 4; ++i) {
        // Each page is named "p" plus its template number and carries that number as its help
        // topic.
        m_pages[size_t(i)]->setObjectName(QStringLiteral("p%1").arg(templates[i]));
        m_pages[size_t(i)]->setProperty("helpTopicId", templates[i]);
        m_tab->addTab(m_pages[size_t(i)], QString::fromUtf8(titles[i]));
    }
    connect(m_tab, &QTabWidget::currentChanged, this, [this] {
        if (!m_detached)
            m_view->OnTabChanged();
    });

    m_preview = new PreviewAreaWidget(this, m_form);
    m_preview->setGeometry(400, 8, 233, 175);

    // Tab order: list, Up, Down, tab and pages, Insert ... Remove Pic.
    QWidget::setTabOrder(m_list, button(COzm3BasicView::kUp));
    QWidget::setTabOrder(button(COzm3BasicView::kUp), button(COzm3BasicView::kDown));
    QWidget::setTabOrder(button(COzm3BasicView::kDown), m_tab);
    setWidget(m_form);
}

// The pictures combo spans both columns of row 0. The stretch on column 2 and row 3 pushes the
// controls to the top left.
QWidget* ScriptViewWidget::buildLoadPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto* pictures = new QComboBox(page);
    pictures->setObjectName(controlName(CppLoad::kPictures));
    pictures->setMinimumContentsLength(24);
    pictures->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    grid->addWidget(pictures, 0, 0, 1, 2);
    auto* first = numberField(page, CppLoad::kFirst);
    auto* last = numberField(page, CppLoad::kLast);
    grid->addWidget(label(QStringLiteral("Fro&m Row:"), first, page), 1, 0);
    grid->addWidget(first, 1, 1);
    grid->addWidget(label(QStringLiteral("&To Row:"), last, page), 2, 0);
    grid->addWidget(last, 2, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* ScriptViewWidget::buildClearPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto* first = numberField(page, CppClear::kFirst);
    auto* last = numberField(page, CppClear::kLast);
    grid->addWidget(label(QStringLiteral("Fro&m Block:"), first, page), 0, 0);
    grid->addWidget(first, 0, 1);
    grid->addWidget(label(QStringLiteral("&To Block:"), last, page), 1, 0);
    grid->addWidget(last, 1, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(2, 1);
    return page;
}

// The three radios share one exclusive button group, and the blocks combo sits beside the first
// radio.
QWidget* ScriptViewWidget::buildResetPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto* group = new QButtonGroup(page);
    const std::pair<int32_t, const char*> radios[] = {
        {CppReset::kReset1, "Reset &1"}, {CppReset::kReset2, "Reset &2"}, {CppReset::kReset16, "Reset 1&6"}};
    int row = 0;
    for (auto [id, text] : radios) {
        auto* r = new QRadioButton(QString::fromUtf8(text), page);
        r->setObjectName(controlName(id));
        group->addButton(r);
        grid->addWidget(r, row++, 0);
    }
    auto* blocks = new QComboBox(page);
    blocks->setObjectName(controlName(CppReset::kBlocks));
    blocks->setMinimumContentsLength(6);
    grid->addWidget(blocks, 0, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

QWidget* ScriptViewWidget::buildControlPage() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    auto* group = new QButtonGroup(page);
    // The lambda captures page, grid and group by reference; it is only used before the function
    // returns.
    auto radio = [&](int32_t id, const char* text, int row) {
        auto* r = new QRadioButton(QString::fromUtf8(text), page);
        r->setObjectName(controlName(id));
        group->addButton(r);
        grid->addWidget(r, row, 0);
    };
    radio(CppControl::kInfinite, "I&nfinite Loop", 0);
    radio(CppControl::kFinite, "Fini&te Loop:", 1);
    grid->addWidget(numberField(page, CppControl::kCount), 1, 1);
    radio(CppControl::kSleep, "&Sleep time (ms):", 2);
    grid->addWidget(numberField(page, CppControl::kTime), 2, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);
    return page;
}

// Connects every number field, radio button and combo on the page, by control id, to the matching
// page handler, followed by UpdateButtons. The lambdas hold a reference to the page object in
// m_view's pages, so it must stay in place as long as this widget lives.
void ScriptViewWidget::wirePage(int index) {
    CppD3kCmd& page = m_view->Pages().Page(index);
    QWidget* root = m_pages[size_t(index)];
    WidgetControls* controls = &m_pageControls[size_t(index)];
    for (auto* field : root->findChildren<NumberField*>()) {
        const int32_t id = controlIdOf(field);
        connect(field, &NumberField::edited, this, [this, &page, id] {
            page.OnTextChanged(id);
            m_view->UpdateButtons();
        });
        connect(field, &NumberField::focusLeft, this,
                [this, &page, id, controls, root](Qt::FocusReason reason) {
                    // A true result from OnFocusLeave means the page has handled the leave, and
                    // the text is not reselected.
                    if (page.OnFocusLeave(id))
                        return;
                    // The field's text is selected again only when the focus moved on inside this window.
                    const bool inside = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                                        reason == Qt::MouseFocusReason || reason == Qt::OtherFocusReason;
                    if (!inside)
                        return;
                    // The selection is deferred to the event loop so it runs after the focus
                    // change is complete. QPointer drops the call if the page is gone, and the
                    // context object this drops it if the widget is.
                    QPointer<QWidget> guard(root);
                    QTimer::singleShot(0, this, [guard, controls, id] {
                        if (guard && guard->window()->isActiveWindow())
                            SelectFieldText(*controls, id);
                    });
                });
    }
    for (auto* button : root->findChildren<QRadioButton*>()) {
        const int32_t id = controlIdOf(button);
        connect(button, &QRadioButton::clicked, this, [this, &page, id] {
            page.OnClicked(id);
            m_view->UpdateButtons();
        });
    }
    for (auto* combo : root->findChildren<QComboBox*>()) {
        const int32_t id = controlIdOf(combo);
        connect(combo, &QComboBox::currentIndexChanged, this, [this, &page, id] {
            page.OnSelectionChanged(id);
            m_view->UpdateButtons();
        });
    }
}

// --- IListControl
// -------------------------------------------------------------------------------------------------

int32_t ScriptViewWidget::rowCount() const {
    return m_model->rowCount();
}

// New rows start with image 0 and indent 0. An index past the row count makes the model refuse,
// and false is returned.
bool ScriptViewWidget::insertRow(int32_t index, const std::string& command, const std::string& parameter) {
    return m_model->insert(index, {QString::fromStdString(command), QString::fromStdString(parameter), 0, 0});
}

bool ScriptViewWidget::setTexts(int32_t index, const std::string& command, const std::string& parameter) {
    if (index < 0 || index >= m_model->rowCount())
        return false;
    m_model->setTexts(index, QString::fromStdString(command), QString::fromStdString(parameter));
    return true;
}

bool ScriptViewWidget::deleteRow(int32_t index) {
    return m_model->remove(index);
}
// The model's refusal of a no-op or out-of-range move is discarded.
void ScriptViewWidget::moveRow(int32_t from, int32_t to) {
    m_model->move(from, to);
}
// Out-of-range indexes read as indent 0 and, in stateImage, as image 0.
int32_t ScriptViewWidget::indent(int32_t index) const {
    return index >= 0 && index < m_model->rowCount() ? m_model->row(index).indent : 0;
}
void ScriptViewWidget::setIndent(int32_t index, int32_t value) {
    if (index >= 0 && index < m_model->rowCount())
        m_model->setIndent(index, value);
}
int32_t ScriptViewWidget::stateImage(int32_t index) const {
    return index >= 0 && index < m_model->rowCount() ? m_model->row(index).image : 0;
}
void ScriptViewWidget::setStateImage(int32_t index, int32_t image) {
    if (index >= 0 && index < m_model->rowCount())
        m_model->setImage(index, image);
}

// Row numbers are sorted ascending whatever order the selection model reports them in.
std::vector<int32_t> ScriptViewWidget::selectedRows() const {
    std::vector<int32_t> rows;
    for (const QModelIndex& i : m_list->selectionModel()->selectedRows())
        rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The Rows flag selects or deselects both columns. Out-of-range indexes are ignored.
void ScriptViewWidget::select(int32_t index, bool on) {
    if (index < 0 || index >= m_model->rowCount())
        return;
    m_list->selectionModel()->select(m_model->index(index, 0),
                                     (on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                         QItemSelectionModel::Rows);
}

void ScriptViewWidget::clearSelection() {
    m_list->selectionModel()->clearSelection();
}

// NoUpdate moves the current row without changing the selection.
void ScriptViewWidget::setFocusRow(int32_t index) {
    if (index >= 0 && index < m_model->rowCount())
        m_list->selectionModel()->setCurrentIndex(m_model->index(index, 0), QItemSelectionModel::NoUpdate);
}

void ScriptViewWidget::ensureVisible(int32_t index) {
    if (index >= 0 && index < m_model->rowCount())
        m_list->scrollTo(m_model->index(index, 0), QAbstractItemView::EnsureVisible);
}

// Repaints at once, and only while the list is shown.
void ScriptViewWidget::repaintNow() {
    if (m_list->isVisible())
        m_list->viewport()->repaint();
}
void ScriptViewWidget::takeFocus() {
    m_list->setFocus(Qt::OtherFocusReason);
}
void ScriptViewWidget::clearFocus() {
    if (m_list->hasFocus())
        m_list->clearFocus();
}

// --- IViewWindow
// -------------------------------------------------------------------------------------------------

void ScriptViewWidget::invalidatePreview() {
    m_preview->update();
}

void ScriptViewWidget::bringToTop() {
    m_main->bringViewToTop(this);
}

void ScriptViewWidget::titleChanged(const std::string&) {
    m_main->updateTitles();
}

// Hands the new aspect to the layout for the preview slot, then repaints the preview.
void ScriptViewWidget::setPreviewAspect(int32_t width, int32_t height) {
    m_layout.SetAspect(COzm3BasicView::kPreview, width, height);
    m_preview->update();
}

std::optional<std::string>
ScriptViewWidget::choosePicture(const std::vector<std::pair<std::string, std::string>>& filters,
                                const std::string& startFolder) {
    return m_main->choosePicture(this, filters, startFolder);
}

// --- ILayoutTarget
// --------------------------------------------------------------------------------------------------

bool ScriptViewWidget::controlRect(int32_t id, IntRect& rect) const {
    // Only direct children of the form are searched, so controls inside the tab pages report
    // false. The rectangle is left/top/right/bottom, e.g. the list at (8, 8, 384, 232) gives {8,
    // 8, 392, 240}.
    QWidget* w = m_form->findChild<QWidget*>(controlName(id), Qt::FindDirectChildrenOnly);
    if (!w)
        return false;
    const QRect g = w->geometry();
    rect = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
    return true;
}

// The inverse of controlRect: right and bottom become width and height again.
void ScriptViewWidget::moveControl(int32_t id, const IntRect& rect) {
    if (QWidget* w = m_form->findChild<QWidget*>(controlName(id), Qt::FindDirectChildrenOnly))
        w->setGeometry(rect.left, rect.top, rect.width(), rect.height());
}

// --- Events
// ---------------------------------------------------------------------------------------------------------

bool ScriptViewWidget::eventFilter(QObject* watched, QEvent* event) {
    // Form resizes go to the layout, and false lets the resize continue normally.
    if (watched == m_form && event->type() == QEvent::Resize) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        m_layout.OnSize(size.width(), size.height());
        return false;
    }
    // A Ctrl-modified left press or double-click is swallowed, so the list never sees it.
    if (watched == m_list->viewport() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // No Ctrl-click selection in the list.
        if (mouse->button() == Qt::LeftButton && (mouse->modifiers() & Qt::ControlModifier))
            return true;
    }
    // Ctrl keys are mapped to the view's CtrlKey set, with unlisted keys as Other. Keys that
    // CtrlKeyPasses refuses are consumed; keys it passes go on to the list and shortcuts.
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::ControlModifier) {
            using K = COzm3BasicView::CtrlKey;
            K k = K::Other;
            switch (key->key()) {
            case Qt::Key_Tab:
                k = K::Tab;
                break;
            case Qt::Key_Backtab:
                k = K::Backtab;
                break;
            case Qt::Key_PageUp:
                k = K::PageUp;
                break;
            case Qt::Key_PageDown:
                k = K::PageDown;
                break;
            case Qt::Key_N:
                k = K::N;
                break;
            case Qt::Key_O:
                k = K::O;
                break;
            case Qt::Key_S:
                k = K::S;
                break;
            case Qt::Key_F4:
                k = K::F4;
                break;
            case Qt::Key_F6:
                k = K::F6;
                break;
            default:
                break;
            }
            if (!COzm3BasicView::CtrlKeyPasses(k))
                return true;
            return false;
        }
        // Return, Enter and Escape are consumed after the view handles them. Space also returns
        // false, so the list still does its own Space handling after OnListSpace.
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            m_view->OnListEnter();
            return true;
        case Qt::Key_Space:
            m_view->OnListSpace();
            return false;
        case Qt::Key_Escape:
            m_view->OnCancel();
            return true;
        default:
            break;
        }
    }
    // All other events take the base class path.
    return QScrollArea::eventFilter(watched, event);
}

// --- ScriptSubWindow
// -------------------------------------------------------------------------------------------------

ScriptSubWindow::ScriptSubWindow(ScriptViewWidget* view, MainWindow* main) : m_view(view), m_main(main) {
    // With WA_DeleteOnClose, an accepted close deletes the subwindow together with its view.
    setAttribute(Qt::WA_DeleteOnClose);
    setWidget(view);
    setWindowIcon(main->scriptIcon());
}

// A close started by the document skips the main window's check. Either way the view is detached
// before the base close, so no signal reaches the core view afterwards; an ignored event keeps the
// window open.
void ScriptSubWindow::closeEvent(QCloseEvent* event) {
    if (m_closingByDocument || m_main->allowSubWindowClose(this)) {
        m_view->detach();
        QMdiSubWindow::closeEvent(event);
        return;
    }
    event->ignore();
}

} // namespace ozm::qt
