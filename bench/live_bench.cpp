// How soon the window's live preview shows a new report after a key, measured as a person meets
// it: the real window (offscreen), live preview on, the preview pane in view; one key typed at the
// end of a command, and the clock stops when the preview pane has the new report (its
// report_shown signal). Nothing inside the run is looked at, so the figure follows whatever the
// window does between the key and the report.
//
// Each figure stands beside the same report made by orvik-batch in the same round, one right after
// the other, so that their ratio holds on a machine whose load comes and goes. While the window's
// runs start and end, a 5 ms timer on the window's event loop records the longest gap between its
// ticks: a gap of g ms means the loop could not answer for about g - 5 ms; the CPU time its thread
// spent in the gap tells a busy loop from one that waited.
//
// The worksheets: the window's default 3 commands, then 25 and 500 mixed commands that begin with
// them and hold one plot2d and one draw2d (the draw2d of the default commands). The key is a blank
// typed at the end of the first command, taken back by Backspace in the next round, so every round
// changes the text and the reports stay alike.
//
// With --busy-events MS, each event the loop spent MS ms or more on while a round was timed, of
// CPU or of the clock, is named (its receiver's class and name, its parent's, and the event's
// type), so that a gap can be traced to its handler: a handler that took far longer by the clock
// than of CPU waited for something.
//
// Usage: live_bench [--batch PATH] [--rounds N] [--sizes 3,25,500] [--busy-events MS]
//        (defaults: orvik-batch beside this program, 5 rounds, 3 for 500 commands)
#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMetaEnum>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs.h"
#include "app/orvik_app.h"
#include "app/preview_pane.h"
#include "run/generation_run.h"

using namespace orvik;

namespace {

// A live run shows no dialog; one that does is reported and answered as a person who cancels.
class SilentDialogs : public Dialogs {
 public:
  void show_message(Kind, const QString& title, const QString& text, const QString&) override {
    std::fprintf(stderr, "live_bench: the window said: %s: %s\n", qPrintable(title),
                 qPrintable(text));
  }
  std::optional<std::filesystem::path> choose_save_path(const QString&, const QString&) override {
    return std::nullopt;
  }
  SaveChoice ask_save_changes(const QString&) override { return SaveChoice::Discard; }
  bool ask(const QString&, const QString&, const QString&) override { return false; }
  std::optional<QString> choose_file_to_open(const QString&, const QString&,
                                             const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> choose_file_to_save(const QString&, const QString&,
                                             const QString&) override {
    return std::nullopt;
  }
};

// The worksheet of `n` commands: the default ones, then mixed commands with one plot2d.
QString worksheet(int n) {
  QString text = QString::fromUtf8(kDefaultCommands);
  for (int i = 4; i <= n; ++i) {
    const QString k = QString::number(i);
    QString line;
    if (i == 13) {
      line = QStringLiteral("plot2d(sin(x)*exp(-x/5), [x, 0, 10]);");
    } else {
      switch (i % 10) {
        case 0:
          line = QStringLiteral("expand((x + %1)^3);").arg(k);
          break;
        case 1:
          line = QStringLiteral("factor(x^2 - %1);").arg(i * i);
          break;
        case 2:
          line = QStringLiteral("integrate(x^%1*exp(x), x);").arg(i % 7 + 1);
          break;
        case 3:
          line = QStringLiteral("diff(sin(x)^%1, x);").arg(i % 5 + 2);
          break;
        case 4:
          line = QStringLiteral("solve(x^2 - %1*x + %2 = 0, x);").arg(k).arg(i - 1);
          break;
        case 5:
          line = QStringLiteral("sum(k^2, k, 1, %1);").arg(k);
          break;
        case 6:
          line = QStringLiteral("limit(sin(%1*x)/x, x, 0);").arg(k);
          break;
        case 7:
          line = QStringLiteral("determinant(matrix([%1, 1, 0], [1, %1, 1], [0, 1, %1]));").arg(k);
          break;
        case 8:
          line = QStringLiteral("taylor(exp(x)*cos(x), x, 0, %1);").arg(i % 6 + 2);
          break;
        default:
          line = QStringLiteral("float(sqrt(%1));").arg(k);
          break;
      }
    }
    text += QLatin1Char('\n') + line;
  }
  return text;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (min–max)" of `v`, in the unit the values have, with `digits` decimals.
QString spread(const std::vector<double>& v, int digits) {
  if (v.empty()) return QStringLiteral("-");
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return QStringLiteral("%1 (%2-%3)")
      .arg(median(v), 0, 'f', digits)
      .arg(*lo, 0, 'f', digits)
      .arg(*hi, 0, 'f', digits);
}

qint64 thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The application, which can time each event it hands out: the outermost event handled on the
// loop's thread, and what it cost that thread.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  // Events that cost `ms` of CPU or more are named on stderr while armed; 0: none.
  void name_busy_events(double ms) { busy_ms_ = ms; }
  void arm(bool on) { armed_ = on; }

  bool notify(QObject* receiver, QEvent* event) override {
    if (busy_ms_ <= 0 || !armed_ || depth_ > 0 || QThread::currentThread() != thread()) {
      return QApplication::notify(receiver, event);
    }
    const QString name = describe(receiver, event);  // before: the event may delete its receiver
    ++depth_;
    QElapsedTimer clock;
    clock.start();
    const qint64 before = thread_cpu_ns();
    const bool handled = QApplication::notify(receiver, event);
    const double ms = static_cast<double>(thread_cpu_ns() - before) / 1e6;
    const double wall = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    --depth_;
    if (ms >= busy_ms_ || wall >= busy_ms_) {
      std::fprintf(stderr, "  busy %6.1f ms of %6.1f ms: %s\n", ms, wall, qPrintable(name));
    }
    return handled;
  }

 private:
  static QString describe(const QObject* receiver, const QEvent* event) {
    const auto object = [](const QObject* o) {
      if (o == nullptr) return QStringLiteral("-");
      return QString::fromLatin1(o->metaObject()->className()) +
             (o->objectName().isEmpty() ? QString() : QLatin1Char('/') + o->objectName());
    };
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type());
    return QStringLiteral("%1 in %2, %3")
        .arg(object(receiver), object(receiver->parent()),
             type != nullptr ? QString::fromLatin1(type) : QString::number(event->type()));
  }

