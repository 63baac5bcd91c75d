/*
 * Implements controls addressed by numeric id on top of Qt widgets. The widget for an id is found
 * under a root by its object name "c<id>", and each call branches on the widget's Qt type. Most
 * setters block that widget's signals, so a change made by the program is not reported as a user
 * edit. NumberField pairs a line edit with two auto-repeating tool buttons and filters the edit's
 * keys. MessageBox builds a dialog with an optional Help button, records which button closed it,
 * and stays open when help is asked for.
 */
#include "widget_controls.h"

#include "core/command_pages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace ozm::qt {

// Decimal id after "c", e.g. 1021 gives "c1021"; widget() and controlIdOf depend on exactly this
// form.
QString controlName(int32_t id) {
    return QStringLiteral("c%1").arg(id);
}

// Walks up the parents, but only once: from the inner line edit of a NumberField to the field
// itself. For example, the unnamed edit inside field "c1021" gives 1021. Names like "c" alone or
// "cx" never parse.
int32_t controlIdOf(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
        const QString name = w->objectName();
        if (name.size() > 1 && name[0] == 'c') {
            bool ok = false;
            const int id = name.mid(1).toInt(&ok);
            if (ok)
                return id;
        }
        // An edit inside a number field counts as the field.
        if (!qobject_cast<const QLineEdit*>(w) || !qobject_cast<const NumberField*>(w->parentWidget()))
            break;
    }
    // 0 means no control, which widget() treats as the root.
    return 0;
}

// --- NumberField
// ----------------------------------------------------------------------------------------------

NumberField::NumberField(QWidget* parent) : QWidget(parent), m_edit(new QLineEdit(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Stretch 1 lets the edit take all width the fixed-size spin buttons leave.
    row->addWidget(m_edit, 1);
    auto* spin = new QVBoxLayout;
    spin->setSpacing(0);
    m_up = new QToolButton(this);
    m_down = new QToolButton(this);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {m_up, m_down}) {
        // Auto-repeat makes a held button emit clicked again and again; NoFocus keeps the caret in
        // the edit.
        b->setAutoRepeat(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(16, 11);
        spin->addWidget(b);
    }
    row->addLayout(spin);
    // Focusing the field passes the focus on to its edit.
    setFocusProxy(m_edit);
    m_edit->installEventFilter(this);
    connect(m_edit, &QLineEdit::textEdited, this, &NumberField::edited);
    // Each press restarts the timer, so every repeated click reads how long this press has lasted
    // and SpinStepAt picks the step from the schedule.
    connect(m_up, &QToolButton::pressed, this, [this] { m_held.start(); });
    connect(m_down, &QToolButton::pressed, this, [this] { m_held.start(); });
    // Before any press the timer is invalid and the held time counts as 0.
    auto held = [this] { return static_cast<uint32_t>(m_held.isValid() ? m_held.elapsed() : 0); };
    connect(m_up, &QToolButton::clicked, this, [this, held] { stepBy(SpinStepAt(m_schedule, held())); });
    connect(m_down, &QToolButton::clicked, this, [this, held] { stepBy(-SpinStepAt(m_schedule, held())); });
}

void NumberField::setRange(int32_t min, int32_t max) {
    m_min = min;
    m_max = max;
}

// Text that is not a number counts as 0, and the sum is clamped in 64 bits before narrowing. For
// example, "abc" with delta -1 and min 0 gives clamp(-1, 0, max) = 0.
void NumberField::stepBy(int32_t delta) {
    bool ok = false;
    const qlonglong current = m_edit->text().toLongLong(&ok);
    const qlonglong next = std::clamp<qlonglong>((ok ? current : 0) + delta, m_min, m_max);
    m_edit->setText(QString::number(next));
    // setText does not emit textEdited, so a spin step reports the change itself.
    emit edited();
}

bool NumberField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_edit)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        const bool editing =
            (k >= Qt::Key_0 && k <= Qt::Key_9) || k == Qt::Key_Backspace || k == Qt::Key_Delete ||
            k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Home || k == Qt::Key_End ||
            (key->modifiers() & Qt::ControlModifier &&
             (k == Qt::Key_C || k == Qt::Key_V || k == Qt::Key_X || k == Qt::Key_Z || k == Qt::Key_A));
        if (!editing) {
            // Returning true with the event ignored keeps the edit from claiming the key as an
            // override. Digits, caret keys and Ctrl+C/V/X/Z/A fall through to the base handler.
            event->ignore(); // the frame's accelerator may take it; the field would drop a letter anyway
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
            // Arrow keys have no held time, so they use the first step, or 1 if the schedule is
            // empty.
            const int32_t step = m_schedule.empty() ? 1 : m_schedule.front().step;
            stepBy(key->key() == Qt::Key_Up ? step : -step);
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // The focus-out event is not consumed, so the edit still handles it.
        emit focusLeft(static_cast<QFocusEvent*>(event)->reason());
    }
    return QWidget::eventFilter(watched, event);
}

