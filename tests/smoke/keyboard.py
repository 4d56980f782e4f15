# The real program driven from the keyboard with real key events: the
# shortcuts act as clicks on the buttons and the close button do, and only
# where such a click would; Tab walks the gadgets in reading order with the
# focus visible on each; the list has the focus from the start. The focus is
# read over AT-SPI. Run by keyboard_test.sh inside a private X and D-Bus
# session.
import sys

import pyatspi

from atspi_session import (centre, click_at, expect_no_window, fail, focused, grab, key, make_picture, pump, run,
                           type_path_into_requester, visible_window, wait_for)

SHORTCUTS = ("ctrl+o", "ctrl+s", "F1", "ctrl+q", "ctrl+w")
# The windows a shortcut could open; none may show while it should not act.
OPENED_BY_SHORTCUTS = ("Load an image", "Save image", "About")


def main(start):
    picture = make_picture("sunset.png")
    program = start(sys.argv[1])

    def expect_shortcuts_do_nothing(where, still_open):
        key(*SHORTCUTS)
        for title in OPENED_BY_SHORTCUTS:
            if title != still_open:
                expect_no_window(title, 0.3)
        program.expect_alive("the shortcuts " + where)

    # The About box at start blocks the shortcuts as it blocks clicks.
    wait_for(lambda: visible_window("About"), "no About box at start")
    program.wait_window("About", pyatspi.ROLE_ALERT)
    expect_shortcuts_do_nothing("over the About box", "About")
    key("Return")
    wait_for(lambda: not visible_window("About"), "the About box stayed")
    expect_no_window("Load an image")
    program.expect_alive("the About box closed")

    main_window = program.wait_window("Velmora")
    preview, about, load, save, filters = list(main_window)

    # The list has the focus from the start, and the arrow keys move its selection.
    wait_for(lambda: focused(filters), "the list does not have the focus at start")
    key("Down")
    wait_for(lambda: filters[1].getState().contains(pyatspi.STATE_SELECTED), "Down did not select the second row")
    key("Up")
    wait_for(lambda: filters[0].getState().contains(pyatspi.STATE_SELECTED), "Up did not select the first row")

    # Tab walks list, "?", Load, Save and back to the list; each shows its
    # focus: it looks different from the next stop on, when it has lost it.
    order = [about, load, save, filters]
    looks = []
    for gadget in order:
        key("Tab")
        wait_for(lambda: focused(gadget), 'Tab did not move the focus to "%s"' % gadget.name)
        pump(0.3)
        looks.append([grab(each) for each in order])
    for stop, gadget in enumerate(order):
        if looks[stop][stop] == looks[(stop + 1) % len(order)][stop]:
            fail('"%s" looks the same with the keyboard focus as without' % gadget.name)
    key("shift+Tab")
    wait_for(lambda: focused(save), "Shift+Tab did not go back to Save image")
    key("Tab")

    # F1 is a click on "?".
    key("F1")
    wait_for(lambda: visible_window("About"), "F1 showed no About box")
    key("Return")
    wait_for(lambda: not visible_window("About"), "the About box stayed")

    # Ctrl+S does nothing without a picture, as a click on Save does nothing.
    key("ctrl+s")
    expect_no_window("Save image")

    # Ctrl+O opens the requester; over it no shortcut acts.
    key("ctrl+o")
    wait_for(lambda: visible_window("Load an image"), "Ctrl+O showed no requester")
    expect_shortcuts_do_nothing("over the open requester", "Load an image")
    type_path_into_requester("Load an image", picture)
    wait_for(lambda: visible_window("sunset.png - Velmora"), "the picture did not open")

    # With a picture, Ctrl+S opens the save requester.
    key("ctrl+s")
    wait_for(lambda: visible_window("Save image"), "Ctrl+S showed no save requester")
    expect_shortcuts_do_nothing("over the save requester", "Save image")
    key("Escape")
    wait_for(lambda: not visible_window("Save image"), "the save requester stayed")

    # Over the viewer no shortcut acts, and none is kept for later.
    click_at(*centre(preview), repeat=2)
    viewer = program.wait_window("Full-size view")
    expect_shortcuts_do_nothing("over the viewer", None)
    if program.window("Full-size view") is None:
        fail("a shortcut closed the viewer")
    click_at(*centre(viewer))
    wait_for(lambda: program.window("Full-size view") is None, "the viewer stayed open")
    for title in OPENED_BY_SHORTCUTS:
        expect_no_window(title, 0.3)
    program.expect_alive("the viewer closed")

    key("ctrl+q")
    status = program.wait_exit()
    if status != 0:
        fail("Ctrl+Q ended the program with status %d" % status)


run(main)
