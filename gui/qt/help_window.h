// The program's help: HTML pages in a folder beside the program ("OzmBasic.help"), shown in a window of
// their own. index.html is the default topic and the contents; ctx-XXXXXXXX.html is the topic of one
// context number (8 upper-case hex digits). A missing page is a failed lookup.
#pragma once
#include "core/ui_ports.h"

#include <QString>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QTextBrowser;

namespace ozm::qt {

using namespace ozm::gui;

class HelpWindow : public QWidget, public IHelpSystem {
    Q_OBJECT
public:
    // The help folder of a program file: its folder, its base name + ".help".
    static QString FolderFor(const QString& programPath);
    static QString ContextPageName(uint32_t context);

    explicit HelpWindow(QString folder);
    const QString& folder() const { return m_folder; }
    QString currentPage() const;
    QLineEdit* searchField() const { return m_search; }
    QListWidget* contents() const { return m_contents; }
    // Pages whose text holds every word of the query (file names).
    QStringList search(const QString& query) const;

    bool showContext(uint32_t context) override;
    bool showDefault() override;
    bool showContents() override;
    bool showSearch() override;

private:
    bool showPage(const QString& name);
    void loadContents();

    QString m_folder;
    QListWidget* m_contents;
    QTextBrowser* m_browser;
    QLineEdit* m_search;
    QListWidget* m_results;
};

} // namespace ozm::qt
