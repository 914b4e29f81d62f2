#pragma once
// How the program's heap is set before anything is allocated. The program and its benchmarks call the same
// function, so a benchmark measures what the clinic runs.

namespace tz {

// Display and pixel buffers of tens of megabytes are made and freed on every window/level step: keep them in the
// heap rather than returning them to the system, so a repaint does not fault its pages in afresh.
void ApplyProgramHeapSettings();

} // namespace tz
