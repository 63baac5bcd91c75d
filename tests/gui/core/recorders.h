// Recording stand-ins for the user-interface ports.
#pragma once
#include "core/commands.h"
#include "core/ports.h"
#include "last_guard.h"

#include <ozm/platform/clock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace gui_test {

using namespace ozm::gui;

// Records every call; refuses the n-th call (1-based) of a chosen operation.
class ViewRecorder : public IScriptView {
public:
    std::vector<std::string> log;
    std::vector<std::string> rows;     // parameter texts, as the list shows them
    std::vector<std::string> pictures; // display names
    // Maps an operation name to a countdown: each call of that operation decrements it, and only
    // the call that brings it to zero is refused. With refuseAt["insert"] = 2, the first insert
    // goes 2→1 and succeeds, the second goes 1→0 and fails, and the third goes 0→-1 and succeeds
    // again.
    std::map<std::string, int> refuseAt;

    bool InsertCommandItem(const CD3kCommand& c, int32_t index, bool, IScriptView*) override {
        // The countdown is consumed before the index is checked, so an out-of-range call still
        // counts toward the refusal. A refused or out-of-range insert leaves rows and log
        // unchanged.
        if (refuse("insert") || index < 0 || index > static_cast<int32_t>(rows.size()))
            return false;
        rows.insert(rows.begin() + index, c.GetParameterText());
        log.push_back("insert " + std::to_string(index));
        return true;
    }
    bool UpdateCommandItem(int32_t index, const CD3kCommand& c, bool) override {
        if (refuse("update") || index < 0 || index >= static_cast<int32_t>(rows.size()))
            return false;
        rows[static_cast<size_t>(index)] = c.GetParameterText();
        log.push_back("update " + std::to_string(index));
        return true;
    }
    void MoveCommandItem(int32_t from, int32_t to, const CD3kCommand&, IScriptView*) override {
        log.push_back("move " + std::to_string(from) + " " + std::to_string(to));
        // `to` is an insertion point counted before the row is removed, so both `from` and `from +
        // 1` leave the order as it is. Moving row 0 of a,b,c to 3 erases a, then inserts at 2,
        // giving b,c,a. The move is logged even when nothing changes.
        if (to == from || to == from + 1)
            return;
        std::string row = rows[static_cast<size_t>(from)];
        rows.erase(rows.begin() + from);
        rows.insert(rows.begin() + (to > from ? to - 1 : to), row);
    }
    bool DeleteCommandItem(int32_t index, bool) override {
        if (refuse("delete") || index < 0 || index >= static_cast<int32_t>(rows.size()))
            return false;
        rows.erase(rows.begin() + index);
        log.push_back("delete " + std::to_string(index));
        return true;
    }
    void UpdateIndents(int32_t first, int32_t count) override {
        log.push_back("indents " + std::to_string(first) + " " + std::to_string(count));
    }
    void MarkCommand(int32_t index, int32_t, const CD3kCommand*, int32_t state, bool visible) override {
        log.push_back("mark " + std::to_string(index) + " " + std::to_string(state) +
                      (visible ? " visible" : ""));
    }
    void ShowPrepareProgress(int32_t index) override { log.push_back("prepare " + std::to_string(index)); }
    bool AddPictureItem(const CBitmapFile&) override {
        if (refuse("addPicture"))
            return false;
        // A fixed placeholder is stored, not the picture's display name, so tests can only check
        // the count and position of picture items.
        pictures.push_back("p");
        log.push_back("addPicture");
        return true;
    }
    void RemovePictureItem(int32_t index) override {
        // An out-of-range index removes nothing but is still logged.
        if (index >= 0 && index < static_cast<int32_t>(pictures.size()))
            pictures.erase(pictures.begin() + index);
        log.push_back("removePicture " + std::to_string(index));
    }
    void SetDmdType(bool p, bool a) override {
        log.push_back(std::string("dmd ") + (p ? "1" : "0") + (a ? "1" : "0"));
    }
    void UpdateButtons() override { log.push_back("buttons"); }
    void BringToTop() override { log.push_back("top"); }

private:
    bool refuse(const std::string& op) {
        auto it = refuseAt.find(op);
        if (it == refuseAt.end())
            return false;
        return --it->second == 0;
    }
};

class NotifierRecorder : public IUserNotifier {
public:
    std::vector<UserMessage> messages;
    bool ShowMessage(const UserMessage& m) override {
        messages.push_back(m);
        return true;
    }
};

// Records (index, state) posts and the virtual time of each; can refuse posting; counts timer calls.
class SinkRecorder : public IRunnerSink {
public:
    struct Post {
        int32_t index;
        int32_t state;
        uint64_t timeNs;
    };
    // These fields are atomic because the runner's worker thread posts and starts or stops timers
    // while the test thread reads them.
    std::atomic<bool> refuse{false};
    std::atomic<int> stopTimers{0};
    std::atomic<int> startTimers{0};

    bool post(int32_t index, int32_t state) override {
        {
            std::lock_guard lock(m_mutex);
            // The post is recorded even when `refuse` makes it report failure. This lets tests see
            // that a refused post was attempted and not retried.
            m_posts.push_back({index, state, ozm::platform::clock().nowNs()});
        }
        // Waiters are notified after the lock is released. Each post wakes every waitFor or
        // waitUntil, which then re-check their condition.
        m_cv.notify_all();
        return !refuse.load();
    }
    // Waits until `count` posts of `state` (with `index`, unless it is -1) have arrived: woken by each post
    // of the worker, not a sleep.
    bool waitFor(int32_t index, int32_t state, size_t count = 1) {
        return waitUntil([&](const std::vector<Post>& posts) {
            size_t n = 0;
            for (const Post& p : posts)
                n += (index == -1 || p.index == index) && p.state == state;
            return n >= count;
        });
    }
    // Waits until the posts so far satisfy `done`, checked at each post.
    template <typename Done> bool waitUntil(Done done) {
        std::unique_lock lock(m_mutex);
        // Returns false if `done` still fails when kLastGuard runs out; the predicate is evaluated
        // with the mutex held.
        return m_cv.wait_for(lock, kLastGuard, [&] { return done(m_posts); });
    }
    void startTimer(uint32_t) override { ++startTimers; }
    void stopTimer() override { ++stopTimers; }
    std::vector<Post> posts() const {
        std::lock_guard lock(m_mutex);
        // Returns a copy taken under the lock, so the caller can read it while the worker keeps
        // posting.
        return m_posts;
    }

private:
    // Mutable so that the const posts() can still lock it.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Post> m_posts;
};

} // namespace gui_test
