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
//          x 4 bytes, value[BlockBytes] that size; status 0 without: the
//          program will not have it (the memory check said no).
//   Done   (loader)  status Decoded when the block holds the picture, the
//          upright width and height in value[Width], value[Height] (the
//          stored ones or exchanged) and its depth (24 or 32) in value[Depth].
#pragma once

#include "platform/loader/protocol.h"

namespace platform::loader::picture {

enum Value { FileBytes = 0, Decoders = 1, Width = 0, Height = 1, Copies = 2, BlockBytes = 0, Depth = 2 };
inline constexpr std::uint32_t Sized = 1;
inline constexpr std::uint32_t Decoded = 1;

// The loader's side: runs the job Start began, on the loader's socket, and
// returns the loader's exit status.
int Run(int socket, const Message& start, int fileFd);

}  // namespace platform::loader::picture
