// The window's " Rendering options " frame: the font size, the picture scale, the reading mode, the
// paper, the banner's title, whether Maxima's messages go into the report, and the run's time
// limit. It fills a run's
// request with them and owns their settings: read once when the frame is made, each written when
// it changes. Each control's object name is its member's name ("reading_mode" for the reading
// mode), so tests find it with findChild().
#pragma once

#include <QGroupBox>
#include <chrono>
#include <optional>

#include "core/worksheet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;
class QVBoxLayout;

namespace orvik {

struct RunRequest;

class ReportOptions : public QGroupBox {
  Q_OBJECT

 public:
  explicit ReportOptions(QWidget* parent = nullptr);

  // Puts the options as they stand into `request`; its text is left as it is.
  void fill(RunRequest& request) const;
  // The scale the slider stands at, 0.1 to 1.0.
  double scale() const;
  ReadingMode reading_mode() const;
  void set_reading_mode(ReadingMode mode);
  // Turns the controls on or off (off while a run goes on); their labels stay as they are.
  void set_controls_enabled(bool enabled);
  // How long a run may take before it is ended (the "Time limit" box, in seconds; 0 is none).
  std::optional<std::chrono::milliseconds> time_limit() const;

 signals:
  void reading_mode_changed(ReadingMode mode);
  // An option that the report depends on changed (any but the time limit).
  void report_changed();

 private:
  void build_size_row(QVBoxLayout* frame);
  void build_report_row(QVBoxLayout* frame);
  void read_settings();
  void write_settings() const;
  void show_scale();

  QComboBox* font_size = nullptr;
  QSlider* img_scale = nullptr;
  QLabel* scale_label = nullptr;
  QComboBox* reading = nullptr;
  QComboBox* paper = nullptr;
  QLineEdit* title = nullptr;
  QCheckBox* show_messages = nullptr;
  QSpinBox* time_limit_box = nullptr;
};

}  // namespace orvik
