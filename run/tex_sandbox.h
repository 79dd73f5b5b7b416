// How pdflatex is started for a report: no shell escape at all, and reading and writing limited
// to the working folder and TeX's own tree, so that a command or a result that smuggles
// "\input{/etc/passwd}" or "\write18" into the document reads or runs nothing outside the report.
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace orvik {

// pdflatex's arguments for the document "out.tex" of the working folder.
QStringList pdflatex_arguments();

// The system's environment with TeX's "paranoid" file access: openin_any=p and openout_any=p
// (no absolute paths outside TeX's tree, no "..", no dot files).
QProcessEnvironment pdflatex_environment();

}  // namespace orvik
