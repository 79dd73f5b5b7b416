// How pdflatex is started for a report: no shell escape at all, and reading and writing limited
// to the working folder and TeX's own tree, so that a command or a result that smuggles
// "\input{/etc/passwd}" or "\write18" into the document reads or runs nothing outside the report.
// Nor does it make fonts: a font that is not installed ("\font\x=name") is an error, not a run of
// mktextfm or mktexpk writing into the home and temporary folders. Its log's lines are not broken
// (the marks the log is read by stay whole); what it writes on its terminal goes to a file beside
// the log, since some fatal errors are said there only. Its time and the size of what it writes
// are bounded by the typesetter (run/typesetter.h).
#pragma once

#include <QProcessEnvironment>
#include <QStringList>

namespace orvik {

// The file of the working folder that takes what pdflatex writes on its terminal.
inline constexpr const char* kPdflatexConsole = "out.console";

// pdflatex's arguments for the document `input` of the working folder (a file, or the pipe it
// streams through), which makes "out.pdf" and "out.log" whatever its name.
QStringList pdflatex_arguments(const QString& input);

// The system's environment with TeX's "paranoid" file access: openin_any=p and openout_any=p
// (no absolute paths outside TeX's tree, no "..", no dot files); with mktextfm, mktexpk and
// mktexmf off, and log lines that are not broken.
QProcessEnvironment pdflatex_environment();

}  // namespace orvik
