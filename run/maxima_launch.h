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

}  // namespace orvik
