// The frame's dialogs as windows: device selection (157), query device (155), script DMD format (158), the
// about box, and the picture import dialog with its preview. Each forwards its events by control id to the
// core object that holds the rules.
#pragma once
#include "core/frame_dialogs.h"
#include "core/shell_text.h"
#include "widget_controls.h"

#include <QDialog>
#include <QFileDialog>
#include <QImage>

#include <functional>

class QLabel;

namespace ozm::qt {

using namespace ozm::gui;

// A dialog whose F1 asks the frame's help for the topic of its template id.
class ContextHelpDialog : public QDialog {
    Q_OBJECT
public:
    ContextHelpDialog(int32_t templateId, QWidget* parent, std::function<void(int32_t)> onHelp);
    WidgetControls& controls() { return m_controls; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

    WidgetControls m_controls;
    std::function<void(int32_t)> m_onHelp;
    int32_t m_nTemplateId;
};

class AttachDialog : public ContextHelpDialog {
    Q_OBJECT
public:
    AttachDialog(CDlgAttachSerialFormat& logic, QWidget* parent, std::function<void(int32_t)> onHelp);
};

class QueryDialog : public ContextHelpDialog {
    Q_OBJECT
public:
    QueryDialog(CDlgQuery& logic, QWidget* parent, std::function<void(int32_t)> onHelp);
};

class DmdFormatDialog : public ContextHelpDialog {
    Q_OBJECT
public:
    DmdFormatDialog(CDlgScriptDmdFormat& logic, QWidget* parent, std::function<void(int32_t)> onHelp);
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    AboutDialog(const ozm::gui::AboutLines& lines, QWidget* parent);
};

// The picture of the focused file, fitted into the area from its top-left corner in its own colours.
class ImagePreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImagePreviewWidget(QWidget* parent = nullptr);
    // Loads the picture of a path (nothing for a folder, a non-picture or a file the decoder refuses).
    void setPicture(const QString& path);
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

// Reads a picture for the preview under the decoder's rules: regular files only, the four formats, size
// caps checked from the header before any pixel is read, decoded at most at `maxSize`.
QImage LoadPreviewPicture(const QString& path, const QSize& maxSize);

class ImageImportDialog : public QFileDialog {
    Q_OBJECT
public:
    ImageImportDialog(QWidget* parent, const std::vector<std::pair<std::string, std::string>>& filters,
                      const QString& startFolder);
    ImagePreviewWidget* preview() const { return m_preview; }
    QLabel* nameLabel() const { return m_name; }

private:
    void setPreviewFile(const QString& path);

    ImagePreviewWidget* m_preview;
    QLabel* m_name;
};

// The Qt name filters of the program's (label, patterns) pairs: "Label (*.a *.b)".
QStringList QtNameFilters(const std::vector<std::pair<std::string, std::string>>& filters);

} // namespace ozm::qt
