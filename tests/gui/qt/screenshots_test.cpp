// Screenshots of the program's windows for review: PNG files in $OZM_SCREENSHOT_DIR (default: screenshots/
// in the build folder). Each file must exist, have the widget's size and not be a single colour.
#include "widget_fixture.h"

#include "core/shell_text.h"

#include <QDir>
#include <QLineEdit>

using namespace widget_test;
using namespace ozm::gui;

namespace {

// Reads the variable on every call; when it is unset or empty the build's default folder is used.
// mkpath creates the folder and any missing parents, so the first shot of a run works on a clean
// build.
QString shotDir() {
    const QByteArray env = qgetenv("OZM_SCREENSHOT_DIR");
    const QString dir =
        env.isEmpty() ? QStringLiteral(OZM_SCREENSHOT_DEFAULT_DIR) : QString::fromLocal8Bit(env);
    QDir().mkpath(dir);
    return dir;
}

// Fails with non-fatal checks only: it runs inside the handlers that close modal dialogs, which must go on
// to close them.
void shoot(QWidget* w, const QString& name) {
    // A dialog that has only just opened may not be laid out and exposed yet.
    EXPECT_TRUE(waitExposed(w)) << name.toStdString();
    // grab() paints the widget at its current size into a pixmap, without needing it to be on
    // screen.
    const QPixmap pixmap = w->grab();
    const QString path = shotDir() + QLatin1Char('/') + name;
    const bool saved = pixmap.save(path);
    EXPECT_TRUE(saved) << path.toStdString() << " (" << pixmap.width() << " x " << pixmap.height() << ")";
    if (!saved)
        return;
    // The checks run on the file read back from disk, so they cover what the PNG encoder actually
    // wrote.
    const QImage image(path);
    EXPECT_EQ(image.size(), w->size()) << name.toStdString();
    // Samples every third pixel in both directions and stops at the first one that differs from
    // the top-left pixel. At 1024 x 768 that is at most 342 x 256 = 87,552 reads. A blank,
    // single-colour grab fails the check.
    bool varied = false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height() && !varied; y += 3)
        for (int x = 0; x < image.width() && !varied; x += 3)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name.toStdString();
}

class ScreenshotTest : public WidgetTest {};

