#include "app/orvik_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/code_editor.h"
#include "app/command_file.h"
#include "app/dialogs.h"
#include "app/editor_file.h"
#include "app/editor_tools.h"
#include "app/export_kind.h"
#include "app/find_bar.h"
#include "app/preview_pane.h"
#include "app/recovery.h"
#include "app/report_options.h"
#include "app/viewer.h"
#include "core/reading_guess.h"
#include "run/export.h"
#include "run/generation_run.h"
#include "run/maxima_describe.h"
#include "run/maxima_setup.h"
#include "run/paths.h"
#include "run/platform.h"
#include "run/ready_processes.h"
#include "run/version.h"

namespace orvik {

const char* const kDefaultCommands =
    "expand((a+b)^4);\n"
    "solve(x^2 - 5*x + 6 = 0, x);\n"
    "draw2d(color=blue, explicit(sin(x), x, 0, 10));";

namespace {

// The editor's least height in lines, for small screens.
constexpr int kEditorLeastLines = 6;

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

// Adds `widget` to `layout` with `vertical` pixels above and below it.
void add_padded(QVBoxLayout* layout, QWidget* widget, int vertical, Qt::Alignment align = {}) {
  layout->addSpacing(vertical);
  layout->addWidget(widget, 0, align);
  layout->addSpacing(vertical);
}

// Adds `inner` to `layout` with `vertical` pixels above and below it.
void add_padded(QVBoxLayout* layout, QLayout* inner, int vertical, int stretch = 0) {
  layout->addSpacing(vertical);
  layout->addLayout(inner, stretch);
  layout->addSpacing(vertical);
}

// `inner` in a row with `margin` pixels on its left and right.
QHBoxLayout* with_side_margins(QWidget* inner, int margin) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(margin, 0, margin, 0);
  row->addWidget(inner);
  return row;
}

// A push button named `name`, on the background `colour` when one is given.
QPushButton* make_button(const char* name, const QString& text, const QColor& colour = {}) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  if (colour.isValid()) {
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    button->setPalette(palette);
  }
  return button;
}

QString original_title() {
  return QStringLiteral("Maxima Editor to LaTeX and PDF - v") + QString::fromLatin1(kVersion);
}

// A success said in the status line: the run's text and its note (its first line).
QString success_status(const RunOutcome& outcome) {
  const QString note = outcome.note.section(QLatin1Char('\n'), 0, 0);
  return note.isEmpty() ? outcome.text : outcome.text + QLatin1Char(' ') + note;
}

}  // namespace

RunTelling telling_of(const RunOutcome& outcome) {
  RunTelling telling{
      Dialogs::Kind::Information, outcome.title, outcome.text, success_status(outcome), {}, {}};
  QStringList warned;
  for (const Failure& failure : outcome.failures) {
    // The mark stands on its line: the note does not name it again.
    QString note = QString::fromStdString(failure_note(failure));
    if (const QString line = QStringLiteral("Line %1: ").arg(failure.line); note.startsWith(line)) {
      note.remove(0, line.size());
    }
    if (fails_command(failure)) {
      if (failure.line > 0) telling.errors.emplace_back(static_cast<int>(failure.line), note);
      continue;
    }
    if (failure.line > 0) telling.warnings.emplace_back(static_cast<int>(failure.line), note);
    warned << QString::fromStdString(failure_text(failure));
  }
  if (warned.isEmpty()) return telling;
  const QString warnings = warned.size() == 1 ? QStringLiteral("1 warning")
                                              : QStringLiteral("%1 warnings").arg(warned.size());
  if (outcome.kind == RunOutcome::Kind::Success) {
    telling.kind = Dialogs::Kind::Warning;
    telling.title = QStringLiteral("Finished with warnings");
    telling.text = QStringLiteral("The report was made, with %1 about the text.").arg(warnings);
    telling.status = telling.text + QLatin1Char(' ') + warned.front();
  } else {
    telling.status = QStringLiteral("%1 With %2: %3").arg(outcome.text, warnings, warned.front());
  }
  return telling;
}

namespace {

// The first line `program --version` prints, or "not found".
QString version_of(const QString& program) {
  QProcess process;
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program, {QStringLiteral("--version")});
  if (!process.waitForFinished(10000)) {
    process.kill();
    process.waitForFinished();
    return QStringLiteral("not found");
  }
  const QString first = QString::fromLocal8Bit(process.readAllStandardOutput()).section('\n', 0, 0);
  return first.trimmed().isEmpty() ? QStringLiteral("not found") : first.trimmed();
}

// `own` first, then what the platform binds to `standard`: some desktops (openbox's generic theme)
// bind nothing to Save As or Quit, and the keys the README lists must work everywhere.
QList<QKeySequence> keys_for(const QKeySequence& own, QKeySequence::StandardKey standard) {
  QList<QKeySequence> keys{own};
  for (const QKeySequence& key : QKeySequence::keyBindings(standard)) {
    if (!keys.contains(key)) keys.push_back(key);
  }
  return keys;
}

QAction* add_action(QMenu* menu, const char* name, const QString& text,
                    const QList<QKeySequence>& keys = {}) {
  QAction* action = menu->addAction(text);
  action->setObjectName(QString::fromLatin1(name));
  action->setShortcuts(keys);
  // The editor has the focus most of the time: the keys must reach the menu's actions from it.
  action->setShortcutContext(Qt::WindowShortcut);
  return action;
}

}  // namespace

int width_with_preview(int width, int available, int frame) {
  const int wanted = width + std::max(width, kPreviewMinWidth);
  return std::max(width, std::min(wanted, available - frame));
}

bool preview_at_first_start(int screen_width) {
  return screen_width >= kWideScreen;
}

