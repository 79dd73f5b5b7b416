// Where Maxima keeps the drawing package it compiles on first use.
//
// Maxima compiles `draw` into $MAXIMA_OBJDIR, by default ~/.maxima/binary, the first time a user
// loads it (about 30 s), and fails to load it at all when that folder cannot be written. Before
// each run we choose the folder: a MAXIMA_OBJDIR the user set is left alone; else Maxima's own
// default when it can be written; else a private folder of ours (under the user's cache folder,
// or the system's temporary area). When the chosen folder lacks the compiled package and the
// shared cache that the Debian package fills at install time still matches the installed Maxima,
// the cache's files are copied into it (through a folder beside it, renamed into place): Maxima
// keeps a compile folder it can write (it compiles other packages there too) and the first run is
// fast. Only the environment of the Maxima we start changes.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <string>

namespace orvik {

// The shared cache filled by the package's install script, and the stamp file in it that names the
// Maxima it was compiled for.
inline constexpr const char* kSharedMaximaCache = "/var/cache/orvik/maxima";
inline constexpr const char* kCacheStampName = "orvik-stamp";

struct MaximaSetup {
  QProcessEnvironment environment;  // for the Maxima process
  std::filesystem::path objdir;     // the compile folder Maxima will use (the MAXIMA_OBJDIR root)
  bool will_compile = false;        // the drawing package is not compiled there yet
  // When it is not: the private folder (beside `objdir`) that Maxima compiles it into this time.
  std::filesystem::path compile_dir;
};

// Chooses the compile folder for a Maxima started with `base` as its environment.
MaximaSetup prepare_maxima(const QProcessEnvironment& base,
                           const std::filesystem::path& shared_cache = kSharedMaximaCache);

// After the run's Maxima has ended: when `compile_ended` (Maxima went past its load(draw) and ended
// by itself, so no compile of it was cut short), puts the drawing package it compiled into
// `setup.objdir` (one rename, only when no whole one is there yet); removes `setup.compile_dir`
// in any case.
void adopt_compiled_draw(const MaximaSetup& setup, bool compile_ended);

// True when `objdir` (a MAXIMA_OBJDIR root) holds the drawing package compiled for the Maxima
// version `version` ("5_46_0"; empty: any version).
bool holds_compiled_draw(const std::filesystem::path& objdir, const std::string& version);

// The version of the Maxima on the search path of `base` as Maxima names its compile folders
// ("5_46_0"), read from its start script; empty when it cannot be told.
std::string maxima_version_folder(const QProcessEnvironment& base);

// True when the stamp in `shared_cache` names the Maxima found on the search path of `base`, with
// its Lisp image unchanged since the cache was filled, and the compiled files are there.
bool shared_cache_matches(const std::filesystem::path& shared_cache,
                          const QProcessEnvironment& base);

}  // namespace orvik
