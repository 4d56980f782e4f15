// Choosing filters in the list, and saving the result.
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTest>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/gui.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "shell/save_image.h"
#include "shell/state.h"
#include "support/app_harness.h"

using platform::testing::ModalKind;

namespace {

// The harness hands back the gadget as a more general type, so the cast is checked. It gives null
// if the gadget is not a list, and callers use the result without testing it.
QListWidget* FilterList() { return dynamic_cast<QListWidget*>(harness::Gadget(GadgetFilterList)); }

// The answer is queued before the click, so it is already waiting when the requester asks for a
// name. A failed QVERIFY returns from this helper only, not from the test that called it.
void Open(const std::string& path) {
  harness::Answers.push_back(path);
  harness::Click(harness::Gadget(GadgetLoad));
  QVERIFY(harness::Drain());
}

void Save(const std::string& typed) {
  harness::Answers.push_back(typed);
  harness::Click(harness::Gadget(GadgetSave));
  QVERIFY(harness::Drain());
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, not an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Opaque (10, 20, 30) everywhere, with a transparent white pixel at (1, 0).
std::string WriteSource() {
  const platform::ImageHandle image = platform::CreateImage(4, 3);
  platform::StartDrawing(image);
  // Colours are packed with alpha in the top byte, then blue, green and red: 0xFF1E140A is alpha
  // 255, blue 30, green 20, red 10.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) platform::Plot(x, y, 0xFF1E140Au);
  // Has to follow the loop, which plots the opaque colour at (1, 0) as well.
  platform::Plot(1, 0, 0x00FFFFFFu);
  platform::StopDrawing();
  const std::string path = harness::TempDir() + "/source.png";
  platform::SavePngImage(image, path);
  platform::FreeImage(image);
  return path;
}

}  // namespace

// Qt Test runs each private slot as a test, with init and cleanup around every test and every data
// row, so each starts from a freshly started harness. A slot ending in _data supplies the rows for
// the test of the same name.
class RefilterSaveTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(harness::Start()); }
  void cleanup() { harness::Stop(); }

  void everyKindOfListEventRefilters() {
    Open(WriteSource());
    QListWidget* list = FilterList();
    // Selection change from the keyboard: row 0 -> row 1 (Antique).
    list->setFocus();
    QTest::keyClick(list->viewport(), Qt::Key_Down);
    QVERIFY(harness::Drain());
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 1);
    const std::uint32_t antique = harness::PixelAt(ResultImage, 0, 0);
    // Compares red, the low byte, with green, the next one up.
    QCOMPARE(antique & 0xFF, (antique >> 8) & 0xFF);  // grey

    harness::ClickRow(27);  // Swap RGB to BGR, by mouse
    QVERIFY(harness::Drain());
    // The outer colour bytes 1E and 0A trade places, while green 14 and alpha FF stay.
    QCOMPARE(harness::PixelAt(ResultImage, 0, 0), 0xFF0A141Eu);

    // A double-click on another row, and a click on the selected one.
    QListWidgetItem* invert = list->item(14);
    harness::DoubleClick(list->viewport(), Qt::LeftButton, list->visualItemRect(invert).center());
    QVERIFY(harness::Drain());
    // Each colour is taken from 255 and alpha is kept: 30 gives 225 (E1), 20 gives 235 (EB), 10
    // gives 245 (F5).
    QCOMPARE(harness::PixelAt(ResultImage, 0, 0), 0xFFE1EBF5u);
    // Clicking the row already selected changes neither the selection nor the pixels, so only a
    // different handle can show that the filter ran again.
    const platform::ImageHandle before = ResultImage;
    harness::ClickRow(14);
    QVERIFY(harness::Drain());
    QVERIFY(ResultImage != before);  // a fresh run from the source...
    QCOMPARE(harness::PixelAt(ResultImage, 0, 0), 0xFFE1EBF5u);  // ...with the same result
    QVERIFY(Buffer.Pixels == nullptr);
  }

  void filtersStartFromTheSourceEveryTime() {
    Open(WriteSource());
    harness::ClickRow(25);  // Sepia
    QVERIFY(harness::Drain());
    harness::ClickRow(14);  // Invert
    QVERIFY(harness::Drain());
    QCOMPARE(harness::PixelAt(ResultImage, 0, 0), 0xFFE1EBF5u);  // the inverted source, not inverted sepia
    // The source must come through every filter untouched, since the next one reads it again.
    QCOMPARE(harness::PixelAt(SourceImage, 0, 0), 0xFF1E140Au);
  }

  void noPictureNoFilterNoRequester() {
    harness::ClickRow(14);
    harness::Click(harness::Gadget(GadgetSave));
    QVERIFY(harness::Drain());
    QCOMPARE(ResultImage, platform::ImageHandle(0));
    QCOMPARE(harness::Requests.size(), size_t(1));  // only the About box
  }

  // A name already ending in .png, in any case, is kept. Any other gets .png added at the end, and
  // whatever extension it had stays in place.
  void saveNameRule_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::newRow("no extension") << "sunset" << "sunset.png";
    QTest::newRow("png") << "sunset.png" << "sunset.png";
    QTest::newRow("PNG keeps its case") << "sunset.PNG" << "sunset.PNG";
    QTest::newRow("jpg gets png added") << "sunset.jpg" << "sunset.jpg.png";
    QTest::newRow("trailing dot") << "sunset." << "sunset..png";
    QTest::newRow("space after the dot") << "sunset.png copy" << "sunset.png copy.png";
  }
  void saveNameRule() {
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QCOMPARE(QString::fromStdString(PngSaveName(typed.toStdString())), saved);
  }

  void savedFileHoldsTheResultWithItsAlpha() {
    Open(WriteSource());
    harness::ClickRow(28);  // White to Alpha
    QVERIFY(harness::Drain());
    const std::string typed = harness::TempDir() + "/result";
    Save(typed);
    // The save requester is still the latest request, so no message followed it.
    const auto& request = harness::Requests[harness::Requests.size() - 1];
    QCOMPARE(int(request.kind), int(ModalKind::SaveFile));
    QCOMPARE(request.title, std::string("Save image"));
    QCOMPARE(request.pattern, std::string("Portable Network Graphics (*.png)|*.png"));
    QCOMPARE(request.patternPosition, 0);

    // The typed name had no extension, so the file is looked for under the name with .png added.
    const platform::ImageHandle saved = platform::LoadImage(typed + ".png");
    QVERIFY(saved);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) QCOMPARE(harness::PixelAt(saved, x, y), harness::PixelAt(ResultImage, x, y));
    QCOMPARE(harness::PixelAt(saved, 1, 0) >> 24, 0u);  // made transparent by the filter
    platform::FreeImage(saved);
    // Nothing else changed.
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 28);
    QCOMPARE(harness::MainWindow()->windowTitle(), QString("source.png - Velmora"));
  }

  void failedSaveSaysSoAndWritesNothing() {
    Open(WriteSource());
    const std::string missingFolder = harness::TempDir() + "/no/such/folder/out.png";
    Save(missingFolder);
    QCOMPARE(int(harness::Requests.back().kind), int(ModalKind::Message));
    QVERIFY(harness::Requests.back().text.find("out.png") != std::string::npos);
    QVERIFY(harness::Requests.back().text.find("No such file or directory") != std::string::npos);
    QVERIFY(!QFile::exists(QString::fromStdString(missingFolder)));

    const std::string folder = harness::TempDir() + "/afolder.png";
    QDir().mkpath(QString::fromStdString(folder));
    Save(folder);
    QCOMPARE(int(harness::Requests.back().kind), int(ModalKind::Message));
    QVERIFY(QFileInfo(QString::fromStdString(folder)).isDir());
    // QDir::Files leaves out the folder itself, and hidden files are listed too, so a partly
    // written file with this name in its own would be counted.
    QCOMPARE(QDir(QString::fromStdString(harness::TempDir())).entryList(QDir::Files | QDir::Hidden).filter("afolder").size(), 0);
  }

  // Replacing goes by rename, which only the folder's permission governs; a
  // file marked read-only must still be refused, as a program writing it in
  // place would be (root, who may write it, is refused for want of any write
  // bit), and left as it was.
  void readOnlyFileIsNotReplaced_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("read-only for all") << 0444;
    QTest::newRow("owner may only read") << 0400;
    QTest::newRow("no permissions at all") << 0000;
  }
  void readOnlyFileIsNotReplaced() {
    QFETCH(int, mode);
    Open(WriteSource());
    const std::string target = harness::TempDir() + "/locked.png";
    // Clears whatever an earlier row may have left, and a file that is not there does no harm.
    std::remove(target.c_str());
    std::ofstream(target, std::ios::binary) << "precious";
    // Comes after the text is written, because these modes would keep an ordinary user from
    // writing it.
    QCOMPARE(chmod(target.c_str(), static_cast<mode_t>(mode)), 0);
    Save(target);
    QCOMPARE(int(harness::Requests.back().kind), int(ModalKind::Message));
    QVERIFY(harness::Requests.back().text.find("locked.png") != std::string::npos);
    QVERIFY(harness::Requests.back().text.find("Permission denied") != std::string::npos);
    QCOMPARE(ReadAll(target), std::string("precious"));
    struct stat info {};
    QCOMPARE(stat(target.c_str(), &info), 0);
    // The mask drops the file type bits that stat also reports, leaving the permissions to compare
    // with the row's mode.
    QCOMPARE(int(info.st_mode & 07777), mode);
    // The one match is the target itself; a leftover temporary file named after it would make two.
    QCOMPARE(QDir(QString::fromStdString(harness::TempDir())).entryList(QDir::Files | QDir::Hidden).filter("locked").size(), 1);
    chmod(target.c_str(), 0644);
  }

  void appendedNameAsksBeforeReplacing() {
    Open(WriteSource());
    const std::string typed = harness::TempDir() + "/keep";
    const std::string target = typed + ".png";
    std::ofstream(target, std::ios::binary) << "precious";

    // The first answer goes to the save requester, the second to the question about replacing.
    harness::Answers = {typed, "no"};
    harness::Click(harness::Gadget(GadgetSave));
    QVERIFY(harness::Drain());
    QCOMPARE(int(harness::Requests.back().kind), int(ModalKind::Question));
    QVERIFY(harness::Requests.back().text.find("keep.png") != std::string::npos);
    QCOMPARE(ReadAll(target), std::string("precious"));

    harness::Answers = {typed, "yes"};
    harness::Click(harness::Gadget(GadgetSave));
    QVERIFY(harness::Drain());
    // A PNG file starts with the byte 0x89 and then the letters PNG. Had the old text stayed,
    // these three characters would be "rec".
    QCOMPARE(ReadAll(target).substr(1, 3), std::string("PNG"));

    // A name typed in full was already checked by the requester: no question.
    const size_t requests = harness::Requests.size();
    Save(target);
    // The single new request is the save requester; a question would have made it two.
    QCOMPARE(harness::Requests.size(), requests + 1);
  }
};

QTEST_MAIN(RefilterSaveTest)
#include "refilter_save_test.moc"