OrvikApp::OrvikApp(Dialogs& dialogs, QWidget* parent) : QMainWindow(parent), dialogs_(dialogs) {
  // 600 by 750, or as high as the screen allows with the title bar (1366 by 768 has not 750).
  const QScreen* here = screen();
  resize(600,
         here == nullptr ? 750 : std::min(750, here->availableGeometry().height() - kTitleBarRoom));
  // The controls on the left, the report beside them (hidden until asked for).
  splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName(QStringLiteral("splitter"));
  splitter->addWidget(build_controls());
  preview = new PreviewPane;
  preview->setObjectName(QStringLiteral("preview"));
  splitter->addWidget(preview);
  splitter->setCollapsible(0, false);
  preview->hide();
  setCentralWidget(splitter);
  build_status_bar();
  build_help_dock();
  live_timer_ = new QTimer(this);
  live_timer_->setSingleShot(true);
  live_timer_->setInterval(kLivePauseMs);
  // A coarse timer may fire up to a twentieth of its interval late: the pause is kept to the ms.
  live_timer_->setTimerType(Qt::PreciseTimer);
  ready_ = new ReadyProcesses(this);
  editor_file_ = new EditorFile(txt_input->document(), this);
  editor_file_->loaded(command_file_of(QString::fromUtf8(kDefaultCommands)));
  recovery_timer_ = new QTimer(this);
  recovery_timer_->setSingleShot(true);
  recovery_timer_->setInterval(kRecoveryPauseMs);
  file_watch_ = new QFileSystemWatcher(this);
  build_menus();
  connect_controls();
  setAcceptDrops(true);
  show_file_name();
  update_actions();
  read_settings();
}

OrvikApp::~OrvikApp() {
  stop_generation();
}

void OrvikApp::set_recovery_folder(const QString& folder) {
  recovery_ = std::make_unique<Recovery>(folder);
  recovery_->set_document(file_path_);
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
  connect(btn_quit, &QPushButton::clicked, this, &QWidget::close);
  connect(options_, &ReportOptions::report_changed, this, &OrvikApp::on_options_changed);
  connect(options_, &ReportOptions::reading_mode_changed, this, [this](ReadingMode mode) {
    guess_reading_ = false;  // chosen: no guess at the next run
    reading_why_.clear();
    if (!generating()) status->setText(idle_status());
    // The file's own mode, for the next time it is opened.
    if (!file_path_.isEmpty()) {
      QSettings settings;
      remember_reading_mode(settings, file_path_, mode);
    }
  });
  connect(txt_input->document(), &QTextDocument::modificationChanged, this,
          &QWidget::setWindowModified);
  connect(txt_input, &CodeEditor::file_dropped, this, [this](const QString& path) {
    if (settle_changes()) open_path(path);
  });
  connect(txt_input, &QPlainTextEdit::textChanged, this, &OrvikApp::on_text_changed);
  connect(txt_input->document(), &QTextDocument::contentsChanged, this,
          &OrvikApp::schedule_recovery);
  connect(recovery_timer_, &QTimer::timeout, this, &OrvikApp::keep_unsaved_text);
  connect(file_watch_, &QFileSystemWatcher::fileChanged, this, &OrvikApp::on_file_changed);
  connect(live_timer_, &QTimer::timeout, this, &OrvikApp::on_live_pause);
  connect(txt_input, &QPlainTextEdit::cursorPositionChanged, this, &OrvikApp::follow_cursor);
  connect(preview, &PreviewPane::calculation_clicked, this, &OrvikApp::go_to_command);
}

void OrvikApp::build_menus() {
  build_file_menu();
  build_edit_menu();
  build_view_menu();
  build_run_menu();
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  action_describe_ = add_action(help, "action_describe", QStringLiteral("&Describe the Name"),
                                {QKeySequence(Qt::Key_F1)});
  connect(action_describe_, &QAction::triggered, this, &OrvikApp::describe_name);
  txt_input->set_context_actions({action_describe_});
  help->addSeparator();
  connect(add_action(help, "action_example", QStringLiteral("&Example")), &QAction::triggered, this,
          &OrvikApp::open_example);
  connect(add_action(help, "action_about", QStringLiteral("&About")), &QAction::triggered, this,
          &OrvikApp::show_about);
}

void OrvikApp::build_file_menu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  connect(add_action(file, "action_new", QStringLiteral("&New"),
                     keys_for(QKeySequence(Qt::CTRL | Qt::Key_N), QKeySequence::New)),
          &QAction::triggered, this, &OrvikApp::new_file);
  connect(add_action(file, "action_open", QStringLiteral("&Open…"),
                     keys_for(QKeySequence(Qt::CTRL | Qt::Key_O), QKeySequence::Open)),
          &QAction::triggered, this, &OrvikApp::open_file);
  recent_menu_ = file->addMenu(QStringLiteral("Open &Recent"));
  recent_menu_->setObjectName(QStringLiteral("menu_recent"));
  connect(recent_menu_, &QMenu::aboutToShow, this, &OrvikApp::fill_recent_menu);
  connect(add_action(file, "action_save", QStringLiteral("&Save"),
                     keys_for(QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence::Save)),
          &QAction::triggered, this, &OrvikApp::save);
  connect(
      add_action(file, "action_save_as", QStringLiteral("Save &As…"),
                 keys_for(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), QKeySequence::SaveAs)),
      &QAction::triggered, this, &OrvikApp::save_as);
  file->addSeparator();
  action_export = add_action(file, "action_export", QStringLiteral("&Export…"));
  connect(action_export, &QAction::triggered, this, &OrvikApp::save_all);
  add_export_kind_menu(file);
  file->addSeparator();
  connect(add_action(file, "action_quit", QStringLiteral("&Quit"),
                     keys_for(QKeySequence(Qt::CTRL | Qt::Key_Q), QKeySequence::Quit)),
          &QAction::triggered, this, &QWidget::close);
}

