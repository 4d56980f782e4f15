#pragma once

// Tells a screen reader what the preview shows: "No picture", or the file
// name, the picture's size in pixels and the filter, as in
// "sunset.jpg, 6000 × 4000, Sepia". Run after every open and re-filter; an
// unchanged text is no change to announce.
void DescribePreview();
