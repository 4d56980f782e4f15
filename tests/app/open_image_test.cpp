// Opening pictures through the requester and by drops, and what the preview
// shows afterwards.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <fstream>

#include "platform/gui.h"
#include "platform/image.h"
#include "platform/image_io.h"
#include "shell/open_image.h"
#include "shell/state.h"
#include "support/app_harness.h"
#include "../unit/failing_allocation.h"

using platform::testing::ModalKind;

namespace {

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

QString Title() { return harness::MainWindow()->windowTitle(); }

void PutLe(std::string& bytes, std::size_t at, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// An uncompressed 24-bit BMP of one grey: its file is 3/4 of its picture.
std::string GreyBmp(int width, int height) {
  const std::uint32_t row = (3 * width + 3) / 4 * 4;
  std::string bytes(54, '\0');
  bytes[0] = 'B', bytes[1] = 'M';
  PutLe(bytes, 2, 54 + row * height, 4), PutLe(bytes, 10, 54, 4), PutLe(bytes, 14, 40, 4);
  PutLe(bytes, 18, width, 4), PutLe(bytes, 22, height, 4), PutLe(bytes, 26, 1, 2), PutLe(bytes, 28, 24, 2);
  return bytes + std::string(row * height, '\x80');
}

// A grey RGB TIFF with the given Orientation, PackBits-compressed to a few
// kilobytes: a run packet of 128 bytes costs two.
std::string GreyTiff(int width, int height, int orientation) {
  std::string strip;
  for (int y = 0; y < height; ++y)
    for (int left = 3 * width; left > 0; left -= 128) strip += {static_cast<char>(1 - std::min(left, 128)), '\x80'};
  const std::uint32_t entries[][3] = {{256, 4, std::uint32_t(width)}, {257, 4, std::uint32_t(height)}, {258, 3, 146},
                                      {259, 3, 32773}, {262, 3, 2}, {273, 4, 152}, {274, 3, std::uint32_t(orientation)},
                                      {277, 3, 3}, {278, 4, std::uint32_t(height)}, {279, 4, std::uint32_t(strip.size())},
                                      {284, 3, 1}};
  std::string bytes("II*\0\x08\0\0\0\x0B\0", 10);
  for (const auto& [tag, type, value] : entries) {
    std::string entry(12, '\0');
    PutLe(entry, 0, tag, 2), PutLe(entry, 2, type, 2), PutLe(entry, 4, tag == 258 ? 3 : 1, 4);
    PutLe(entry, 8, value, type == 3 && tag != 258 ? 2 : 4);
    bytes += entry;
  }
  bytes += std::string(4, '\0') + std::string("\x08\0\x08\0\x08\0", 6);
  return bytes + strip;
}

void OpenThroughRequester(const std::string& path) {
  harness::Answers.push_back(path);
  harness::Click(harness::Gadget(GadgetLoad));
  QVERIFY(harness::Drain());
}

}  // namespace

class OpenImageTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY(harness::Start()); }
  void cleanup() { harness::Stop(); }

  void requesterOpensAndTitlesThePicture() {
    const std::string path = harness::WritePng("sunset.png", 64, 48);
    OpenThroughRequester(path);
    const auto& request = harness::Requests.back();
    QCOMPARE(int(request.kind), int(ModalKind::OpenFile));
    QCOMPARE(request.title, std::string("Load an image"));
    QCOMPARE(request.defaultFile, std::string());
    QCOMPARE(request.pattern, std::string("All images|*.bmp;*.emf;*.gif;*.ico;*.jpg;*.png;*.tga;*.tif;*.wmf"));
    QCOMPARE(request.patternPosition, 0);

    QCOMPARE(Title(), QString("sunset.png - Velmora"));
    QVERIFY(platform::IsImage(SourceImage));
    QVERIFY(platform::IsImage(ResultImage));
    QVERIFY(SourceImage != ResultImage);
    QCOMPARE(platform::ImageWidth(ResultImage), 64);  // full size, never the preview's
    QCOMPARE(harness::PixelAt(ResultImage, 3, 2), harness::PixelAt(SourceImage, 3, 2));
    QCOMPARE(harness::PreviewPicture().size(), QSize(320, 240));
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 324, 244));
    QVERIFY(Buffer.Pixels == nullptr);
  }

  void dropOpensOnlyTheFirstFile() {
    const std::string first = harness::WritePng("first.png", 10, 10);
    const std::string second = harness::WritePng("second.png", 20, 10);
    const std::string third = harness::WritePng("third.png", 30, 10);
    harness::DropFiles(harness::Gadget(GadgetPreview),
                       {QString::fromStdString(first), QString::fromStdString(second), QString::fromStdString(third)});
    QVERIFY(harness::Drain());
    QCOMPARE(Title(), QString("first.png - Velmora"));
    QCOMPARE(platform::ImageWidth(SourceImage), 10);
  }

  void nonAsciiNamesOpenAndShowInTheTitle() {
    const std::string path = harness::WritePng("caf\xC3\xA9.png", 8, 8);
    harness::DropFiles(harness::Gadget(GadgetPreview), {QString::fromUtf8(path.c_str())});
    QVERIFY(harness::Drain());
    QCOMPARE(Title(), QString::fromUtf8("caf\xC3\xA9.png - Velmora"));
  }

  void missingFileEmptiesAndResetsThePreview() {
    OpenThroughRequester(harness::WritePng("wide.png", 1000, 500));
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 324, 164));
    OpenThroughRequester(harness::TempDir() + "/gone.png");
    QCOMPARE(SourceImage, platform::ImageHandle(0));
    QCOMPARE(ResultImage, platform::ImageHandle(0));
    QVERIFY(harness::PreviewPicture().isNull());
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 320, 240));
    QCOMPARE(Title(), QString("Velmora"));

    // With no picture, saving asks nothing and choosing a filter does nothing.
    const size_t requests = harness::Requests.size();
    harness::Click(harness::Gadget(GadgetSave));
    harness::ClickRow(5);
    QVERIFY(harness::Drain());
    QCOMPARE(harness::Requests.size(), requests);
    QCOMPARE(ResultImage, platform::ImageHandle(0));
  }

  // What a screen reader is told the preview shows, through every way an
  // open or a filter change ends.
  void previewDescriptionFollowsThePicture() {
    const auto description = [] { return harness::Gadget(GadgetPreview)->accessibleDescription(); };
    QCOMPARE(description(), QString("No picture"));
    OpenThroughRequester(harness::WritePng("sunset.png", 64, 48));
    QCOMPARE(description(), QString::fromUtf8("sunset.png, 64 \u00d7 48, Original"));
    harness::ClickRow(25);
    QVERIFY(harness::Drain());
    QCOMPARE(description(), QString::fromUtf8("sunset.png, 64 \u00d7 48, Sepia"));
    OpenThroughRequester("");  // cancelled: the picture stays
    QCOMPARE(description(), QString::fromUtf8("sunset.png, 64 \u00d7 48, Sepia"));
    harness::DropFiles(harness::Gadget(GadgetPreview),
                       {QString::fromUtf8(harness::WritePng("caf\xC3\xA9.png", 8, 6).c_str())});
    QVERIFY(harness::Drain());
    QCOMPARE(description(), QString::fromUtf8("caf\xC3\xA9.png, 8 \u00d7 6, Original"));
    const std::string broken = harness::TempDir() + "/broken.png";
    WriteBytes(broken, "not a picture");
    OpenThroughRequester(broken);
    QCOMPARE(description(), QString("No picture"));
  }

  void undecodableFilesDiscardThePicturesButKeepTitleAndSize() {
    const std::string gif = harness::TempDir() + "/anim.gif";
    WriteBytes(gif, std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13));
    const std::string folder = harness::TempDir() + "/holiday.png";
    QDir().mkpath(QString::fromStdString(folder));
    const std::string fakeBmp = harness::TempDir() + "/notes.bmp";
    WriteBytes(fakeBmp, "just some text");

    for (const std::string& path : {gif, folder, fakeBmp}) {
      OpenThroughRequester(harness::WritePng("tall.png", 100, 400));
      QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 64, 244));
      OpenThroughRequester(path);
      QCOMPARE(SourceImage, platform::ImageHandle(0));
      QCOMPARE(ResultImage, platform::ImageHandle(0));
      QVERIFY(harness::PreviewPicture().isNull());
      QCOMPARE(Title(), QString("tall.png - Velmora"));
      QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 64, 244));
    }
  }

  // A picture whose source, buffer and result cannot fit in the memory
  // available is not started, and ends as an undecodable file does; so does
  // a 64-byte BMP claiming 32767 x 32767 pixels, and a JPEG 2000 header
  // claiming sides of 2^32 - 1, whose byte count no integer holds. The
  // pictures the open would let go of count as available.
  void picturesBeyondTheMemoryEndAsUndecodable() {
    const std::string huge = harness::TempDir() + "/huge.bmp";
    // Header, two palette colours, then "end of bitmap" at once.
    const unsigned char bytes[64] = {'B', 'M', 64, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, 40, 0, 0, 0,
                                     0xFF, 0x7F, 0, 0, 0xFF, 0x7F, 0, 0, 1, 0, 8, 0, 1, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 1};
    const std::string bmp(reinterpret_cast<const char*>(bytes), sizeof bytes);
    WriteBytes(huge, bmp);
    const std::string wide = harness::WritePng("wide.png", 1000, 500);
    // SOC, then a SIZ segment: grid 0xFFFFFFFF square from 0, one tile, one component.
    std::string codestream("\xFF\x4F\xFF\x51\x00\x29\x00\x00", 8);
    for (int field = 0; field < 8; ++field) codestream += field / 2 % 2 ? std::string(4, '\0') : "\xFF\xFF\xFF\xFF";
    codestream += std::string("\x00\x01\x07\x01\x01\xFF\xD9", 7);
    const std::string endless = harness::TempDir() + "/endless.tif";
    WriteBytes(endless, codestream);
    const struct {
      std::string path;
      std::int64_t available;
    } cases[] = {{huge, -1},
                 {wide, 6'000'000 - 320'000 - 1},  // less the tall picture's two copies
                 {endless, std::int64_t{1} << 40}};
    for (const auto& c : cases) {
      OpenThroughRequester(harness::WritePng("tall.png", 100, 400));
      platform::testing::SetAvailableMemory(c.available);
      OpenThroughRequester(c.path);
      platform::testing::SetAvailableMemory(-1);
      QCOMPARE(SourceImage, platform::ImageHandle(0));
      QCOMPARE(ResultImage, platform::ImageHandle(0));
      QVERIFY(harness::PreviewPicture().isNull());
      QCOMPARE(Title(), QString("tall.png - Velmora"));
      QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(10, 10, 64, 244));
    }

    // Exactly enough for the three copies and the file's bytes.
    OpenThroughRequester(wide);
    const std::string wideToo = harness::WritePng("wide too.png", 1000, 500);
    platform::testing::SetAvailableMemory(6'000'000 - 4'000'000 + QFileInfo(QString::fromStdString(wideToo)).size());
    OpenThroughRequester(wideToo);
    platform::testing::SetAvailableMemory(-1);
    QCOMPARE(Title(), QString("wide too.png - Velmora"));
    QVERIFY(platform::IsImage(ResultImage));
  }

  // The open's peak holds the file's bytes beside the picture, its filter
  // buffer and its result, and for a TIFF turned a quarter round a second
  // picture for a moment. With room for the three copies and an eighth more,
  // a small compressed file opens; an uncompressed bitmap of the same size,
  // or the TIFF that is turned, does not, and ends as an undecodable file does.
  void thePeakCountsTheFileAndTheTurnedCopy_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("opens");
    constexpr int W = 400, H = 300;
    const std::string png = harness::WritePng("grey.png", W, H, 0xFF808080);
    QFile file(QString::fromStdString(png));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray compressed = file.readAll();
    QVERIFY(compressed.size() < W * H / 2);
    const auto bytes = [](const std::string& data) { return QByteArray(data.data(), static_cast<qsizetype>(data.size())); };
    QTest::newRow("compressed PNG") << "grey.png" << compressed << true;
    QTest::newRow("TIFF as stored") << "upright.tif" << bytes(GreyTiff(W, H, 1)) << true;
    QTest::newRow("uncompressed BMP") << "grey.bmp" << bytes(GreyBmp(W, H)) << false;
    QTest::newRow("TIFF of orientation 6") << "turned.tif" << bytes(GreyTiff(W, H, 6)) << false;
  }

  void thePeakCountsTheFileAndTheTurnedCopy() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, opens);
    const std::string path = harness::TempDir() + "/" + name.toStdString();
    WriteBytes(path, bytes.toStdString());
    constexpr std::int64_t picture = 400 * 300 * 4;
    OpenThroughRequester(harness::WritePng("tall.png", 100, 400));
    // Less the tall picture's two copies, which the open lets go of.
    platform::testing::SetAvailableMemory(3 * picture + picture / 8 - 320'000);
    OpenThroughRequester(path);
    platform::testing::SetAvailableMemory(-1);
    if (opens) {
      QCOMPARE(Title(), name + " - Velmora");
      QCOMPARE(platform::ImageWidth(SourceImage), 400);
      return;
    }
    QCOMPARE(SourceImage, platform::ImageHandle(0));
    QCOMPARE(ResultImage, platform::ImageHandle(0));
    QVERIFY(harness::PreviewPicture().isNull());
    QCOMPARE(Title(), QString("tall.png - Velmora"));
    // With room for the peak it opens after all.
    OpenThroughRequester(path);
    QCOMPARE(Title(), name + " - Velmora");
  }

  // Memory running out on the worker's thread just as each piece of an
  // open's long work ends: the wait still ends, without an allocation that
  // could fail, the picture arrives and the program goes on.
  void memoryRunningOutAsLongWorkEndsLosesNothing() {
    platform::testing::SetLongWorkHook([] { velmora_test::FailNthAllocation(1, true); });
    OpenThroughRequester(harness::WritePng("first.png", 60, 40));
    platform::testing::SetLongWorkHook({});
    velmora_test::FailNthAllocation(0);
    QCOMPARE(Title(), QString("first.png - Velmora"));
    QVERIFY(platform::IsImage(ResultImage));
    OpenThroughRequester(harness::WritePng("second.png", 30, 20));
    QCOMPARE(Title(), QString("second.png - Velmora"));
  }

  void contentDecidesTheDecoderNotTheName() {
    const std::string png = harness::WritePng("real.png", 5, 5);
    const std::string disguised = harness::TempDir() + "/picture.bmp";
    QFile::remove(QString::fromStdString(disguised));
    QVERIFY(QFile::copy(QString::fromStdString(png), QString::fromStdString(disguised)));
    OpenThroughRequester(disguised);
    QCOMPARE(Title(), QString("picture.bmp - Velmora"));
    QCOMPARE(platform::ImageWidth(SourceImage), 5);
  }

  void cancelAndRejectedNamesChangeNothing() {
    OpenThroughRequester(harness::WritePng("kept.png", 40, 30));
    harness::ClickRow(14);
    QVERIFY(harness::Drain());
    const platform::ImageHandle source = SourceImage, result = ResultImage;
    const QImage preview = harness::PreviewPicture();

    const std::string jpeg = harness::WritePng("photo.jpeg", 4, 4);
    for (const std::string& path :
         {std::string(), jpeg, harness::TempDir() + "/photo.png copy", harness::TempDir() + "/.png"}) {
      OpenThroughRequester(path);
      QCOMPARE(SourceImage, source);
      QCOMPARE(ResultImage, result);
      QCOMPARE(Title(), QString("kept.png - Velmora"));
      QCOMPARE(platform::GetGadgetState(GadgetFilterList), 14);
      QCOMPARE(harness::PreviewPicture(), preview);
    }
    // A drop that carries no file names is the same as a cancel.
    harness::DropFiles(harness::Gadget(GadgetPreview), {});
    QVERIFY(harness::Drain());
    QCOMPARE(SourceImage, source);
  }

  void namesWithSpacesAndAnyCaseAreAccepted() {
    OpenThroughRequester(harness::WritePng("my photo.PnG", 6, 6));
    QCOMPARE(Title(), QString("my photo.PnG - Velmora"));
  }

  void secondOpenShowsTheNewPictureUnfilteredOnOriginal() {
    OpenThroughRequester(harness::WritePng("one.png", 8, 8, 0xFF1E140A));
    harness::ClickRow(14);  // Invert
    QVERIFY(harness::Drain());
    QCOMPARE(harness::PixelAt(ResultImage, 0, 0), 0xFFE1EBF5u);
    OpenThroughRequester(harness::WritePng("two.png", 8, 8, 0xFF3C2814));
    QCOMPARE(platform::GetGadgetState(GadgetFilterList), 0);
    QCOMPARE(harness::PixelAt(ResultImage, 0, 0), 0xFF3C2814u);
    // Selecting "Original" by the program raised no list event.
    QCoreApplication::processEvents();
    QCOMPARE(platform::testing::PendingEventCount(), 0);
  }

  // The whole table of sizes is the fit's own unit test; these rows show the
  // preview wired to it, the empty-side mend included.
  void previewFitsThePicture_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("100x400") << 100 << 400 << QSize(60, 240);
    QTest::newRow("4000x5 never empty") << 4000 << 5 << QSize(320, 1);
  }
  void previewFitsThePicture() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QSize, shown);
    OpenThroughRequester(harness::WritePng("fit.png", width, height));
    QCOMPARE(harness::PreviewPicture().size(), shown);
    QCOMPARE(harness::GadgetRect(GadgetPreview), QRect(QPoint(10, 10), shown + QSize(4, 4)));
    QCOMPARE(platform::ImageWidth(ResultImage), width);
  }

  void enlargedPreviewIsSmoothNotBlocky() {
    // Two columns, black and white: a blend appears between them.
    const platform::ImageHandle image = platform::CreateImage(2, 2);
    platform::StartDrawing(image);
    platform::Plot(1, 0, 0xFFFFFFFF);
    platform::Plot(1, 1, 0xFFFFFFFF);
    platform::StopDrawing();
    const std::string path = harness::TempDir() + "/two.png";
    QVERIFY(platform::SavePngImage(image, path));
    platform::FreeImage(image);
    OpenThroughRequester(path);
    const QImage shown = harness::PreviewPicture();
    QCOMPARE(shown.size(), QSize(240, 240));
    const int middle = qRed(shown.pixel(120, 120));
    QVERIFY2(middle > 20 && middle < 235, "the middle of an enlarged edge is a blend");
  }
};

QTEST_MAIN(OpenImageTest)
#include "open_image_test.moc"
