#include "app/preview_pane.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QPdfSelection>
#include <QPdfView>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace orvik {
namespace {

constexpr qreal kZoomStep = 1.25;
// The veil over a report being replaced goes this long after the last page drawn, and at the
// latest after the longer time.
constexpr std::chrono::milliseconds kVeilAfterLastPage{40};
constexpr std::chrono::milliseconds kLongestVeil{500};

QToolButton* tool_button(const QString& text, const QString& tip, const char* name) {
  auto* button = new QToolButton;
  button->setText(text);
  button->setToolTip(tip);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoRaise(true);
  return button;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent)
    : QWidget(parent),
      document_(new QPdfDocument(this)),
      view_(new QPdfView),
      page_label_(new QLabel),
      note_label_(new QLabel),
      placeholder_(new QLabel(QStringLiteral("Press Ctrl+Return to see the report here"))) {
  veil_ = new QLabel(view_);
  veil_->setObjectName(QStringLiteral("preview_veil"));
  veil_->hide();
  unveil_ = new QTimer(this);
  unveil_->setSingleShot(true);
  unveil_->setInterval(kVeilAfterLastPage);
  veil_limit_ = new QTimer(this);
  veil_limit_->setSingleShot(true);
  veil_limit_->setInterval(kLongestVeil);
  connect(unveil_, &QTimer::timeout, this, &PreviewPane::unveil);
  connect(veil_limit_, &QTimer::timeout, this, &PreviewPane::unveil);
  reader_ = new ReportReader(this);
  connect(reader_, &ReportReader::opened, this, &PreviewPane::take_report);
  connect(reader_, &ReportReader::not_opened, this, [this] {
    opening_ = false;
    if (!veil_->isVisible()) find_headings();
  });
  connect(reader_, &ReportReader::headings_found, this, &PreviewPane::take_headings);
  connect(reader_, &ReportReader::headings_done, this, &PreviewPane::headings_done);
  // The view draws its pages in the background and shows each as it comes.
  if (auto* renderer = view_->findChild<QPdfPageRenderer*>()) {
    connect(renderer, &QPdfPageRenderer::pageRendered, this, [this] {
      if (veil_->isVisible()) unveil_->start();
    });
  }
  placeholder_->setObjectName(QStringLiteral("preview_placeholder"));
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setWordWrap(true);
  placeholder_->setEnabled(false);
  view_->setObjectName(QStringLiteral("preview_view"));
  page_label_->setObjectName(QStringLiteral("preview_page"));
  note_label_->setObjectName(QStringLiteral("preview_note"));
  view_->setDocument(document_);
  view_->setPageMode(QPdfView::PageMode::MultiPage);
  view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
  view_->viewport()->installEventFilter(this);
  view_->installEventFilter(this);

  QToolButton* zoom_out = tool_button(QStringLiteral("−"), QStringLiteral("Zoom out"), "zoom_out");
  QToolButton* zoom_in = tool_button(QStringLiteral("+"), QStringLiteral("Zoom in"), "zoom_in");
  QToolButton* fit =
      tool_button(QStringLiteral("Fit Width"), QStringLiteral("Fit the page's width"), "fit_width");
  const auto zoom_by = [this](qreal factor) {
    const qreal now = view_->zoomMode() == QPdfView::ZoomMode::Custom
                          ? view_->zoomFactor()
                          : scale() * 72.0 / view_->logicalDpiY();
    view_->setZoomMode(QPdfView::ZoomMode::Custom);
    view_->setZoomFactor(std::clamp(now * factor, 0.1, 8.0));
  };
  connect(zoom_out, &QToolButton::clicked, this, [zoom_by] { zoom_by(1 / kZoomStep); });
  connect(zoom_in, &QToolButton::clicked, this, [zoom_by] { zoom_by(kZoomStep); });
  connect(fit, &QToolButton::clicked, this,
          [this] { view_->setZoomMode(QPdfView::ZoomMode::FitToWidth); });
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &PreviewPane::show_page_text);
  connect(view_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
          &PreviewPane::show_page_text);
  // The user's scrolling (wheel, keys, the bar): the position it goes to.
  connect(view_->verticalScrollBar(), &QScrollBar::actionTriggered, this,
          [this] { remember_place(view_->verticalScrollBar()->sliderPosition()); });

  note_label_->setWordWrap(true);
  note_label_->setStyleSheet(QStringLiteral("QLabel { background: #fff3cd; padding: 3px; }"));
  note_label_->hide();

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(4, 2, 4, 2);
  bar->addWidget(page_label_, 1);
  bar->addWidget(zoom_out);
  bar->addWidget(zoom_in);
  bar->addWidget(fit);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(bar);
  layout->addWidget(note_label_);
  layout->addWidget(view_, 1);
  layout->addWidget(placeholder_, 1);
  show_page_text();
  show_placeholder();
}

