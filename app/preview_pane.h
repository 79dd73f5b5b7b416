// The report beside the commands: the last PDF, page by page with continuous scroll, zoom, fit to
// width and "Page n of m"; a new report replaces the old one at the same page and zoom.
//
// The calculations are found in the PDF's text: each has the heading "Calculation n", and the
// pane keeps the page and height of each heading when a report is loaded. That table scrolls the
// view to a calculation, and tells which calculation a click falls in (the last heading above the
// click). A page's place in the view comes from the scroll range, so the view's own layout (zoom,
// fit to width, margins) never has to be repeated here.
//
// A new report comes in without a flash: the old one's picture stays over the view until the view
// has drawn the new pages at the same place (or a short while has passed). A report is opened, and
// its headings read, in a thread of their own (ReportReader). The view draws its pages in another,
// which holds the PDF library's one lock while it draws: the old report is closed, and the new
// one's headings read, once the veil is gone, so that the window never waits on that lock while a
// report comes in.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "app/report_reader.h"

class QLabel;
class QPdfDocument;
class QPdfView;
class QTimer;
class QToolButton;

namespace orvik {

class PreviewPane : public QWidget {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);
  ~PreviewPane() override;

  // Opens the PDF at `path` and shows it at the page and zoom shown before (report_shown()); the
  // old report stays when it cannot be opened. A later report or clear() comes first.
  void show_report(const QString& path);
  // True from show_report() until that report is shown or found unreadable.
  bool opening() const { return opening_; }
  // No report: the pane says how to make one ("Press Ctrl+Return to see the report here").
  void clear();
  // A note that the report in view is not the last run's (empty: it is).
  void set_previous_note(const QString& note);
  QString previous_note() const;

  int page_count() const;
  // The page at the top of the view, from 0.
  int current_page() const;
  // "Page n of m", or empty with no report.
  QString page_text() const;

  // Where the heading "Calculation n" stands: its page (from 0) and its height on the page in
  // points; nothing when the report has no such calculation.
  struct Place {
    int page = 0;
    qreal y = 0;
  };
  // The headings are looked for in the background after a report is shown, so that a long report
  // does not hold the window up: until then a later calculation has no place yet.
  std::optional<Place> calculation_place(std::size_t n) const;
  // True while the report's headings are still being looked for.
  bool finding_calculations() const { return finding_; }
  // Scrolls the view so that calculation n starts at its top; false when there is none. Asked
  // while the headings are still being looked for, the view goes there once it is found.
  bool show_calculation(std::size_t n);
  // Scrolls the view to the text that stands before calculation n: the heading of calculation n
  // two thirds down the view, with the text above it; the report's end when there is no
  // calculation n but there are calculations. False when there is nothing to show.
  bool show_text_before(std::size_t n);
  // The calculation at `point` of the view's viewport (0: none, above the first heading).
  std::size_t calculation_at(const QPoint& point) const;

  QPdfView* view() const { return view_; }

 signals:
  // The user clicked in calculation n.
  void calculation_clicked(std::size_t n);
  // A new report is in the pane (show_report() loaded `path`).
  void report_shown(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void take_report(const QString& path, QPdfDocument* next, const std::vector<QSizeF>& sizes);
  void take_headings(int page, const std::vector<ReportReader::Heading>& headings);
  void find_headings();
  void headings_done();
  void show_pending();
  // The heading's height on its page, read once, when it is first asked for.
  qreal heading_y(std::size_t n) const;
  void scroll_to(int page, int into_page);
  void remember_place(int position);
  void go_to_wanted();
  void show_page_text();
  void show_placeholder();
  // The scale from points to view pixels, and each page's top in the scrolled document.
  qreal scale() const;
  int page_top(int page) const;

  QPdfDocument* document_;
  QPdfView* view_;
  QLabel* page_label_;
  QLabel* note_label_;
  QLabel* placeholder_;                       // in the view's place while there is no report
  QLabel* veil_;                              // the old report's picture while the new one is drawn
  QTimer* unveil_;                            // takes the veil away once drawing has paused
  QTimer* veil_limit_;                        // ... or, at the latest, when this runs out
  void veil();
  void unveil();
  // Where each heading's text stands on its page; its height is read from the page when asked for.
  struct Heading {
    int page = 0;
    int start = 0;
    int length = 0;
    mutable std::optional<qreal> y;
  };
  std::vector<std::optional<Heading>> places_;  // index n - 1
  ReportReader* reader_;
  QString path_;                                // the report in view
  std::vector<QSizeF> sizes_;                   // its pages' sizes in points
  bool opening_ = false;
  bool finding_ = false;                        // its headings are being looked for
  bool finder_started_ = false;                 // ... and have been asked of the reader
  std::vector<QPdfDocument*> replaced_;         // closed once the view has drawn their successor
  // A view asked for before its heading was found: true for show_calculation, false for the text
  // before it.
  std::optional<std::pair<std::size_t, bool>> pending_;
  // The place the user or the program last scrolled to. The view itself goes back to a page's top
  // when it lays the pages out again (a resize, a new document); this is where it is put back.
  Place wanted_;
};

}  // namespace orvik
