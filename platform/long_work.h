// Long work over whole pictures: a decode, a pixel pass, a save or a scaling
// of a big picture takes longer than a desktop lets a window go unanswered.
#pragma once

#include <functional>

namespace platform {

// Runs `work` to its end while the program's windows stay alive: they keep
// answering the desktop's "are you still there?" pings and repaint what gets
// uncovered, so no desktop offers to kill the program in the middle of a
// save. No input of the user is handled meanwhile: clicks, keys and close
// requests made during the work wait, in the order they came, for the event
// loop after it. A file dropped meanwhile is taken at once (the desktop does
// not hold a drop back) and its event waits in the program's queue, so the
// loop sees it first after the work. The work may run on another thread, so
// it must not touch windows, gadgets or drawing contexts, and nothing else may
// use the images it works on until this returns. Work that throws is cut
// short there. Without windows (before the toolkit is up, in the filter
// engine's own tests) the work simply runs here.
void KeepAliveDuring(const std::function<void()>& work);

// How the toolkit keeps its windows alive; it installs this when it starts.
// Null runs the work in place.
using LongWorkRunner = void (*)(const std::function<void()>& work);
void SetLongWorkRunner(LongWorkRunner runner);

}  // namespace platform
