// GoogleTest's porting hook, for Debian's mingw g++ whose win32 thread model has
// no std::mutex or std::condition_variable: the one class GoogleTest builds on
// them, Notification, made from a Win32 event instead.
#ifndef HARLUNE_GTEST_MINGW_PORT_H
#define HARLUNE_GTEST_MINGW_PORT_H

#include <windows.h>

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { ::CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { ::SetEvent(event_); }
    void WaitForNotification() { ::WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#define GTEST_HAS_NOTIFICATION_ 1

#endif
