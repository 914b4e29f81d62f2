#pragma once
// Texts received on the capture channel, waiting for the user-interface thread.
#include <QString>
#include <deque>
#include <mutex>

class IpcInbox {
public:
    void Push(const QString& t)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(t);
    }
    bool Pop(QString* t)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty())
            return false;
        *t = m_queue.front();
        m_queue.pop_front();
        return true;
    }
private:
    std::mutex m_mutex;
    std::deque<QString> m_queue;
};
