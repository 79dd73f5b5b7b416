// Handing a PDF to the desktop's viewer.
#pragma once

#include <QString>
#include <filesystem>

namespace orvik {

// Opens `pdf` with the desktop's viewer (xdg-open, open on macOS, the shell on Windows) without
// waiting for it; false with `error` set when the opener cannot be started.
bool open_in_viewer(const std::filesystem::path& pdf, QString* error);

}  // namespace orvik
