// Opens a report's PDF, and reads its pages' text, in a thread of its own, so that a long report
// never holds the window up: opening a report of 80 pages and taking the size of each page (which
// the view's layout asks for) is some 20 ms of work, and reading one page's text up to 20 ms more.
//
// The PDF library works one call at a time behind one lock, whatever the thread. The document
// given to the window comes with its pages' sizes already read, so that the view lays it out at
// once; the headings are read in a second thread, of lower priority, from a second copy of the
// document that it keeps to itself, so that the window's copy is never in use by two threads. (At
// the priority of the window, reading the 84 pages of a report of 500 commands took the processor
// from the next run's programs as they started, and starting them held the loop up 25-35 ms.)
#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class QPdfDocument;
class QThread;

namespace orvik {

class ReportReader : public QObject {
  Q_OBJECT

 public:
  explicit ReportReader(QObject* parent = nullptr);
  ~ReportReader() override;

  // Opens the PDF at `path`: opened() follows, or not_opened(). Whatever was asked before is
  // forgotten.
  void open(const QString& path);
  // Looks through the pages of the PDF at `path` for the headings "Calculation n", in order:
  // headings_found() for each page that has any, then headings_done(). Forgotten by the next
  // open() or forget(). Its signals belong with the last open(): ask it once that is answered.
  void find_headings(const QString& path);
  // Nothing asked so far gives a signal any more.
  void forget();

  // One heading's text on its page: the character it starts at and its length.
  struct Heading {
    std::size_t n = 0;
    int start = 0;
    int length = 0;
  };

 signals:
  // The document is the reader's child until the receiver gives it another parent; `sizes`
  // holds each page's size in points.
  void opened(const QString& path, QPdfDocument* document, const std::vector<QSizeF>& sizes);
  void not_opened(const QString& path);
  void headings_found(int page, const std::vector<orvik::ReportReader::Heading>& headings);
  void headings_done();

 private:
  QThread* thread_;
  QObject* worker_;  // lives in thread_: what is asked of the thread runs in its event loop
  QThread* finder_thread_;
  QObject* finder_;  // lives in finder_thread_, which reads the headings at a lower priority
  // What was asked last; a job that finds it changed stops and gives nothing.
  std::atomic<std::uint64_t> ticket_{0};
};

}  // namespace orvik
