// The report as a web page (core/html_document.h) from a run's outcome, with the files it needs
// beside it so that it works offline: KaTeX (the system's copy, Debian's libjs-katex), its fonts,
// the page's script and style sheet, in "<page's name>_files/", and the pictures.
//
// A folder on the way that is a symbolic link is refused, and each file is written whole under its
// own name (a link planted there is replaced, never followed), so nothing outside the page and its
// folder is written.
#pragma once

#include <filesystem>
#include <string>

#include "core/expected.h"
#include "run/generation_run.h"

namespace orvik {

// The folder that KaTeX is copied from.
std::filesystem::path katex_folder();

// The page for `outcome`, which names its files folder `files_folder`, finds its pictures in
// `pictures_folder` ("" for beside it, or a folder with a trailing "/") and links the commands it
// was made from as `source_link` (none when empty).
std::string html_page(const RunOutcome& outcome, const std::string& files_folder,
                      const std::string& pictures_folder, const std::string& source_link = {});

// Puts KaTeX from `katex` (its script, style sheet and fonts) into "<folder>/katex/", and the
// page's script and style sheet into `folder`, which is made if missing; or why not.
Expected<> write_page_files(const std::filesystem::path& folder,
                            const std::filesystem::path& katex = katex_folder());

// Writes the page of `outcome` to `page` (replaced whole, as the PDF would be), after its files,
// the outcome's pictures and its commands (from its working folder, the commands named by
// attachment_name) in "<page's stem>_files" beside it; or why not.
Expected<> write_html_report(const RunOutcome& outcome, const std::filesystem::path& page,
                             const std::filesystem::path& katex = katex_folder());

}  // namespace orvik
