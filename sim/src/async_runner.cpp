/*
 * Runs posted tasks one at a time, in posting order, on one worker thread started by the
 * constructor; drain blocks until the queue is empty and no task runs, and the destructor stops
 * the worker only after every queued task has run.
 */
#include <ozm/sim/async_runner.h>

namespace ozm::sim {

AsyncRunner::AsyncRunner() : m_thread([this] { run(); }) {}

AsyncRunner::~AsyncRunner() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void AsyncRunner::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_cv.notify_all();
}

void AsyncRunner::drain() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

void AsyncRunner::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        if (m_tasks.empty())
            return; // stopping and nothing left
        auto task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_busy = true;
        // The mutex is released while the task runs, so post and drain are not held up by it.
        lock.unlock();
        task();
        lock.lock();
        m_busy = false;
        m_cv.notify_all();
    }
}

} // namespace ozm::sim
