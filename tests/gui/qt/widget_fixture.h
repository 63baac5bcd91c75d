// The widget tests' fixture: the program's main window over fake basic libraries on a simulated bus, with
// the file choosers and the process end answered by the test, and a driver for modal dialogs and boxes.
#pragma once
#include <algorithm>
#include <memory>
#include <vector>
#include "qt/dialogs.h"
#include "qt/help_window.h"
#include "qt/main_window.h"
#include "qt/script_view_widget.h"

#include "core/bitmap_file.h"
#include "core/script_document.h"
#include "last_guard.h"
#include "mux_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace widget_test {

using namespace ozm::gui;

// Runs the program's event loop until `done` holds, checking again after every batch of events the program
// handled (a runner notice, a queued call, a window-system event, a deferred delete). The only timer is the
// last guard against a lost event; it fails the test naming `what`.
template <typename Done> bool waitUntil(Done done, const std::string& what) {
    if (done())
        return true;
    bool expired = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&expired] { expired = true; });
    guard.start(std::chrono::duration_cast<std::chrono::milliseconds>(gui_test::kLastGuard));
    while (!done()) {
        if (expired) {
            ADD_FAILURE() << "still waiting for " << what;
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Lets the program handle everything it has queued, and what that queues in turn: a marker posted behind
// it all at the lowest priority comes last.
inline void drainEvents() {
    struct Marker : QObject {
        bool reached = false;
        bool event(QEvent* e) override {
            if (e->type() != QEvent::User)
                return QObject::event(e);
            reached = true;
            return true;
        }
    } marker;
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User), Qt::LowEventPriority);
    waitUntil([&marker] { return marker.reached; }, "the event queue to drain");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline bool waitActive(QWidget* w) {
    return waitUntil([w] { return w->isActiveWindow(); },
                     w->objectName().toStdString() + " to become active");
}

// Waits until the window that holds `w` is exposed and `w` has been laid out.
inline bool waitExposed(QWidget* w) {
    return waitUntil(
        [w] {
            QWindow* handle = w->window()->windowHandle();
            return handle && handle->isExposed() && !w->size().isEmpty();
        },
        w->objectName().toStdString() + " to be exposed");
}

// Answers the program's modal windows as they open. Every modal window the program shows must have been
// announced by onModal() before; its handler then runs inside the window's own event loop. A modal window
// nobody announced fails the test at once and is closed; an announced one that never opened fails it at
// the end.
class ModalDriver : public QObject {
public:
    ModalDriver() { QCoreApplication::instance()->installEventFilter(this); }
    ~ModalDriver() override {
        QCoreApplication::instance()->removeEventFilter(this);
        for (const Handler& h : m_pending)
            ADD_FAILURE() << "the modal window " << h.name.toStdString() << " never opened";
    }
    static ModalDriver*& current() {
        static ModalDriver* driver = nullptr;
        return driver;
    }
    void expect(const QString& name, std::function<void(QWidget*)> action) {
        m_pending.push_back({name, std::move(action)});
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        // A spontaneous show comes from the window system (the window mapped again), not from the program.
        if (!w->isWindow() || !w->isModal() || event->spontaneous())
            return false;
        // The same window shown again before its handler ran is the same modal session.
        if (std::find(m_answering->begin(), m_answering->end(), w) != m_answering->end())
            return false;
        QPointer<QWidget> window(w);
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->name != w->objectName())
                continue;
            m_answering->push_back(window);
            // Queued: it runs once the window's own event loop has started.
            QMetaObject::invokeMethod(
                w,
                [answering = m_answering, window, action = std::move(it->action)] {
                    answering->erase(std::remove(answering->begin(), answering->end(), window),
                                     answering->end());
                    if (window)
                        action(window.data());
                },
                Qt::QueuedConnection);
            m_pending.erase(it);
            return false;
        }
        std::string what = w->objectName().toStdString();
        if (auto* box = dynamic_cast<ozm::qt::MessageBox*>(w))
            what += ": " + box->text().toStdString();
        ADD_FAILURE() << "a modal window nobody expected opened: " << what;
        QMetaObject::invokeMethod(
            w,
            [window] {
                if (auto* dialog = qobject_cast<QDialog*>(window.data()))
                    dialog->reject();
                else if (window)
                    window->close();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    struct Handler {
        QString name;
        std::function<void(QWidget*)> action;
    };
    std::deque<Handler> m_pending;
    // Windows whose handler is queued and has not run yet (shared with the queued calls).
    std::shared_ptr<std::vector<QPointer<QWidget>>> m_answering =
        std::make_shared<std::vector<QPointer<QWidget>>>();
};

// Runs `action` on the modal window named `name` when it opens next.
inline void onModal(const QString& name, std::function<void(QWidget*)> action) {
    ModalDriver::current()->expect(name, std::move(action));
}

// Answers the next message box with a button.
inline void answerBox(QDialogButtonBox::StandardButton button, QString* text = nullptr) {
    onModal(QStringLiteral("messageBox"), [button, text](QWidget* w) {
        auto* box = static_cast<ozm::qt::MessageBox*>(w);
        if (text)
            *text = box->text();
        box->findChild<QDialogButtonBox*>()->button(button)->click();
    });
}

class WidgetTest : public gui_test::MuxFixture {
protected:
    gui_test::TempDir dir;
    std::unique_ptr<ozm::qt::MainWindow> window;
    std::optional<std::string> nextOpen, nextSave, nextPicture;
    std::vector<int> exits;

    void SetUp() override {
        MuxFixture::SetUp();
        ozm::qt::MainWindow::Options options;
        options.ozmx = ozmx;
        options.helpFolder = QStringLiteral(OZM_GUI_HELP_DIR);
        options.chooseOpen = [this] { return std::exchange(nextOpen, std::nullopt); };
        options.chooseSaveAs = [this](const std::string&) { return std::exchange(nextSave, std::nullopt); };
        options.choosePicture = [this](const auto&, const std::string&) {
            return std::exchange(nextPicture, std::nullopt);
        };
        options.exitNow = [this](int code) { exits.push_back(code); };
        window = std::make_unique<ozm::qt::MainWindow>(options);
        window->resize(1024, 768);
        window->show();
        modals = std::make_unique<ModalDriver>();
        ModalDriver::current() = modals.get();
        ASSERT_TRUE(waitActive(window.get()));
    }
    void TearDown() override {
        if (window) {
            window->frame().Runner().Stop();
            for (COzm3BasicDoc* d : window->app().Documents())
                d->SetModifiedFlag(false);
            window->helpWindow().close();
            window.reset();
        }
        ModalDriver::current() = nullptr;
        modals.reset();
        MuxFixture::TearDown();
    }
    std::unique_ptr<ModalDriver> modals;

    // After a modal dialog the offscreen platform leaves no window active: shortcuts need one.
    void reactivate() {
        QApplication::processEvents();
        window->activateWindow();
        waitActive(window.get());
    }
    ozm::qt::ScriptViewWidget* view() const { return window->activeScriptView(); }
    QPushButton* button(int32_t id) const { return view()->button(id); }
    template <typename W = QWidget> W* control(QWidget* root, int32_t id) const {
        return root->findChild<W*>(ozm::qt::controlName(id));
    }
    void trigger(int32_t id) { window->action(id)->trigger(); }
    // Clicks a row of the list (with modifiers).
    void clickRow(int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTreeView* list = view()->list();
        const QRect r = list->visualRect(view()->model()->index(row, 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
    }
    std::vector<int> rowsSelected() const {
        std::vector<int> rows;
        for (int32_t r : view()->selectedRows())
            rows.push_back(r);
        return rows;
    }
    std::vector<int> indents() const {
        std::vector<int> out;
        for (int i = 0; i < view()->model()->rowCount(); ++i)
            out.push_back(view()->model()->row(i).indent);
        return out;
    }
    std::vector<int> images() const {
        std::vector<int> out;
        for (int i = 0; i < view()->model()->rowCount(); ++i)
            out.push_back(view()->model()->row(i).image);
        return out;
    }
    // A picture file written by the test.
    std::string picture(const char* name, int w, int h, bool leftHalfWhite) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::black);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (leftHalfWhite ? x < w / 2 : ((x / 8 + y / 8) % 2) == 0)
                    image.setPixel(x, y, qRgb(255, 255, 255));
        const std::string path = dir.file(name);
        image.save(QString::fromStdString(path));
        return path;
    }
    // Waits until the frame saw the end of the run: the runner is idle with a result, and the window has
    // handled the runner's last notice (it stops the run timer, resets the run counters and refreshes the
    // commands; the runner's state flips on its worker before that notice arrives). A run whose document is
    // gone has no timer to stop.
    bool waitRunEnded() {
        return waitUntil(
            [this] {
                auto& r = window->frame().Runner();
                return r.RunState() == RUN_STATE_IDLE && r.RunResult() != 0 &&
                       (!window->tickTimer().isActive() || !r.RunDocument());
            },
            "the end of the run");
    }
    // Waits until the window's list shows `image` in `row` (the runner's notices mark the rows).
    bool waitRowImage(int row, int image) {
        return waitUntil(
            [this, row, image] { return int(images().size()) > row && images()[size_t(row)] == image; },
            "row " + std::to_string(row) + " marked " + std::to_string(image));
    }
    void attach42(uint8_t dmdCode = 0) {
        loader->setPresent("ozmV42basic.dll");
        plug(2, 0x402, 0x1234, dmdCode);
        onModal(QStringLiteral("d157"),
                [](QWidget* d) { d->findChild<QPushButton*>(ozm::qt::controlName(1))->click(); });
        trigger(ozm::gui::cmd::kAttach);
        reactivate();
    }
};

} // namespace widget_test
