// Recording stand-ins for the window ports: controls as a map by id, the command list as a row vector, a
// notifier that answers from a queue, a help viewer with a set of pages, and a window host.
#pragma once
#include "core/main_frame.h"
#include "core/script_document.h"
#include "core/script_view.h"
#include "core/ui_ports.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace shell_test {

using namespace ozm::gui;

// Every getter and setter goes through the map c, whose operator[] adds a default Control for an
// id never seen, so reading an unknown control gives empty text, enabled, unchecked and no current
// entry rather than failing.
class FakeControls : public IDialogControls {
public:
    struct Control {
        std::string text;
        int32_t selStart = 0, selEnd = 0;
        bool checked = false;
        bool enabled = true;
        std::vector<std::string> entries;
        std::vector<int32_t> values;
        int32_t current = -1;
        int32_t min = 0, max = 0;
        SpinSchedule schedule;
    };
    // Mutable so that the const getters can use operator[] and create an entry on first read.
    mutable std::map<int32_t, Control> c;
    int32_t focus = -1; // -1: nowhere in this window
    // setFocus appends the id and focusNextFrom appends the negated id, so a test can tell a
    // direct focus from a move to the next tab stop by the sign.
    std::vector<int32_t> focusLog;

    std::string text(int32_t id) const override { return c[id].text; }
    void setText(int32_t id, const std::string& t) override {
        c[id].text = t;
        // The caret lands after the last character: setting "abc" gives the selection (3, 3).
        c[id].selStart = c[id].selEnd = static_cast<int32_t>(t.size());
    }
    std::pair<int32_t, int32_t> selection(int32_t id) const override {
        return {c[id].selStart, c[id].selEnd};
    }
    void setSelection(int32_t id, int32_t s, int32_t e) override {
        c[id].selStart = s;
        c[id].selEnd = e;
    }
    bool checked(int32_t id) const override { return c[id].checked; }
    void setChecked(int32_t id, bool on) override { c[id].checked = on; }
    bool enabled(int32_t id) const override { return c[id].enabled; }
    void setEnabled(int32_t id, bool on) override { c[id].enabled = on; }
    void setEntries(int32_t id, const std::vector<std::string>& t, const std::vector<int32_t>& v) override {
        c[id].entries = t;
        c[id].values = v;
        // New entries always clear the current entry.
        c[id].current = -1;
    }
    bool insertEntry(int32_t id, int32_t i, const std::string& t, int32_t v) override {
        auto& x = c[id];
        // Inserting at size() appends; an index below zero or beyond size() changes nothing and
        // returns false.
        if (i < 0 || i > static_cast<int32_t>(x.entries.size()))
            return false;
        x.entries.insert(x.entries.begin() + i, t);
        x.values.insert(x.values.begin() + i, v);
        // Keeps current on the same entry: with current 2, an insert at 1 makes it 3, while an
        // insert at 3 leaves it at 2.
        if (x.current >= i)
            ++x.current;
        return true;
    }
    void removeEntry(int32_t id, int32_t i) override {
        auto& x = c[id];
        if (i < 0 || i >= static_cast<int32_t>(x.entries.size()))
            return;
        x.entries.erase(x.entries.begin() + i);
        x.values.erase(x.values.begin() + i);
        // Removing the current entry clears it; removing one above it shifts it down by one.
        if (x.current == i)
            x.current = -1;
        else if (x.current > i)
            --x.current;
    }
    int32_t entryCount(int32_t id) const override { return static_cast<int32_t>(c[id].entries.size()); }
    std::string entryText(int32_t id, int32_t i) const override {
        // at() throws std::out_of_range for an index outside the entries, while the map lookup
        // itself never fails.
        return c[id].entries.at(static_cast<size_t>(i));
    }
    int32_t entryValue(int32_t id, int32_t i) const override {
        return c[id].values.at(static_cast<size_t>(i));
    }
    int32_t currentEntry(int32_t id) const override { return c[id].current; }
    void setCurrentEntry(int32_t id, int32_t i) override {
        // An index within the entries is kept and any other becomes -1, except for control id
        // 1003, which keeps whatever index it is given even when it has no entries.
        c[id].current = i >= 0 && i < entryCount(id) ? i : (id == 1003 ? i : -1);
    }
    void setSpin(int32_t id, int32_t mn, int32_t mx, const SpinSchedule& s) override {
        c[id].min = mn;
        c[id].max = mx;
        c[id].schedule = s;
    }
    void setFocus(int32_t id) override {
        focus = id;
        focusLog.push_back(id);
    }
    bool hasFocus(int32_t id) const override { return focus == id; }
    // True only while focus is negative, as before any setFocus call.
    bool focusLost() const override { return focus < 0; }
    // Only records the request, negated; focus itself does not move.
    void focusNextFrom(int32_t id) override { focusLog.push_back(-id); }
};

// Rows stand for the list lines: the view's texts, indents, state images and selection all land in
// rows, while focus-row and scroll requests are only recorded as text in log.
class FakeList : public IListControl {
public:
    struct Row {
        std::string command, parameter;
        int32_t indent = 0, image = 0;
        bool selected = false;
    };
    std::vector<Row> rows;
    std::vector<std::string> log;
    int refuseDeletes = 0; // the next deletions fail

