// Stands in for the on-screen keyboard program in the search form's tests: it runs until it is ended. Should its
// test die first, it leaves when its parent is gone, and after two minutes at the latest.
#include <chrono>
#include <thread>
#include <unistd.h>

int main()
{
    const pid_t parent = ::getppid();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (::getppid() == parent && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
