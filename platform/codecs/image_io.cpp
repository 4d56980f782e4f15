// Choosing a decoder by content, reading a file once, and asking that decoder
// for the file's declared size and then its picture. The decoders themselves
// live in platform/codecs/; the PNG writer in png_encoder.cpp.
#include "platform/image_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <memory>
#include <new>
#include <utility>

#include "platform/codecs/decoders.h"
#include "platform/loader/loader_client.h"
#include "platform/loader/picture_job.h"
#include "platform/pictures/image_store.h"
#include "platform/test_seam.h"

namespace platform {
namespace {

// A picture file larger than this is not one anybody can mean to open here:
// even the largest picture allowed takes 4 GiB only once decoded.
constexpr std::int64_t MaxFileBytes = std::int64_t{2} << 30;

// A fresh pixel block for the next open, its pages given to it on a thread
// of its own after this open: getting fresh pages costs more than decoding
// into them. Held only while it has the size of the last picture.
struct PreparedBlock {
  std::mutex lock;
  std::thread thread;
  loader::UniqueFd fd;
  std::int64_t bytes = 0;
  // Its number, and whether the waiting loader was lent it (LendToSpare).
  std::uint64_t serial = 0;
  bool lent = false;
  ~PreparedBlock() {
    if (thread.joinable()) thread.join();
  }
};
PreparedBlock prepared;

// Maps a shared block's pages into an existing mapping of it, as the
// reading kind of fault does: in runs of pages at a time, and writable all
// the same (a shared mapping of memory has no dirty pages to track), where
// faults for writing would come one page at a time (11 against 19 ms for
// 24 MP, pages there already). Left to the first touch where the kernel
// cannot.
void MapPages(void* mapping, std::int64_t bytes) {
#ifdef MADV_POPULATE_READ
  madvise(mapping, static_cast<std::size_t>(bytes), MADV_POPULATE_READ);
#else
  (void)mapping;
  (void)bytes;
#endif
}

// With prepared.lock held.
void FinishPreparing() {
  if (prepared.thread.joinable()) prepared.thread.join();
}

// Blocks from here up are worth preparing: below it the pages cost little.
// Above the second figure (64 MP) a block held while the program idles
// would be too much memory for what it saves.
constexpr std::int64_t PreparedBlockFrom = std::int64_t{8} << 20;
constexpr std::int64_t PreparedBlockUpTo = std::int64_t{256} << 20;

loader::UniqueFd TakePreparedBlock(std::int64_t bytes, std::uint64_t& serial, bool& lent) {
  const std::lock_guard<std::mutex> hold(prepared.lock);
  FinishPreparing();
  loader::UniqueFd taken = std::move(prepared.fd);
  const bool fits = prepared.bytes == bytes;
  serial = prepared.serial;
  lent = prepared.lent;
  prepared.bytes = 0;
  prepared.serial = 0;
  prepared.lent = false;
  SetPreparedSharedBytes(0);
  if (!fits) taken.Reset();
  return taken;
}

void PrepareBlock(std::int64_t bytes) {
  const std::lock_guard<std::mutex> hold(prepared.lock);
  FinishPreparing();
  prepared.fd.Reset();
  prepared.bytes = 0;
  prepared.serial = 0;
  prepared.lent = false;
  SetPreparedSharedBytes(0);
  if (bytes < PreparedBlockFrom || bytes > PreparedBlockUpTo) return;
  try {
    prepared.thread = std::thread([bytes] {
      loader::UniqueFd fd = loader::NewMemory("velmora-picture", bytes, true);
      if (!fd) return;
      // The waiting loader maps it now, while the program idles, rather
      // than during the open, and the kernel clears the pages as it does.
      // Clearing them here instead made opens in quick succession slower
      // (170 against 129 ms): the next open waits for this thread.
      static std::atomic<std::uint64_t> serials{0};
      const std::uint64_t serial = ++serials;
      const bool lent = loader::LendToSpare(fd.Get(), bytes, serial);
      // Under the lock's cover: the thread is joined before anyone reads these.
      prepared.fd = std::move(fd);
      prepared.bytes = bytes;
      prepared.serial = serial;
      prepared.lent = lent;
      SetPreparedSharedBytes(bytes);
    });
  } catch (...) {
    // No thread: the next open gets its pages in the loader.
  }
}

// The tests' stand-in for a slow disk (test_seam.h).
std::function<void()> fileReadHook;

// How the test tree's loader is to misbehave (test_seam.h).
std::atomic<std::int64_t> loaderFault{0};

// BMP is built in; the others join in the order the program asks for them.
// Six slots: each decoder can be registered once.
const Decoder* registered[6] = {&BmpDecoder};
int registeredCount = 1;

// The numbers DecoderOrder uses, index 1 on.
const Decoder* const Numbered[] = {nullptr, &JpegDecoder, &Jpeg2000Decoder, &PngDecoder, &TgaDecoder, &TiffDecoder};

void Register(const Decoder& decoder) {
  for (int i = 0; i < registeredCount; ++i)
    if (registered[i] == &decoder) return;
  if (registeredCount < static_cast<int>(std::size(registered))) registered[registeredCount++] = &decoder;
}

// The whole file in a sealed memfd, or an invalid descriptor; `size` gets
// its length. Only regular files: a directory, device or FIFO is no
// picture, and opening without blocking keeps a FIFO with no writer from
// hanging the program. The bytes are read once, in pieces through a small
// buffer that stays in the cache, and written into the memfd, which is then
// sealed, so the loader reads exactly what was read here. Writing lets the
// kernel fill the memfd's pages as it allocates them; reading into a mapping
// of it would have each page cleared and mapped first (3.3 against 1.7 ms
// for 2.9 MB).
loader::UniqueFd ReadWholeFile(const std::string& path, std::size_t& size) {
  size = 0;
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  const loader::UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) return {};
  struct stat info {};
  if (fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > MaxFileBytes)
    return {};
  const auto expected = static_cast<std::size_t>(info.st_size);
  loader::UniqueFd bytes = loader::NewMemory("velmora-file", info.st_size, false);
  if (!bytes) return {};
  constexpr std::size_t PieceBytes = std::size_t{256} << 10;
  const std::unique_ptr<std::uint8_t[]> piece(new (std::nothrow) std::uint8_t[PieceBytes]);
  if (!piece) return {};
  // A file that shrinks while being read yields what was there; one that
  // grows yields its size as it was when opened.
  while (size < expected) {
    const ssize_t got = read(file.Get(), piece.get(), std::min(PieceBytes, expected - size));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t put = pwrite(bytes.Get(), piece.get() + written, static_cast<std::size_t>(got) - written,
                                 static_cast<off_t>(size + written));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return {};
      written += static_cast<std::size_t>(put);
    }
    size += written;
  }
  if (size == 0 || (size < expected && ftruncate(bytes.Get(), static_cast<off_t>(size)) != 0) ||
      !loader::SealMemory(bytes.Get())) {
    size = 0;
    return {};
  }
  return bytes;
}

