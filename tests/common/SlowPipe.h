#pragma once
// A named pipe read slowly by a thread of the test: written as a disc recorder's medium, it keeps a write under
// way long enough for its progress to be answered.
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class SlowPipe {
public:
    // Makes the pipe at path; Ready() tells whether that worked.
    explicit SlowPipe(const QString& path) : m_path(path)
    {
        m_ready = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
        if (m_ready)
            m_reader = std::thread([this] { Drain(); });
    }
    ~SlowPipe() { Join(); }
    SlowPipe(const SlowPipe&) = delete;
    SlowPipe& operator=(const SlowPipe&) = delete;

    bool Ready() const { return m_ready; }
    QString Path() const { return m_path; }
    // Bytes read so far.
    qint64 Drained() const { return m_drained.load(); }
    // Waits for the reader, which ends when the writer closes the pipe; a writer that never came is stood in for.
    void Join()
    {
        if (!m_reader.joinable())
            return;
        if (!m_opened.load()) {
            const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        m_reader.join();
    }

private:
    void Drain()
    {
        const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY);
        m_opened = true;
        if (fd < 0)
            return;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            m_drained += n;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    }

    QString m_path;
    bool m_ready = false;
    std::atomic<bool> m_opened{false};
    std::atomic<qint64> m_drained{0};
    std::thread m_reader;
};
