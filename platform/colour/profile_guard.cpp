// The lcms context's allocator and the pipeline check: see profile_guard.h
// for why each exists.
#include "platform/colour/profile_guard.h"

#include <lcms2_plugin.h>

#include "platform/test_seam.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::atomic<std::size_t> largestGiven{0};
std::atomic<int> refused{0};

bool Allowed(cmsUInt32Number size) {
  if (size > MaxColourBlockBytes) {
    refused.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::size_t largest = largestGiven.load(std::memory_order_relaxed);
  while (size > largest && !largestGiven.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
  return true;
}

// lcms's own zeroing, calloc and copy helpers all come through these two.
void* Allocate(cmsContext, cmsUInt32Number size) { return Allowed(size) ? std::malloc(size) : nullptr; }
void Free(cmsContext, void* block) { std::free(block); }
void* Reallocate(cmsContext, void* block, cmsUInt32Number size) {
  return Allowed(size) ? std::realloc(block, size) : nullptr;
}

// lcms reports damaged profiles through its error handler; a damaged profile
// is an ordinary event here, and the caller sees it as a null result.
void Silent(cmsContext, cmsUInt32Number, const char*) {}

cmsPluginMemHandler boundedMemory = {
    {cmsPluginMagicNumber, LCMS_VERSION, cmsPluginMemHandlerSig, nullptr}, Allocate, Free, Reallocate,
    nullptr, nullptr, nullptr};

// The tags lcms converts from, by intent (perceptual, relative colorimetric,
// saturation, absolute colorimetric): the floating-point ones first; absolute
// colorimetric shares A2B1; an intent without its own A2Bx falls back to A2B0.
constexpr cmsTagSignature FloatTags[4] = {cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag};
constexpr cmsTagSignature TableTags[4] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigAToB1Tag};
// The same for converting to a profile (a screen's), in the same order.
constexpr cmsTagSignature OutputFloatTags[4] = {cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag};
constexpr cmsTagSignature OutputTableTags[4] = {cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag, cmsSigBToA1Tag};

std::uint32_t BigEndian(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// lcms appends each element of a multi-process tag by walking the whole
// pipeline, so even reading a tag of many elements takes time that grows
// with their square: the count is read from the tag's own bytes first.
bool FewElements(cmsHPROFILE profile, cmsTagSignature tag) {
  std::uint8_t head[16] = {};
  if (cmsReadRawTag(profile, tag, head, sizeof head) != sizeof head) return false;
  return BigEndian(head) == cmsSigMultiProcessElementType &&
         BigEndian(head + 12) <= static_cast<std::uint32_t>(MostPipelineStages);
}

// lcms reads a table element's every entry as it reads the tag, a wide one
// listed many times over included; so the elements' own headers are looked
// at first, through the tag's position table. Only for tags FewElements
// passed: at most MostPipelineStages entries.
bool NoWideTableElement(cmsHPROFILE profile, cmsTagSignature tag) {
  const cmsUInt32Number size = cmsReadRawTag(profile, tag, nullptr, 0);
  if (size < 16) return false;
  std::vector<std::uint8_t> bytes(size);
  if (cmsReadRawTag(profile, tag, bytes.data(), size) != size) return false;
  const std::uint32_t elements = BigEndian(&bytes[12]);
  if (16 + std::size_t{8} * elements > size) return false;
  for (std::uint32_t i = 0; i < elements; ++i) {
    const std::uint32_t at = BigEndian(&bytes[16 + 8 * std::size_t{i}]);
    // A table element: its signature, 4 reserved bytes, then its inputs.
    if (at > size || size - at < 10) return false;
    if (BigEndian(&bytes[at]) == cmsSigCLutElemType &&
        (std::uint32_t{bytes[at + 8]} << 8 | bytes[at + 9]) > MostTableInputs)
      return false;
  }
  return true;
}

// lcms evaluates a table stage at every corner of the cell a colour falls
// in, 2^inputs of them, and samples the whole pipeline at tens of thousands
// of points while it builds a transform: one table of 15 inputs behind a
// matrix that widens three channels to fifteen costs seconds. The program
// converts from RGB, grey and CMYK and to RGB screens, so no real profile
// needs a table of more than four inputs; refusing wider ones outright keeps
// a pipeline of MostPipelineStages stages within 32 x 16 corners a point.
bool CheapStages(const cmsPipeline* pipeline) {
  for (const cmsStage* stage = cmsPipelineGetPtrToFirstStage(pipeline); stage; stage = cmsStageNext(stage))
    if (cmsStageType(stage) == cmsSigCLutElemType && cmsStageInputChannels(stage) > MostTableInputs) return false;
  return true;
}

bool ShortEnough(cmsHPROFILE profile, cmsTagSignature tag) {
  const auto* pipeline = static_cast<const cmsPipeline*>(cmsReadTag(profile, tag));
  return pipeline && cmsPipelineStageCount(pipeline) <= static_cast<cmsUInt32Number>(MostPipelineStages) &&
         CheapStages(pipeline);
}

// lcms reads more floating-point tags than the one a conversion names: a
// version 4 profile at perceptual intent has its black point found through a
// relative colorimetric transform (D2B1), and a device link or proof would
// read others again. So every one the profile carries must pass, whatever
// the intent and direction asked for.
bool FloatTagsUsable(cmsHPROFILE profile) {
  for (const cmsTagSignature* tags : {FloatTags, OutputFloatTags})
    for (int i = 0; i < 4; ++i)
      if (cmsIsTag(profile, tags[i]) && !(FewElements(profile, tags[i]) && NoWideTableElement(profile, tags[i]) &&
                                          ShortEnough(profile, tags[i])))
        return false;
  return true;
}

std::atomic<bool> guardOn{true};

}  // namespace

cmsContext ColourContext() {
  static const cmsContext context = [] {
    cmsContext created = cmsCreateContext(&boundedMemory, nullptr);
    if (created) cmsSetLogErrorHandlerTHR(created, Silent);
    return created;
  }();
  return context;
}

bool PipelineUsable(cmsHPROFILE profile, cmsUInt32Number intent, cmsUInt32Number direction) {
  if (!profile || cmsGetDeviceClass(profile) == cmsSigNamedColorClass) return false;
  if (!guardOn.load(std::memory_order_relaxed)) return true;
  if (!FloatTagsUsable(profile)) return false;
  const int which = intent <= INTENT_ABSOLUTE_COLORIMETRIC ? static_cast<int>(intent) : INTENT_PERCEPTUAL;
  const bool output = direction == LCMS_USED_AS_OUTPUT;
  const cmsTagSignature* floatTags = output ? OutputFloatTags : FloatTags;
  const cmsTagSignature* tableTags = output ? OutputTableTags : TableTags;
  if (cmsIsTag(profile, floatTags[which])) return true;  // checked above
  if (cmsIsTag(profile, tableTags[which])) return ShortEnough(profile, tableTags[which]);
  if (cmsIsTag(profile, tableTags[0])) return ShortEnough(profile, tableTags[0]);
  // Matrix and curves: a few stages at most, if the tags are there.
  switch (cmsGetColorSpace(profile)) {
    case cmsSigGrayData: return cmsIsTag(profile, cmsSigGrayTRCTag);
    case cmsSigRgbData: return cmsIsMatrixShaper(profile);
    default: return false;
  }
}

std::size_t LargestColourBlockGiven() { return largestGiven.load(std::memory_order_relaxed); }
int ColourBlocksRefused() { return refused.load(std::memory_order_relaxed); }

namespace testing {
void SetProfileGuard(bool on) { guardOn.store(on, std::memory_order_relaxed); }
bool ProfileGuardOn() { return guardOn.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace platform
