/*
 * Turns a run's outcome into a web page with a folder of supporting files beside it. The report
 * writer first fills that folder with KaTeX, the script and the style sheet, then copies the
 * pictures and the source text out of the run's working directory, and writes the page last. The
 * first failure ends the work and comes back as a message; files already copied stay where they
 * are.
 */
#include "run/html_report.h"

#include <sys/stat.h>

#include <system_error>

#include "core/files.h"
#include "core/html_document.h"
#include "run/output_file.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// Makes `folder` unless it is one already; a link or another kind of file there is refused.
Expected<> make_folder(const fs::path& folder) {
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it, so a link to a folder is refused
  // and nothing is written through it.
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (S_ISLNK(st.st_mode))
      return Unexpected{folder.string() + " is a symbolic link, not a folder"};
    return Unexpected{folder.string() + " exists and is not a folder"};
  }
  std::error_code ec;
  // Makes one level only, so the parent must exist already. A folder that appeared since the check
  // above is no error here.
  fs::create_directory(folder, ec);
  if (ec) return Unexpected{"cannot make " + folder.string() + ": " + ec.message()};
  return {};
}

Expected<> copy_file_whole(const fs::path& from, const fs::path& to) {
  const Expected<std::string> bytes = read_whole_file(from);
  if (!bytes) return Unexpected{bytes.error()};
  return write_file_replacing(to, *bytes);
}

}  // namespace

fs::path katex_folder() {
  return fs::path(ORVIK_KATEX_DIR);
}

std::string html_page(const RunOutcome& outcome, const std::string& files_folder,
                      const std::string& pictures_folder, const std::string& source_link) {
  HtmlOptions html;
  html.source_link = source_link;
  html.files_folder = files_folder;
  html.pictures_folder = pictures_folder;
  html.failures = outcome.failures;
  html.note = outcome.note.toStdString();
  return html_document(outcome.blocks, outcome.document, html);
}

Expected<> write_page_files(const fs::path& folder, const fs::path& katex) {
  std::error_code ec;
  // Checked before any folder is made, so a missing KaTeX leaves nothing behind.
  if (!fs::is_regular_file(katex / "katex.min.js", ec)) {
    return Unexpected{"KaTeX is not installed (no " + (katex / "katex.min.js").string() +
                      "): install libjs-katex"};
  }
  // Parents come before children, as make_folder makes a single level.
  for (const fs::path& made : {folder, folder / "katex", folder / "katex" / "fonts"}) {
    if (Expected<> ok = make_folder(made); !ok) return ok;
  }
  for (const char* name : {"katex.min.js", "katex.min.css"}) {
    if (Expected<> ok = copy_file_whole(katex / name, folder / "katex" / name); !ok) return ok;
  }
  // The fonts a browser of today loads (WOFF2), or every font when there are none of them.
  std::vector<fs::path> fonts;
  // Known only once the whole folder is read, so copying waits for a second pass: with a.woff2 and
  // a.ttf just a.woff2 is copied, with a.ttf alone a.ttf is.
  bool woff2 = false;
  for (fs::directory_iterator it(katex / "fonts", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    fonts.push_back(it->path());
    woff2 = woff2 || it->path().extension() == ".woff2";
  }
  if (ec) return Unexpected{"cannot read " + (katex / "fonts").string() + ": " + ec.message()};
  for (const fs::path& font : fonts) {
    if (woff2 && font.extension() != ".woff2") continue;
    if (Expected<> ok = copy_file_whole(font, folder / "katex" / "fonts" / font.filename()); !ok) {
      return ok;
    }
  }
  if (Expected<> ok = write_file_replacing(folder / "orvik.js", html_script()); !ok) return ok;
  return write_file_replacing(folder / "orvik.css", html_style());
}

Expected<> write_html_report(const RunOutcome& outcome, const fs::path& page,
                             const fs::path& katex) {
  // For a page "out/report.html" this is "report_files"; the page's links start with this relative
  // name, so page and folder can be moved together.
  const std::string files = page.stem().string() + "_files";
  const fs::path target = output_target(page);
  const fs::path folder = target.parent_path() / files;
  if (Expected<> ok = write_page_files(folder, katex); !ok) return ok;
  if (outcome.working_dir) {
    for (const Block& block : outcome.blocks) {
      for (const std::string& picture : block.pictures) {
        std::error_code ec;
        const fs::path from = *outcome.working_dir / picture;
        if (!fs::is_regular_file(from, ec)) continue;  // the page's warnings say it was not drawn
        if (Expected<> ok = copy_file_whole(from, folder / picture); !ok) return ok;
      }
    }
  }
  std::string source_link;
  // Without a working directory or a source file the link stays empty, and the report is still
  // written.
  if (outcome.working_dir && !outcome.document.source_file.empty()) {
    std::error_code ec;
    const fs::path from = *outcome.working_dir / outcome.document.source_file;
    if (fs::is_regular_file(from, ec)) {
      const std::string name = attachment_name(outcome.document.source_name);
      if (Expected<> ok = copy_file_whole(from, folder / name); !ok) return ok;
      source_link = files + "/" + name;
    }
  }
  // Written after everything it links to, so a failed copy above leaves the page unwritten.
  return write_output_file(page, html_page(outcome, files, files + "/", source_link));
}

}  // namespace orvik