// The editor's own actions, shown in the menu.
void OrvikApp::build_edit_menu() {
  QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
  QAction* undo = add_action(edit, "action_undo", QStringLiteral("&Undo"),
                             QKeySequence::keyBindings(QKeySequence::Undo));
  QAction* redo = add_action(edit, "action_redo", QStringLiteral("&Redo"),
                             QKeySequence::keyBindings(QKeySequence::Redo));
  edit->addSeparator();
  QAction* cut = add_action(edit, "action_cut", QStringLiteral("Cu&t"),
                            QKeySequence::keyBindings(QKeySequence::Cut));
  QAction* copy = add_action(edit, "action_copy", QStringLiteral("&Copy"),
                             QKeySequence::keyBindings(QKeySequence::Copy));
  QAction* paste = add_action(edit, "action_paste", QStringLiteral("&Paste"),
                              QKeySequence::keyBindings(QKeySequence::Paste));
  edit->addSeparator();
  QAction* select_all = add_action(edit, "action_select_all", QStringLiteral("Select &All"),
                                   QKeySequence::keyBindings(QKeySequence::SelectAll));
  // The editor handles these keys itself while it has the focus; the menu shows them and works
  // from the menu.
  for (QAction* action : {undo, redo, cut, copy, paste, select_all}) {
    action->setShortcutContext(Qt::WidgetShortcut);
  }
  connect(undo, &QAction::triggered, txt_input, &QPlainTextEdit::undo);
  connect(redo, &QAction::triggered, txt_input, &QPlainTextEdit::redo);
  connect(cut, &QAction::triggered, txt_input, &QPlainTextEdit::cut);
  connect(copy, &QAction::triggered, txt_input, &QPlainTextEdit::copy);
  connect(paste, &QAction::triggered, txt_input, &QPlainTextEdit::paste);
  connect(select_all, &QAction::triggered, txt_input, &QPlainTextEdit::selectAll);
  edit->addSeparator();
  connect(add_action(edit, "action_find", QStringLiteral("&Find…"),
                     {QKeySequence(Qt::CTRL | Qt::Key_F)}),
          &QAction::triggered, find_bar_, &FindBar::show_find);
  connect(add_action(edit, "action_replace", QStringLiteral("R&eplace…"),
                     {QKeySequence(Qt::CTRL | Qt::Key_H)}),
          &QAction::triggered, find_bar_, &FindBar::show_replace);
  connect(add_action(edit, "action_find_next", QStringLiteral("Find &Next"),
                     {QKeySequence(Qt::Key_F3)}),
          &QAction::triggered, find_bar_, &FindBar::find_next);
  connect(add_action(edit, "action_find_previous", QStringLiteral("Find Pre&vious"),
                     {QKeySequence(Qt::SHIFT | Qt::Key_F3)}),
          &QAction::triggered, find_bar_, &FindBar::find_previous);
  connect(txt_input, &QPlainTextEdit::undoAvailable, undo, &QAction::setEnabled);
  connect(txt_input, &QPlainTextEdit::redoAvailable, redo, &QAction::setEnabled);
  undo->setEnabled(false);
  redo->setEnabled(false);
}

void OrvikApp::build_view_menu() {
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  action_preview =
      add_action(view, "action_preview", QStringLiteral("&Preview"), {QKeySequence(Qt::Key_F9)});
  action_preview->setCheckable(true);
  connect(action_preview, &QAction::toggled, this, &OrvikApp::show_preview);
  action_live = add_action(view, "action_live", QStringLiteral("&Live Preview"));
  action_live->setCheckable(true);
  connect(action_live, &QAction::toggled, this, &OrvikApp::set_live_preview);
}

void OrvikApp::build_run_menu() {
  QMenu* run = menuBar()->addMenu(QStringLiteral("&Run"));
  action_generate = add_action(run, "action_generate", QStringLiteral("&Generate PDF"),
                               {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::Key_F5)});
  connect(action_generate, &QAction::triggered, this, &OrvikApp::process);
  action_cancel =
      add_action(run, "action_cancel", QStringLiteral("&Cancel"), {QKeySequence(Qt::Key_Escape)});
  connect(action_cancel, &QAction::triggered, this, &OrvikApp::cancel);
  action_view = add_action(run, "action_view", QStringLiteral("&View PDF"));
  connect(action_view, &QAction::triggered, this, &OrvikApp::view_pdf);
  run->addSeparator();
  connect(add_action(run, "action_next_error", QStringLiteral("&Next Error"),
                     {QKeySequence(Qt::Key_F8)}),
          &QAction::triggered, txt_input, &CodeEditor::next_error);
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
  // 2. The editor, taking any height the window is given, and its Find bar under it (hidden
  // until asked for).
  auto* editor_box = new QVBoxLayout;
  editor_box->setSpacing(0);
  editor_box->addWidget(build_editor(), 1);
  find_bar_ = new FindBar(txt_input);
  editor_box->addWidget(find_bar_);
  auto* editor_widget = new QWidget;
  editor_widget->setLayout(editor_box);
  editor_box->setContentsMargins(0, 0, 0, 0);
  add_padded(layout, with_side_margins(editor_widget, 10), 5, 1);
  // 3. Rendering options.
  options_ = new ReportOptions;
  add_padded(layout, with_side_margins(options_, 10), 10);
  // 4. GENERATE PDF, across the width less 50 on each side.
  add_padded(layout, with_side_margins(build_generate_button(), 50), 10);
  // 5. View PDF and export, side by side.
  add_padded(layout, build_report_buttons(), 5);
  // 6. Quit.
  add_padded(layout, build_quit_button(), 15, Qt::AlignHCenter);
  return central;
}

// The editor: 70 characters by 18 lines of Courier 11 is the size it asks for; it gives way to a
// small screen down to a few lines, and takes all the width the window gives it.
CodeEditor* OrvikApp::build_editor() {
  txt_input = new CodeEditor;
  txt_input->setObjectName(QStringLiteral("txt_input"));
  txt_input->setFont(ui_font(kCourier, 11, false, QFont::TypeWriter));
  txt_input->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  txt_input->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  txt_input->setPlainText(QString::fromUtf8(kDefaultCommands));
  const QFontMetrics metrics(txt_input->font());
  const int frame =
      2 * txt_input->frameWidth() + 2 * static_cast<int>(txt_input->document()->documentMargin());
  txt_input->set_natural_size(QSize(metrics.horizontalAdvance(QString(70, QLatin1Char('0'))) +
                                        frame + txt_input->verticalScrollBar()->sizeHint().width(),
                                    18 * metrics.lineSpacing() + frame));
  txt_input->setMinimumHeight(kEditorLeastLines * metrics.lineSpacing() + frame);
  return txt_input;
}

// GENERATE PDF, in bold on light blue, 5 px taller inside than a button.
QPushButton* OrvikApp::build_generate_button() {
  btn_gen = make_button("btn_gen", QStringLiteral("GENERATE PDF"), QColor(0xAD, 0xD8, 0xE6));
  btn_gen->setFont(ui_font(kArial, 10, true, QFont::SansSerif));
  btn_gen->setMinimumHeight(btn_gen->sizeHint().height() + 10);
  return btn_gen;
}

// View PDF and the export, side by side in the middle.
QHBoxLayout* OrvikApp::build_report_buttons() {
  btn_view = make_button("btn_view", QStringLiteral("View PDF"));
  btn_save = make_button("btn_save", QStringLiteral("Export Folder (TeX + Images + PDF)..."),
                         QColor(0xD1, 0xFF, 0xCF));
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addStretch();
  row->addSpacing(5);
  row->addWidget(btn_view);
  row->addSpacing(10);
  row->addWidget(btn_save);
  row->addSpacing(5);
  row->addStretch();
  return row;
}

