// The main window, the About box and the event loop, driven through the real
// widgets on the offscreen platform.
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "platform/gui.h"
#include "platform/gui/image_gadget.h"
#include "shell/program.h"
#include "shell/state.h"
#include "support/app_harness.h"

using platform::testing::ModalKind;

namespace {
// Must equal the text ShowAbout builds, character for character, line breaks included; a change
// there has to be repeated here.
const std::string AboutText =
    "Velmora v1.1\n\nThis program was quickly written as a proof-of-concept and, as such, will likely contain "
    "bugs.\n\nYou use this software entirely at your own risk!";

// The cast gives null when the gadget is not a QListWidget, so the tests check the pointer before
// reading rows.
QListWidget* FilterList() { return dynamic_cast<QListWidget*>(harness::Gadget(GadgetFilterList)); }
}  // namespace

// Qt Test calls init before and cleanup after each test slot, so every test starts its own program
// and none inherits a selection, a request count or a queued event.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // StartProgram ends by showing the About box, so a hook left set would already be called during
  // the next start.
  void init() {
    harness::OnRequest = nullptr;
  }
  // Runs even when a check has failed and returned early from the test. The hook may hold
  // references to that test's locals, which are gone by now, so it is dropped before the program
  // is stopped.
  void cleanup() {
    harness::OnRequest = nullptr;
    harness::Stop();
  }

  // The About box is the last visible step of StartProgram, so what the hook sees is the state the
  // user finds behind the box: window shown, list filled, first row selected.
  void aboutComesFirstOverTheReadyWindow() {
    bool visible = false;
    // -2 is neither a row nor the -1 of no selection, so a hook that never ran cannot pass for a
    // selected row 0.
    int rows = 0, selected = -2;
    // The hook only records. A failing QVERIFY inside it would return from the lambda and not from
    // the test, so the values are checked after Start.
    harness::OnRequest = [&](const platform::testing::ModalRequest&) {
      visible = harness::MainWindow() && harness::MainWindow()->isVisible();
      rows = FilterList() ? FilterList()->count() : 0;
      selected = platform::GetGadgetState(GadgetFilterList);
    };
    QVERIFY(harness::Start());
    QCOMPARE(harness::Requests.size(), size_t(1));
    QCOMPARE(int(harness::Requests[0].kind), int(ModalKind::Message));
    QCOMPARE(harness::Requests[0].title, std::string("About"));
    QCOMPARE(harness::Requests[0].text, AboutText);
    QVERIFY(visible);
    QCOMPARE(rows, 29);
    QCOMPARE(selected, 0);
    // Selecting row 0 at start-up raised no event: nothing waits in the queue.
    QCoreApplication::processEvents();
    // A queued event from the filter list would make the loop run RefilterImage before the user
    // had done anything.
    QCOMPARE(platform::testing::PendingEventCount(), 0);
  }

  // Equal minimum and maximum sizes are what keep a Qt window from being resized, so both are
  // compared with the 520 x 310 that OpenMainWindow asks for.
  void windowIsFixedAndTitled() {
    QVERIFY(harness::Start());
    QWidget* window = harness::MainWindow();
    QVERIFY(window);
    QCOMPARE(window->size(), QSize(520, 310));
    QCOMPARE(window->minimumSize(), QSize(520, 310));
    QCOMPARE(window->maximumSize(), QSize(520, 310));
    QCOMPARE(window->windowTitle(), QString("Velmora"));
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::FramelessWindowHint));
  }

  void gadgetsInOrderWithTheirPlacesAndCaptions() {
    QVERIFY(harness::Start());
    struct Expected {
      int number;
      QRect rect;
      const char* caption;
    };
    const Expected expected[] = {
        {GadgetPreview, {10, 10, 320, 240}, nullptr},
        {GadgetAbout, {10, 260, 40, 40}, "?"},
        {GadgetLoad, {60, 260, 220, 40}, "Load an image"},
        {GadgetSave, {290, 260, 220, 40}, "Save image"},
        {GadgetFilterList, {340, 10, 170, 240}, nullptr},
    };
    // children() also holds objects that are not widgets, which the cast leaves out. Qt lists
    // children in the order they were added, so position i can be compared with the i-th expected
    // gadget.
    QList<QWidget*> created;
    for (QObject* child : harness::MainWindow()->children())
      if (auto* widget = qobject_cast<QWidget*>(child)) created << widget;
    QCOMPARE(created.size(), 5);
    for (int i = 0; i < 5; ++i) {
      QWidget* gadget = harness::Gadget(expected[i].number);
      QVERIFY2(gadget == created[i], "gadgets are created in number order");
      QCOMPARE(gadget->geometry(), expected[i].rect);
      if (expected[i].caption) {
        auto* button = qobject_cast<QPushButton*>(gadget);
        QVERIFY(button);
        QCOMPARE(button->text(), QString(expected[i].caption));
      }
    }
    auto* preview = dynamic_cast<platform::gui::ImageGadget*>(harness::Gadget(GadgetPreview));
    QVERIFY(preview);
    QCOMPARE(preview->frameWidth(), 2);
    // OpenMainWindow creates the preview with image 0, and start-up opens no picture.
    QVERIFY(preview->picture().isNull());
    // Set by EnableGadgetDrop in StartProgram, not by OpenMainWindow.
    QVERIFY(preview->acceptDrops());
  }

  // RefilterImage hands the selected row straight to ApplyFilter as the filter's index, so a name
  // in the wrong row would run another filter. The literal names pin the order at a few rows,
  // since FilterNames filled the list and would agree with it in any order.
  void listHoldsTheFilterNamesWithSingleSelection() {
    QVERIFY(harness::Start());
    QListWidget* list = FilterList();
    QVERIFY(list);
    QCOMPARE(list->count(), 29);
    for (int row = 0; row < 29; ++row) QCOMPARE(list->item(row)->text().toStdString(), FilterNames[row]);
    QCOMPARE(list->item(0)->text(), QString("Original"));
    QCOMPARE(list->item(13)->text(), QString("Green"));
    QCOMPARE(list->item(14)->text(), QString("Invert"));
    QCOMPARE(list->item(15)->text(), QString("Halo"));
    QCOMPARE(list->item(28)->text(), QString("White to Alpha"));
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The second click has to move the selection from row 3 to row 7, not add to it.
    harness::ClickRow(3);
    harness::ClickRow(7);
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 7);
  }

  void aboutButtonShowsTheSameBoxEveryTime() {
    QVERIFY(harness::Start());
    for (int click = 1; click <= 2; ++click) {
      harness::Click(harness::Gadget(GadgetAbout));
      QVERIFY(harness::Drain());
      // The start-up box is request 1, so the first click makes the count 2 and the second makes
      // it 3.
      QCOMPARE(harness::Requests.size(), size_t(1 + click));
      QCOMPARE(harness::Requests.back().title, std::string("About"));
      QCOMPARE(harness::Requests.back().text, AboutText);
    }
  }

  // The first half takes events from the queue itself, past DispatchEvent, to see which kind each
  // gesture reports. The second half repeats the clicks through the loop to see that nothing comes
  // of them.
  void previewReportsEveryKindAndDoesNothingWithThem() {
    QVERIFY(harness::Start());
    QWidget* preview = harness::Gadget(GadgetPreview);
    const QPoint at = preview->rect().center();
    // The wait comes first because the gadget, window and kind read afterwards are those of the
    // event it has just taken.
    auto expectKind = [](platform::GadgetEventKind kind) {
      QCOMPARE(int(platform::WaitWindowEvent()), int(platform::Event::Gadget));
      QCOMPARE(platform::EventGadget(), int(GadgetPreview));
      QCOMPARE(platform::EventWindow(), int(WindowMain));
      QCOMPARE(int(platform::EventType()), int(kind));
    };

    QTest::mouseClick(preview, Qt::LeftButton, Qt::NoModifier, at);
    expectKind(platform::GadgetEventKind::LeftClick);
    QTest::mouseClick(preview, Qt::RightButton, Qt::NoModifier, at);
    expectKind(platform::GadgetEventKind::RightClick);

    // A double-click may queue other events ahead of its own, so all but the last are dropped and
    // the last must be the double-click.
    harness::DoubleClick(preview, Qt::LeftButton, at);
    while (platform::testing::PendingEventCount() > 1) platform::WaitWindowEvent();
    expectKind(platform::GadgetEventKind::LeftDoubleClick);
    harness::DoubleClick(preview, Qt::RightButton, at);
    while (platform::testing::PendingEventCount() > 1) platform::WaitWindowEvent();
    expectKind(platform::GadgetEventKind::RightDoubleClick);

    QTest::mousePress(preview, Qt::LeftButton, Qt::NoModifier, at);
    // A move has no button that caused it, hence NoButton, while LeftButton says which one is
    // still held; together with the press before, this makes the 20-pixel move a drag.
    QMouseEvent move(QEvent::MouseMove, at + QPoint(20, 0), preview->mapToGlobal(at + QPoint(20, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(preview, &move);
    expectKind(platform::GadgetEventKind::DragStart);
    QTest::mouseRelease(preview, Qt::LeftButton, Qt::NoModifier, at + QPoint(20, 0));
    QCOMPARE(platform::testing::PendingEventCount(), 0);  // the end of a drag is no click

    // Through the loop: none of them opens anything or asks anything
    // (a double-click without a picture shows no viewer).
    const size_t requests = harness::Requests.size();
    QTest::mouseClick(preview, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(preview, Qt::RightButton, Qt::NoModifier, at);
    // DispatchEvent does call ShowFullSizeViewer for this one, but ResultImage is 0, so the viewer
    // returns before opening a window.
    harness::DoubleClick(preview, Qt::LeftButton, at);
    QVERIFY(harness::Drain());
    QCOMPARE(harness::Requests.size(), requests);
    // An opened viewer would be a second visible top-level window, so the count must stay at the
    // main window's 1.
    int visibleWindows = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) visibleWindows += widget->isVisible() ? 1 : 0;
    QCOMPARE(visibleWindows, 1);
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("Velmora"));
  }

  void closeButtonEndsTheLoopAndOtherEventsChangeNothing() {
    QVERIFY(harness::Start());
    // A click on the bare window and a drop on a button are not in the table.
    harness::Click(harness::MainWindow(), QPoint(515, 305));
    // StartProgram enables drops on the preview alone, and DispatchEvent passes over a drop
    // reported for any other gadget, so no file is opened and the title below stays.
    harness::DropFiles(harness::Gadget(GadgetSave), {"/tmp/x.png"});
    QVERIFY(harness::Drain());
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 0);
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("Velmora"));
    QCOMPARE(harness::Requests.size(), size_t(1));

    // The close button asks; the window stays until the program closes it.
    QVERIFY(!harness::MainWindow()->close());
    // Closing was refused above and only queued an event, so the window is still up until
    // EndProgram closes it.
    QVERIFY(harness::MainWindow()->isVisible());
    // Handling the queued CloseWindow event sets QuitFlag because it names the main window;
    // HandleNextEvent then returns false, which ends the drain.
    QVERIFY(!harness::Drain());
    QVERIFY(QuitFlag);
  }
};

// Widgets need a QApplication, which this macro creates before it runs the slots.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
