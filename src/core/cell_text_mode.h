#pragma once

#include <QString>

#include <optional>

// How cell values become the texts of the preview and the report.
enum class CellTextMode : quint8 {
    Simple,  // fixed rules: ISO dates, plain numbers, few formats imitated
    AsShown, // the number format applied as the spreadsheet shows the cell
};

// The job file's and the command line's names: "simple", "as-shown".
inline QString cell_text_mode_name(CellTextMode mode) {
    return mode == CellTextMode::AsShown ? QStringLiteral("as-shown") : QStringLiteral("simple");
}
inline std::optional<CellTextMode> cell_text_mode_from_name(const QString &name) {
    if (name == QLatin1String("simple"))
        return CellTextMode::Simple;
    if (name == QLatin1String("as-shown"))
        return CellTextMode::AsShown;
    return std::nullopt;
}