QPushButton* OrvikApp::build_quit_button() {
  btn_quit = make_button("btn_quit", QStringLiteral("Quit"), QColor(0xFF, 0xA5, 0x00));
  return btn_quit;
}

// The run's progress, empty between runs, in the status bar below the controls.
// Maxima's description of a name, in a dock beside the editor (hidden until asked for).
void OrvikApp::build_help_dock() {
  help_dock_ = new QDockWidget(QStringLiteral("Maxima Help"), this);
  help_dock_->setObjectName(QStringLiteral("help_dock"));
  help_text_ = new QPlainTextEdit;
  help_text_->setObjectName(QStringLiteral("help_text"));
  help_text_->setReadOnly(true);
  help_text_->setFont(ui_font(kCourier, 10, false, QFont::TypeWriter));
  help_dock_->setWidget(help_text_);
  addDockWidget(Qt::BottomDockWidgetArea, help_dock_);
  help_dock_->hide();
  describe_ = new MaximaDescribe(nullptr, this);
  connect(describe_, &MaximaDescribe::described, this, [this](const QString&, const QString& text) {
    help_text_->setPlainText(text);
    status->clear();
  });
  connect(describe_, &MaximaDescribe::failed, this, [this](const QString&, const QString& why) {
    help_text_->setPlainText(why);
    status->setText(why);
  });
}

void OrvikApp::describe_name() {
  const QString name = txt_input->name_at_cursor();
  if (!describable_name(name)) {
    status->setText(QStringLiteral("Put the cursor on a Maxima name to see its description."));
    return;
  }
  help_dock_->setWindowTitle(QStringLiteral("Maxima Help: %1").arg(name));
  help_text_->setPlainText(QStringLiteral("Looking %1 up in Maxima's manual…").arg(name));
  help_dock_->show();
  describe_->describe(name);
}

void OrvikApp::build_status_bar() {
  status = new QLabel;
  status->setObjectName(QStringLiteral("status"));
  status->setAlignment(Qt::AlignHCenter);
  status->setMinimumHeight(status->sizeHint().height());
  statusBar()->addWidget(status, 1);
  status->setText(idle_status());
}

ReadingMode OrvikApp::reading_mode() const {
  return options_->reading_mode();
}

void OrvikApp::set_reading_mode(ReadingMode mode) {
  options_->set_reading_mode(mode);
  guess_reading_ = false;
}

void OrvikApp::adopt_reading_mode_of(const QString& path, const QString& text) {
  QSettings settings;
  const ReadingChoice choice = choose_reading_mode(settings, path, text);
  set_reading_mode(choice.mode);
  remember_reading_mode(settings, path, choice.mode);
  reading_why_ = choice.why;
  status->setText(choice.why);
}

QString OrvikApp::idle_status() const {
  if (!reading_why_.isEmpty()) return reading_why_;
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
  return options_->scale();
}

void OrvikApp::show_progress(const RunProgress& progress) {
  running_command_ = progress.stage == RunProgress::Stage::Maxima ? progress.command : 0;
  status->setText(progress_text(progress));
}

void OrvikApp::process() {
  if (run_ && !live_run_) {
    run_->cancel();
    return;
  }
  stop_generation();  // a live preview's run gives way to the user's
  start_run(false);
}

void OrvikApp::start_run(bool live) {
  // A new document's text is read as a file of that text would be, once, at its first run.
  QString reading_why;
  if (guess_reading_ && file_path_.isEmpty()) {
    const ReadingGuess guess = guess_reading(editor_text());
    set_reading_mode(guess.mode);
    reading_why_ = reading_why = QString::fromStdString(guess.why);
  }
  guess_reading_ = false;
  run_text_ = txt_input->toPlainText();
  running_command_ = 0;
  // The run's log lines are for the batch command's terminal; the window shows the stage.
  run_ = new GenerationRun(run_request(), nullptr, this);
  run_->set_time_limit(options_->time_limit());
  run_->use_ready(ready_);
  if (!reading_why.isEmpty()) status->setText(reading_why);
  user_cancelled_ = false;
  connect(run_, &GenerationRun::progress, this, &OrvikApp::show_progress);
  connect(run_, &GenerationRun::finished, this, &OrvikApp::on_finished);
  live_run_ = live;
  // Locking the editor moves the focus away from it: where it was comes back after the run.
  if (!live) {
    focus_before_run_ = QApplication::focusWidget();
    if (focus_before_run_ == nullptr) focus_before_run_ = txt_input;
  }
  update_actions();
  if (!live) QApplication::setOverrideCursor(Qt::BusyCursor);
  run_started_.start();
  run_->start();
  emit run_started(live);
}

// The editor's text as the readers take it. The raw text keeps what toPlainText() would change (a
// no-break space becomes a blank); the paragraph separators (U+2029) between the editor's lines
// become line ends, which both reading modes count.
std::string OrvikApp::editor_text() const {
  return txt_input->document()
      ->toRawText()
      .replace(QChar::ParagraphSeparator, QLatin1Char('\n'))
      .toStdString();
}

RunRequest OrvikApp::run_request() const {
  RunRequest request;
  request.text = editor_text();
  options_->fill(request);
  if (!file_path_.isEmpty()) request.source_name = QFileInfo(file_path_).fileName().toStdString();
  return request;
}