  double busy_ms_ = 0;
  bool armed_ = false;
  int depth_ = 0;
};

// Records the longest gap between the ticks of a 5 ms timer while armed.
class StallWatch : public QObject {
 public:
  static constexpr int kTickMs = 5;
  StallWatch() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kTickMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
      const qint64 now = clock_.nsecsElapsed();
      const qint64 cpu = thread_cpu_ns();
      if (armed_ && now - last_ > longest_) {
        longest_ = now - last_;
        longest_at_ = last_ - armed_at_;
        longest_busy_ = cpu - last_cpu_;
      }
      if (armed_) most_busy_ = std::max(most_busy_, cpu - last_cpu_);
      last_ = now;
      last_cpu_ = cpu;
    });
    clock_.start();
    timer_.start();
  }
  void arm() {
    longest_ = 0;
    longest_at_ = 0;
    longest_busy_ = 0;
    most_busy_ = 0;
    armed_at_ = last_ = clock_.nsecsElapsed();
    last_cpu_ = thread_cpu_ns();
    armed_ = true;
    static_cast<TimedApplication*>(QCoreApplication::instance())->arm(true);
  }
  // The longest gap since arm(), in ms.
  double disarm() {
    armed_ = false;
    static_cast<TimedApplication*>(QCoreApplication::instance())->arm(false);
    return static_cast<double>(longest_) / 1e6;
  }
  // When the longest gap began, in s since arm().
  double longest_at() const { return static_cast<double>(longest_at_) / 1e9; }
  // The CPU time the event loop's thread spent within the longest gap, in ms: near the gap, the
  // loop was busy; far below it, it waited (a blocking call, or no free CPU on a loaded machine).
  double longest_busy() const { return static_cast<double>(longest_busy_) / 1e6; }
  // The most CPU time the loop's thread spent between two ticks, in ms: what the loop itself held
  // it up for at worst, whatever the other programs of a loaded machine took meanwhile.
  double most_busy() const { return static_cast<double>(most_busy_) / 1e6; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 longest_ = 0;
  qint64 longest_at_ = 0;
  qint64 longest_busy_ = 0;
  qint64 most_busy_ = 0;
  qint64 last_cpu_ = 0;
  qint64 armed_at_ = 0;
  bool armed_ = false;
};

