#pragma once
// A private X server (Xvfb) for the tests that need a real clipboard between processes: started on a free display
// before the application object exists, ended with the test process (and by the system when the process dies).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class XServer {
public:
    // Starts Xvfb and sets DISPLAY; false (with a line on stderr) when it does not come up within 30 s.
    bool Start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
            char buf[32];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            std::fprintf(stderr, "Xvfb did not report a display\n");
            Stop();
            return false;
        }
        number.erase(number.find('\n'));
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~XServer() { Stop(); }

private:
    pid_t m_pid = -1;
};
