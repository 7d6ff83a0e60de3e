// TSQueue: an unbounded FIFO guarded by one mutex, safe to call from any
// thread. Items are handed in and out by value (moved, so a job's image is
// never held twice), and no reference into the queue ever escapes the lock.
//
// pop() blocks while the queue is empty and has no time-out: a consumer waits
// until an item arrives. Destroying a queue while a thread is blocked in pop()
// is undefined, which is why the server never destroys its job queue.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <queue>
#include <utility>

template <typename T>
class TSQueue {
public:
    void push(T item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push(std::move(item));
        m_cond.notify_one();
    }

    T pop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return !m_queue.empty(); });
        T item = std::move(m_queue.front());
        m_queue.pop();
        return item;
    }

    size_t size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue.size();
    }

private:
    std::queue<T, std::deque<T>> m_queue;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};
