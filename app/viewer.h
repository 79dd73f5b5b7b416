// Handing a PDF to the desktop's viewer.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace orvik {

// Opens `pdf` with the desktop's opener without waiting for it; nothing on success, else why the
// opener cannot be started ("Cannot run xdg-open: ...").
std::optional<QString> open_in_viewer(const std::filesystem::path& pdf);

}  // namespace orvik
