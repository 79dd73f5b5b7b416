/*
 * Builds the frame of option controls and carries their values between the widgets, the stored
 * settings and a run's request. The constructor makes the controls, reads the settings into them,
 * and only then connects the saving and the signals. After that a change in a control first saves
 * the whole set and then, except for the time limit, emits report_changed(). The widgets are the
 * only place where the current values live: fill(), scale(), reading_mode() and time_limit() read
 * them afresh on each call.
 */
#include "app/report_options.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "run/generation_run.h"

namespace orvik {
namespace {

// Adds a label saying `label`, then `gap` pixels, then `control` with `stretch`, to `row`.
void add_labelled(QHBoxLayout* row, const QString& label, QWidget* control, int gap,
                  int stretch = 0) {
  // No pointer to the label is kept: the layout gives it to the widget that the row ends up in,
  // which deletes it.
  row->addWidget(new QLabel(label));
  if (gap > 0) row->addSpacing(gap);
  row->addWidget(control, stretch);
}

// The longest time limit the box offers: a day.
constexpr int kLongestTimeLimit = 24 * 60 * 60;

}  // namespace

ReportOptions::ReportOptions(QWidget* parent)
    : QGroupBox(QStringLiteral(" Rendering options "), parent) {
  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(10, 10, 10, 10);
  build_size_row(frame);
  build_report_row(frame);
  // Connected before the settings are read, so that the number beside the slider follows a stored
  // scale.
  connect(img_scale, &QSlider::valueChanged, this, &ReportOptions::show_scale);
  read_settings();
  // Connected after reading, so that reading writes nothing back.
  connect(font_size, &QComboBox::currentIndexChanged, this, &ReportOptions::write_settings);
  connect(img_scale, &QSlider::valueChanged, this, &ReportOptions::write_settings);
  // The mode is saved before the signal goes out, so a receiver that reads the settings finds the
  // new one.
  connect(reading, &QComboBox::currentIndexChanged, this, [this] {
    write_settings();
    emit reading_mode_changed(reading_mode());
  });
  connect(paper, &QComboBox::currentIndexChanged, this, &ReportOptions::write_settings);
  // textEdited comes from the user's typing only: a title set with setText() is neither saved nor
  // announced.
  connect(title, &QLineEdit::textEdited, this, &ReportOptions::write_settings);
  connect(show_messages, &QCheckBox::toggled, this, &ReportOptions::write_settings);
  connect(time_limit_box, &QSpinBox::valueChanged, this, &ReportOptions::write_settings);
  // Each option the report depends on: the live preview makes it again.
  connect(font_size, &QComboBox::currentIndexChanged, this, &ReportOptions::report_changed);
  // Qt calls slots in the order they were connected, so the settings already hold the new value
  // when report_changed() is emitted.
  connect(img_scale, &QSlider::valueChanged, this, &ReportOptions::report_changed);
  connect(reading, &QComboBox::currentIndexChanged, this, &ReportOptions::report_changed);
  connect(paper, &QComboBox::currentIndexChanged, this, &ReportOptions::report_changed);
  connect(title, &QLineEdit::textEdited, this, &ReportOptions::report_changed);
  connect(show_messages, &QCheckBox::toggled, this, &ReportOptions::report_changed);
}

// The first row: the font size and the pictures' scale.
void ReportOptions::build_size_row(QVBoxLayout* frame) {
  auto* row = new QHBoxLayout;
  frame->addLayout(row);
  font_size = new QComboBox;
  font_size->setObjectName(QStringLiteral("font_size"));
  font_size->addItems({QStringLiteral("10pt"), QStringLiteral("11pt"), QStringLiteral("12pt")});
  add_labelled(row, QStringLiteral("Font size :"), font_size, 10);
  row->addSpacing(10);
  img_scale = new QSlider(Qt::Horizontal);
  img_scale->setObjectName(QStringLiteral("img_scale"));
  // QSlider holds whole numbers, so it counts tenths: 1 to 10 stands for 0.1 to 1.0.
  img_scale->setRange(1, 10);
  img_scale->setSingleStep(1);
  img_scale->setPageStep(1);
  img_scale->setTickPosition(QSlider::TicksBelow);
  img_scale->setTickInterval(1);
  // This must agree with the label's first text, "0.5": when the stored scale is also 0.5 the
  // slider does not change, and show_scale() is not called.
  img_scale->setValue(5);
  img_scale->setAccessibleName(QStringLiteral("Scale factor"));
  // A slider that can still be set in a narrow window: a few pixels per step at least.
  img_scale->setMinimumWidth(120);
  add_labelled(row, QStringLiteral("Scale factor (0.1-1.0) :"), img_scale, 0, 1);
  scale_label = new QLabel(QStringLiteral("0.5"));
  scale_label->setObjectName(QStringLiteral("scale_label"));
  // Room for one character more than the longest number shown, so that the slider keeps its width
  // as the number changes.
  scale_label->setMinimumWidth(QFontMetrics(scale_label->font()).horizontalAdvance("0.00"));
  row->addWidget(scale_label);
}

// The second row and below: the reading mode, the paper, the banner's title, and whether Maxima's
// messages go into the report.
void ReportOptions::build_report_row(QVBoxLayout* frame) {
  auto* row = new QHBoxLayout;
  reading = new QComboBox;
  reading->setObjectName(QStringLiteral("reading_mode"));
  // The order matters: reading_mode() and set_reading_mode() take index 1 for the worksheet and 0
  // for lines.
  reading->addItems({QStringLiteral("One command per line"), QStringLiteral("Maxima worksheet")});
  reading->setToolTip(QStringLiteral(
      "Maxima worksheet: statements end at ; or $ and may span lines, a $ statement shows no "
      "result, and comments between statements become text of the report."));
  add_labelled(row, QStringLiteral("Reading :"), reading, 10);
  row->addSpacing(10);
  paper = new QComboBox;
  paper->setObjectName(QStringLiteral("paper"));
  // Index 1 is A4 in fill() and in both settings methods, so a new paper needs a change in each of
  // them.
  paper->addItems({QStringLiteral("Letter"), QStringLiteral("A4")});
  add_labelled(row, QStringLiteral("Paper :"), paper, 10);
  row->addSpacing(10);
  title = new QLineEdit;
  title->setObjectName(QStringLiteral("title"));
  // Only a hint in the empty box: the title passed on by fill() is then an empty string.
  title->setPlaceholderText(QStringLiteral("Maxima LaTeX-PDF Generation"));
  add_labelled(row, QStringLiteral("Title :"), title, 0, 1);
  frame->addLayout(row);
  show_messages = new QCheckBox(QStringLiteral("Show Maxima's messages in the report"));
  show_messages->setObjectName(QStringLiteral("show_messages"));
  auto* last_row = new QHBoxLayout;
  last_row->addWidget(show_messages, 1);
  time_limit_box = new QSpinBox;
  time_limit_box->setObjectName(QStringLiteral("time_limit"));
  time_limit_box->setRange(0, kLongestTimeLimit);
  time_limit_box->setSuffix(QStringLiteral(" s"));
  // The special text stands in for the lowest value, so 0 shows as "none", and time_limit() gives
  // no limit for it.
  time_limit_box->setSpecialValueText(QStringLiteral("none"));
  time_limit_box->setAccessibleName(QStringLiteral("Time limit"));
  time_limit_box->setToolTip(
      QStringLiteral("End a run that takes longer, keeping the report of what it had done."));
  add_labelled(last_row, QStringLiteral("Time limit :"), time_limit_box, 10);
  frame->addLayout(last_row);
}

// The options as the last session left them; the defaults the first time or for a value not known.
void ReportOptions::read_settings() {
  // Without arguments QSettings goes by the application's organization and name, which must be set
  // before this frame is made.
  const QSettings settings;
  // A size that is not in the list gives -1, and the box stays at its first entry, 10pt.
  const int font = font_size->findText(settings.value(QStringLiteral("fontSize")).toString());
  if (font >= 0) font_size->setCurrentIndex(font);
  bool ok = false;
  const double picture = settings.value(QStringLiteral("pictureScale")).toDouble(&ok);
  // The stored value is the scale itself, not the slider's position: 0.7 becomes 7, while 0.02
  // rounds to 0 and is raised to 1. A missing or unreadable number leaves the slider at 5.
  if (ok) img_scale->setValue(qBound(1, qRound(picture * 10), 10));
  set_reading_mode(settings.value(QStringLiteral("readingMode")).toString() ==
                           QLatin1String("worksheet")
                       ? ReadingMode::Worksheet
                       : ReadingMode::Lines);
  paper->setCurrentIndex(
      settings.value(QStringLiteral("paper")).toString() == QLatin1String("a4") ? 1 : 0);
  title->setText(settings.value(QStringLiteral("title")).toString());
  show_messages->setChecked(settings.value(QStringLiteral("showMessages")).toString() ==
                            QLatin1String("true"));
  // A missing value reads as 0, no limit; the box cuts a larger one than it allows to 86400.
  time_limit_box->setValue(settings.value(QStringLiteral("timeLimit")).toInt());
}

// Writes all the values whichever control changed. Called in the middle of read_settings(), it
// would replace the stored values not yet read with defaults.
void ReportOptions::write_settings() const {
  QSettings settings;
  settings.setValue(QStringLiteral("fontSize"), font_size->currentText());
  settings.setValue(QStringLiteral("pictureScale"), scale());
  settings.setValue(QStringLiteral("readingMode"), reading_mode() == ReadingMode::Worksheet
                                                       ? QStringLiteral("worksheet")
                                                       : QStringLiteral("lines"));
  settings.setValue(QStringLiteral("paper"),
                    paper->currentIndex() == 1 ? QStringLiteral("a4") : QStringLiteral("letter"));
  settings.setValue(QStringLiteral("title"), title->text());
  settings.setValue(QStringLiteral("showMessages"), show_messages->isChecked());
  settings.setValue(QStringLiteral("timeLimit"), time_limit_box->value());
}

void ReportOptions::fill(RunRequest& request) const {
  request.font_size = font_size->currentText().toStdString();
  request.img_scale = scale();
  request.paper = paper->currentIndex() == 1 ? Paper::a4 : Paper::letter;
  // Spaces around the title are left out of the request only; the box and the settings keep it as
  // typed.
  request.title = title->text().trimmed().toStdString();
  request.show_messages = show_messages->isChecked();
  request.reading_mode = reading_mode();
}

double ReportOptions::scale() const {
  return img_scale->value() / 10.0;
}

void ReportOptions::show_scale() {
  // One decimal, so that 10 shows as "1.0" and not "1".
  scale_label->setText(QString::number(scale(), 'f', 1));
}

ReadingMode ReportOptions::reading_mode() const {
  return reading->currentIndex() == 1 ? ReadingMode::Worksheet : ReadingMode::Lines;
}

void ReportOptions::set_reading_mode(ReadingMode mode) {
  // A change made here goes the same way as the user's: it is saved and both signals are emitted.
  // Setting the mode already shown does nothing.
  reading->setCurrentIndex(mode == ReadingMode::Worksheet ? 1 : 0);
}

std::optional<std::chrono::milliseconds> ReportOptions::time_limit() const {
  if (time_limit_box->value() == 0) return std::nullopt;
  // The seconds convert exactly to milliseconds: 90 in the box gives 90000 ms.
  return std::chrono::seconds(time_limit_box->value());
}

void ReportOptions::set_controls_enabled(bool enabled) {
  // The list's type is spelled out because the pointers are of different widget classes. A new
  // control has to be added here, or it stays usable during a run.
  for (QWidget* control : std::initializer_list<QWidget*>{font_size, img_scale, reading, paper,
                                                          title, show_messages, time_limit_box}) {
    control->setEnabled(enabled);
  }
}

}  // namespace orvik