void PreviewPane::show_placeholder() {
  const bool empty = page_count() == 0;
  placeholder_->setVisible(empty);
  view_->setVisible(!empty);
}

void PreviewPane::clear() {
  reader_->forget();
  opening_ = false;
  finding_ = false;
  unveil();
  document_->close();
  path_.clear();
  sizes_.clear();
  places_.clear();
  pending_.reset();
  wanted_ = {};
  set_previous_note({});
  show_page_text();
  show_placeholder();
}

// The document closes as Qt deletes the pane's children, and the view's scroll bar then reports its
// new range: by then the pane is only a QWidget, so nothing may reach it any more.
PreviewPane::~PreviewPane() {
  disconnect(view_->verticalScrollBar(), nullptr, this, nullptr);
  disconnect(reader_, nullptr, this, nullptr);
}

void PreviewPane::show_report(const QString& path) {
  opening_ = true;
  finder_started_ = false;  // the reader drops the look under way: after the open, it starts again
  reader_->open(path);
}

// A second document: a report that cannot be opened leaves the one in view; one that can takes
// the old one's place.
void PreviewPane::take_report(const QString& path, QPdfDocument* next,
                              const std::vector<QSizeF>& sizes) {
  opening_ = false;
  veil();
  next->setParent(this);
  QPdfDocument* old = std::exchange(document_, next);
  path_ = path;
  sizes_ = sizes;
  view_->setDocument(document_);
  replaced_.push_back(old);
  show_placeholder();
  places_.clear();
  pending_.reset();
  finding_ = page_count() > 0;
  finder_started_ = false;  // the pages are read once the view has drawn them
  if (!veil_->isVisible()) unveil();
  go_to_wanted();
  QTimer::singleShot(0, this, &PreviewPane::go_to_wanted);
  show_page_text();
  emit report_shown(path);
}

// Covers the view with its own picture, when it shows a report.
void PreviewPane::veil() {
  if (!view_->isVisible() || page_count() == 0) return;
  veil_->setPixmap(view_->viewport()->grab());
  veil_->setGeometry(view_->viewport()->geometry());
  veil_->show();
  veil_->raise();
  veil_limit_->start();
}

void PreviewPane::unveil() {
  unveil_->stop();
  veil_limit_->stop();
  veil_->hide();
  veil_->clear();
  for (QPdfDocument* old : std::exchange(replaced_, {})) old->deleteLater();
  find_headings();
}

// The headings of the report in view are looked for once it is drawn, and no other report is
// being opened: the reader gives the results of the last thing asked of it only.
void PreviewPane::find_headings() {
  if (!finding_ || finder_started_ || opening_) return;
  finder_started_ = true;
  reader_->find_headings(path_);
}

void PreviewPane::set_previous_note(const QString& note) {
  note_label_->setText(note);
  note_label_->setVisible(!note.isEmpty());
}

QString PreviewPane::previous_note() const {
  return note_label_->text();
}

int PreviewPane::page_count() const {
  return static_cast<int>(sizes_.size());
}

int PreviewPane::current_page() const {
  const int top = view_->verticalScrollBar()->value();
  int page = 0;
  while (page + 1 < page_count() && page_top(page + 1) <= top + view_->pageSpacing()) ++page;
  return page;
}

QString PreviewPane::page_text() const {
  return page_label_->text();
}

void PreviewPane::show_page_text() {
  page_label_->setText(
      page_count() == 0
          ? QString()
          : QStringLiteral("Page %1 of %2").arg(current_page() + 1).arg(page_count()));
}

qreal PreviewPane::scale() const {
  qreal points = 0;
  for (int page = 0; page < page_count(); ++page) points += sizes_[page].height();
  const QScrollBar* bar = view_->verticalScrollBar();
  const QMargins margins = view_->documentMargins();
  const qreal pixels = bar->maximum() + bar->pageStep() - margins.top() - margins.bottom() -
                       view_->pageSpacing() * std::max(0, page_count() - 1);
  if (bar->maximum() > 0 && points > 0) return pixels / points;
  // The whole report fits in the view: the zoom itself.
  const qreal dots = QGuiApplication::primaryScreen()->logicalDotsPerInch() / 72.0;
  if (view_->zoomMode() == QPdfView::ZoomMode::FitToWidth && page_count() > 0) {
    qreal widest = 0;
    for (int page = 0; page < page_count(); ++page) {
      widest = std::max(widest, sizes_[page].width());
    }
    return (view_->viewport()->width() - margins.left() - margins.right()) / widest;
  }
  return view_->zoomFactor() * dots;
}

int PreviewPane::page_top(int page) const {
  const qreal s = scale();
  int top = view_->documentMargins().top();
  for (int p = 0; p < page && p < page_count(); ++p) {
    top += static_cast<int>(sizes_[p].height() * s) + view_->pageSpacing();
  }
  return top;
}

