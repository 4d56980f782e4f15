#pragma once

// Runs the selected filter on SourceImage, always from the source so that
// filters never pile up, and shows the result.
void RefilterImage();
