#include "app/orvik_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/dialogs.h"
#include "app/viewer.h"
#include "run/export.h"
#include "run/generation_run.h"
#include "run/paths.h"
#include "run/version.h"

namespace orvik {

const char* const kDefaultCommands =
    "expand((a+b)^4);\n"
    "solve(x^2 - 5*x + 6 = 0, x);\n"
    "draw2d(color=blue, explicit(sin(x), x, 0, 10));";

namespace {

QFont ui_font(QStringList families, int points, bool bold, QFont::StyleHint hint) {
  QFont font(families.front(), points, bold ? QFont::Bold : QFont::Normal);
  font.setFamilies(families);
  font.setStyleHint(hint);
  return font;
}

// Courier where it is a real outline font; its metric twins elsewhere (a Type 1 Courier renders
// badly in Qt).
const QStringList kCourier = {"Courier New", "Nimbus Mono PS", "Liberation Mono",
                              "DejaVu Sans Mono", "Courier"};
const QStringList kArial = {"Arial", "Liberation Sans", "Nimbus Sans", "DejaVu Sans"};

void set_background(QPushButton* button, const QColor& colour) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::Button, colour);
  button->setPalette(palette);
}

// Adds `widget` to `layout` with `vertical` pixels above and below it.
void add_padded(QVBoxLayout* layout, QWidget* widget, int vertical, Qt::Alignment align = {}) {
  layout->addSpacing(vertical);
  layout->addWidget(widget, 0, align);
  layout->addSpacing(vertical);
}

// `inner` in a row with `margin` pixels on its left and right.
QHBoxLayout* with_side_margins(QWidget* inner, int margin) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(margin, 0, margin, 0);
  row->addWidget(inner);
  return row;
}

}  // namespace

OrvikApp::OrvikApp(Dialogs& dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
  setWindowTitle(QStringLiteral("Maxima Editor to LaTeX and PDF - v") +
                 QString::fromLatin1(kVersionMajorMinor));
  resize(600, 750);
  setCentralWidget(build_controls());
  connect_controls();
  load_report_settings();
}

OrvikApp::~OrvikApp() {
  stop_generation();
}

void OrvikApp::connect_controls() {
  connect(btn_gen, &QPushButton::clicked, this, [this] {
    // The button turns into Cancel under the pointer: a double click's second click is no cancel.
    if (run_ && run_started_.isValid() && run_started_.elapsed() < kCancelClickGuard.count()) {
      return;
    }
    process();
  });
  connect(btn_view, &QPushButton::clicked, this, &OrvikApp::view_pdf);
  connect(btn_save, &QPushButton::clicked, this, &OrvikApp::save_all);
  connect(btn_quit, &QPushButton::clicked, this, &OrvikApp::quit);
  connect(img_scale, &QSlider::valueChanged, this, &OrvikApp::show_scale);
}