void PreviewPane::take_headings(int page, const std::vector<ReportReader::Heading>& headings) {
  for (const ReportReader::Heading& found : headings) {
    if (places_.size() < found.n) places_.resize(found.n);
    // The heading comes first; later mentions are the user's.
    if (!places_[found.n - 1]) places_[found.n - 1] = Heading{page, found.start, found.length, {}};
  }
  show_pending();
}

void PreviewPane::headings_done() {
  finding_ = false;
  show_pending();
}

// A view asked for before its heading was found: there now, or at the report's end.
void PreviewPane::show_pending() {
  if (pending_ && (!finding_ || calculation_place(pending_->first))) {
    const auto [n, calculation] = *std::exchange(pending_, std::nullopt);
    if (calculation) show_calculation(n);
    else show_text_before(n);
  }
}

qreal PreviewPane::heading_y(std::size_t n) const {
  const Heading& found = *places_[n - 1];
  if (!found.y) {
    const QPdfSelection selection =
        document_->getSelectionAtIndex(found.page, found.start, found.length);
    found.y = selection.isValid() ? selection.boundingRectangle().top() : 0;
  }
  return *found.y;
}

std::optional<PreviewPane::Place> PreviewPane::calculation_place(std::size_t n) const {
  if (n == 0 || n > places_.size() || !places_[n - 1]) return std::nullopt;
  return Place{places_[n - 1]->page, heading_y(n)};
}

bool PreviewPane::show_calculation(std::size_t n) {
  const std::optional<Place> place = calculation_place(n);
  if (!place) {
    if (!finding_calculations() || n == 0) return false;
    pending_ = {n, true};
    return true;
  }
  pending_.reset();
  // A little above the heading, so that it does not stick to the view's edge.
  scroll_to(place->page, static_cast<int>(std::max<qreal>(0, place->y - 12) * scale()));
  return true;
}

bool PreviewPane::show_text_before(std::size_t n) {
  QScrollBar* bar = view_->verticalScrollBar();
  const std::optional<Place> place = calculation_place(n);
  if (!place && finding_calculations() && n > 0) {
    pending_ = {n, false};
    return true;
  }
  pending_.reset();
  int position = bar->maximum();
  if (place) {
    position = page_top(place->page) + static_cast<int>(place->y * scale()) -
               view_->viewport()->height() * 2 / 3;
  } else if (places_.empty() || n <= places_.size()) {
    return false;
  }
  position = std::clamp(position, 0, bar->maximum());
  int page = 0;
  while (page + 1 < page_count() && page_top(page + 1) <= position) ++page;
  scroll_to(page, position - page_top(page));
  return true;
}

void PreviewPane::remember_place(int position) {
  int page = 0;
  while (page + 1 < page_count() && page_top(page + 1) <= position) ++page;
  wanted_ = {page, (position - page_top(page)) / scale()};
}

void PreviewPane::go_to_wanted() {
  if (page_count() == 0) return;
  const int page = std::min(wanted_.page, page_count() - 1);
  scroll_to(page, static_cast<int>(std::max<qreal>(0, wanted_.y) * scale()));
}

void PreviewPane::scroll_to(int page, int into_page) {
  // The view puts its navigator's page at the top when it lays the pages out again (a resize):
  // the navigator gets the page, the scroll bar the place on it.
  view_->pageNavigator()->update(page, {}, view_->zoomFactor());
  view_->verticalScrollBar()->setValue(page_top(page) + into_page);
  remember_place(view_->verticalScrollBar()->value());
  show_page_text();
}

std::size_t PreviewPane::calculation_at(const QPoint& point) const {
  const int y = view_->verticalScrollBar()->value() + point.y();
  int page = 0;
  while (page + 1 < page_count() && page_top(page + 1) <= y) ++page;
  const qreal at = (y - page_top(page)) / scale();
  // The last heading above the point: on its page, or else the lowest on the nearest page before
  // it that has one. Only those pages' headings are measured.
  std::size_t found = 0;
  for (int on = page; on >= 0 && found == 0; --on) {
    qreal best = 0;
    for (std::size_t n = 1; n <= places_.size(); ++n) {
      if (!places_[n - 1] || places_[n - 1]->page != on) continue;
      const qreal top = heading_y(n);
      if ((on < page || top <= at + 1) && (found == 0 || top >= best)) {
        found = n;
        best = top;
      }
    }
  }
  return found;
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && event->type() == QEvent::Resize && page_count() > 0) {
    QTimer::singleShot(0, this, &PreviewPane::go_to_wanted);
  }
  if (watched == view_->viewport() && event->type() == QEvent::MouseButtonPress) {
    const auto* click = static_cast<QMouseEvent*>(event);
    if (click->button() == Qt::LeftButton) {
      if (const std::size_t n = calculation_at(click->position().toPoint())) {
        emit calculation_clicked(n);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace orvik
