// Handing a PDF to the desktop's viewer.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>

class QObject;

namespace orvik {

// Opens `pdf` with the desktop's opener without waiting for it. When the opener cannot be started
// ("Cannot run xdg-open: ...") or ends in failure, as it does when no viewer is set for PDF files
// ("xdg-open could not open it (exit status 3)."), `failed` is called with why, from the event
// loop, while `context` lives.
void open_in_viewer(const std::filesystem::path& pdf, QObject* context,
                    std::function<void(const QString& why)> failed);

}  // namespace orvik
