// The programs started ahead of a run, with the real Maxima and pdflatex: a run takes them once and
// makes the report a plain run makes, the next set is a fresh one, a set for other options or one
// that waited too long is ended, and a question still fails at once.
#include "run/ready_processes.h"

#include <signal.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "run/child_program.h"
#include "run/generation_run.h"
#include "run/tex_format.h"
#include "support/test_support.h"

using namespace orvik;
namespace fs = std::filesystem;
using orvik::test::kDefaultCommands;

namespace {

RunRequest request_of(const std::string& text, const std::string& font_size = "10pt") {
  return RunRequest{text, font_size, 0.5};
}

bool any_alive(const std::vector<qint64>& groups) {
  for (const qint64 group : groups) {
    if (process_group_alive(group)) return true;
  }
  return false;
}

// Waits until none of `groups` is left.
bool all_gone(const std::vector<qint64>& groups) {
  return QTest::qWaitFor([&] { return !any_alive(groups); }, 10000);
}

}  // namespace

class ReadyProcessesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The drawing package compiled, and this preamble's format made, before the first set.
    const std::string key = ready_key(request_of("1;"));
    QCOMPARE(make_format(key.substr(0, key.find('\0'))).has_value(), true);
    GenerationRun run(request_of("1+1;"));
    QCOMPARE(run_to_end(run).kind, RunOutcome::Kind::Success);
  }

  // A run takes the set once: its folder, Maxima and pdflatex; the report is the one a run of its
  // own makes. The next prepare() starts a new set in a new folder.
  void usedOnceAndReplaced() {
    ReadyProcesses ready;
    ready.prepare(request_of(kDefaultCommands));
    QVERIFY(ready.ready());
    const fs::path folder = ready.working_dir();
    const std::vector<qint64> groups = ready.groups();
    QCOMPARE(groups.size(), std::size_t{2});  // Maxima and pdflatex
    QVERIFY(any_alive(groups));

    GenerationRun run(request_of(kDefaultCommands));
    run.use_ready(&ready);
    const RunOutcome outcome = run_to_end(run);
    QVERIFY(run.used_ready());
    QVERIFY(!ready.ready());
    QCOMPARE(outcome.kind, RunOutcome::Kind::Success);
    QCOMPARE(outcome.working_dir, std::optional<fs::path>(folder));
    QVERIFY(outcome.typeset_while_maxima_ran);
    QVERIFY(test::is_complete_png(folder / "plot_3.png"));
    QVERIFY(all_gone(groups));

    GenerationRun plain(request_of(kDefaultCommands));
    const RunOutcome own = run_to_end(plain);
    QVERIFY(!plain.used_ready());
    // The same document but for each run's own mark.
    QByteArray own_document = test::read_all(*own.working_dir / "out.tex");
    own_document.replace(QByteArray::fromStdString(own.document.log_mark),
                         QByteArray::fromStdString(outcome.document.log_mark));
    QCOMPARE(test::read_all(folder / "out.tex"), own_document);
    QCOMPARE(outcome.blocks.size(), own.blocks.size());

    ready.prepare(request_of(kDefaultCommands));
    QVERIFY(ready.ready());
    QVERIFY(ready.working_dir() != folder);
    QVERIFY(ready.groups() != groups);
    // A second run that finds no set starts its own programs.
    GenerationRun second(request_of("2+2;"));
    second.use_ready(&ready);
    QCOMPARE(run_to_end(second).kind, RunOutcome::Kind::Success);
    QVERIFY(second.used_ready());
    GenerationRun third(request_of("3+3;"));
    third.use_ready(&ready);
    QCOMPARE(run_to_end(third).kind, RunOutcome::Kind::Success);
    QVERIFY(!third.used_ready());
  }

  // In steps, one per turn of the event loop: nothing has started when prepare_in_steps returns,
  // the set is whole a few turns later; a run that comes between two steps takes the set whole,
  // and Cancel between two steps leaves nothing behind.
  void preparedInSteps() {
    ReadyProcesses ready;
    ready.prepare_in_steps(request_of(kDefaultCommands));
    QVERIFY(!ready.ready());
    QVERIFY(ready.groups().empty());
    QTRY_VERIFY_WITH_TIMEOUT(ready.ready(), 5000);
    QCOMPARE(ready.groups().size(), std::size_t{2});

    ready.clear();
    ready.prepare_in_steps(request_of(kDefaultCommands));
    QCoreApplication::processEvents();  // the set-up step, no program yet
    const fs::path folder = ready.working_dir();
    QVERIFY(!folder.empty());
    QVERIFY(!ready.ready());
    GenerationRun run(request_of(kDefaultCommands));
    run.use_ready(&ready);
    const RunOutcome outcome = run_to_end(run);
    QVERIFY(run.used_ready());
    QCOMPARE(outcome.kind, RunOutcome::Kind::Success);
    QCOMPARE(outcome.working_dir, std::optional<fs::path>(folder));
    QVERIFY(outcome.typeset_while_maxima_ran);

    ready.prepare_in_steps(request_of(kDefaultCommands));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();  // Maxima started, not pdflatex
    const fs::path cut = ready.working_dir();
    const std::vector<qint64> started = ready.groups();
    QCOMPARE(started.size(), std::size_t{1});
    ready.clear();
    QVERIFY(all_gone(started));
    QVERIFY(!fs::exists(cut));
    QTest::qWait(50);
    QVERIFY(!ready.ready());
    QVERIFY(ready.working_dir().empty());
  }

  // The options the preamble depends on: another font size or paper needs a fresh set, and the
  // set made for the old options is ended and its folder removed. Other options keep it.
  void changedOptionGetsAFreshSet() {
    ReadyProcesses ready;
    QSignalSpy ended(&ready, &ReadyProcesses::ended);
    ready.prepare(request_of("1;", "10pt"));
    const fs::path first = ready.working_dir();
    const std::vector<qint64> groups = ready.groups();
    RunRequest other_scale = request_of("1;", "10pt");
    other_scale.img_scale = 0.8;
    ready.prepare(other_scale);
    QCOMPARE(ready.working_dir(), first);
    QCOMPARE(ended.count(), 0);

    ready.prepare(request_of("1;", "12pt"));
    QCOMPARE(ended.count(), 1);
    QVERIFY(ready.ready());
    QVERIFY(ready.working_dir() != first);
    QVERIFY(!fs::exists(first));
    QVERIFY(all_gone(groups));

    // A run for other options than the set's ends the set and starts its own programs.
    const std::vector<qint64> twelve = ready.groups();
    RunRequest a4 = request_of("1+1;", "12pt");
    a4.paper = Paper::a4;
    GenerationRun run(a4);
    run.use_ready(&ready);
    QCOMPARE(run_to_end(run).kind, RunOutcome::Kind::Success);
    QVERIFY(!run.used_ready());
    QVERIFY(!ready.ready());
    QVERIFY(all_gone(twelve));
  }

  // Ended on request, with the object, after waiting too long, and when one of them dies.
  void readySetsEnd() {
    std::vector<qint64> groups;
    {
      ReadyProcesses ready;
      ready.prepare(request_of("1;"));
      groups = ready.groups();
      ready.clear();
      QVERIFY(!ready.ready());
      QVERIFY(all_gone(groups));
      ready.prepare(request_of("1;"));
      groups = ready.groups();
      QVERIFY(!groups.empty());
    }
    QVERIFY(all_gone(groups));

    ReadyProcesses waiting;
    waiting.set_idle_limit(std::chrono::milliseconds(300));
    waiting.prepare(request_of("1;"));
    groups = waiting.groups();
    const fs::path folder = waiting.working_dir();
    QTRY_VERIFY_WITH_TIMEOUT(!waiting.ready(), 5000);
    QVERIFY(all_gone(groups));
    QVERIFY(!fs::exists(folder));

    ReadyProcesses killed;
    killed.prepare(request_of("1;"));
    groups = killed.groups();
    ::kill(static_cast<pid_t>(-groups.front()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(!killed.ready(), 10000);
    QVERIFY(all_gone(groups));
  }

  // The ready Maxima reads no answer: a question fails its command alone, at once, and the report
  // has the rest; a run that is cancelled leaves nothing running.
  void questionFailsAndCancelEndsAll() {
    ReadyProcesses ready;
    ready.prepare(request_of("1;"));
    GenerationRun run(request_of("asksign(a);\n1+1;"));
    run.use_ready(&ready);
    const RunOutcome outcome = run_to_end(run);
    QVERIFY(run.used_ready());
    QCOMPARE(outcome.kind, RunOutcome::Kind::Warning);
    QCOMPARE(outcome.completed, std::size_t{2});
    QCOMPARE(outcome.failed, std::size_t{1});

    ready.prepare(request_of("1;"));
    const std::vector<qint64> groups = ready.groups();
    GenerationRun endless(request_of("1+1;\nfor i thru 10^9 do i;\n2+2;"));
    endless.use_ready(&ready);
    QObject::connect(&endless, &GenerationRun::progress, [&](const RunProgress& p) {
      if (p.command >= 2) endless.cancel();
    });
    QCOMPARE(run_to_end(endless).kind, RunOutcome::Kind::Cancelled);
    QVERIFY(endless.used_ready());
    QVERIFY(!any_alive(groups));
  }
};

QTEST_GUILESS_MAIN(ReadyProcessesTest)
#include "ready_processes_test.moc"
