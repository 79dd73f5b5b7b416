// Where Maxima keeps the drawing package it compiles on first use, and how a run does without it.
//
// Maxima compiles `draw` into $MAXIMA_OBJDIR, by default ~/.maxima/binary, the first time a user
// loads it (20-50 s), and fails to load it at all when that folder cannot be written. Before each
// run we choose the folder: a MAXIMA_OBJDIR the user set is left alone; else Maxima's own default
// when it can be written; else a private folder of ours (under the user's cache folder, or the
// system's temporary area). When the chosen folder lacks the compiled package and the shared cache
// that the Debian package fills at install time still matches the installed Maxima, the cache's
// files are copied into it (through a folder beside it, renamed into place).
//
// A run that still finds no compiled package does not wait for one: its Maxima loads the
// package's Lisp sources, which GCL interprets at once (the helper reads ORVIK_DRAW_SOURCES), and
// the package is compiled once in the background, by a Maxima of its own, into a private folder
// beside the compile folder, whose package is renamed into place once whole. The compile holds a
// lock file beside the compile folder for as long as any of its processes lives (the kernel drops
// it when they end, however they end; its time limit bounds that): runs that start meanwhile, in
// this program or another, load the sources and start no compile of their own. Whoever next holds
// the lock puts a finished compile's package in place and removes what a compile cut short left.
// Only the environment of the Maxima we start changes.
#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "run/program_runner.h"

namespace orvik {

// The shared cache filled by the package's install script, and the stamp file in it that names the
// Maxima it was compiled for.
inline constexpr const char* kSharedMaximaCache = "/var/cache/orvik/maxima";
inline constexpr const char* kCacheStampName = "orvik-stamp";

// Set for the Maxima of a run that loads the drawing package from its sources.
inline constexpr const char* kDrawSourcesVariable = "ORVIK_DRAW_SOURCES";

struct MaximaSetup {
  QProcessEnvironment environment;  // for the Maxima process
  std::filesystem::path objdir;     // the compile folder Maxima will use (the MAXIMA_OBJDIR root)
  std::string version;              // the Maxima version's folder name in it ("5_46_0")
  // The drawing package is not compiled there: the run loads its sources.
  bool draw_from_sources = false;
};

// Chooses the compile folder for a Maxima started with `base` as its environment, and puts a
// finished background compile's package in place when none is there yet.
MaximaSetup prepare_maxima(const QProcessEnvironment& base,
                           const std::filesystem::path& shared_cache = kSharedMaximaCache);

// One compile of the drawing package into `setup.objdir`, its programs started through
// `programs`: Maxima, under `nice` and `timeout`, which bound its share of the processor and its
// time. start() takes the compile lock; the package is put in place when Maxima has compiled it
// whole, and the private folder goes in any case.
// Destroyed while Maxima runs, it leaves the compile to finish on its own: a later run puts the
// package in place.
class DrawCompile : public QObject {
  Q_OBJECT

 public:
  DrawCompile(MaximaSetup setup, ProgramRunner& programs, QObject* parent = nullptr);
  ~DrawCompile() override;

  // False, and no `finished`, when the package is there, a compile holds the lock, or none can be
  // made here (no private folder, no lock file); else `finished` follows once, perhaps at once.
  bool start();
  bool running() const { return program_.has_value(); }
  // Ends the compile now (its programs are killed by `programs`' kill_all or stop) and removes
  // its folder.
  void abandon();

  // Where the lock and the compiles of `objdir` are.
  static std::filesystem::path lock_file(const std::filesystem::path& objdir);

 signals:
  void finished(bool adopted);

 private:
  void on_done(int id, int status);
  void on_failed(int id);

  MaximaSetup setup_;
  ProgramRunner& programs_;
  std::optional<int> program_;
  std::filesystem::path folder_;  // the private folder it compiles into
};

// The programs' compile in the background: once a face has called allow_background_draw_compile(),
// a run that loads the sources (setup.draw_from_sources) starts one through
// compile_draw_in_background, unless one is under way. It may finish after the program has ended
// normally; a stop signal ends it (stop_draw_compile), and so does the program's being killed.
void allow_background_draw_compile(bool allowed = true);
void compile_draw_in_background(const MaximaSetup& setup);
void stop_draw_compile();

// Waits until the drawing package of `setup` is compiled: for a compile under way (in any
// program), or for one of its own, in a local event loop. True when the package is in place.
bool compile_draw_and_wait(const MaximaSetup& setup);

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
