// Runs tasks on a thread of its own, in the order they were posted. The simulator uses it for test
// callbacks that must never run inside a request (they may send requests themselves).
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace ozm::sim {

class AsyncRunner {
public:
    AsyncRunner();
    ~AsyncRunner(); // runs what is queued, then joins
    AsyncRunner(const AsyncRunner&) = delete;
    AsyncRunner& operator=(const AsyncRunner&) = delete;

    void post(std::function<void()> task);
    // Waits until every task posted so far has run (not from inside a task).
    void drain();

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace ozm::sim