// Runs the event loop until `done` holds or `timeout_ms` passes; false on the timeout. The loop
// sleeps while it has nothing to do, as a window's does: processEvents with a time limit never
// waits for events, and spinning it would take a CPU from the programs being timed. A timer
// wakes it to look at the clock.
template <class Done>
bool wait_until(Done done, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (clock.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

struct Options {
  QString batch;
  int rounds = 5;
  int rounds_500 = 3;
  std::vector<int> sizes{3, 25, 500};
};

// orvik-batch on `text` with the window's options; its wall time in s, or nothing on a failure.
std::optional<double> batch_seconds(const Options& options, const QString& folder,
                                    const QString& text, const RunRequest& request) {
  const QString input = folder + QStringLiteral("/input.mac");
  QFile file(input);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return std::nullopt;
  file.write(text.toUtf8() + '\n');
  file.close();
  QStringList arguments{
      QStringLiteral("--quiet"),
      QStringLiteral("--font-size"),
      QString::fromStdString(request.font_size),
      QStringLiteral("--scale"),
      QString::number(request.img_scale, 'f', 1),
      QStringLiteral("--paper"),
      request.paper == Paper::a4 ? QStringLiteral("a4") : QStringLiteral("letter"),
      QStringLiteral("-o"),
      folder + QStringLiteral("/batch.pdf"),
      input};
  if (request.reading_mode == ReadingMode::Worksheet)
    arguments.prepend(QStringLiteral("--worksheet"));
  QProcess batch;
  batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QElapsedTimer clock;
  clock.start();
  batch.start(options.batch, arguments);
  if (!batch.waitForFinished(600'000) || batch.exitStatus() != QProcess::NormalExit ||
      batch.exitCode() != 0) {
    std::fprintf(stderr, "live_bench: orvik-batch failed (exit %d)\n", batch.exitCode());
    return std::nullopt;
  }
  return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

struct Figures {
  std::vector<double> key_to_report, run, batch, ratio_total, ratio_run, gap, busy, most_busy;
};

// One window per size: its first report is the warm-up, then each round is a key and the report
// it makes, then orvik-batch on the same text.
bool measure(const Options& options, int size, const QString& folder, StallWatch& stalls,
             Figures& figures) {
  SilentDialogs dialogs;
  OrvikApp window(dialogs);
  window.resize(1200, 800);
  window.show();
  window.findChild<QAction*>(QStringLiteral("action_preview"))->setChecked(true);
  window.set_reading_mode(ReadingMode::Lines);
  auto* editor = window.findChild<QPlainTextEdit*>(QStringLiteral("txt_input"));
  auto* preview = window.findChild<PreviewPane*>(QStringLiteral("preview"));
  if (editor == nullptr || preview == nullptr) {
    std::fprintf(stderr, "live_bench: the window has no editor or preview\n");
    return false;
  }
  window.set_live_preview(true);

  bool shown = false;
  bool started = false;
  QElapsedTimer clock;
  qint64 started_at = 0;
  qint64 shown_at = 0;
  QObject::connect(preview, &PreviewPane::report_shown, &window, [&] {
    shown_at = clock.nsecsElapsed();
    shown = true;
  });
  QObject::connect(&window, &OrvikApp::run_started, &window, [&](bool live) {
    if (!live) return;
    started_at = clock.nsecsElapsed();
    started = true;
  });
  const int timeout_ms = 60'000 + 1'000 * size;

  // The warm-up: the worksheet pasted in, and its first report.
  clock.start();
  editor->setPlainText(worksheet(size));
  if (!wait_until([&] { return shown; }, timeout_ms)) {
    std::fprintf(stderr, "live_bench: no first report of %d commands\n", size);
    return false;
  }
  if (!batch_seconds(options, folder, editor->toPlainText(), window.run_request())) return false;

  const int rounds = size >= 500 ? options.rounds_500 : options.rounds;
  const QTextBlock first = editor->document()->firstBlock();
  for (int round = 0; round < rounds; ++round) {
    // The cursor at the end of the first command, before its ';'.
    QTextCursor cursor(first);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.movePosition(QTextCursor::Left);
    editor->setTextCursor(cursor);
    editor->setFocus();
    wait_until([] { return false; }, 200);  // the window settles before the key

    shown = started = false;
    stalls.arm();
    clock.start();
    if (round % 2) {
      QTest::keyClick(editor, Qt::Key_Backspace);
    } else {
      QTest::keyClick(editor, Qt::Key_Space);
    }
    if (!wait_until([&] { return shown; }, timeout_ms) || !started) {
      std::fprintf(stderr, "live_bench: no report of %d commands after the key\n", size);
      return false;
    }
    wait_until([] { return false; }, 300);  // the run's end, the document laid out and painted
    const double gap = stalls.disarm();
    const double total = static_cast<double>(shown_at) / 1e9;
    const double run = static_cast<double>(shown_at - started_at) / 1e9;

    const std::optional<double> batch =
        batch_seconds(options, folder, editor->toPlainText(), window.run_request());
    if (!batch) return false;
    figures.key_to_report.push_back(total);
    figures.run.push_back(run);
    figures.batch.push_back(*batch);
    figures.ratio_total.push_back(total / *batch);
    figures.ratio_run.push_back(run / *batch);
    figures.gap.push_back(gap);
    figures.busy.push_back(stalls.longest_busy());
    figures.most_busy.push_back(stalls.most_busy());
    std::printf(
        "  %3d commands, round %d: key to report %.3f s (run %.3f s), orvik-batch %.3f s, "
        "longest tick gap %.1f ms (%.1f ms busy) at %.3f s, most busy gap %.1f ms\n",
        size, round + 1, total, run, *batch, gap, stalls.longest_busy(), stalls.longest_at(),
        stalls.most_busy());
    std::fflush(stdout);
  }
  window.set_live_preview(false);
  return true;
}

QtMessageHandler previous_handler = nullptr;

// The offscreen platform's note that it cannot pass size hints on, said at every window.
void drop_size_hint_notes(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints"))) return;
  if (previous_handler != nullptr) previous_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
  previous_handler = qInstallMessageHandler(drop_size_hint_notes);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The runs' working folders go into a folder of the benchmark's own, removed at its end.
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  qputenv("TMPDIR", QFile::encodeName(scratch.path()));
  TimedApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("orvik-live-bench"));
  QApplication::setOrganizationName(QStringLiteral("Orvik"));
  // The window's settings go to the scratch folder, never the user's.
  QStandardPaths::setTestModeEnabled(true);
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Times the live preview's new report after a key beside orvik-batch."));
  parser.addHelpOption();
  const QCommandLineOption batch(
      QStringLiteral("batch"), QStringLiteral("orvik-batch to compare"), QStringLiteral("PATH"),
      QCoreApplication::applicationDirPath() + QStringLiteral("/orvik-batch"));
  const QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("rounds per size"),
                                  QStringLiteral("N"), QStringLiteral("5"));
  const QCommandLineOption rounds_500(QStringLiteral("rounds-500"),
                                      QStringLiteral("rounds for 500 commands or more"),
                                      QStringLiteral("N"), QStringLiteral("3"));
  const QCommandLineOption sizes(QStringLiteral("sizes"), QStringLiteral("worksheet sizes"),
                                 QStringLiteral("LIST"), QStringLiteral("3,25,500"));
  const QCommandLineOption busy_events(
      QStringLiteral("busy-events"),
      QStringLiteral("name each event that holds the loop up this long or more (CPU or clock)"),
      QStringLiteral("MS"), QStringLiteral("0"));
  parser.addOptions({batch, rounds, rounds_500, sizes, busy_events});
  parser.process(application);
  application.name_busy_events(parser.value(busy_events).toDouble());

  Options options;
  options.batch = parser.value(batch);
  options.rounds = std::max(1, parser.value(rounds).toInt());
  options.rounds_500 = std::max(1, parser.value(rounds_500).toInt());
  options.sizes.clear();
  for (const QString& size : parser.value(sizes).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    if (size.toInt() >= 3) options.sizes.push_back(size.toInt());
  }
  if (!QFile::exists(options.batch)) {
    std::fprintf(stderr, "live_bench: no orvik-batch at %s (--batch PATH)\n",
                 qPrintable(options.batch));
    return 1;
  }

  StallWatch stalls;
  std::vector<std::pair<int, Figures>> all;
  for (int size : options.sizes) {
    Figures figures;
    const QString folder = scratch.filePath(QStringLiteral("batch-%1").arg(size));
    QDir().mkpath(folder);
    if (!measure(options, size, folder, stalls, figures)) return 1;
    all.emplace_back(size, figures);
  }

  std::printf(
      "\nmedian (min-max) of the rounds; ratio: the window's time over orvik-batch's in "
      "the same round\n");
  std::printf("%-9s %-22s %-22s %-22s %-18s %-18s %-24s %-24s %s\n", "commands",
              "key to report (s)", "run (s)", "orvik-batch (s)", "ratio key/batch",
              "ratio run/batch", "tick gap (ms)", "of it busy (ms)", "most busy gap (ms)");
  for (const auto& [size, f] : all) {
    std::printf("%-9d %-22s %-22s %-22s %-18s %-18s %-24s %-24s %s\n", size,
                qPrintable(spread(f.key_to_report, 3)), qPrintable(spread(f.run, 3)),
                qPrintable(spread(f.batch, 3)), qPrintable(spread(f.ratio_total, 2)),
                qPrintable(spread(f.ratio_run, 2)), qPrintable(spread(f.gap, 1)),
                qPrintable(spread(f.busy, 1)), qPrintable(spread(f.most_busy, 1)));
  }
  std::printf(
      "(key to report includes the live preview's pause after typing; run: from the "
      "run's start to the report; tick gap: the longest between %d ms ticks from the key "
      "until 0.3 s after the report, and the CPU time the loop's thread spent in it; most busy "
      "gap: the most CPU time the loop's thread spent between two ticks)\n",
      StallWatch::kTickMs);
  return 0;
}