void OrvikApp::on_finished(const RunOutcome& outcome) {
  run_->deleteLater();
  run_ = nullptr;
  const bool live = std::exchange(live_run_, false);
  const bool by_user = std::exchange(user_cancelled_, false);
  if (outcome.kind != RunOutcome::Kind::Cancelled) shown_text_ = run_text_;
  // The next run's programs start once the report is in view, unless the user stopped this run or
  // it had nothing to run; a run started meanwhile has its own, and a closed window none.
  if (!by_user && outcome.working_dir) {
    QTimer::singleShot(kPrepareAfterRun, this, [this] {
      if (!run_ && !user_cancelled_ && isVisible()) ready_->prepare_in_steps(run_request());
    });
  }
  if (outcome.working_dir) tmp_dir = outcome.working_dir;
  if (outcome.pdf) {
    pdf_generated_path = outcome.pdf;
    pdf_time_ = QDateTime::currentDateTime();
    pdf_text_ = run_text_;
    pdf_outcome_ = std::make_shared<const RunOutcome>(outcome);
  }
  update_actions();
  if (live) {
    status->clear();
  } else {
    QApplication::restoreOverrideCursor();
    status->setText(idle_status());
  }

  const RunTelling telling = telling_of(outcome);
  // A run the user stopped leaves the marks of the last one, and marks the calculation that was
  // running.
  const std::size_t stopped_in = std::exchange(running_command_, 0);
  if (outcome.kind != RunOutcome::Kind::Cancelled) {
    txt_input->set_marks(telling.errors, telling.warnings);
  } else if (by_user && stopped_in > 0) {
    const std::vector<std::size_t> lines = command_lines(run_text_.toStdString(), reading_mode());
    if (stopped_in <= lines.size()) {
      txt_input->add_mark(static_cast<int>(lines[stopped_in - 1]),
                          QStringLiteral("The run was cancelled while this calculation ran."),
                          true);
    }
  }
  if (!outcome.pdf && pdf_generated_path && outcome.kind != RunOutcome::Kind::Cancelled) {
    status->setText(QStringLiteral("The last run failed: View PDF and Export show the previous "
                                   "report, made at %1.")
                        .arg(QLocale().toString(pdf_time_.time(), QLocale::ShortFormat)));
  }
  if (outcome.pdf) {
    preview->show_report(to_qstring(*outcome.pdf));
    preview->set_previous_note({});
  } else if (pdf_generated_path && outcome.kind != RunOutcome::Kind::Cancelled) {
    preview->set_previous_note(
        QStringLiteral("Previous report, made at %1: the last run failed.")
            .arg(QLocale().toString(pdf_time_.time(), QLocale::ShortFormat)));
  }
  if (!telling.warnings.empty() && outcome.pdf) status->setText(telling.status);
  if (live) {
    // The text changed while the run went on (it was cancelled): the pause that followed makes
    // another, at once when it has already passed.
    if (!by_user && action_live->isChecked() && !live_timer_->isActive()) on_live_pause();
    return;
  }

  // The editor was locked during the run, so the focus moved away from it: it goes back.
  restore_focus(std::exchange(focus_before_run_, nullptr));
  QString detail = detail_text(outcome);
  // Commands read a line each that Maxima could not read may be a worksheet's statements.
  const bool unread = std::any_of(outcome.failures.begin(), outcome.failures.end(),
                                  [](const Failure& f) { return f.kind == Failure::Kind::Syntax; });
  if (reading_mode() == ReadingMode::Lines && unread) {
    const std::string hint =
        worksheet_hint(run_text_.toStdString(), "choose Reading: Maxima worksheet.");
    if (!hint.empty()) {
      detail +=
          (detail.isEmpty() ? QString() : QStringLiteral("\n")) + QString::fromStdString(hint);
    }
  }
  using Kind = RunOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Success:
      // The report is in view: the status line says it went well, and nothing needs closing.
      if (preview->isVisible() && outcome.pdf) {
        status->setText(telling.status);
      } else {
        tell(telling.kind, telling.title, telling.text, detail);
      }
      return;
    case Kind::Cancelled:
      status->setText(
          stopped_in == 0
              ? outcome.text
              : QStringLiteral("Generation cancelled in calculation %1.").arg(stopped_in));
      return;
    case Kind::Warning:
      tell(Dialogs::Kind::Warning, outcome.title, outcome.text, detail);
      return;
    case Kind::Error:
    case Kind::EmptyInput:
    case Kind::NoWorkingDirectory:
      tell(Dialogs::Kind::Error, outcome.title, outcome.text, detail);
      return;
  }
}

void OrvikApp::tell(Dialogs::Kind kind, const QString& title, const QString& text,
                    const QString& detail) {
  const QPointer<QWidget> before = QApplication::focusWidget();
  dialogs_.show_message(kind, title, text, detail);
  restore_focus(before);
}

void OrvikApp::restore_focus(QWidget* before) {
  QWidget* target =
      before != nullptr && before->isEnabled() && before->isVisible() && before->window() == this
          ? before
          : txt_input;
  if (target->isEnabled()) target->setFocus(Qt::OtherFocusReason);
}

// A run the user started locks the commands and the options, and turns GENERATE PDF into Cancel;
// View PDF and Export need a report and no such run. A live preview's run locks nothing.
void OrvikApp::update_actions() {
  const bool locked = run_ != nullptr && !live_run_;
  const bool report = !locked && pdf_generated_path.has_value();
  txt_input->setReadOnly(locked);
  txt_input->setEnabled(!locked);
  options_->set_controls_enabled(!locked);
  btn_gen->setText(locked ? QStringLiteral("Cancel") : QStringLiteral("GENERATE PDF"));
  action_generate->setEnabled(!locked);
  // Esc and Cancel stop any run, the live preview's too.
  action_cancel->setEnabled(run_ != nullptr);
  btn_view->setEnabled(report);
  btn_save->setEnabled(report);
  action_view->setEnabled(report);
  action_export->setEnabled(report);
}

void OrvikApp::view_pdf() {
  if (!pdf_generated_path) return;
  const std::filesystem::path pdf = *pdf_generated_path;
  open_in_viewer(pdf, this, [this, pdf](const QString& why) {
    // The report is still there: say where, and offer the preview in the window.
    const QString text = QStringLiteral("The PDF could not be opened: %1\nIt is %2")
                             .arg(why, QDir::toNativeSeparators(to_qstring(pdf)));
    if (preview->isVisible()) {
      tell(Dialogs::Kind::Error, QStringLiteral("View PDF"), text);
    } else if (dialogs_.ask(QStringLiteral("View PDF"),
                            text + QStringLiteral("\n\nShow it in the window's preview?"),
                            QStringLiteral("Show Preview"))) {
      show_preview(true);
    }
  });
}