// --- WidgetControls
// -------------------------------------------------------------------------------------------

QWidget* WidgetControls::widget(int32_t id) const {
    // Without a root no id resolves. findChild searches all descendants and takes the first match
    // by name.
    if (!m_root)
        return nullptr;
    if (id == 0)
        return m_root;
    return m_root->findChild<QWidget*>(controlName(id));
}

std::string WidgetControls::text(int32_t id) const {
    QWidget* w = widget(id);
    QString t;
    // Each branch handles one widget type; other types give an empty string. The root's window
    // title is used only when no earlier cast matched it.
    if (auto* f = qobject_cast<NumberField*>(w))
        t = f->edit()->text();
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        t = e->text();
    else if (auto* l = qobject_cast<QLabel*>(w))
        t = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        t = b->text();
    else if (auto* c = qobject_cast<QComboBox*>(w))
        t = c->currentText();
    else if (w == m_root && w)
        t = w->windowTitle();
    return t.toStdString();
}

void WidgetControls::setText(int32_t id, const std::string& text) {
    QWidget* w = widget(id);
    const QString t = QString::fromStdString(text);
    // The blocker covers the widget the id resolves to; for a NumberField that is the field, not
    // its inner edit.
    const QSignalBlocker block(w);
    if (auto* f = qobject_cast<NumberField*>(w))
        f->edit()->setText(t);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(t);
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(t);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(t);
    else if (w == m_root && w)
        w->setWindowTitle(t);
}

static QLineEdit* lineEditOf(QWidget* w) {
    if (auto* f = qobject_cast<NumberField*>(w))
        return f->edit();
    return qobject_cast<QLineEdit*>(w);
}

std::pair<int32_t, int32_t> WidgetControls::selection(int32_t id) const {
    QLineEdit* e = lineEditOf(widget(id));
    if (!e)
        return {0, 0};
    // With nothing selected, an empty range at the caret is returned; a widget that is not an edit
    // gives {0, 0}.
    if (!e->hasSelectedText())
        return {e->cursorPosition(), e->cursorPosition()};
    return {e->selectionStart(), e->selectionEnd()};
}

void WidgetControls::setSelection(int32_t id, int32_t start, int32_t end) {
    QLineEdit* e = lineEditOf(widget(id));
    if (!e)
        return;
    // An empty range only moves the caret; (2, 5) selects 3 characters from 2.
    if (start == end)
        e->setCursorPosition(end);
    else
        e->setSelection(start, end - start);
}

bool WidgetControls::checked(int32_t id) const {
    auto* b = qobject_cast<QAbstractButton*>(widget(id));
    return b && b->isChecked();
}

void WidgetControls::setChecked(int32_t id, bool on) {
    auto* b = qobject_cast<QAbstractButton*>(widget(id));
    // Leaving early when the state already matches skips the exclusivity toggling below.
    if (!b || b->isChecked() == on)
        return;
    const QSignalBlocker block(b);
    // An exclusive radio cannot be unchecked by itself; the program's rules may leave a group empty.
    QButtonGroup* group = b->group();
    const bool groupExclusive = group && group->exclusive();
    const bool autoExclusive = b->autoExclusive();
    // Unchecking needs exclusivity off for a moment and restored afterwards. Checking needs none,
    // since an exclusive group unchecks the others itself.
    if (!on) {
        if (groupExclusive)
            group->setExclusive(false);
        b->setAutoExclusive(false);
    }
    b->setChecked(on);
    if (!on) {
        b->setAutoExclusive(autoExclusive);
        if (groupExclusive)
            group->setExclusive(true);
    }
}