TEST_F(ScreenshotTest, MainWindowsDialogsAndHelp) {
    // The frame must start before the test uses the active document or the script view.
    ASSERT_TRUE(window->start({}));
    window->resize(1024, 768);
    COzm3BasicDoc* doc = window->ActiveDocument();
    doc->SetDmdType(3);
    window->updateTitles();
    // nextPicture answers the program's next picture chooser once, because std::exchange clears
    // it. The click therefore imports p0 as picture 0, which the Load commands below name.
    const std::string p0 = picture("p0.png", 1920, 1080, true);
    nextPicture = p0;
    QTest::mouseClick(button(1039), Qt::LeftButton);
    const CDmdType* t = doc->GetDmdType();
    // Each insert index is one past the previous one, so the ten commands keep the order written
    // here, with rows 0 to 9.
    doc->InsertCommand(std::make_unique<CD3kReset>(4, 0), 0, nullptr);
    doc->InsertCommand(std::make_unique<CD3kLoad>(0, 1079, 0, doc->Pictures()[0]->GetDisplayName(), t), 1,
                       nullptr);
    doc->InsertCommand(std::make_unique<CD3kReset>(4, 0), 2, nullptr);
    doc->InsertCommand(std::make_unique<CD3kLoop>(true, 2), 3, nullptr);
    doc->InsertCommand(std::make_unique<CD3kClear>(3, 5), 4, nullptr);
    doc->InsertCommand(std::make_unique<CD3kReset>(1, 1), 5, nullptr);
    doc->InsertCommand(std::make_unique<CD3kLoad>(0, 539, 0, doc->Pictures()[0]->GetDisplayName(), t), 6,
                       nullptr);
    doc->InsertCommand(std::make_unique<CD3kReset>(0, 0), 7, nullptr);
    doc->InsertCommand(std::make_unique<CD3kLoop>(false, 0), 8, nullptr);
    doc->InsertCommand(std::make_unique<CD3kSleep>(10), 9, nullptr);
    view()->view().UpdateIndents(0, -1);
    // The toggles set breakpoints on rows 6 and 8. F5 runs from the clicked row 6, and the wait
    // holds until that row shows image 5.
    doc->ToggleBreakpoint(6);
    doc->ToggleBreakpoint(8);
    view()->view().MarkCommand(8, -1, nullptr, RUN_STATE_IDLE, false);
    attach42();
    clickRow(6);
    QTest::keyClick(window.get(), Qt::Key_F5);
    ASSERT_TRUE(waitRowImage(6, 5));
    window->onTick();
    window->activeScriptView()->parentWidget()->showMaximized();
    drainEvents();
    shoot(window.get(), QStringLiteral("main-1080p-paused.png"));
    // Shift+F5 ends the run. The page shots and dialogs below are taken with the runner idle.
    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ShiftModifier);
    ASSERT_TRUE(waitRunEnded());

    const char* pages[] = {"page-load.png", "page-clear.png", "page-reset.png", "page-control.png"};
    // The four tabs of the view are taken in index order, so pages[i] names tab i.
    for (int i = 0; i < 4; ++i) {
        view()->tabs()->setCurrentIndex(i);
        shoot(view(), QString::fromUtf8(pages[i]));
    }

    window->activeScriptView()->parentWidget()->showNormal();
    window->app().NewDocument(false);
    window->action(cmd::kTileHorizontally)->trigger();
    shoot(window.get(), QStringLiteral("main-two-windows.png"));

    // Dialogs: 157 on a fresh frame's first attach, 155 and 158 in conversion mode.
    trigger(cmd::kAttach); // detach
    // Each handler runs inside the dialog's own event loop, so trigger() returns only after the
    // handler has closed the dialog.
    onModal(QStringLiteral("d157"), [](QWidget* d) {
        shoot(d, QStringLiteral("dlg157-first-attach.png"));
        static_cast<QDialog*>(d)->reject();
    });
    trigger(cmd::kAttach);
    attach42();
    onModal(QStringLiteral("d155"), [](QWidget* d) {
        shoot(d, QStringLiteral("dlg155-query.png"));
        static_cast<QDialog*>(d)->accept();
    });
    trigger(cmd::kQuery);
    onModal(QStringLiteral("d158"), [](QWidget* d) {
        shoot(d, QStringLiteral("dlg158-convert.png"));
        static_cast<QDialog*>(d)->reject();
    });
    trigger(cmd::kDmdFormat);
    onModal(QStringLiteral("messageBox"), [](QWidget* w) {
        shoot(w, QStringLiteral("msg130.png"));
        w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // The message box opens modally from Notify, and its Ok button is clicked by the handler
    // announced just above.
    window->frame().Notify(
        UserMessage{130, ShellString(130), MessageIcon::Exclamation, 130, MessageButtons::Ok, {}});
    onModal(QStringLiteral("d100"), [](QWidget* d) {
        shoot(d, QStringLiteral("about.png"));
        static_cast<QDialog*>(d)->accept();
    });
    trigger(cmd::kAbout);

    const std::string tall = picture("tall.png", 100, 400, true);
    ozm::qt::ImageImportDialog import(window.get(), ParseFileFilter(ShellString(sid::kPictureFilter)),
                                      QString::fromStdString(dir.path().string()));
    // Shown by the test without its own event loop, so not as a modal window.
    import.setWindowModality(Qt::NonModal);
    import.show();
    // Emitting the signal directly stands in for selecting the tall picture in the chooser.
    // drainEvents then lets the preview update before the shot.
    emit import.currentChanged(QString::fromStdString(tall));
    drainEvents();
    shoot(&import, QStringLiteral("import-preview.png"));
    import.reject();

    // The help window is shot right after it is shown. shoot() waits for it to be exposed and laid
    // out first.
    window->helpWindow().showContext(0x10065);
    shoot(&window->helpWindow(), QStringLiteral("help.png"));
}

} // namespace
