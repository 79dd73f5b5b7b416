#include "app/report_reader.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QPdfDocument>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QThread>
#include <memory>
#include <utility>

namespace orvik {

ReportReader::ReportReader(QObject* parent)
    : QObject(parent),
      thread_(new QThread(this)),
      worker_(new QObject),
      finder_thread_(new QThread(this)),
      finder_(new QObject) {
  thread_->setObjectName(QStringLiteral("orvik-report-reader"));
  worker_->moveToThread(thread_);
  thread_->start();
  finder_thread_->setObjectName(QStringLiteral("orvik-headings"));
  finder_->moveToThread(finder_thread_);
  finder_thread_->start();
  // The headings can wait: the finder yields the processor to the window's programs. (A thread of
  // the idle class would be starved while it holds the PDF library's lock, which the window's
  // calls wait for; a higher nice value only gives it a smaller share.)
  QMetaObject::invokeMethod(finder_, [] { ::setpriority(PRIO_PROCESS, ::gettid(), 10); });
}

// The job under way ends at its next look at the ticket (a page at most); those not begun are
// dropped with the workers.
ReportReader::~ReportReader() {
  ++ticket_;
  for (QThread* thread : {thread_, finder_thread_}) {
    thread->quit();
    thread->wait();
  }
  delete worker_;
  delete finder_;
}

void ReportReader::forget() {
  ++ticket_;
}

void ReportReader::open(const QString& path) {
  const std::uint64_t ticket = ++ticket_;
  QThread* home = thread();
  QMetaObject::invokeMethod(
      worker_,
      [this, path, ticket, home] {
        if (ticket_ != ticket) return;
        auto document = std::make_unique<QPdfDocument>();
        std::vector<QSizeF> sizes;
        if (document->load(path) == QPdfDocument::Error::None) {
          // The first size of each page costs the library a look at the page; later ones are
          // remembered.
          for (int page = 0; page < document->pageCount(); ++page) {
            sizes.push_back(document->pagePointSize(page));
          }
          document->moveToThread(home);
        } else {
          document.reset();
        }
        // The document goes with the call: deleted with it when the call is dropped or stale.
        QMetaObject::invokeMethod(
            this,
            [this, path, ticket, sizes = std::move(sizes),
             held = std::make_shared<std::unique_ptr<QPdfDocument>>(std::move(document))] {
              if (ticket_ != ticket) return;
              if (!*held) {
                emit not_opened(path);
                return;
              }
              QPdfDocument* opened_document = held->release();
              opened_document->setParent(this);
              emit opened(path, opened_document, sizes);
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void ReportReader::find_headings(const QString& path) {
  const std::uint64_t ticket = ticket_;
  QMetaObject::invokeMethod(
      finder_,
      [this, path, ticket] {
        static const QRegularExpression heading(QStringLiteral("Calculation (\\d+)(?!\\d)"));
        const auto still_asked = [this, ticket] { return ticket_ == ticket; };
        if (!still_asked()) return;
        QPdfDocument document;
        if (document.load(path) == QPdfDocument::Error::None) {
          for (int page = 0; page < document.pageCount() && still_asked(); ++page) {
            std::vector<Heading> found;
            const QString text = document.getAllText(page).text();
            for (auto match = heading.globalMatch(text); match.hasNext();) {
              const QRegularExpressionMatch m = match.next();
              const std::size_t n = m.captured(1).toULongLong();
              if (n == 0 || n > 100000) continue;
              found.push_back({n, static_cast<int>(m.capturedStart()),
                               static_cast<int>(m.capturedLength())});
            }
            if (found.empty()) continue;
            QMetaObject::invokeMethod(
                this,
                [this, page, ticket, found = std::move(found)] {
                  if (ticket_ == ticket) emit headings_found(page, found);
                },
                Qt::QueuedConnection);
          }
        }
        QMetaObject::invokeMethod(
            this, [this, ticket] {
              if (ticket_ == ticket) emit headings_done();
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

}  // namespace orvik