bool WidgetControls::enabled(int32_t id) const {
    QWidget* w = widget(id);
    return w && w->isEnabled();
}

void WidgetControls::setEnabled(int32_t id, bool on) {
    if (QWidget* w = widget(id))
        w->setEnabled(on);
}

void WidgetControls::setEntries(int32_t id, const std::vector<std::string>& texts,
                                const std::vector<int32_t>& values) {
    auto* c = qobject_cast<QComboBox*>(widget(id));
    if (!c)
        return;
    const QSignalBlocker block(c);
    c->clear();
    for (size_t i = 0; i < texts.size(); ++i)
        c->addItem(QString::fromStdString(texts[i]), i < values.size() ? values[i] : static_cast<int32_t>(i));
    // After a refill no entry is selected.
    c->setCurrentIndex(-1);
}

bool WidgetControls::insertEntry(int32_t id, int32_t index, const std::string& text, int32_t value) {
    auto* c = qobject_cast<QComboBox*>(widget(id));
    // An index equal to count appends.
    if (!c || index < 0 || index > c->count())
        return false;
    const QSignalBlocker block(c);
    const int current = c->currentIndex();
    c->insertItem(index, QString::fromStdString(text), value);
    // Keeps the same item selected from the saved index. Current 2 with insert at 1 gives 3. Into
    // an empty combo, which would select the new item, -1 is put back.
    c->setCurrentIndex(current >= index ? current + 1 : current);
    return true;
}

void WidgetControls::removeEntry(int32_t id, int32_t index) {
    auto* c = qobject_cast<QComboBox*>(widget(id));
    if (!c || index < 0 || index >= c->count())
        return;
    const QSignalBlocker block(c);
    c->removeItem(index);
}

int32_t WidgetControls::entryCount(int32_t id) const {
    if (auto* c = qobject_cast<QComboBox*>(widget(id)))
        return c->count();
    if (auto* t = qobject_cast<QTabWidget*>(widget(id)))
        return t->count();
    return 0;
}

std::string WidgetControls::entryText(int32_t id, int32_t index) const {
    if (auto* c = qobject_cast<QComboBox*>(widget(id)))
        return c->itemText(index).toStdString();
    return {};
}

int32_t WidgetControls::entryValue(int32_t id, int32_t index) const {
    if (auto* c = qobject_cast<QComboBox*>(widget(id)))
        return c->itemData(index).toInt();
    // For a combo box this is the item's stored value; for anything else it is the index itself.
    return index;
}

int32_t WidgetControls::currentEntry(int32_t id) const {
    if (auto* c = qobject_cast<QComboBox*>(widget(id)))
        return c->currentIndex();
    if (auto* t = qobject_cast<QTabWidget*>(widget(id)))
        return t->currentIndex();
    return -1;
}

void WidgetControls::setCurrentEntry(int32_t id, int32_t index) {
    QWidget* w = widget(id);
    const QSignalBlocker block(w);
    if (auto* c = qobject_cast<QComboBox*>(w))
        c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
    else if (auto* t = qobject_cast<QTabWidget*>(w))
        t->setCurrentIndex(index);
}

void WidgetControls::setSpin(int32_t editId, int32_t min, int32_t max, const SpinSchedule& schedule) {
    // Only a NumberField takes a range and schedule; other ids are ignored.
    if (auto* f = qobject_cast<NumberField*>(widget(editId))) {
        f->setRange(min, max);
        f->setSchedule(schedule);
    }
}

void WidgetControls::setFocus(int32_t id) {
    QWidget* w = widget(id);
    if (!w)
        return;
    if (id == 0) {
        // The window itself: its first tab stop.
        QWidget* next = w->nextInFocusChain();
        // Takes the first enabled descendant with tab focus in the focus chain. isVisibleTo lets
        // this work before the window is shown; if none is found, the root gets the focus.
        while (next && next != w) {
            if (w->isAncestorOf(next) && next->isEnabled() && next->isVisibleTo(w) &&
                (next->focusPolicy() & Qt::TabFocus)) {
                next->setFocus(Qt::OtherFocusReason);
                return;
            }
            next = next->nextInFocusChain();
        }
        w->setFocus(Qt::OtherFocusReason);
        return;
    }
    w->setFocus(Qt::OtherFocusReason);
}

