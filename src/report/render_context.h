#pragma once

#include "report/page_numbers.h"
#include "core/report_job.h"

#include <atomic>
#include <functional>

class FontSet;

// What every page of one report is rendered with. Plain data owned by the
// caller; it must outlive the render call. The callbacks run on worker
// threads and must be thread-safe.
struct RenderContext {
    const ReportJob *job = nullptr;            // language, orientation
    PageNumbering numbering;                   // bottom-right numbers (PageNumbering::from_job)
    FontSet *fonts = nullptr;                  // receives the glyphs used; required
    std::function<void(int pages)> pages_done; // pages finished since the last call
    const std::atomic<bool> *cancel = nullptr; // checked between chunks of pages
    int threads = 0;                           // 0: all cores; 1: serial
};
