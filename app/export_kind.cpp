/*
 * Builds the menu of export kinds and keeps the chosen one in the settings, both from one table,
 * so that a kind's stored word, action name and label stand in a single row. The menu reads the
 * stored kind once, when it is built; a later pick goes straight to the settings, where the next
 * stored_export_kind() call finds it.
 */
#include "app/export_kind.h"

#include <QActionGroup>
#include <QMenu>
#include <QSettings>

namespace orvik {
namespace {

const QString kKey = QStringLiteral("exportKind");

struct KindRow {
  ExportKind kind;
  const char* setting;
  const char* action;
  const char* text;
};

constexpr KindRow kKinds[] = {
    {ExportKind::Pdf, "pdf", "action_export_pdf", "&PDF"},
    {ExportKind::Html, "html", "action_export_html", "&Web Page (HTML)"},
    {ExportKind::Both, "both", "action_export_both", "PDF &and Web Page"},
};

}  // namespace

ExportKind stored_export_kind() {
  const QString stored = QSettings().value(kKey).toString();
  for (const KindRow& row : kKinds) {
    if (stored == QLatin1String(row.setting)) return row.kind;
  }
  return ExportKind::Pdf;
}

void add_export_kind_menu(QMenu* parent) {
  QMenu* menu = parent->addMenu(QStringLiteral("Export &As"));
  menu->setObjectName(QStringLiteral("menu_export_kind"));
  auto* group = new QActionGroup(menu);
  const ExportKind stored = stored_export_kind();
  for (const KindRow& row : kKinds) {
    QAction* action = menu->addAction(QString::fromUtf8(row.text));
    action->setObjectName(QString::fromLatin1(row.action));
    action->setCheckable(true);
    action->setChecked(row.kind == stored);
    // A QActionGroup is exclusive by default: checking one action unchecks the others.
    group->addAction(action);
    const QString setting = QString::fromLatin1(row.setting);
    // triggered comes from the user's pick and not from setChecked() above, so building the menu
    // writes nothing.
    QObject::connect(action, &QAction::triggered, menu,
                     [setting] { QSettings().setValue(kKey, setting); });
  }
}

}  // namespace orvik
