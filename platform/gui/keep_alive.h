// The toolkit's way of keeping its windows alive during long work, which it
// installs as the program's long-work runner when it starts.
#pragma once

#include <functional>

namespace platform::gui {

void KeepAliveWithWindows(const std::function<void()>& work);

// Whether long work runs now, asked on the GUI thread (anywhere else: false).
// Drops are refused meanwhile.
bool KeepingAlive();

}  // namespace platform::gui
