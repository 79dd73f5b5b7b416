// How Maxima is started: its Lisp image directly, without the shell script `maxima` that chooses
// it, where what that script would do is known.
//
// The script costs a shell and a few helper programs on every run. It is read on each start (it is
// small; nothing is cached) and stood in for only when it is the known one for GCL: the standard
// lines that pick the image under <prefix>/lib/maxima/<version>/binary-gcl are all there, the image
// is, and neither the environment (MAXIMA_LISP naming another Lisp, MAXIMA_VERSION,
// MAXIMA_LISP_OPTIONS, ...), a maximarc file nor Maxima's options could change its choice. Then
// the image gets the script's arguments and the environment the script would give it (GCL's memory
// settings, PWD as the shell sets it). In any other case the script itself runs.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace orvik {

struct MaximaStart {
  QString program;  // the Lisp image's path, or the script's name looked up on the search path
  QStringList arguments;
  QProcessEnvironment environment;
  bool direct = false;  // the Lisp image, not the script
};

// How to start Maxima with its options `options` in `environment`, in the folder `working_dir`:
// its GCL image directly when that is what the script `maxima` on the search path of `environment`
// would run, else that script (as `maxima_program()`).
MaximaStart maxima_start(const QStringList& options, const QProcessEnvironment& environment,
                         const QString& working_dir);

// How much GCL lets its heap grow before it first collects: GCL_GC_PAGE_THRESH, a fraction of the
// most the heap may take (GCL_MEM_MULTIPLE, 0.2 unless set, times the machine's memory). The
// script's 0.2 lets a run touch a fifth of that, almost 1 GB on a machine of 24 GB, before any
// collection: every page of it is new to the process, and a run of many commands that make much
// garbage (limit() is one) spends a third to half of its processor time on those pages. A run's
// Maxima is given a fraction that starts collecting at about 256 MB instead (never later than the
// script would): the largest heap allowed, and so what a command can compute, stays the same, and
// computations that keep much live data take no longer. A value the user set is left alone.
// `physical_memory` is the machine's memory in bytes (0 when unknown: nothing changes).
void set_gc_threshold(QProcessEnvironment& environment, std::uint64_t physical_memory);

// The environment of a run's Maxima (a run's own, or one kept ready for a run): `setup`'s, with
// Maxima's and gnuplot's temporary files in `maxima_dir`, and the garbage collection above.
QProcessEnvironment run_maxima_environment(const QProcessEnvironment& setup,
                                           const QString& maxima_dir);

}  // namespace orvik
