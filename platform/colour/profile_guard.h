// What keeps a hostile profile from costing more than its picture: the one
// Little CMS context the program converts with, whose allocator refuses any
// single block far larger than a real profile needs, and a look at the
// pipeline a transform would be built from before lcms builds it.
#pragma once

#include <lcms2.h>

#include <cstddef>

namespace platform {

// No real profile needs a single block anywhere near this; lcms allocates a
// table as large as a profile declares before it checks that the data is
// there, so without it a few hundred bytes could ask for half a gigabyte.
inline constexpr std::size_t MaxColourBlockBytes = std::size_t{64} << 20;

// Real profiles convert through fewer than ten stages; lcms evaluates every
// stage at every point of the table it samples while it builds a transform,
// so a profile that repeats one stage thousands of times freezes the open.
inline constexpr int MostPipelineStages = 32;

// The most inputs a table stage may have: lcms interpolates between 2^inputs
// corners for every point it evaluates, and the program's colour spaces
// (RGB, grey, CMYK) never need more than four.
inline constexpr cmsUInt32Number MostTableInputs = 4;

// The program's lcms context: errors kept quiet (a damaged profile is an
// ordinary event) and blocks above MaxColourBlockBytes refused, so lcms fails
// cleanly instead. Null only when lcms cannot make one.
cmsContext ColourContext();

// Whether a transform may be built from `profile`, converting from it with
// `intent` (or to it, with LCMS_USED_AS_OUTPUT): every floating-point tag the
// profile carries (D2B0-D2B3, B2D0-B2D3), whatever the intent, and the
// pipeline lcms would take (the D2Bx tag, else the A2Bx tag, else the matrix
// and curves, in lcms's own order of preference; B2Dx and B2Ax for output)
// can be read, have at most MostPipelineStages stages and no table stage of
// more than MostTableInputs inputs. Every transform made with
// ColourContext() from or to a profile it did not make itself asks this
// first; a profile that fails it is not converted.
bool PipelineUsable(cmsHPROFILE profile, cmsUInt32Number intent, cmsUInt32Number direction = LCMS_USED_AS_INPUT);

// The largest single block lcms has been given through ColourContext() so
// far, and how many it was refused; for the tests.
std::size_t LargestColourBlockGiven();
int ColourBlocksRefused();

}  // namespace platform