    int32_t rowCount() const override { return static_cast<int32_t>(rows.size()); }
    bool insertRow(int32_t i, const std::string& a, const std::string& b) override {
        if (i < 0 || i > rowCount())
            return false;
        // A new row starts with indent 0, image 0 and not selected.
        rows.insert(rows.begin() + i, Row{a, b});
        return true;
    }
    bool setTexts(int32_t i, const std::string& a, const std::string& b) override {
        if (i < 0 || i >= rowCount())
            return false;
        rows[static_cast<size_t>(i)].command = a;
        rows[static_cast<size_t>(i)].parameter = b;
        return true;
    }
    bool deleteRow(int32_t i) override {
        // Each refused call spends one refusal, and this happens before the index is checked.
        if (refuseDeletes > 0) {
            --refuseDeletes;
            return false;
        }
        if (i < 0 || i >= rowCount())
            return false;
        rows.erase(rows.begin() + i);
        return true;
    }
    // to is a position counted before the move; when moving down, the erase shifts later rows up,
    // hence to - 1. Rows a b c d e, from 1 to 4: b is removed, then inserted at 3, giving a c d b
    // e, so b ends just before the former row 4.
    void moveRow(int32_t from, int32_t to) override {
        Row r = rows[static_cast<size_t>(from)];
        rows.erase(rows.begin() + from);
        rows.insert(rows.begin() + (to > from ? to - 1 : to), r);
    }
    int32_t indent(int32_t i) const override { return rows[static_cast<size_t>(i)].indent; }
    void setIndent(int32_t i, int32_t v) override {
        rows[static_cast<size_t>(i)].indent = v;
        // setIndent is the only row setter that logs, so a test can see which rows an indent
        // update touched.
        log.push_back("indent " + std::to_string(i));
    }
    int32_t stateImage(int32_t i) const override { return rows[static_cast<size_t>(i)].image; }
    void setStateImage(int32_t i, int32_t v) override { rows[static_cast<size_t>(i)].image = v; }
    // Indices come out in ascending row order.
    std::vector<int32_t> selectedRows() const override {
        std::vector<int32_t> out;
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].selected)
                out.push_back(static_cast<int32_t>(i));
        return out;
    }
    void select(int32_t i, bool on) override { rows[static_cast<size_t>(i)].selected = on; }
    void clearSelection() override {
        for (Row& r : rows)
            r.selected = false;
    }
    void setFocusRow(int32_t i) override { log.push_back("focusRow " + std::to_string(i)); }
    void ensureVisible(int32_t i) override { log.push_back("visible " + std::to_string(i)); }
    void repaintNow() override {}
    void takeFocus() override {}
    void clearFocus() override {}

    // Snapshot helpers so that a whole column can be compared in one assertion.
    std::vector<int32_t> indents() const {
        std::vector<int32_t> out;
        for (const Row& r : rows)
            out.push_back(r.indent);
        return out;
    }
    std::vector<int32_t> images() const {
        std::vector<int32_t> out;
        for (const Row& r : rows)
            out.push_back(r.image);
        return out;
    }
};

// previews counts invalidations and aspect keeps the last setPreviewAspect. choosePicture records
// the start folder it was given and answers with picture, which is an empty optional unless a test
// presets one.
class FakeViewWindow : public IViewWindow {
public:
    int previews = 0;
    std::pair<int32_t, int32_t> aspect{0, 0};
    std::optional<std::string> picture;
    std::string startFolder;
    void invalidatePreview() override { ++previews; }
    void bringToTop() override {}
    void titleChanged(const std::string&) override {}
    void setPreviewAspect(int32_t w, int32_t h) override { aspect = {w, h}; }
    std::optional<std::string> choosePicture(const std::vector<std::pair<std::string, std::string>>&,
                                             const std::string& start) override {
        startFolder = start;
        return picture;
    }
};

// One recorded message box; promptContext is read from the frame at the moment the box is shown,
// and is 0 when no frame is set.
struct Shown {
    std::string text;
    std::string caption;
    MessageIcon icon;
    int32_t helpId;
    uint32_t promptContext;
};

class FakeNotifier : public IShellNotifier {
public:
    std::vector<Shown> shown;
    std::deque<bool> okAnswers;   // for OK/Cancel boxes; default OK
    std::deque<Answer> questions; // for Yes/No/Cancel; default No
    std::vector<std::string> asked;
    int beeps = 0;
    int waits = 0;
    const CMainFrame* frame = nullptr; // to record the prompt context while a box is up

    bool ShowMessage(const UserMessage& m) override {
        shown.push_back({m.text, m.caption, m.icon, m.helpId, frame ? frame->PromptContext() : 0});
        // Only OK/Cancel boxes take an answer from the queue; any other box, and an OK/Cancel box
        // with an empty queue, returns true without consuming one.
        if (m.buttons == MessageButtons::OkCancel && !okAnswers.empty()) {
            const bool a = okAnswers.front();
            okAnswers.pop_front();
            return a;
        }
        return true;
    }
    Answer AskYesNoCancel(const std::string& text, const std::string&, MessageIcon) override {
        // The text is recorded even when the answer falls back to No.
        asked.push_back(text);
        if (questions.empty())
            return Answer::No;
        const Answer a = questions.front();
        questions.pop_front();
        return a;
    }
    void Beep() override { ++beeps; }
    void BeginWaitCursor() override { ++waits; }
    void EndWaitCursor() override {}
};

// pages holds the context numbers that exist. tried logs every attempt, with 0 standing for the
// default page, and shown keeps the last page that opened, 1 for the default.
class FakeHelp : public IHelpSystem {
public:
    std::set<uint32_t> pages;
    bool haveDefault = true;
    std::vector<uint32_t> tried;
    uint32_t shown = 0;
    bool showContext(uint32_t n) override {
        tried.push_back(n);
        // An unknown page leaves shown as it was.
        if (!pages.count(n))
            return false;
        shown = n;
        return true;
    }
    bool showDefault() override {
        tried.push_back(0);
        if (haveDefault)
            shown = 1;
        return haveDefault;
    }
    // Contents and search succeed exactly when a default exists, and neither is logged in tried.
    bool showContents() override { return haveDefault; }
    bool showSearch() override { return haveDefault; }
};

} // namespace shell_test