// The first decoder that recognises the bytes has the only say: a file that
// looks like a PNG but is damaged is a damaged PNG, not something for the
// next decoder to guess at.
const Decoder* RecognisingDecoder(const std::uint8_t* data, std::size_t size) {
  if (!data || size == 0) return nullptr;
  for (int i = 0; i < registeredCount; ++i)
    if (registered[i]->recognise(data, size)) return registered[i];
  return nullptr;
}

// Memory running out is a failure like any other here: a std::bad_alloc
// from a container that grew with the file's data ends as a return value,
// never as an exception out of the platform layer.
bool DecodeWith(const Decoder* decoder, const std::uint8_t* data, std::size_t size, Picture& out) {
  out = Picture{};
  if (!decoder) return false;
  try {
    return decoder->decode(data, size, out);
  } catch (const std::bad_alloc&) {
    out = Picture{};
    return false;
  }
}

// The side limit applies here, before a size leaves this layer: a header may
// declare sides up to 2^32 - 1, whose product no caller could multiply.
bool SizeWith(const Decoder* decoder, const std::uint8_t* data, std::size_t size, int& width, int& height) {
  width = height = 0;
  std::int64_t declaredWidth = 0, declaredHeight = 0;
  try {
    if (!decoder || !decoder->readSize(data, size, declaredWidth, declaredHeight)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (declaredWidth < 1 || declaredWidth > MaxImageSide || declaredHeight < 1 || declaredHeight > MaxImageSide)
    return false;
  width = static_cast<int>(declaredWidth);
  height = static_cast<int>(declaredHeight);
  return true;
}

}  // namespace

// The program's side of an open: the file's bytes, which only the loader
// reads, and the loader that has read the header and waits for its block.
struct PictureFileBytes {
  loader::UniqueFd bytes;
  std::int64_t size = 0;
  std::unique_ptr<loader::LoaderSession> loader;
  bool sized = false;  // the loader reported a size within the side limit
  int width = 0, height = 0, copies = 1;
};

namespace {
// A program that registers decoders will open pictures: the first open
// finds a loader waiting.
void RegisterForOpening(const Decoder& decoder) {
  loader::StartSpareLoader();
  Register(decoder);
}
}  // namespace

// The job is over, whichever way it went: the next one finds a loader
// waiting (usually started during the decode already).
void PictureFileCloser::operator()(PictureFileBytes* file) const {
  delete file;
  loader::StartSpareLoader();
}

void UseJpegImageDecoder() { RegisterForOpening(JpegDecoder); }
void UseJpeg2000ImageDecoder() { RegisterForOpening(Jpeg2000Decoder); }
void UsePngImageDecoder() { RegisterForOpening(PngDecoder); }
void UseTgaImageDecoder() { RegisterForOpening(TgaDecoder); }
void UseTiffImageDecoder() { RegisterForOpening(TiffDecoder); }
// The PNG writer needs no set-up; the call stays for symmetry with the
// decoders, so that start-up states every codec it relies on.
void UsePngImageEncoder() {}

std::uint32_t DecoderOrder() {
  std::uint32_t order = 0;
  int shift = 0;
  for (int i = 1; i < registeredCount; ++i)
    for (std::uint32_t number = 1; number < std::size(Numbered); ++number)
      if (registered[i] == Numbered[number]) {
        order |= number << shift;
        shift += 4;
      }
  return order;
}

void UseDecoderOrder(std::uint32_t order) {
  for (; order != 0; order >>= 4)
    if ((order & 0xF) < std::size(Numbered) && (order & 0xF) != 0) Register(*Numbered[order & 0xF]);
}

int DeclaredPicturesAtPeak(const std::uint8_t* data, std::size_t size) {
  const Decoder* decoder = RecognisingDecoder(data, size);
  if (!decoder || !decoder->picturesAtPeak) return 1;
  try {
    return decoder->picturesAtPeak(data, size) > 1 ? 2 : 1;
  } catch (const std::bad_alloc&) {
    return 2;
  }
}

bool DecodePicture(const std::uint8_t* data, std::size_t size, Picture& out) {
  return DecodeWith(RecognisingDecoder(data, size), data, size, out);
}

bool DeclaredPictureSize(const std::uint8_t* data, std::size_t size, int& width, int& height) {
  return SizeWith(RecognisingDecoder(data, size), data, size, width, height);
}

void testing::SetFileReadHook(std::function<void()> hook) { fileReadHook = std::move(hook); }

// The fault in the low 16 bits, this process's id above them (for the
// escape attempts' targets).
void testing::SetLoaderFault(LoaderFault fault) {
  loaderFault.store(fault == LoaderFault::None ? 0 : static_cast<std::int64_t>(fault) | (std::int64_t{getpid()} << 16));
}

PictureFile OpenPictureFile(const std::string& path) {
  PictureFile file(new (std::nothrow) PictureFileBytes);
  if (!file) return nullptr;
  std::size_t size = 0;
  file->bytes = ReadWholeFile(path, size);
  file->size = static_cast<std::int64_t>(size);
  if (fileReadHook) fileReadHook();
  if (!file->bytes) return nullptr;
  // The header is read in a loader as well: the program parses nothing of the
  // file. A file no loader could report on opens as undecodable.
  file->loader = loader::LoaderSession::Take();
  if (!file->loader) return file;
  using namespace loader::picture;
  loader::Message start;
  start.kind = loader::JobKind::Picture;
  start.step = loader::Step::Start;
  start.value[FileBytes] = file->size;
  start.value[Decoders] = DecoderOrder();
  start.value[loader::TestFaultSlot] = loaderFault.load();
  start.value[loader::TestGuardOffSlot] = testing::ProfileGuardOn() ? 0 : 1;
  loader::Message report;
  if (!file->loader->Limit(HeaderAddressBytes(file->size), HeaderCpuSeconds, HeaderWall, false) ||
      !file->loader->Send(start, file->bytes.Get()) ||
      !file->loader->Receive(loader::JobKind::Picture, loader::Step::Report, report)) {
    file->loader.reset();
    return file;
  }
  const std::int64_t width = report.value[Width], height = report.value[Height], copies = report.value[Copies];
  if (report.status != Sized || width < 1 || width > MaxImageSide || height < 1 || height > MaxImageSide ||
      copies < 1 || copies > 2) {
    file->loader.reset();
    return file;
  }
  file->sized = true;
  file->width = static_cast<int>(width);
  file->height = static_cast<int>(height);
  file->copies = static_cast<int>(copies);
  return file;
}

bool PictureFileSize(const PictureFile& file, int& width, int& height) {
  if (file && file->sized) {
    width = file->width;
    height = file->height;
    return true;
  }
  width = height = 0;
  return false;
}

std::int64_t PictureFileLength(const PictureFile& file) { return file ? file->size : 0; }

int PictureFileCopiesAtPeak(const PictureFile& file) { return file && file->sized ? file->copies : 1; }

ImageHandle DecodePictureFile(PictureFile file) {
  if (!file || !file->sized || !file->loader) return 0;
  using namespace loader::picture;
  loader::LoaderSession& session = *file->loader;
  loader::Message go;
  go.kind = loader::JobKind::Picture;
  go.step = loader::Step::Go;
  const std::int64_t bytes = std::int64_t{file->width} * file->height * 4;
  // A fresh block every time: a loader never sees memory that held anything
  // before, least of all an earlier picture. One of the size asked for may
  // have been prepared since the last open; otherwise its pages are given
  // to it in the loader, beside the decode, so a file that fails early costs
  // none.
  loader::UniqueFd block;
  bool ready = false;  // its pages are there already
  bool onLoan = false;  // this job's loader holds it mapped already
  if (PictureSizeAllowed(file->width, file->height)) {
    std::uint64_t serial = 0;
    bool lent = false;
    block = TakePreparedBlock(bytes, serial, lent);
    // A block lent to another loader is that loader's to write, and never
    // becomes a picture here.
    if (block && lent && serial != session.Loan()) block.Reset();
    ready = static_cast<bool>(block);
    onLoan = ready && lent;
    if (!block) block = loader::NewMemory("velmora-picture", bytes, false);
  }
  if (!block) {
    session.Send(go);
    return 0;
  }
  go.status = Sized;
  go.value[BlockBytes] = bytes;
  go.value[OnLoan] = onLoan ? 1 : 0;
  const double cpu = CpuBudgetSeconds(std::int64_t{file->width} * file->height);
  loader::Message done;
  bool answered = session.Limit(DecodeAddressBytes(file->size, bytes, file->copies), cpu,
                                DecodeWall(std::int64_t{file->width} * file->height), true) &&
                  session.Send(go, onLoan ? -1 : block.Get());
  // The program's own mapping of the block is made while the loader
  // decodes, on another core; nothing reads it before the loader is dead. A
  // block whose pages are still to come is mapped as it is: populating it
  // here would fetch every page a hostile file declares.
  void* mapping = answered ? mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE, MAP_SHARED,
                                  block.Get(), 0)
                           : MAP_FAILED;
  if (ready && mapping != MAP_FAILED) MapPages(mapping, bytes);
  // The next job's loader starts while this one decodes, rather than in
  // the open's own time.
  if (answered) loader::StartSpareLoader();
  answered = answered && mapping != MAP_FAILED &&
             session.Receive(loader::JobKind::Picture, loader::Step::Done, done);
  // Dead before its block is read: nothing can change it afterwards.
  session.End();
  const int storedWidth = file->width, storedHeight = file->height;
  file.reset();  // the file's bytes go before the picture gets a handle
  // The picture is the one the block was made for, as stored or turned.
  const std::int64_t width = done.value[Width], height = done.value[Height], depth = done.value[Depth];
  const bool fits = (width == storedWidth && height == storedHeight) || (width == storedHeight && height == storedWidth);
  if (!answered || done.status != Decoded || !fits || (depth != 24 && depth != 32)) {
    if (mapping != MAP_FAILED) munmap(mapping, static_cast<std::size_t>(bytes));
    return 0;
  }
  // Every page is the loader's now; mapping them at once costs less than a
  // fault for each when the picture is first read.
  if (!ready) MapPages(mapping, bytes);
  // The next picture is most likely the same size (the same camera's).
  PrepareBlock(bytes);
  Picture picture;
  picture.pixels = MappedPixelBlock(static_cast<std::uint32_t*>(mapping), bytes);
  if (!picture.pixels) return 0;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.depth = static_cast<int>(depth);
  return AdoptPicture(std::move(picture));
}

ImageHandle LoadImage(const std::string& path) { return DecodePictureFile(OpenPictureFile(path)); }

}  // namespace platform
