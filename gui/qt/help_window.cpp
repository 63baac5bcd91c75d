/*
 * Shows HTML pages from one folder in a QTextBrowser, beside a contents list and a search list.
 * Every show method goes through showPage. showPage loads a file by its bare name and records it
 * in the browser's "page" property. The first successful load fills the contents list from
 * index.html's links, and each successful load brings the window forward. Clicked relative links
 * and list items go back through showPage, and the search list is filled when Enter is pressed in
 * the search field.
 */
#include "help_window.h"

#include "core/shell_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRegularExpression>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace ozm::qt {

QString HelpWindow::FolderFor(const QString& programPath) {
    const QFileInfo info(programPath);
    // completeBaseName drops only the last suffix, so "/opt/x/a.b.exe" gives "/opt/x/a.b.help".
    return info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".help");
}

QString HelpWindow::ContextPageName(uint32_t context) {
    return QString::fromStdString(ozm::gui::HelpPageName(context));
}

HelpWindow::HelpWindow(QString folder) : QWidget(nullptr), m_folder(std::move(folder)) {
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("OZM basic Help"));
    resize(760, 520);
    auto* splitter = new QSplitter(this);
    auto* side = new QWidget(splitter);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(new QLabel(QStringLiteral("Contents"), side));
    m_contents = new QListWidget(side);
    m_contents->setObjectName(QStringLiteral("contents"));
    sideLayout->addWidget(m_contents, 2);
    auto* searchLabel = new QLabel(QStringLiteral("&Search:"), side);
    m_search = new QLineEdit(side);
    m_search->setObjectName(QStringLiteral("search"));
    searchLabel->setBuddy(m_search);
    sideLayout->addWidget(searchLabel);
    sideLayout->addWidget(m_search);
    m_results = new QListWidget(side);
    m_results->setObjectName(QStringLiteral("results"));
    sideLayout->addWidget(m_results, 1);
    m_browser = new QTextBrowser(splitter);
    m_browser->setObjectName(QStringLiteral("browser"));
    // With automatic link opening off, only the handler below acts on clicks, and absolute URLs do
    // nothing.
    m_browser->setOpenLinks(false);
    splitter->addWidget(side);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(1, 3);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(splitter);

    connect(m_browser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        if (url.isRelative())
            showPage(url.path());
    });
    // Items keep their page file name under UserRole, while the shown text may differ. Clicking
    // and activating both open the page.
    auto openItem = [this](QListWidgetItem* item) { showPage(item->data(Qt::UserRole).toString()); };
    connect(m_contents, &QListWidget::itemActivated, this, openItem);
    connect(m_contents, &QListWidget::itemClicked, this, openItem);
    connect(m_results, &QListWidget::itemActivated, this, openItem);
    connect(m_results, &QListWidget::itemClicked, this, openItem);
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        m_results->clear();
        for (const QString& page : search(m_search->text())) {
            auto* item = new QListWidgetItem(page, m_results);
            item->setData(Qt::UserRole, page);
        }
    });
}

QString HelpWindow::currentPage() const {
    return m_browser->property("page").toString();
}

bool HelpWindow::showPage(const QString& name) {
    QFile file(QDir(m_folder).filePath(name));
    // Names containing '/' are refused, so only files directly in the folder load. A failed load
    // leaves the current page and the window as they were.
    if (name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
        return false;
    // The search path lets relative images and links in the page resolve inside the help folder.
    m_browser->setSearchPaths({m_folder});
    m_browser->setHtml(QString::fromUtf8(file.readAll()));
    m_browser->setProperty("page", name);
    loadContents();
    show();
    raise();
    activateWindow();
    return true;
}

void HelpWindow::loadContents() {
    // The list is filled once. If index.html is missing it stays empty, and the next successful
    // showPage tries again.
    if (m_contents->count() > 0)
        return;
    QFile index(QDir(m_folder).filePath(QStringLiteral("index.html")));
    if (!index.open(QIODevice::ReadOnly))
        return;
    const QString html = QString::fromUtf8(index.readAll());
    // Only links whose target has no '/' and ends in ".html" are taken, and their text must hold
    // no tags. For example, <a href="intro.html">Start</a> gives the item "Start" for page
    // intro.html.
    static const QRegularExpression link(QStringLiteral("<a\\s+href=\"([^\"/]+\\.html)\"\\s*>([^<]*)</a>"));
    for (auto it = link.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        auto* item = new QListWidgetItem(m.captured(2), m_contents);
        item->setData(Qt::UserRole, m.captured(1));
    }
}

QStringList HelpWindow::search(const QString& query) const {
    // An empty query gives no words, so every readable page matches.
    const QStringList words = query.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    QStringList found;
    for (const QString& name :
         QDir(m_folder).entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
        QFile file(QDir(m_folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QTextDocument doc;
        // The text is taken from the rendered page, so markup does not match; each search reads
        // and parses every page, in name order.
        doc.setHtml(QString::fromUtf8(file.readAll()));
        const QString text = doc.toPlainText();
        bool all = true;
        for (const QString& w : words)
            all = all && text.contains(w, Qt::CaseInsensitive);
        if (all)
            found << name;
    }
    return found;
}

bool HelpWindow::showContext(uint32_t context) {
    return showPage(ContextPageName(context));
}
bool HelpWindow::showDefault() {
    return showPage(QStringLiteral("index.html"));
}
bool HelpWindow::showContents() {
    // index.html serves as both the default topic and the contents.
    return showDefault();
}

bool HelpWindow::showSearch() {
    // The search list and field are cleared only when the default page loads.
    if (!showDefault())
        return false;
    m_search->clear();
    m_results->clear();
    m_search->setFocus();
    return true;
}

} // namespace ozm::qt
