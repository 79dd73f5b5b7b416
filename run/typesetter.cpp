#include "run/typesetter.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "core/block_stream.h"
#include "core/files.h"
#include "core/latex_log.h"
#include "core/png.h"
#include "core/unicode_text.h"
#include "run/paths.h"
#include "run/tex_format.h"
#include "run/tex_sandbox.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

// pdflatex starts nothing that outlives it.
constexpr std::chrono::milliseconds kNoLinger{2000};
// The pipe through which pdflatex reads the document while Maxima works, and the document.
constexpr const char* kStreamFile = "stream.tex";
constexpr const char* kDocument = "out.tex";
// How often pdflatex's log and time are looked at.
constexpr std::chrono::milliseconds kLimitsPoll{200};

}  // namespace

std::chrono::milliseconds pdflatex_time_limit(std::size_t calculations, std::uintmax_t bytes) {
  using std::chrono::seconds;
  return seconds(60) + seconds(calculations) + seconds(bytes / 10000);
}

bool report_pdf_whole(const fs::path& working_dir) {
  const fs::path pdf = working_dir / "out.pdf";
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(pdf, ec);
  if (ec) return false;
  const Expected<std::string> log = read_whole_file(working_dir / "out.log");
  if (!log) return false;
  std::ifstream in(pdf, std::ios::binary);
  std::string first(8, '\0');
  std::string last(64, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  first.resize(static_cast<std::size_t>(in.gcount()));
  in.clear();
  in.seekg(static_cast<std::streamoff>(size > last.size() ? size - last.size() : 0));
  in.read(last.data(), static_cast<std::streamsize>(last.size()));
  last.resize(static_cast<std::size_t>(in.gcount()));
  return pdf_whole(size, first, last, *log);
}

Typesetter::Typesetter(ProgramRunner& programs, fs::path working_dir, DocumentOptions options,
                       FormatLookup formats, QObject* parent)
    : QObject(parent),
      programs_(programs),
      working_dir_(std::move(working_dir)),
      options_(std::move(options)),
      formats_(std::move(formats)) {
  connect(&programs_, &ProgramRunner::done, this, [this](int id, int status) {
    if (id == program_) on_ended({}, status);
  });
  connect(&programs_, &ProgramRunner::failedToStart, this, [this](int id, const QString& why) {
    if (id == program_) on_ended(why.isEmpty() ? QStringLiteral("unknown error") : why, -1);
  });
  limits_.setInterval(kLimitsPoll);
  connect(&limits_, &QTimer::timeout, this, &Typesetter::watch_limits);
}

Typesetter::~Typesetter() {
  pipe_.discard();
  std::error_code ec;
  if (stream_ != Stream::Off) fs::remove(working_dir_ / kStreamFile, ec);
}

void Typesetter::start_streaming(std::string token, std::vector<Command> commands) {
  if (stream_ != Stream::Off || program_ || requested_) return;
  const bool ready = adopt_ready();
  if (!ready && !pipe_.open(working_dir_ / kStreamFile)) return;  // the plain way then
  stream_ = Stream::Feeding;
  token_ = std::move(token);
  commands_ = std::move(commands);
  builder_.emplace(options_);
  streamed_ = builder_->head();
  if (!ready) {
    if (const std::string preamble = dumpable_preamble(streamed_); !preamble.empty() && formats_) {
      format_ = formats_(preamble);
    }
    start_pdflatex(QString::fromLatin1(kStreamFile));
  }
  pipe_.write(streamed_);  // nothing, when pdflatex could not start and the stream is given up
}

// Takes the pdflatex started ahead when it loaded the format of this document's preamble (found
// fresh when it started, a moment ago); it then reads the pipe. Otherwise it is stopped and its
// pipe goes. A format that fails it after all is dropped as any is: pdflatex runs again without.
bool Typesetter::adopt_ready() {
  if (!ready_) return false;
  const std::string preamble = dumpable_preamble(DocumentBuilder(options_).head());
  if (preamble.empty() || !formats_ || preamble != ready_->preamble || !ready_->pipe) {
    drop_ready();
    return false;
  }
  pipe_.take(*ready_->pipe);
  format_ = ready_->format;
  program_ = ready_->program;
  program_streams_ = true;
  limits_.start();
  ready_.reset();
  return true;
}

void Typesetter::drop_ready() {
  if (!ready_) return;
  programs_.stop(ready_->program);
  ready_.reset();
  std::error_code ec;
  fs::remove(working_dir_ / kStreamFile, ec);
}

void Typesetter::feed(std::string_view more) {
  if (stream_ != Stream::Feeding) return;
  // Only a block's end that the new bytes bring can make a calculation whole (or a picture
  // finished since); the whole of a long block is not searched again at each piece.
  const std::string end_marker = "\n" + token_ + " END ";
  const std::size_t from =
      unread_.size() > end_marker.size() ? unread_.size() - end_marker.size() : 0;
  unread_.append(more);
  if (!more.empty() && unread_.find(end_marker, from) == std::string::npos) return;
  stream_blocks();
}

// Gives pdflatex the calculations whose blocks are whole, and whose pictures are.
void Typesetter::stream_blocks() {
  const std::string end_marker = "\n" + token_ + " END ";
  const std::size_t last_end = unread_.rfind(end_marker);
  if (last_end == std::string::npos) return;
  std::size_t cut = unread_.find('\n', last_end + 1);
  if (cut == std::string::npos) return;
  ++cut;
  const std::string_view whole(unread_.data(), cut);
  if (!is_valid_utf8(whole)) {
    give_up();
    return;
  }
  const std::vector<Block> blocks = read_blocks(whole, token_, commands_);
  for (const Block& block : blocks) {
    for (const std::string& picture : block.pictures) {
      if (!png_file_whole(working_dir_ / picture)) return;  // gnuplot is still drawing it
    }
  }
  for (const Block& block : blocks) {
    for (const std::string& picture : block.pictures) drop_png_background(working_dir_ / picture);
  }
  std::string text;
  for (const Block& block : blocks) text += builder_->block(block);
  pipe_.write(text);
  streamed_ += text;
  unread_.erase(0, cut);
}

void Typesetter::give_up() {
  if (stream_ != Stream::Feeding) return;
  stream_ = Stream::Ended;
  pipe_.discard();
  unread_.clear();
  streamed_.clear();
  if (program_) programs_.stop(*program_);
}

void Typesetter::typeset(bool every_block) {
  if (requested_) return;
  requested_ = true;
  drop_ready();
  if (!limit_.isEmpty()) {
    // pdflatex was stopped while Maxima worked: another would do the same.
    done(TypesetResult{false, false, {}, limit_, -1});
    return;
  }
  start_clock();
  if (stream_ == Stream::Feeding && every_block) {
    const Expected<std::string> document = read_whole_file(working_dir_ / kDocument);
    if (document && document->starts_with(streamed_)) {
      stream_ = Stream::Written;
      pipe_.write(std::string_view(*document).substr(streamed_.size()));
      pipe_.close_when_written();
      streamed_.clear();
      return;  // on_ended goes on
    }
  }
  give_up();
  if (!program_) run_plain();  // else on_ended does, once that pdflatex has gone
}

void Typesetter::typeset_again() {
  if (requested_ || program_ || stopped_ || !limit_.isEmpty()) return;
  requested_ = true;
  start_clock();
  give_up();
  stream_ = Stream::Ended;
  run_plain();
}

void Typesetter::stop() {
  stopped_ = true;
  drop_ready();
  give_up();
  pipe_.discard();
  if (program_) programs_.stop(*program_);
}

void Typesetter::start_pdflatex(const QString& input) {
  program_ = programs_.new_id();
  program_streams_ = input == QLatin1String(kStreamFile);
  const QStringList arguments = format_
                                    ? pdflatex_format_options(*format_) + pdflatex_arguments(input)
                                    : pdflatex_arguments(input);
  limits_.start();
  programs_.start(*program_, ProgramCall{QStringLiteral("pdflatex"),
                                         arguments,
                                         to_qstring(working_dir_),
                                         pdflatex_environment(),
                                         kNoLinger,
                                         to_qstring(working_dir_ / kPdflatexConsole),
                                         {}});
}

void Typesetter::start_clock() {
  clock_.start();
}

// Stops pdflatex once its log has grown past its bound, or from typeset() on, once its time is
// over; the typesetting then fails, saying which.
void Typesetter::watch_limits() {
  if (!program_ || !limit_.isEmpty()) return;
  std::uintmax_t logged = 0;
  for (const char* name : {"out.log", kPdflatexConsole}) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(working_dir_ / name, ec);
    if (!ec) logged += size;
  }
  if (logged > kMostLogged) {
    limit_ =
        QStringLiteral("pdflatex was stopped: its log grew past %1 MB.").arg(kMostLogged >> 20);
  } else if (requested_ && clock_.isValid() && clock_.elapsed() > time_limit_.count()) {
    limit_ = QStringLiteral("pdflatex was stopped: it ran past its time limit of %1 s.")
                 .arg(static_cast<double>(time_limit_.count()) / 1000.0);
  } else {
    return;
  }
  give_up();
  pipe_.discard();
  if (program_) programs_.stop(*program_);
}