// The controls in their order, top to bottom, as the window's central widget.
QWidget* OrvikApp::build_controls() {
  auto* central = new QWidget;
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // 1. The editor's caption.
  auto* caption = new QLabel(QStringLiteral("Enter or paste your Maxima commands :"));
  caption->setFont(ui_font(kArial, 10, true, QFont::SansSerif));
  add_padded(layout, caption, 5, Qt::AlignHCenter);

  // 2. The editor: 70 characters by 18 lines of Courier 11.
  txt_input = new QPlainTextEdit;
  txt_input->setFont(ui_font(kCourier, 11, false, QFont::TypeWriter));
  txt_input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  txt_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txt_input->setPlainText(QString::fromUtf8(kDefaultCommands));
  // 70 characters by 18 lines is its natural size; it gives way to the window's 600 px and takes
  // any height the window is given.
  const QFontMetrics metrics(txt_input->font());
  const int frame =
      2 * txt_input->frameWidth() + 2 * static_cast<int>(txt_input->document()->documentMargin());
  txt_input->setMinimumHeight(18 * metrics.lineSpacing() + frame);
  txt_input->setMaximumWidth(metrics.horizontalAdvance(QString(70, QLatin1Char('0'))) + frame +
                             txt_input->verticalScrollBar()->sizeHint().width());
  layout->addSpacing(5);
  auto* editor_row = new QHBoxLayout;
  editor_row->setContentsMargins(10, 0, 10, 0);
  editor_row->addWidget(txt_input);
  layout->addLayout(editor_row, 1);
  layout->addSpacing(5);

  // 3. Rendering options.
  auto* options = new QGroupBox(QStringLiteral(" Rendering options "));
  auto* options_frame = new QVBoxLayout(options);
  options_frame->setContentsMargins(10, 10, 10, 10);
  auto* options_row = new QHBoxLayout;
  options_frame->addLayout(options_row);
  options_row->addWidget(new QLabel(QStringLiteral("Font size :")));
  font_size = new QComboBox;
  font_size->addItems({QStringLiteral("10pt"), QStringLiteral("11pt"), QStringLiteral("12pt")});
  options_row->addSpacing(10);
  options_row->addWidget(font_size);
  options_row->addSpacing(10);
  options_row->addWidget(new QLabel(QStringLiteral("Scale factor (0.1-1.0) :")));
  img_scale = new QSlider(Qt::Horizontal);
  img_scale->setRange(1, 10);
  img_scale->setSingleStep(1);
  img_scale->setPageStep(1);
  img_scale->setTickPosition(QSlider::TicksBelow);
  img_scale->setTickInterval(1);
  img_scale->setValue(5);
  img_scale->setAccessibleName(QStringLiteral("Scale factor"));
  options_row->addWidget(img_scale, 1);
  scale_label = new QLabel(QStringLiteral("0.5"));
  scale_label->setMinimumWidth(QFontMetrics(scale_label->font()).horizontalAdvance("0.00"));
  options_row->addWidget(scale_label);
  build_report_options(options_frame);
  layout->addSpacing(10);
  layout->addLayout(with_side_margins(options, 10));
  layout->addSpacing(10);

  // 4. GENERATE PDF, across the width less 50 on each side, 5 px taller inside.
  btn_gen = new QPushButton(QStringLiteral("GENERATE PDF"));
  btn_gen->setFont(ui_font(kArial, 10, true, QFont::SansSerif));
  set_background(btn_gen, QColor(0xAD, 0xD8, 0xE6));  // lightblue
  btn_gen->setMinimumHeight(btn_gen->sizeHint().height() + 10);
  layout->addSpacing(10);
  layout->addLayout(with_side_margins(btn_gen, 50));
  layout->addSpacing(10);

  // 5. View PDF and export, side by side.
  btn_view = new QPushButton(QStringLiteral("View PDF"));
  btn_save = new QPushButton(QStringLiteral("Export Folder (TeX + Images + PDF)..."));
  set_background(btn_save, QColor(0xD1, 0xFF, 0xCF));
  btn_view->setEnabled(false);
  btn_save->setEnabled(false);
  auto* buttons_row = new QHBoxLayout;
  buttons_row->setSpacing(0);
  buttons_row->addStretch();
  buttons_row->addSpacing(5);
  buttons_row->addWidget(btn_view);
  buttons_row->addSpacing(10);
  buttons_row->addWidget(btn_save);
  buttons_row->addSpacing(5);
  buttons_row->addStretch();
  layout->addSpacing(5);
  layout->addLayout(buttons_row);
  layout->addSpacing(5);

  // 6. Quit.
  btn_quit = new QPushButton(QStringLiteral("Quit"));
  set_background(btn_quit, QColor(0xFF, 0xA5, 0x00));  // orange
  add_padded(layout, btn_quit, 15, Qt::AlignHCenter);

  // The run's progress, empty between runs.
  status = new QLabel;
  status->setAlignment(Qt::AlignHCenter);
  status->setMinimumHeight(status->sizeHint().height());
  layout->addWidget(status);
  layout->addSpacing(5);

  txt_input->setObjectName(QStringLiteral("txt_input"));
  font_size->setObjectName(QStringLiteral("font_size"));
  img_scale->setObjectName(QStringLiteral("img_scale"));
  scale_label->setObjectName(QStringLiteral("scale_label"));
  btn_gen->setObjectName(QStringLiteral("btn_gen"));
  btn_view->setObjectName(QStringLiteral("btn_view"));
  btn_save->setObjectName(QStringLiteral("btn_save"));
  btn_quit->setObjectName(QStringLiteral("btn_quit"));
  status->setObjectName(QStringLiteral("status"));
  return central;
}

