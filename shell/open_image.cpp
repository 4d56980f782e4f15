#include "shell/open_image.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "filters/catalogue.h"
#include "platform/gui.h"
#include "platform/long_work.h"
#include "platform/image_io.h"
#include "platform/path.h"
#include "preview/preview.h"
#include "shell/describe_preview.h"
#include "shell/state.h"

using namespace platform;

namespace {

// The one list of what the program opens: the gate below and the
// requester's pattern both come from it. GIF, ICO, EMF and WMF pass the gate
// but have no decoder, so such a file ends as undecodable.
constexpr std::array<std::string_view, 9> AcceptedExtensions = {"BMP", "EMF", "GIF", "ICO", "JPG",
                                                                "PNG", "TGA", "TIF", "WMF"};

// "All images|*.bmp;*.emf;...", in the list's order.
std::string RequesterPattern() {
  std::string pattern = "All images|";
  for (std::string_view extension : AcceptedExtensions) {
    if (pattern.back() != '|') pattern += ';';
    pattern += "*.";
    for (const char letter : extension) pattern += static_cast<char>(letter - 'A' + 'a');
  }
  return pattern;
}

void ReleasePictures() {
  if (IsImage(SourceImage)) FreeImage(SourceImage);
  SourceImage = 0;
  if (IsImage(ResultImage)) FreeImage(ResultImage);
  ResultImage = 0;
}

std::int64_t HeldBytes(ImageHandle image) { return std::int64_t{ImageWidth(image)} * ImageHeight(image) * 4; }

// What the work reads: the file, and from its header the size of its
// picture and how many of those the decode holds at once.
struct ReadFile {
  PictureFile file;
  bool sized = false;
  int width = 0, height = 0;
  std::int64_t fileBytes = 0;
  int copies = 1;
};

ReadFile ReadPictureFile(const std::string& path) {
  ReadFile read;
  read.file = OpenPictureFile(path);
  read.sized = PictureFileSize(read.file, read.width, read.height);
  read.fileBytes = PictureFileLength(read.file);
  read.copies = PictureFileCopiesAtPeak(read.file);
  return read;
}

// At its peak, while the decoder works, an open holds the file's bytes, the
// decoded picture (twice for a moment where the decoder turns it upright
// through a copy) and the two blocks prepared for the filter buffer and the
// result. A file whose peak would need more than the memory available now
// is not started, so that a few bytes declaring a huge picture, or a file
// that is much of the memory by itself, cannot drive the machine into
// swapping or the out-of-memory killer. Asked before anything is let go; the
// pictures the open would release count as available. A file whose size
// cannot be read is left to the steps that follow, which know what to make
// of it; its `pictureBytes` is 0.
bool WorkingSetFits(const ReadFile& read, std::int64_t& pictureBytes) {
  pictureBytes = 0;
  if (!read.sized) return true;
  pictureBytes = std::int64_t{read.width} * read.height * 4;
  const std::int64_t available = AvailableMemoryBytes();
  if (available < 0) return true;
  const std::int64_t releasing = HeldBytes(SourceImage) + HeldBytes(ResultImage);
  const std::int64_t peak = read.fileBytes + (read.copies + 2) * pictureBytes;
  return peak <= available + releasing;
}

}  // namespace

bool IsAcceptedExtension(const std::string& path) {
  const std::string extension = UCase(GetExtensionPart(path));
  for (std::string_view accepted : AcceptedExtensions)
    if (extension == accepted) return true;
  return false;
}

bool FileExists(const std::string& path) { return FileSize(path) != FileMissing; }

ImageHandle LoadImageFallback(const std::string&) { return 0; }

void OpenImageFile(const std::string& chosen) {
  const std::string path = StringField(chosen, 1, '\n');
  if (path.empty() || !IsAcceptedExtension(path)) {
    ShowPreview(ResultImage);
    return;
  }

  BusyCursor busy;
  // Read once: the size is asked of the same bytes that are decoded below.
  // A slow disk or a stalled network share can take long over it, so the
  // windows stay alive meanwhile; the memory figures are the GUI thread's.
  ReadFile read;
  KeepAliveDuring([&] { read = ReadPictureFile(path); });
  std::int64_t pictureBytes = 0;
  if (!WorkingSetFits(read, pictureBytes)) {
    // Ends as an undecodable file does: no pictures, title and size kept.
    ReleasePictures();
    ShowPreview(ResultImage);
    return;
  }

  ReleasePictures();
  if (!FileExists(path)) {
    ResizeGadget(GadgetPreview, 10, 10, 320, 240);
    SetWindowTitle(WindowMain, "Velmora");
    ShowPreview(ResultImage);
    return;
  }

  // The filter buffer and the result are needed as soon as the decode is
  // done; their blocks get their pages while the decoder works.
  if (pictureBytes > 0) PrepareMemory(pictureBytes, 2);
  // The decode is most of an open's time; the window stays alive meanwhile.
  KeepAliveDuring([&] {
    SourceImage = DecodePictureFile(std::move(read.file));
    if (!SourceImage) SourceImage = LoadImageFallback(path);
  });
  // The blocks' pages may still be coming in after a quick decode.
  KeepAliveDuring(AwaitPreparedMemory);
  if (!IsImage(SourceImage)) {
    SourceImage = 0;
    ShowPreview(ResultImage);
    return;
  }

  SetWindowTitle(WindowMain, GetFilePart(path) + " - Velmora");
  SourceName = GetFilePart(path);
  SetGadgetState(GadgetFilterList, 0);
  ImageToBuffer(SourceImage, &Buffer);
  ResultImage = ApplyDefaultFilter(&Buffer);
  FreeMemory(Buffer.Pixels);
  Buffer.Pixels = nullptr;
  ShowPreview(ResultImage);
}

// Every way an open ends, a new picture or none, is told to a screen reader.
void LoadButtonTrigger() {
  OpenImageFile(OpenFileRequester("Load an image", "", RequesterPattern(), 0));
  DescribePreview();
}

void DropTrigger() {
  OpenImageFile(EventDropFiles());
  DescribePreview();
}
