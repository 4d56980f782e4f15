# What a screen reader finds in the real program over AT-SPI: the roles,
# names and descriptions of every gadget, the events that announce a new
# picture or filter, and the actions it can take (press a button, select a
# row). Run by accessibility_test.sh inside a private X and D-Bus session.
import sys

import pyatspi

from atspi_session import (centre, click_at, fail, grab, key, make_picture, pump, run,
                           type_path_into_requester, wait_for, xdotool)

ABOUT_TEXT = ("Velmora v1.1\n\nThis program was quickly written as a proof-of-concept and, as such, "
              "will likely contain bugs.\n\nYou use this software entirely at your own risk!")
FILTER_COUNT = 29
SEPIA_ROW = 25


def main(start):
    picture = make_picture("sunset.png")
    program = start(sys.argv[1])

    # The About box at start: its text is read as it stands.
    about = program.wait_window("About", pyatspi.ROLE_ALERT)
    if not any(label is not None and label.name == ABOUT_TEXT for label in about):
        fail("the About box's text is not readable: %s" % [label.name for label in about])
    ok = wait_for(lambda: pyatspi.findDescendant(about, lambda button: button.name == "OK"), "no OK button")
    ok.queryAction().doAction(0)
    wait_for(lambda: program.window("About", pyatspi.ROLE_ALERT) is None, "the About box stayed")

    # Every gadget of the main window, in creation order, with its role and name.
    main_window = program.wait_window("Velmora")
    expected = [(pyatspi.ROLE_IMAGE, "Preview"), (pyatspi.ROLE_PUSH_BUTTON, "About Velmora"),
                (pyatspi.ROLE_PUSH_BUTTON, "Load an image"), (pyatspi.ROLE_PUSH_BUTTON, "Save image"),
                (pyatspi.ROLE_LIST, "Filters")]
    found = [(gadget.getRole(), gadget.name) for gadget in main_window]
    if found != expected:
        fail("gadgets %s, expected %s" % (found, expected))
    preview, _, load, _, filters = list(main_window)
    rows = [row.name for row in filters]
    if len(rows) != FILTER_COUNT or rows[0] != "Original" or rows[SEPIA_ROW] != "Sepia":
        fail("the list's rows: %s" % rows)
    if any(row.getRole() != pyatspi.ROLE_LIST_ITEM for row in filters):
        fail("a row of the list is not a list item")
    if preview.description != "No picture":
        fail('the preview before any open: "%s"' % preview.description)

    heard = []

    def note(event):
        if event.source is not None and event.source.name == "Preview":
            heard.append(event.type)

    for kind in ("object:property-change:accessible-description", "object:property-change:accessible-name"):
        pyatspi.Registry.registerEventListener(note, kind)

    def expect_description(text, after):
        wait_for(lambda: preview.description == text, 'after %s the preview says "%s", not "%s"'
                 % (after, preview.description, text))
        pump(0.5)
        # One announcement: none leaves the reader silent, two repeat it.
        if len(heard) != 1:
            fail("%d name or description events on the preview after %s" % (len(heard), after))
        heard.clear()

    # "Load an image" pressed through its action shows the requester.
    actions = load.queryAction()
    if actions.getName(0) != "Press":
        fail("Load an image's first action is %s" % actions.getName(0))
    actions.doAction(0)
    type_path_into_requester("Load an image", picture)
    expect_description("sunset.png, 640 \u00d7 480, Original", "an open")
    original = grab(preview)

    # Qt 6.4's bridge selects rows through the list's table interface.
    filters.queryTable().addRowSelection(SEPIA_ROW)
    expect_description("sunset.png, 640 \u00d7 480, Sepia", "selecting Sepia")
    pump(0.5)
    selected = grab(preview)
    if selected == original:
        fail("selecting Sepia left the preview as it was")

    # The same filter chosen with the mouse gives the same preview.
    filters.queryTable().addRowSelection(0)
    expect_description("sunset.png, 640 \u00d7 480, Original", "selecting Original")
    wait_for(lambda: scroll_into_view(filters, SEPIA_ROW), "Sepia never scrolled into view")
    click_at(*centre(filters[SEPIA_ROW]))
    expect_description("sunset.png, 640 \u00d7 480, Sepia", "a click on Sepia")
    pump(0.5)
    if grab(preview) != selected:
        fail("the preview after a click on Sepia differs from the one after selecting it")

    # The viewer says the same as the preview under its own name.
    click_at(*centre(preview), repeat=2)
    viewer = program.wait_window("Full-size view")
    shown = wait_for(lambda: pyatspi.findDescendant(viewer, lambda gadget: gadget.getRole() == pyatspi.ROLE_IMAGE),
                     "no picture in the viewer")
    if shown.description != preview.description:
        fail('the viewer\'s picture says "%s", the preview "%s"' % (shown.description, preview.description))
    click_at(*centre(shown))
    wait_for(lambda: program.window("Full-size view") is None, "the viewer stayed open")

    key("ctrl+w")
    status = program.wait_exit()
    if status != 0:
        fail("Ctrl+W ended the program with status %d" % status)


def scroll_into_view(filters, row):
    """One turn of the mouse wheel over the list until the row shows."""
    if filters[row].getState().contains(pyatspi.STATE_SHOWING):
        return True
    x, y = centre(filters)
    xdotool("mousemove", str(x), str(y), "click", "5")
    return False


run(main)
