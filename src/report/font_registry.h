#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class FontFace;

// One row of the registration table: a registration name and the font file
// (relative to the resource base folder, with its "src/" prefix), and the
// face index inside a font collection (.ttc).
struct FontRegistration {
    QString name;
    QString file;
    int face_index = 0;
};

// The 19 registrations, in registration order.
const QList<FontRegistration> &font_registrations();

// Language name -> family name (26 rows).
extern const QHash<QString, QString> FONT_MAP;

// Loads every registration whose file exists and reads as a font. For each
// one that does not, prints "⚠️ Czcionka {file} nie została znaleziona w
// {base}!" on standard output and goes on. Call at start-up, before any
// report renders; calling it again (tests, after set_resource_base_dir)
// replaces the registrations, and must not overlap a running report: faces
// already handed out stay valid (shared ownership). Also installs the page
// plan's text measure (install_text_measure).
void register_fonts();

// The registered names, in registration order.
QStringList registered_font_names();

// The registration name to draw `lang` with: family + "-Bold" when bold is
// asked and registered, else family + "-Regular" when registered, else the
// bare family name (which names no face; drawing with it fails).
QString get_font_for_language(const QString &lang, bool bold = false);

// The face registered under `name`, or nullptr. Shared: safe to keep beyond
// a later register_fonts() call. Thread-safe against other lookups.
std::shared_ptr<const FontFace> find_font(const QString &name);

// Every distinct registered face (a file shared by two names is one face),
// in registration order: the candidates for characters a face lacks.
QList<std::shared_ptr<const FontFace>> registered_faces();
