#pragma once

// Preview geometry in pixels: A4 at 96 pixels per inch.
inline constexpr int A4_WIDTH = 794;
inline constexpr int A4_HEIGHT = 1123;
inline constexpr int ROW_HEIGHT = 25;

// Rows of one printed sheet page (the report's split; the preview and the
// queue use the same numbers through rows_per_page()).
inline constexpr int ROWS_PER_PAGE_PORTRAIT = 35;
inline constexpr int ROWS_PER_PAGE_LANDSCAPE = 23;

// Titled sections listed on one table-of-contents page.
inline constexpr int ROWS_PER_TOC_PAGE = 35;

inline constexpr const char APP_VERSION[] = "1.0.0";

// The start number and the first numbered page stay within +-1,000,000,000
// wherever they are given (settings window, job file, command line), so page
// arithmetic never overflows.
inline constexpr int PAGE_NUMBER_LIMIT = 1000000000;

// The most sections one report may have: far beyond any real report, and a
// bound on what a job file can make the program do (each section prints at
// least one page, and a page held until the file is written costs about
// 8 KB: 50,000 one-page sections take some 6 s and 400 MB).
inline constexpr int MAX_REPORT_SECTIONS = 50000;

// The most pages one report may have, counted from the plan before anything
// is rendered. The densest sheet the readers accept (20,000,000 cells) prints
// some 60,000 pages; a page held until the file is written costs some 7 KB,
// so the cap keeps a report under a gigabyte.
inline constexpr int MAX_REPORT_PAGES = 100000;
