// How pdflatex is started for a report: no shell escape at all, and reading and writing limited
// to the working folder and TeX's own tree, so that a command or a result that smuggles
// "\input{/etc/passwd}" or "\write18" into the document reads or runs nothing outside the report.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace orvik {

// pdflatex's arguments for the document `input` of the working folder (a file, or the pipe it
// streams through), which makes "out.pdf" and "out.log" whatever its name.
QStringList pdflatex_arguments(const QString& input);

// The system's environment with TeX's "paranoid" file access: openin_any=p and openout_any=p
// (no absolute paths outside TeX's tree, no "..", no dot files).
QProcessEnvironment pdflatex_environment();

}  // namespace orvik
