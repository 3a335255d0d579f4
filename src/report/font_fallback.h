#pragma once

#include <memory>

class FontFace;

// Installed faces for characters that no registered face has, found by
// coverage through fontconfig: Debian's Noto faces first (sans before serif,
// the condensed width and the asked weight preferred, as the registered
// cuts are), then the outline emoji face. Colour bitmap faces, variable
// faces and CFF faces are never chosen, since the report embeds glyf
// outlines. The list of candidates is read once per process; answers are
// cached per character. Thread-safe.
//
// Face ids are fixed by the candidates' file order (from FALLBACK_FIRST_ID
// on), so a report is the same whatever order its threads ask in.
inline constexpr int FALLBACK_FIRST_ID = 100;

// A face that has `c`, or nullptr when no installed face has it.
std::shared_ptr<const FontFace> fallback_face_for(char32_t c, bool bold);