void OrvikApp::save_all() {
  if (!pdf_generated_path) {
    tell(Dialogs::Kind::Information, QStringLiteral("Export"),
         QStringLiteral("There is no report of this document to export: make it with GENERATE "
                        "PDF first."));
    return;
  }
  const auto chosen = dialogs_.choose_save_path(
      QStringLiteral("Choose the name of the export folder"), export_proposal());
  if (!chosen) return;
  // An export replaces the files of an existing folder of that name: the user says so first.
  const std::filesystem::path folder = export_folder_of(*chosen);
  std::error_code error;
  if (std::filesystem::exists(std::filesystem::symlink_status(folder, error)) &&
      !dialogs_.ask(QStringLiteral("Export"),
                    QStringLiteral("The folder %1 already exists. Replace the report in it?")
                        .arg(QDir::toNativeSeparators(to_qstring(folder))),
                    QStringLiteral("Replace"))) {
    return;
  }
  // The PDF's own working directory: the export is always one run's PDF, source and pictures,
  // with the commands that made it, so that it can be made again.
  const ExportKind kind = stored_export_kind();
  CommandFile commands = editor_file_->file();
  commands.text = pdf_text_;
  commands.line_ends.clear();
  const ExportOutcome outcome =
      export_report(kind == ExportKind::Html ? std::filesystem::path() : *pdf_generated_path,
                    pdf_generated_path->parent_path(), command_file_bytes(commands).toStdString(),
                    *chosen, kind != ExportKind::Pdf ? pdf_outcome_.get() : nullptr);
  tell(outcome.ok ? Dialogs::Kind::Information : Dialogs::Kind::Error, outcome.title, outcome.text);
}

QString OrvikApp::export_proposal() const {
  if (file_path_.isEmpty()) return QDir(last_folder_).filePath(QStringLiteral("export_session"));
  const QFileInfo file(file_path_);
  return file.dir().filePath(file.completeBaseName());
}

void OrvikApp::cancel() {
  if (!run_) return;
  // A live run stopped by the user starts again only when the text changes; the programs
  // started ahead end too.
  if (live_run_) live_timer_->stop();
  user_cancelled_ = true;
  ready_->clear();
  run_->cancel();
}

void OrvikApp::stop_generation() {
  if (!run_) return;
  GenerationRun* run = run_;
  run_ = nullptr;
  disconnect(run, nullptr, this, nullptr);
  delete run;  // ends Maxima or pdflatex and everything they started
  if (!std::exchange(live_run_, false)) QApplication::restoreOverrideCursor();
  update_actions();
  status->clear();
}

void OrvikApp::set_live_preview(bool on) {
  action_live->setChecked(on);
  if (!on) live_timer_->stop();
  if (on && !run_) ready_->prepare_in_steps(run_request());
}

void OrvikApp::on_options_changed() {
  // The report in view was made with the options before: the next pause makes it again.
  shown_text_.clear();
  on_text_changed();
}

void OrvikApp::on_text_changed() {
  if (!action_live->isChecked()) return;
  if (run_ && live_run_) run_->cancel();
  live_timer_->start();
}

void OrvikApp::on_live_pause() {
  // A run still ending (cancelled by the change) starts the next pause when it is done.
  if (run_) return;
  // The text of the report in view needs no other run, even after one was cancelled for a change
  // that has been undone since.
  if (txt_input->toPlainText() == shown_text_) return;
  start_run(true);
}

void OrvikApp::show_preview(bool visible) {
  action_preview->setChecked(visible);
  if (visible == preview->isVisible()) return;
  const bool free = !isMaximized() && !isFullScreen();
  if (!visible) {
    preview->hide();
    // The least width without the preview, before the window shrinks.
    splitter->updateGeometry();
    layout()->activate();
    // Back to the width it had, when it grew for the preview.
    if (free && width_before_preview_ > 0) resize(width_before_preview_, height());
    width_before_preview_ = 0;
    return;
  }
  // The window grows within the screen, and the preview takes what it grew by; a window that
  // cannot grow enough is split in two.
  const int before = width();
  int after = before;
  const QScreen* here = screen();
  if (free && here != nullptr) {
    const QRect available = here->availableGeometry();
    after = width_with_preview(before, available.width(), frameGeometry().width() - before);
  }
  width_before_preview_ = after != before ? before : 0;
  preview->setVisible(true);
  if (after != before) {
    resize(after, height());
    const QRect room = here->availableGeometry();
    const QRect frame = frameGeometry();
    if (frame.right() > room.right())
      move(std::max(room.left(), x() - (frame.right() - room.right())), y());
  }
  const int pane = after - before >= kPreviewMinWidth / 2 ? after - before : after / 2;
  splitter->setSizes({after - pane, pane});
  follow_cursor();
}

// The preview shows the calculation of the command at the editor's cursor, or the worksheet's
// text there.
void OrvikApp::follow_cursor() {
  if (following_ || !preview->isVisible() || preview->page_count() == 0) return;
  const auto line = static_cast<std::size_t>(txt_input->textCursor().blockNumber() + 1);
  if (reading_mode() == ReadingMode::Worksheet) {
    if (const auto n = text_before_calculation(read_worksheet(editor_text()), line)) {
      preview->show_text_before(*n);
      return;
    }
  }
  const std::vector<std::size_t> lines = command_lines(editor_text(), reading_mode());
  // The command on the cursor's line, or the last one above it.
  const auto after = std::upper_bound(lines.begin(), lines.end(), line);
  const auto n = static_cast<std::size_t>(after - lines.begin());
  if (n > 0) preview->show_calculation(n);
}

// The editor's cursor goes to the line of command `n` (clicked in the preview).
void OrvikApp::go_to_command(std::size_t n) {
  const std::vector<std::size_t> lines = command_lines(editor_text(), reading_mode());
  if (n == 0 || n > lines.size()) return;
  QTextCursor cursor(txt_input->document()->findBlockByNumber(static_cast<int>(lines[n - 1]) - 1));
  following_ = true;
  txt_input->setTextCursor(cursor);
  txt_input->centerCursor();
  following_ = false;
  txt_input->setFocus();
}

void OrvikApp::quit() {
  // Stopped from outside, or closed: what is not saved nor given up stays on disk.
  stopping_ = !settled_;
  if (stopping_) keep_unsaved_text();
  stop_generation();
  ready_->clear();
  QApplication::quit();
}

void OrvikApp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The frame's size is known once the window system has framed the window.
  if (!std::exchange(placed_, true)) {
    QTimer::singleShot(0, this, &OrvikApp::keep_frame_on_screen);
  }
}

void OrvikApp::keep_frame_on_screen() {
  const QScreen* here = screen();
  if (here == nullptr || isMaximized() || isFullScreen()) return;
  const QRect room = here->availableGeometry();
  if (const int over = frameGeometry().height() - room.height(); over > 0) {
    resize(width(), std::max(minimumSizeHint().height(), height() - over));
  }
  if (const int below = frameGeometry().bottom() - room.bottom(); below > 0) {
    move(pos().x(), std::max(room.top(), pos().y() - below));
  }
}