void Typesetter::run_plain() {
  for (const char* name : {"out.pdf", "out.log", "out.aux", kPdflatexConsole}) {
    std::error_code ec;
    fs::remove(working_dir_ / name, ec);
  }
  start_pdflatex(QString::fromLatin1(kDocument));
}

void Typesetter::on_ended(const QString& start_failure, int status) {
  const bool streamed = program_streams_;
  program_.reset();
  limits_.stop();
  std::error_code ec;
  const bool made = report_pdf_whole(working_dir_);
  if (streamed) fs::remove(working_dir_ / kStreamFile, ec);
  if (stopped_) {
    if (requested_) done(TypesetResult{false, true, {}, {}, status});
  } else if (!limit_.isEmpty()) {
    give_up();
    stream_ = Stream::Ended;
    if (requested_) done(TypesetResult{false, false, {}, limit_, status});
  } else if (streamed && stream_ == Stream::Written && start_failure.isEmpty() &&
             (made || !format_)) {
    done(TypesetResult{true, false, {}, {}, status});
  } else if (streamed) {
    // It ended before the document did, or could not load the format: the plain way.
    give_up();
    if (stream_ == Stream::Written) format_.reset();
    stream_ = Stream::Ended;
    if (requested_) run_plain();
  } else if (!start_failure.isEmpty()) {
    done(TypesetResult{false, false, start_failure, {}, status});
  } else if (format_ && !made) {
    // The format could not be loaded after all: typeset the plain way.
    format_.reset();
    run_plain();
  } else {
    done(TypesetResult{false, false, {}, {}, status});
  }
  if (!program_) emit idle();
}

void Typesetter::done(TypesetResult result) {
  requested_ = false;
  emit finished(result);
}

}  // namespace orvik
