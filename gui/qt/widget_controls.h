// Controls by id over Qt widgets: every widget that stands for a control is named "c<id>"; NumberField is
// the edit-with-spin field; MessageBox is the program's message box with an optional Help button.
#pragma once
#include "core/ui_ports.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>

class QToolButton;

namespace ozm::qt {

using namespace ozm::gui;

QString controlName(int32_t id);
// The control id of a widget ("c1021" -> 1021), 0 for none.
int32_t controlIdOf(const QWidget* widget);

// An edit field for a non-negative number with two spin buttons. The buttons step by the schedule of the
// time they are held; Up/Down keys step by the first step. Letters are not claimed as shortcut overrides,
// so the frame's plain-letter accelerators still work while the field has the focus.
class NumberField : public QWidget {
    Q_OBJECT
public:
    explicit NumberField(QWidget* parent = nullptr);
    QLineEdit* edit() const { return m_edit; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }
    void setRange(int32_t min, int32_t max);
    void setSchedule(SpinSchedule schedule) { m_schedule = std::move(schedule); }
    void stepBy(int32_t delta);

signals:
    // The user changed the text (typing, pasting or a spin step).
    void edited();
    void focusLeft(Qt::FocusReason reason);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* m_edit;
    QToolButton* m_up;
    QToolButton* m_down;
    int32_t m_min = 0;
    int32_t m_max = 0x7FFFFFFF;
    SpinSchedule m_schedule{{0, 1}};
    QElapsedTimer m_held;
};

class WidgetControls : public IDialogControls {
public:
    explicit WidgetControls(QWidget* root = nullptr) : m_root(root) {}
    void setRoot(QWidget* root) { m_root = root; }
    QWidget* root() const { return m_root; }
    QWidget* widget(int32_t id) const;

    std::string text(int32_t id) const override;
    void setText(int32_t id, const std::string& text) override;
    std::pair<int32_t, int32_t> selection(int32_t id) const override;
    void setSelection(int32_t id, int32_t start, int32_t end) override;
    bool checked(int32_t id) const override;
    void setChecked(int32_t id, bool on) override;
    bool enabled(int32_t id) const override;
    void setEnabled(int32_t id, bool on) override;
    void setEntries(int32_t id, const std::vector<std::string>& texts,
                    const std::vector<int32_t>& values) override;
    bool insertEntry(int32_t id, int32_t index, const std::string& text, int32_t value) override;
    void removeEntry(int32_t id, int32_t index) override;
    int32_t entryCount(int32_t id) const override;
    std::string entryText(int32_t id, int32_t index) const override;
    int32_t entryValue(int32_t id, int32_t index) const override;
    int32_t currentEntry(int32_t id) const override;
    void setCurrentEntry(int32_t id, int32_t index) override;
    void setSpin(int32_t editId, int32_t min, int32_t max, const SpinSchedule& schedule) override;
    void setFocus(int32_t id) override;
    bool hasFocus(int32_t id) const override;
    bool focusLost() const override;
    void focusNextFrom(int32_t id) override;

private:
    QPointer<QWidget> m_root;
};

// The program's message box. It stays open on Help (and on F1), which asks for help while it is shown.
class MessageBox : public QDialog {
    Q_OBJECT
public:
    MessageBox(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
               bool helpButton, QDialogButtonBox::StandardButtons buttons, std::function<void()> onHelp);
    QDialogButtonBox::StandardButton answer() const { return m_answer; }
    QString text() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QDialogButtonBox::StandardButton m_answer = QDialogButtonBox::Cancel;
    std::function<void()> m_onHelp;
};

} // namespace ozm::qt