void OrvikApp::closeEvent(QCloseEvent* event) {
  // Qt closes the window for a stop signal's quit(): it goes asking nothing when the unsaved
  // text is safe on disk, to be offered at the next start.
  const bool stopped_safely = stopping_ && keep_unsaved_text();
  if (!stopped_safely) {
    if (!settle_changes()) {
      event->ignore();
      return;
    }
    settled_ = true;
    if (recovery_) recovery_->drop();
  }
  write_geometry();
  event->accept();
  quit();
}

QString OrvikApp::document_name() const {
  return file_path_.isEmpty() ? QStringLiteral("untitled.mac") : QFileInfo(file_path_).fileName();
}

bool OrvikApp::settle_changes() {
  // The text is on disk before the question: a stop signal may end the window while it is asked.
  if (txt_input->document()->isModified()) keep_unsaved_text();
  const bool may_go = settle_unsaved_changes(dialogs_, txt_input->document()->isModified(),
                                             document_name(), [this] { return save(); });
  return may_go && !stopping_;
}

void OrvikApp::show_file_name() {
  setWindowTitle(document_name() + QStringLiteral("[*] — ") + original_title());
  setWindowModified(txt_input->document()->isModified());
}

bool OrvikApp::new_file() {
  if (!settle_changes()) return false;
  forget_report_in_view();
  show_document({}, {});
  guess_reading_ = true;
  return true;
}

void OrvikApp::show_document(const CommandFile& file, const QString& path) {
  txt_input->clear_error_marks();
  txt_input->setPlainText(file.text);
  txt_input->document()->setModified(false);
  editor_file_->loaded(file);
  file_path_ = path;
  disk_digest_ = file.digest;
  if (recovery_) recovery_->set_document(file_path_);
  recovery_timer_->stop();
  watch_file();
  show_file_name();
}

void OrvikApp::watch_file() {
  if (!file_watch_->files().isEmpty()) file_watch_->removePaths(file_watch_->files());
  if (!file_path_.isEmpty() && QFileInfo::exists(file_path_)) file_watch_->addPath(file_path_);
}

// Said at once; saving asks what to do (settle_change_on_disk()).
void OrvikApp::on_file_changed() {
  // A file replaced by a rename (as editors and this window save) is watched no more.
  watch_file();
  if (!file_path_.isEmpty() && changed_on_disk(file_path_, disk_digest_)) {
    status->setText(
        QStringLiteral("%1 was changed on disk by another program: saving asks what to do first.")
            .arg(document_name()));
  }
}

// Another file's report is not this one's: the preview goes empty, a live run of the old text
// stops, and View PDF and Export wait for this document's first report.
void OrvikApp::forget_report_in_view() {
  if (run_ && live_run_) stop_generation();
  preview->clear();
  shown_text_.clear();
  pdf_generated_path.reset();
  pdf_outcome_.reset();
  pdf_text_.clear();
  update_actions();
}

bool OrvikApp::open_file() {
  if (!settle_changes()) return false;
  const auto chosen = dialogs_.choose_file_to_open(QStringLiteral("Open Commands"), last_folder_,
                                                   command_file_filter());
  return chosen && open_path(*chosen);
}

bool OrvikApp::open_path(const QString& path) {
  QString error;
  bool not_utf8 = false;
  std::optional<CommandFile> file = read_command_file(path, error, false, &not_utf8);
  if (not_utf8) {
    // Older files are often Latin-1: read so when the user agrees, and saved so again.
    if (!dialogs_.ask(QStringLiteral("Open"),
                      error.replace(QStringLiteral(", so it was not opened."),
                                    QStringLiteral(". Read it as Latin-1 (ISO 8859-1)? It is "
                                                   "saved in Latin-1 again.")),
                      QStringLiteral("Read as Latin-1"))) {
      return false;
    }
    file = read_command_file(path, error, true);
  }
  QSettings settings;
  if (!file) {
    forget_recent_file(settings, path);
    tell(Dialogs::Kind::Error, QStringLiteral("Open"), error);
    return false;
  }
  forget_report_in_view();
  show_document(*file, QFileInfo(path).absoluteFilePath());
  remember_recent_file(settings, file_path_);
  remember_folder(file_path_);
  adopt_reading_mode_of(file_path_, file->text);
  return true;
}

bool OrvikApp::open_example() {
  QFile example(QStringLiteral(":/examples/falling-bodies.mac"));
  if (!example.open(QIODevice::ReadOnly) || !new_file()) return false;
  show_document(command_file_of(QString::fromUtf8(example.readAll())), {});
  set_reading_mode(ReadingMode::Worksheet);
  return true;
}

bool OrvikApp::save() {
  return file_path_.isEmpty() ? save_as() : write_to(file_path_);
}

bool OrvikApp::save_as() {
  const auto chosen = dialogs_.choose_file_to_save(QStringLiteral("Save Commands"),
                                                   QDir(last_folder_).filePath(document_name()),
                                                   command_file_filter());
  return chosen && write_to(*chosen);
}

bool OrvikApp::write_to(const QString& path) {
  const QString target = QFileInfo(path).absoluteFilePath();
  if (target == file_path_ && !settle_change_on_disk()) return false;
  QString error;
  CommandFile file = editor_file_->file();
  if (!write_command_file(target, file, error)) {
    tell(Dialogs::Kind::Error, QStringLiteral("Save"), error);
    return false;
  }
  if (!keeps_encoding(file)) {
    file.latin1 = false;
    status->setText(
        QStringLiteral("Saved as UTF-8: the text holds characters that Latin-1 "
                       "lacks."));
  }
  file.digest = file_digest(command_file_bytes(file));
  disk_digest_ = file.digest;
  editor_file_->loaded(file);
  if (recovery_) {
    recovery_->drop();
    recovery_->set_document(target);
  }
  file_path_ = target;
  watch_file();
  txt_input->document()->setModified(false);
  QSettings settings;
  remember_recent_file(settings, file_path_);
  remember_reading_mode(settings, file_path_, reading_mode());
  remember_folder(file_path_);
  show_file_name();
  return true;
}

