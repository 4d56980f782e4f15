// Long work over whole pictures: a decode, a pixel pass, a save or a scaling
// of a big picture takes longer than a desktop lets a window go unanswered.
#pragma once

#include <functional>

namespace platform {

// Runs `work` to its end while the program's windows stay alive: they keep
// answering the desktop's "are you still there?" pings and repaint what gets
// uncovered, so no desktop offers to kill the program in the middle of a
// save. No input of the user is handled meanwhile, and what holds for it:
//   - Clicks and keys wait, in the order they came, for the event loop after
//     the work, on X11 and on Wayland alike.
//   - A close request ends the program after the work. On X11 it waits in
//     order with the clicks and keys. On Wayland the toolkit takes it at once
//     and it waits in the program's own queue, so after the work it comes
//     ahead of the clicks and keys made during the work.
//   - A file dropped on the preview is refused, on X11 and on Wayland: the
//     drag is not accepted, the desktop shows that it did not take, and
//     nothing of it reaches the program; the user drops it again afterwards.
// The work may run on another thread, so it must not touch windows, gadgets
// or drawing contexts, and nothing else may use the images it works on until
// this returns. Work that throws is cut short there. Without windows (before
// the toolkit is up, in the filter engine's own tests) the work simply runs
// here.
void KeepAliveDuring(const std::function<void()>& work);

// How the toolkit keeps its windows alive; it installs this when it starts.
// Null runs the work in place.
using LongWorkRunner = void (*)(const std::function<void()>& work);
void SetLongWorkRunner(LongWorkRunner runner);

}  // namespace platform
