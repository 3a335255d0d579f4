/*
 * Works out where the contents pages enter the working list and renumbers the later sections in
 * one pass, each range starting right after the one before.
 */
#include "report/toc_placement.h"

#include <algorithm>

TocPlacement place_toc(const ReportJob &job, int toc_section, int toc_pages,
                       const std::vector<int> &section_pages) {
    TocPlacement p;
    for (int i = 0; i < toc_section && size_t(i) < section_pages.size(); ++i)
        p.insertion_point += section_pages[size_t(i)];

    const ReportSection &toc = job.sections[toc_section];
    int last = toc.start_page + toc_pages - 1;
    p.ranges.push_back({toc_section, toc.start_page, last});
    for (int i = toc_section + 1; i < int(job.sections.size()); ++i) {
        const ReportSection &s = job.sections[i];
        if (s.kind == EntryKind::Toc)
            continue;
        // A range that ends before it starts counts as size 0, so the section after it starts on
        // the same page.
        const int size = std::max(0, s.end_page - s.start_page + 1);
        const int start = last + 1;
        p.ranges.push_back({i, start, start + size - 1});
        last = start + size - 1;
    }
    return p;
}
