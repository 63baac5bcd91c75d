// The widget tests' fixture: the program's main window over fake basic libraries on a simulated bus, with
// the file choosers and the process end answered by the test, and a driver for modal dialogs and boxes.
#pragma once
#include "dialogs.h"
#include "help_window.h"
#include "main_window.h"
#include "script_view_widget.h"

#include "core/bitmap_file.h"
#include "core/script_document.h"
#include "mux_fixture.h"
#include "test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <optional>

namespace widget_test {

// How many onModal handlers are still waiting for their window.
inline int& pendingModalHandlers() {
    static int count = 0;
    return count;
}

// Runs `action` on the modal widget named `name` as soon as it is the active modal widget.
inline void onModal(const QString& name, std::function<void(QWidget*)> action) {
    // Polls until the widget shows up; gives up after a minute (a busy machine can take a while to show
    // a dialog, and a count of polls runs out far sooner there).
    auto* timer = new QTimer;
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    ++pendingModalHandlers();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name, action, since] {
        QWidget* w = QApplication::activeModalWidget();
        if ((!w || w->objectName() != name) && since->elapsed() < 60000)
            return;
        timer->stop();
        timer->deleteLater();
        --pendingModalHandlers();
        if (w && w->objectName() == name) {
            action(w);
            return;
        }
        // Gave up: fail, and close whatever modal window is open so the test goes on instead of hanging.
        ADD_FAILURE() << "no modal window " << name.toStdString() << " within a minute; open: "
                      << (w ? w->objectName().toStdString() : std::string("none"));
        if (auto* dialog = qobject_cast<QDialog*>(w))
            dialog->reject();
        else if (w)
            w->close();
    });
    timer->start(0);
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
        options.choosePicture = [this](const auto&, const std::string&) { return std::exchange(nextPicture, std::nullopt); };
        options.exitNow = [this](int code) { exits.push_back(code); };
        window = std::make_unique<ozm::qt::MainWindow>(options);
        window->resize(1024, 768);
        window->show();
        watchUnexpectedModals();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void TearDown() override {
        modalWatch.reset();
        if (window) {
            window->frame().Runner().Stop();
            for (COzm3BasicDoc* d : window->app().Documents())
                d->SetModifiedFlag(false);
            window->helpWindow().close();
            window.reset();
        }
        MuxFixture::TearDown();
    }

    // A modal window that no onModal handler waits for would block the test until it times out: after 15 s
    // it fails the test, naming the window (and a message box's text), and is closed.
    std::unique_ptr<QTimer> modalWatch;
    QElapsedTimer unanswered;
    void watchUnexpectedModals() {
        modalWatch = std::make_unique<QTimer>();
        QObject::connect(modalWatch.get(), &QTimer::timeout, modalWatch.get(), [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || pendingModalHandlers() > 0) {
                unanswered.invalidate();
                return;
            }
            if (!unanswered.isValid())
                unanswered.start();
            if (unanswered.elapsed() < 15000)
                return;
            unanswered.invalidate();
            std::string what = w->objectName().toStdString();
            if (auto* box = dynamic_cast<ozm::qt::MessageBox*>(w))
                what += ": " + box->text().toStdString();
            ADD_FAILURE() << "a modal window nobody expected stayed open: " << what;
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
            else
                w->close();
        });
        modalWatch->start(100);
    }

    // After a modal dialog the offscreen platform leaves no window active: shortcuts need one.
    void reactivate() {
        QApplication::processEvents();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get());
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
    // Waits (bounded) until the frame saw the end of the run: the runner is idle with a result, and the
    // window has handled the runner's last notice (it stops the run timer, resets the run counters and
    // refreshes the commands; the runner's state flips on its worker before that notice arrives). A run whose
    // document is gone has no timer to stop.
    bool waitRunEnded() {
        return QTest::qWaitFor([this] {
            auto& r = window->frame().Runner();
            return r.RunState() == RUN_STATE_IDLE && r.RunResult() != 0 &&
                   (!window->tickTimer().isActive() || !r.RunDocument());
        }, 20000);
    }
    void attach42(uint8_t dmdCode = 0) {
        loader->setPresent("ozmV42basic.dll");
        plug(2, 0x402, 0x1234, dmdCode);
        onModal(QStringLiteral("d157"), [](QWidget* d) {
            d->findChild<QPushButton*>(ozm::qt::controlName(1))->click();
        });
        trigger(ozm::gui::cmd::kAttach);
        reactivate();
    }
};

} // namespace widget_test
