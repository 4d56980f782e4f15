// The picture job: a loader decodes one picture file into a block the
// program gives it, and that block becomes the picture.
//
//   Start  (program) fd: the file's bytes in a sealed memfd.
//          value[FileBytes] its length, value[Decoders] the registered
//          decoders in order (DecoderOrder in decoders.h).
//   Report (loader)  status Sized when a decoder recognised the bytes and
//          read a size within the side limit from the header, 0 otherwise
//          (the loader then ends); value[Width], value[Height] as stored,
//          value[Copies] the pictures of that size the decode holds at once.
//   Go     (program) status Sized with fd: a memfd of exactly width x height
//          x 4 bytes, value[BlockBytes] that size; or status Sized without
//          fd and value[OnLoan] 1: the block lent before (below), which must
//          have that size; status 0 without: the program will not have it
//          (the memory check said no).
//   Done   (loader)  status Decoded when the block holds the picture, the
//          upright width and height in value[Width], value[Height] (the
//          stored ones or exchanged) and its depth (24 or 32) in value[Depth].
//
//   Lend   (program, before Start, to a loader still waiting) fd: a fresh
//          block the program has prepared, its pages cleared, for the
//          picture it expects next; value[BlockBytes] its size. The loader
//          maps it while it waits, so that a job given it On loan starts
//          with every page mapped. A loader holds one at most, and the
//          program reads a lent block only as the picture of a job run by
//          the very loader it lent it to, once that loader is dead.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/loader/protocol.h"

namespace platform::loader::picture {

// The loader's limits, which the program sets on it (see LoaderSession::Limit).
inline constexpr std::int64_t MiB = std::int64_t{1} << 20;
// What the loader's address space holds before any job: code and
// libraries, the stack, its one C library arena. Measured: 24 MiB of
// mappings once it waits; threads add 8 MiB of stack each.
inline constexpr std::int64_t BaseAddressBytes = 96 * MiB;
// Reading a header maps the file and needs little else; no header of any
// format takes a second of the processor to read.
inline std::int64_t HeaderAddressBytes(std::int64_t fileBytes) { return BaseAddressBytes + fileBytes + 64 * MiB; }
inline constexpr double HeaderCpuSeconds = 2;
inline constexpr std::chrono::milliseconds HeaderWall{3000};
// The decode: the file, the shared block, and the decoders' working memory.
// That is at most four pictures' worth besides the block (OpenJPEG holds
// every component as 32-bit samples, four of them for RGBA; a turn through a
// copy adds one picture, which `copies` counts), and a fixed part for the
// libraries' tables and a profile's conversion.
inline std::int64_t DecodeAddressBytes(std::int64_t fileBytes, std::int64_t blockBytes, int copies) {
  return BaseAddressBytes + fileBytes + blockBytes * (copies + 4) + 128 * MiB;
}
// Time grows with the declared pixels. The slowest ordinary decode is a
// lossless JPEG 2000 codestream: 0.16 s of the processor a megapixel on the
// machine this was measured on (24 MP in 3.8 s on one core), against 0.01
// for a baseline JPEG and 0.03 for a progressive one or an LZW TIFF.
//   - CPU time, every thread counted, from the loader's start: 2 s for the
//     libraries and a profile's set-up, and 0.4 s a megapixel, 2.5 times
//     what the JPEG 2000 decode needs with the overhead of its threads. It
//     ends a file that keeps many cores busy. The kernel counts whole
//     seconds.
//   - Wall time, kept by the program's watchdog: 1 s and 0.25 s a
//     megapixel, 1.6 times the JPEG 2000 decode on one core, several times
//     with its threads. It ends a file that keeps one core busy: a decode
//     bomb declaring 4000 x 4000 is ended 5 s after its header was read. A
//     192 MP JPEG (about 3 s to decode) gets 49 s.
inline double CpuBudgetSeconds(std::int64_t pixels) { return 2.0 + 0.4 * static_cast<double>(pixels) / 1e6; }
inline std::chrono::milliseconds DecodeWall(std::int64_t pixels) {
  return std::chrono::milliseconds(1000 + pixels / 4000);
}

enum Value { FileBytes = 0, Decoders = 1, Width = 0, Height = 1, Copies = 2, BlockBytes = 0, OnLoan = 1, Depth = 2 };
inline constexpr std::uint32_t Sized = 1;
inline constexpr std::uint32_t Decoded = 1;

// The loader's side. A block lent while it waits, mapped and its pages
// mapped too; null when none came.
struct Loan {
  void* block = nullptr;
  std::int64_t bytes = 0;
};
// Maps the block a Lend message brought; false when it cannot.
bool TakeLoan(const Message& lend, int fd, Loan& loan);
// Runs the job Start began, on the loader's socket, and returns the
// loader's exit status.
int Run(int socket, const Message& start, int fileFd, Loan loan);

}  // namespace platform::loader::picture
