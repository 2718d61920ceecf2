#pragma once
// Long device transfers without a frozen window.
#include <functional>

// The hourglass for its lifetime.
class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Runs Work (a transfer with the device) on a helper thread under the
// hourglass while this thread keeps the windows painted, and returns when it
// is done; a failure of Work is raised here. Meanwhile this thread takes no
// user input (it waits for later), no device notifications and no timers,
// so nothing else talks to the device while Work does.
void RunDeviceTransfer(const std::function<void()>& Work);
