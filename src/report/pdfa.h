#pragma once

#include "report/user_pdf.h"

#include <QString>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

// The parts of an archival (PDF/A-1b) report beyond its file syntax (see
// PdfWriteOptions::pdfa) and its XMP (DocumentMetadata::pdfa).

// The sRGB colour profile (ICC version 2) that the output intent embeds:
// ROWCRAFT_SRGB_PROFILE when set, else the first of Debian's profile
// packages' files that is one. Empty when none is found.
QString srgb_profile_path();

// Adds the sRGB output intent to the catalog. Returns an empty text, or why
// it could not (no profile found: the text names the package to install).
QString add_srgb_output_intent(QPDF &pdf);

// Why `pdf` cannot be copied into a PDF/A-1 report, as a full sentence
// naming the file and the first problem found (a font that is not embedded,
// transparency, a JPEG 2000 image, CMYK colours without a profile, an
// annotation an archive cannot keep); empty when its pages can go in.
// Looks at every page's resources, the forms, patterns and Type 3 fonts
// they use, and the annotations.
QString pdfa_obstacle(const UserPdf &pdf);

// Makes a copied user page fit for a PDF/A-1 report by changes that alter
// nothing it shows or prints: links get the print flag (/F 4) and lose
// actions an archive may not run (scripts, launching programs, sounds and
// films: those links are removed), pop-up notes go (their parent keeps its
// text), page actions go, and transparency groups go from the page and its
// forms (pdfa_obstacle made sure that nothing in them is transparent).
void make_page_archival(QPDFObjectHandle page);
