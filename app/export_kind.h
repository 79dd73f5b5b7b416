// What the window's Export writes besides the LaTeX source, the pictures and the commands: the
// PDF, the web page, or both. The choice is a group of checkable actions in a menu of its own,
// remembered in the settings ("exportKind": "pdf", "html" or "both"; the PDF when unset).
#pragma once

class QMenu;

namespace orvik {

enum class ExportKind { Pdf, Html, Both };

// The kind the settings hold.
ExportKind stored_export_kind();

// Adds the "Export &As" menu to `parent`: one checkable action a kind ("action_export_pdf",
// "action_export_html", "action_export_both"), the stored one checked, each stored when chosen.
void add_export_kind_menu(QMenu* parent);

}  // namespace orvik
