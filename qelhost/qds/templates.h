// The template catalogue: how a published table is titled and which of its columns are
// shown, keyed by template path ("vq.capab.Moments", "base.univariate.Quantiles" ...).
// Paths it does not know get the default entry.
#pragma once
#include <string>
#include <vector>

#include "qelhost/qds/model.h"

namespace qelhost {

struct TemplateEntry {
    const char* suffix;                // the path after its family root; "" for the default
    const char* title_dynamic;         // a dynamic whose text replaces the label as the title
    const char* prefix_dynamics[2];    // dynamics whose text goes in front of the title
    const char* subtitle_dynamics[2];  // dynamics shown as lines under the title
    const char* hide_dynamic;          // when this dynamic is 0, hide_columns are not shown
    const char* hide_columns[2];
};

// The entry for a template path (the default entry for unknown paths).
const TemplateEntry& find_template(const std::string& path);

// Columns the renderers treat specially, by name.
bool is_pvalue_column(const std::string& name);
bool is_control_column(const std::string& name);
bool is_sign_column(const std::string& name);

// The title and subtitle lines of a published table under its template.
std::string table_title(const TableInstance& table);
std::vector<std::string> table_subtitles(const TableInstance& table);

// Marks hidden columns and merged sign columns of a freshly published table.
void apply_template_columns(TableInstance& table);

}  // namespace qelhost