bool OrvikApp::settle_change_on_disk() {
  while (changed_on_disk(file_path_, disk_digest_)) {
    switch (dialogs_.ask_changed_on_disk(document_name())) {
      case Dialogs::DiskChoice::KeepMine:
        return true;
      case Dialogs::DiskChoice::Reload: {
        QString error;
        std::optional<CommandFile> file =
            read_command_file(file_path_, error, editor_file_->loaded_file().latin1);
        if (!file) {
          tell(Dialogs::Kind::Error, QStringLiteral("Reload"), error);
          return false;
        }
        show_document(*file, file_path_);
        return false;
      }
      case Dialogs::DiskChoice::Compare: {
        QString error;
        const std::optional<QByteArray> bytes = read_file_bytes(file_path_, error);
        const std::optional<CommandFile> disk =
            bytes ? decode_command_file(*bytes, true) : std::nullopt;
        tell(Dialogs::Kind::Information, QStringLiteral("Compare"),
             disk ? QStringLiteral("Lines marked - are only in the file on disk, lines marked + "
                                   "only in the window.")
                  : error,
             disk ? line_difference(disk->text, editor_file_->file().text) : QString());
        continue;
      }
      case Dialogs::DiskChoice::Cancel:
        return false;
    }
  }
  return true;
}

// Typing restarts the pause, up to the longest wait.
void OrvikApp::schedule_recovery() {
  if (!recovery_) return;
  if (!recovery_timer_->isActive()) {
    recovery_waits_.start();
  } else if (recovery_waits_.elapsed() + kRecoveryPauseMs > kRecoveryLongestWaitMs) {
    return;
  }
  recovery_timer_->start();
}

bool OrvikApp::keep_unsaved_text() {
  if (!recovery_) return !txt_input->document()->isModified();
  recovery_timer_->stop();
  // Undone back to the text as it was opened or saved: nothing to keep.
  if (!txt_input->document()->isModified()) {
    recovery_->drop();
    return true;
  }
  CommandFile file = editor_file_->file();
  file.digest = disk_digest_;
  QString error;
  if (recovery_->keep(file, error)) return true;
  status->setText(error);
  return false;
}

void OrvikApp::offer_recovery() {
  if (!recovery_) return;
  for (const RecoveredText& text : recovery_->left_behind()) {
    if (stopping_) return;
    const QString name =
        text.path.isEmpty() ? QStringLiteral("untitled.mac") : QFileInfo(text.path).fileName();
    switch (dialogs_.ask_recover(name, text.when)) {
      case Dialogs::RecoverChoice::Later:
        continue;
      case Dialogs::RecoverChoice::Discard:
        QFile::remove(text.record);
        continue;
      case Dialogs::RecoverChoice::Recover:
        if (settle_changes()) take_recovered(text);
        return;
    }
  }
}

// The recovered text is the document, not yet saved; its record is replaced by this window's.
void OrvikApp::take_recovered(const RecoveredText& text) {
  forget_report_in_view();
  // Its digest is the file's as it was opened: saving asks if the file has changed since.
  show_document(text.file, text.path);
  txt_input->document()->setModified(true);
  keep_unsaved_text();
  if (text.record != recovery_->record()) QFile::remove(text.record);
  if (!text.path.isEmpty()) adopt_reading_mode_of(text.path, text.file.text);
  show_file_name();
}

void OrvikApp::remember_folder(const QString& path) {
  last_folder_ = QFileInfo(path).absolutePath();
  QSettings().setValue(QStringLiteral("lastFolder"), last_folder_);
}

void OrvikApp::fill_recent_menu() {
  recent_menu_->clear();
  const QStringList files = recent_files(QSettings());
  for (const QString& path : files) {
    connect(recent_menu_->addAction(QFileInfo(path).fileName() + QStringLiteral("  (") +
                                    QDir::toNativeSeparators(QFileInfo(path).absolutePath()) +
                                    QLatin1Char(')')),
            &QAction::triggered, this, [this, path] {
              if (settle_changes()) open_path(path);
            });
  }
  if (files.isEmpty()) recent_menu_->addAction(QStringLiteral("(none)"))->setEnabled(false);
}

void OrvikApp::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() == 1 && urls.front().isLocalFile()) event->acceptProposedAction();
}

void OrvikApp::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return;
  event->acceptProposedAction();
  if (settle_changes()) open_path(urls.front().toLocalFile());
}

// The window's own settings as the last session left them (the options frame reads its own). The
// preview's and the live preview's are written when they are switched, from here on.
void OrvikApp::read_settings() {
  const QSettings settings;
  last_folder_ = settings.value(QStringLiteral("lastFolder"), QDir::homePath()).toString();
  const QScreen* here = screen();
  const bool wide = here != nullptr && preview_at_first_start(here->availableGeometry().width());
  show_preview(settings.value(QStringLiteral("previewVisible"), wide).toBool());
  set_live_preview(settings.value(QStringLiteral("livePreview"), false).toBool());
  const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const QByteArray split = settings.value(QStringLiteral("splitter")).toByteArray();
  if (!split.isEmpty()) splitter->restoreState(split);
  // The choice made at the first start is the one remembered.
  if (!settings.contains(QStringLiteral("previewVisible"))) {
    QSettings().setValue(QStringLiteral("previewVisible"), action_preview->isChecked());
  }
  connect(action_preview, &QAction::toggled, this,
          [](bool on) { QSettings().setValue(QStringLiteral("previewVisible"), on); });
  connect(action_live, &QAction::toggled, this,
          [](bool on) { QSettings().setValue(QStringLiteral("livePreview"), on); });
}

// The window's size and place and the splitter's, which change with every drag: at the close.
void OrvikApp::write_geometry() const {
  QSettings settings;
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  settings.setValue(QStringLiteral("splitter"), splitter->saveState());
}

void OrvikApp::show_about() {
  const MaximaSetup setup = prepare_maxima(QProcessEnvironment::systemEnvironment());
  const QString text = QStringLiteral(
                           "Orvik %1\nTurns Maxima commands into a typeset PDF report.\n\n"
                           "Maxima: %2\npdflatex: %3\nMaxima's compile cache: %4")
                           .arg(QString::fromLatin1(kVersion), version_of(maxima_program()),
                                version_of(QStringLiteral("pdflatex")),
                                QDir::toNativeSeparators(to_qstring(setup.objdir)));
  tell(Dialogs::Kind::Information, QStringLiteral("About Orvik"), text);
}

}  // namespace orvik