bool WidgetControls::hasFocus(int32_t id) const {
    QWidget* w = widget(id);
    QWidget* f = QApplication::focusWidget();
    // The focus on a child counts, e.g. the edit inside a NumberField counts for the field's id.
    return w && f && (w == f || w->isAncestorOf(f));
}

bool WidgetControls::focusLost() const {
    QWidget* f = QApplication::focusWidget();
    // True when there is no root, no focus widget, or the focus lies outside the root.
    return !m_root || !f || !(f == m_root || m_root->isAncestorOf(f));
}

void WidgetControls::focusNextFrom(int32_t id) {
    QWidget* w = widget(id);
    if (!w || !m_root)
        return;
    QWidget* f = QApplication::focusWidget();
    if (f && f != w && m_root->isAncestorOf(f))
        return; // the focus has already moved on inside the window
    // Follows the chain until it comes back to w, skipping widgets outside the root, disabled,
    // hidden or without tab focus.
    for (QWidget* next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain()) {
        if (m_root->isAncestorOf(next) && next->isEnabled() && next->isVisible() &&
            (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// --- MessageBox
// --------------------------------------------------------------------------------------------------

MessageBox::MessageBox(QWidget* parent, const QString& text, const QString& caption, MessageIcon icon,
                       bool helpButton, QDialogButtonBox::StandardButtons buttons,
                       std::function<void()> onHelp)
    : QDialog(parent), m_onHelp(std::move(onHelp)) {
    setObjectName(QStringLiteral("messageBox"));
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    // SP_CustomBase marks "no icon" for MessageIcon::None.
    QStyle::StandardPixmap pixmap = QStyle::SP_CustomBase;
    switch (icon) {
    case MessageIcon::Exclamation:
        pixmap = QStyle::SP_MessageBoxWarning;
        break;
    case MessageIcon::Information:
        pixmap = QStyle::SP_MessageBoxInformation;
        break;
    case MessageIcon::Error:
        pixmap = QStyle::SP_MessageBoxCritical;
        break;
    case MessageIcon::None:
        break;
    }
    if (pixmap != QStyle::SP_CustomBase) {
        auto* iconLabel = new QLabel(this);
        iconLabel->setObjectName(QStringLiteral("icon"));
        iconLabel->setPixmap(style()->standardIcon(pixmap).pixmap(32, 32));
        row->addWidget(iconLabel, 0, Qt::AlignTop);
    }
    auto* label = new QLabel(text, this);
    label->setObjectName(QStringLiteral("text"));
    // Plain text keeps markup in the message from being rendered.
    label->setTextFormat(Qt::PlainText);
    row->addWidget(label, 1);
    layout->addLayout(row);
    if (helpButton)
        buttons |= QDialogButtonBox::Help;
    auto* box = new QDialogButtonBox(buttons, this);
    box->setObjectName(QStringLiteral("buttons"));
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::clicked, this, [this, box](QAbstractButton* b) {
        const auto which = box->standardButton(b);
        // Help is left to helpRequested and the box stays open. Ok, Yes and No accept and every
        // other button rejects. Closing without a button leaves the answer at its default, Cancel.
        if (which == QDialogButtonBox::Help)
            return;
        m_answer = which;
        if (which == QDialogButtonBox::Ok || which == QDialogButtonBox::Yes || which == QDialogButtonBox::No)
            accept();
        else
            reject();
    });
    connect(box, &QDialogButtonBox::helpRequested, this, [this] {
        if (m_onHelp)
            m_onHelp();
    });
}

void MessageBox::keyPressEvent(QKeyEvent* event) {
    // F1 asks for help while the box stays open.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        if (m_onHelp)
            m_onHelp();
        return;
    }
    QDialog::keyPressEvent(event);
}

QString MessageBox::text() const {
    // Finds the label by the object name given to it in the constructor.
    auto* label = findChild<QLabel*>(QStringLiteral("text"));
    return label ? label->text() : QString();
}

} // namespace ozm::qt
