// A peer on the program's shared-memory text channel, for tests and for trying the channel by hand: it sends
// texts as a capture program does, holds the senders' lock as a peer stuck in a send does, or listens and prints.
//
//   tz-ipc-peer [--name NAME] [--out FILE] listen [--count N] [--timeout-ms T] [--remove FILE --after N]
//   tz-ipc-peer [--name NAME] [--out FILE] send [--lock-ms N] [--gap-ms N] TEXT...
//   tz-ipc-peer [--name NAME] [--out FILE] hold MS
//   tz-ipc-peer [--name NAME] [--out FILE] flood
//
// Lines go to standard output, or are appended to FILE: "ready" once the role is in place (listen, hold, flood),
// then each text received (listen). With --remove, listen deletes FILE once it has received N texts (as a
// program that takes a hand-off file does after the Nth notice). flood sends 120 copies of a, b, c, ... without a pause until killed.
// Exit: 0 done, 1 a send failed, 2 the channel did not open, 3 the lock was not taken, 64 bad arguments.
// The channel is this user's, in $TESK_ZIRURE_IPC_NAMESPACE when set.
#include "Encoding.h"
#include "IpcChannel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* g_out = nullptr;

void Line(const QByteArray& text)
{
    const QByteArray data = text + '\n';
    if (!g_out) {
        std::fwrite(data.constData(), 1, size_t(data.size()), stdout);
        std::fflush(stdout);
        return;
    }
    // One write per line, so a reader of the file never takes half a line for a whole one.
    const int fd = ::open(g_out, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || ::write(fd, data.constData(), size_t(data.size())) != data.size())
        std::_Exit(4);
    ::close(fd);
}

int Usage()
{
    std::fputs("usage: tz-ipc-peer [--name NAME] [--out FILE] listen [--count N] [--timeout-ms T] [--remove FILE --after N]\n"
               "       tz-ipc-peer [--name NAME] [--out FILE] send [--lock-ms N] [--gap-ms N] TEXT...\n"
               "       tz-ipc-peer [--name NAME] [--out FILE] hold MS\n"
               "       tz-ipc-peer [--name NAME] [--out FILE] flood\n",
               stderr);
    return 64;
}

bool ToInt(const char* s, int* v)
{
    char* end = nullptr;
    const long n = std::strtol(s, &end, 10);
    if (!*s || *end || n < 0 || n > 100000000)
        return false;
    *v = int(n);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    QString name = QStringLiteral("IPC_TEST_SHARED_MEMORY");
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (!std::strcmp(argv[i], "--name"))
            name = tz::LocalToUnicode(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--out"))
            g_out = argv[i + 1];
        else
            return Usage();
    }
    if (i >= argc)
        return Usage();
    const QByteArray role(argv[i++]);
    int count = -1, timeoutMs = -1, lockMs = 1000, gapMs = 0, removeAfter = -1;
    const char* removeFile = nullptr;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (!std::strcmp(argv[i], "--remove")) {
            removeFile = argv[i + 1];
            continue;
        }
        int* v = !std::strcmp(argv[i], "--count")        ? &count
                 : !std::strcmp(argv[i], "--timeout-ms") ? &timeoutMs
                 : !std::strcmp(argv[i], "--lock-ms")    ? &lockMs
                 : !std::strcmp(argv[i], "--gap-ms")     ? &gapMs
                 : !std::strcmp(argv[i], "--after")      ? &removeAfter
                                                         : nullptr;
        if (!v || !ToInt(argv[i + 1], v))
            return Usage();
    }
    const int rest = argc - i;
    if ((role == "send" && rest < 1) || (role == "hold" && rest != 1) || ((role == "listen" || role == "flood") && rest))
        return Usage();
    if (role != "send" && role != "hold" && role != "listen" && role != "flood")
        return Usage();

    tz::IpcChannel channel;
    if (!channel.Open(name))
        return 2;
    if (role == "listen") {
        uint64_t gen = channel.Generation();
        Line("ready");
        QElapsedTimer t;
        t.start();
        for (int got = 0; count < 0 || got < count;) {
            const int left = timeoutMs < 0 ? 60000 : int(timeoutMs - t.elapsed());
            if (left <= 0)
                break;
            QString text;
            if (channel.Wait(&gen, &text, left)) {
                Line(tz::UnicodeToLocal(text));
                ++got;
                if (removeFile && got == removeAfter)
                    ::unlink(removeFile);
            }
        }
        return 0;
    }
    if (role == "send") {
        for (int k = i; k < argc; ++k) {
            if (k > i && gapMs > 0)
                QThread::msleep(gapMs);
            if (!channel.Send(tz::LocalToUnicode(argv[k]), lockMs))
                return 1;
        }
        return 0;
    }
    if (role == "hold") {
        int holdMs = 0;
        if (!ToInt(argv[i], &holdMs))
            return Usage();
        return channel.HoldLock(5000, [holdMs] {
            Line("ready");
            QThread::msleep(holdMs);
        }) ? 0 : 3;
    }
    for (int n = 0;; ++n) {
        if (!channel.Send(QString(120, QLatin1Char(char('a' + n % 26))), 5000))
            return 1;
        if (n == 0)
            Line("ready");
    }
}
