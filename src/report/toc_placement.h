#pragma once

#include "core/report_job.h"

#include <vector>

// A page range the contents step gave a section.
struct SectionRange {
    int section_index = -1; // into ReportJob::sections
    int start_page = 1;
    int end_page = 0;
};

// Where the contents pages go and which ranges change because of them.
struct TocPlacement {
    // How many pages of the working list come before the contents pages.
    int insertion_point = 0;
    // The contents entry's range (start_page + pages - 1), then every later
    // non-contents section moved to follow on, keeping its range size.
    std::vector<SectionRange> ranges;
};

// Places `toc_pages` contents pages for section `toc_section` of `job`.
// `section_pages[i]` is the number of pages section i put into the working
// list: the pages of the sections before the contents entry come before it,
// so the contents never lands inside a section even when a queue range was
// stale. The later ranges are renumbered from the contents' new end on.
TocPlacement place_toc(const ReportJob &job, int toc_section, int toc_pages,
                       const std::vector<int> &section_pages);
