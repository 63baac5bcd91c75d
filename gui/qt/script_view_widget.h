// The script window: the form with the command list, the command pages in their tab, the editing buttons
// and the preview, laid out by the core's resize rules; and the MDI sub-window that holds it.
#pragma once
#include "core/form_resize.h"
#include "core/script_view.h"
#include "widget_controls.h"

#include <QAbstractTableModel>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QWidget>

#include <array>
#include <memory>

class QTreeView;
class QTabWidget;
class QPushButton;
namespace ozm::gui {
class COzm3BasicDoc;
}

namespace ozm::qt {

using namespace ozm::gui;

class MainWindow;
class ScriptViewWidget;

// The rows of the command list: texts, indent and state image.
class CommandListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QString command;
        QString parameter;
        int indent = 0;
        int image = 0;
    };
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const Row& row(int i) const { return m_rows[size_t(i)]; }
    bool insert(int i, Row row);
    bool remove(int i);
    bool move(int from, int to);
    void setTexts(int i, const QString& a, const QString& b);
    void setIndent(int i, int indent);
    void setImage(int i, int image);

    // The state image n (1 breakpoint, 2 running, 4 paused, 6 stepping; odd = with breakpoint).
    static QPixmap stateImage(int n);

private:
    std::vector<Row> m_rows;
};

// The preview area (1034): the thresholded picture of the Load page as it lies on the DMD.
class PreviewAreaWidget : public QWidget {
    Q_OBJECT
public:
    explicit PreviewAreaWidget(ScriptViewWidget* view, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScriptViewWidget* m_view;
};

class ScriptViewWidget : public QScrollArea, public IListControl, public IViewWindow, public ILayoutTarget {
    Q_OBJECT
public:
    static constexpr int kDesignWidth = 640;
    static constexpr int kDesignHeight = 448;

    ScriptViewWidget(COzm3BasicDoc& document, MainWindow* main, QWidget* parent = nullptr);
    ~ScriptViewWidget() override;

    COzm3BasicView& view() { return *m_view; }
    COzm3BasicDoc& document() { return m_doc; }
    QTreeView* list() const { return m_list; }
    CommandListModel* model() const { return m_model; }
    QTabWidget* tabs() const { return m_tab; }
    QWidget* form() const { return m_form; }
    PreviewAreaWidget* preview() const { return m_preview; }
    QWidget* page(int i) const { return m_pages[size_t(i)]; }
    QPushButton* button(int32_t id) const;
    // Leaves the document; the widget goes after this.
    void detach();
    MainWindow* mainWindow() const { return m_main; }

    // --- IListControl ---
    int32_t rowCount() const override;
    bool insertRow(int32_t index, const std::string& command, const std::string& parameter) override;
    bool setTexts(int32_t index, const std::string& command, const std::string& parameter) override;
    bool deleteRow(int32_t index) override;
    void moveRow(int32_t from, int32_t to) override;
    int32_t indent(int32_t index) const override;
    void setIndent(int32_t index, int32_t indent) override;
    int32_t stateImage(int32_t index) const override;
    void setStateImage(int32_t index, int32_t image) override;
    std::vector<int32_t> selectedRows() const override;
    void select(int32_t index, bool on) override;
    void clearSelection() override;
    void setFocusRow(int32_t index) override;
    void ensureVisible(int32_t index) override;
    void repaintNow() override;
    void takeFocus() override;
    void clearFocus() override;

    // --- IViewWindow ---
    void invalidatePreview() override;
    void bringToTop() override;
    void titleChanged(const std::string& title) override;
    void setPreviewAspect(int32_t width, int32_t height) override;
    std::optional<std::string> choosePicture(const std::vector<std::pair<std::string, std::string>>& filters,
                                             const std::string& startFolder) override;

    // --- ILayoutTarget ---
    bool controlRect(int32_t id, ozm::gui::IntRect& rect) const override;
    void moveControl(int32_t id, const ozm::gui::IntRect& rect) override;

signals:
    void commandsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildForm();
    QWidget* buildLoadPage();
    QWidget* buildClearPage();
    QWidget* buildResetPage();
    QWidget* buildControlPage();
    void wirePage(int index);

    COzm3BasicDoc& m_doc;
    MainWindow* m_main;
    QWidget* m_form = nullptr;
    QTreeView* m_list = nullptr;
    CommandListModel* m_model = nullptr;
    QTabWidget* m_tab = nullptr;
    PreviewAreaWidget* m_preview = nullptr;
    std::array<QWidget*, 4> m_pages{};
    WidgetControls m_formControls;
    std::array<WidgetControls, 4> m_pageControls;
    CFormViewResize m_layout{*this};
    std::unique_ptr<COzm3BasicView> m_view;
    bool m_detached = false;
};

// One script window of the multiple-document frame.
class ScriptSubWindow : public QMdiSubWindow {
    Q_OBJECT
public:
    ScriptSubWindow(ScriptViewWidget* view, MainWindow* main);
    ScriptViewWidget* scriptView() const { return m_view; }
    // Set when the document closes all its windows: the close goes through without asking.
    void setClosingByDocument() { m_closingByDocument = true; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ScriptViewWidget* m_view;
    MainWindow* m_main;
    bool m_closingByDocument = false;
};

} // namespace ozm::qt