// A second row in the options frame: the reading mode, the paper, the banner's title, and whether
// Maxima's messages go into the report. Each change is remembered at once.
void OrvikApp::build_report_options(QVBoxLayout* frame) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QStringLiteral("Reading :")));
  reading = new QComboBox;
  reading->addItems({QStringLiteral("One command per line"), QStringLiteral("Maxima worksheet")});
  reading->setToolTip(QStringLiteral(
      "Maxima worksheet: statements end at ; or $ and may span lines, a $ statement shows no "
      "result, and comments between statements become text of the report."));
  row->addSpacing(10);
  row->addWidget(reading);
  row->addSpacing(10);
  row->addWidget(new QLabel(QStringLiteral("Paper :")));
  paper = new QComboBox;
  paper->addItems({QStringLiteral("Letter"), QStringLiteral("A4")});
  row->addSpacing(10);
  row->addWidget(paper);
  row->addSpacing(10);
  row->addWidget(new QLabel(QStringLiteral("Title :")));
  title = new QLineEdit;
  title->setPlaceholderText(QStringLiteral("Maxima LaTeX-PDF Generation"));
  row->addWidget(title, 1);
  frame->addLayout(row);
  show_messages = new QCheckBox(QStringLiteral("Show Maxima's messages in the report"));
  frame->addWidget(show_messages);

  reading->setObjectName(QStringLiteral("reading_mode"));
  paper->setObjectName(QStringLiteral("paper"));
  title->setObjectName(QStringLiteral("title"));
  show_messages->setObjectName(QStringLiteral("show_messages"));
}

// The report options as the last session left them; the defaults the first time.
void OrvikApp::load_report_settings() {
  const QSettings settings;
  reading->setCurrentIndex(
      settings.value(QStringLiteral("readingMode")).toString() == QLatin1String("worksheet") ? 1
                                                                                             : 0);
  paper->setCurrentIndex(
      settings.value(QStringLiteral("paper")).toString() == QLatin1String("a4") ? 1 : 0);
  title->setText(settings.value(QStringLiteral("title")).toString());
  show_messages->setChecked(settings.value(QStringLiteral("showMessages")).toString() ==
                            QLatin1String("true"));
  status->setText(idle_status());
  // Connected after loading, so that loading writes nothing back.
  connect(reading, &QComboBox::currentIndexChanged, this, [this] {
    if (!generating()) status->setText(idle_status());
    save_report_settings();
  });
  connect(paper, &QComboBox::currentIndexChanged, this, &OrvikApp::save_report_settings);
  connect(title, &QLineEdit::textEdited, this, &OrvikApp::save_report_settings);
  connect(show_messages, &QCheckBox::toggled, this, &OrvikApp::save_report_settings);
}

void OrvikApp::save_report_settings() const {
  QSettings settings;
  settings.setValue(QStringLiteral("readingMode"), reading_mode() == ReadingMode::Worksheet
                                                       ? QStringLiteral("worksheet")
                                                       : QStringLiteral("lines"));
  settings.setValue(QStringLiteral("paper"),
                    paper->currentIndex() == 1 ? QStringLiteral("a4") : QStringLiteral("letter"));
  settings.setValue(QStringLiteral("title"), title->text());
  settings.setValue(QStringLiteral("showMessages"), show_messages->isChecked());
}

ReadingMode OrvikApp::reading_mode() const {
  return reading->currentIndex() == 1 ? ReadingMode::Worksheet : ReadingMode::Lines;
}

void OrvikApp::set_reading_mode(ReadingMode mode) {
  reading->setCurrentIndex(mode == ReadingMode::Worksheet ? 1 : 0);
}

void OrvikApp::adopt_reading_mode_of(const QString& path) {
  if (const std::optional<ReadingMode> mode = reading_mode_for(to_path(path))) {
    set_reading_mode(*mode);
  }
}

QString OrvikApp::idle_status() const {
  return reading_mode() == ReadingMode::Worksheet ? QStringLiteral("Reading: Maxima worksheet")
                                                  : QString();
}

QIcon window_icon() {
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/48/org.orvik.Orvik.png"));
  icon.addFile(QStringLiteral(":/icons/128/org.orvik.Orvik.png"));
  return QIcon::fromTheme(QStringLiteral("org.orvik.Orvik"), icon);
}

double OrvikApp::scale() const {
  return img_scale->value() / 10.0;
}

