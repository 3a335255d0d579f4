#pragma once

#include "core/page_plan.h"

#include <QString>

#include <memory>

// Widths for the page plan from the shaper the pages are drawn with, so a
// text the plan lets fit is never cut when it is drawn.
std::unique_ptr<TextMeasure> make_text_measure(const QString &language);

// Makes make_text_measure the process's measure (register_fonts does this).
void install_text_measure();