void OrvikApp::show_scale() {
  scale_label->setText(QString::number(scale(), 'f', 1));
}

void OrvikApp::show_progress(const RunProgress& progress) {
  status->setText(progress_text(progress));
}

void OrvikApp::process() {
  if (run_) {
    run_->cancel();
    return;
  }
  RunRequest request = run_request();
  // The run's log lines are for the batch command's terminal; the window shows the stage.
  run_ = new GenerationRun(std::move(request), nullptr, this);
  connect(run_, &GenerationRun::progress, this, &OrvikApp::show_progress);
  connect(run_, &GenerationRun::finished, this, &OrvikApp::on_finished);
  set_generating(true);
  run_started_.start();
  run_->start();
}

RunRequest OrvikApp::run_request() const {
  RunRequest request;
  // The raw text keeps what toPlainText() would change (a no-break space becomes a blank); its
  // paragraph separators (U+2029) are line ends to the command reader.
  request.text = txt_input->document()->toRawText().toStdString();
  request.font_size = font_size->currentText().toStdString();
  request.img_scale = scale();
  request.paper = paper->currentIndex() == 1 ? Paper::a4 : Paper::letter;
  request.title = title->text().trimmed().toStdString();
  request.show_messages = show_messages->isChecked();
  request.reading_mode = reading_mode();
  return request;
}

void OrvikApp::on_finished(const RunOutcome& outcome) {
  run_->deleteLater();
  run_ = nullptr;
  if (outcome.working_dir) tmp_dir = outcome.working_dir;
  if (outcome.pdf) pdf_generated_path = outcome.pdf;
  set_generating(false);

  using Kind = RunOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Success:
    case Kind::Cancelled:
      dialogs_.show_message(Dialogs::Kind::Information, outcome.title, outcome.text,
                            outcome.detail);
      return;
    case Kind::Warning:
      dialogs_.show_message(Dialogs::Kind::Warning, outcome.title, outcome.text, outcome.detail);
      return;
    case Kind::Error:
    case Kind::EmptyInput:
    case Kind::NoWorkingDirectory:
      dialogs_.show_message(Dialogs::Kind::Error, outcome.title, outcome.text, outcome.detail);
      return;
  }
}

void OrvikApp::set_generating(bool generating) {
  txt_input->setReadOnly(generating);
  txt_input->setEnabled(!generating);
  font_size->setEnabled(!generating);
  img_scale->setEnabled(!generating);
  for (QWidget* option : {static_cast<QWidget*>(reading), static_cast<QWidget*>(paper),
                          static_cast<QWidget*>(title), static_cast<QWidget*>(show_messages)}) {
    option->setEnabled(!generating);
  }
  btn_view->setEnabled(!generating && pdf_generated_path.has_value());
  btn_save->setEnabled(!generating && pdf_generated_path.has_value());
  btn_gen->setText(generating ? QStringLiteral("Cancel") : QStringLiteral("GENERATE PDF"));
  if (generating) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
  } else {
    QApplication::restoreOverrideCursor();
    status->setText(idle_status());
  }
}

void OrvikApp::view_pdf() {
  if (!pdf_generated_path) return;
  if (const auto why = open_in_viewer(*pdf_generated_path)) {
    dialogs_.show_message(Dialogs::Kind::Error, QStringLiteral("Error"), *why, {});
  }
}

void OrvikApp::save_all() {
  if (!pdf_generated_path || !tmp_dir) return;
  const auto chosen = dialogs_.choose_save_path(
      QStringLiteral("Choose the name of the export folder"), QStringLiteral("export_session"));
  if (!chosen) return;
  // The PDF's own working directory: the export is always one run's PDF, source and pictures.
  const ExportOutcome outcome =
      export_report(*pdf_generated_path, pdf_generated_path->parent_path(), *chosen);
  dialogs_.show_message(outcome.ok ? Dialogs::Kind::Information : Dialogs::Kind::Error,
                        outcome.title, outcome.text, {});
}

void OrvikApp::stop_generation() {
  if (!run_) return;
  GenerationRun* run = run_;
  run_ = nullptr;
  disconnect(run, nullptr, this, nullptr);
  delete run;  // ends Maxima or pdflatex and everything they started
  QApplication::restoreOverrideCursor();
}

void OrvikApp::quit() {
  stop_generation();
  QApplication::quit();
}

}  // namespace orvik
