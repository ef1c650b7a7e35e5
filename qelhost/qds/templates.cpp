/*
 * Looks up how a published table is laid out from its template path, and applies the result to the
 * table. Titles, subtitles and column marks all start from find_template, which returns one entry
 * of a constant catalogue. The entry gives names of dynamics, whose texts or numbers are then read
 * from the table itself. The title and subtitle functions only read the table, while
 * apply_template_columns writes the hidden, pvalue and sign_column marks into its columns.
 */
#include "qelhost/qds/templates.h"

#include <array>
#include <cctype>

namespace qelhost {

namespace {

// With no dynamics named, a table keeps its label as title, gets no subtitles and has no columns
// hidden by a dynamic.
constexpr TemplateEntry default_entry{"", nullptr, {nullptr, nullptr}, {nullptr, nullptr}, nullptr, {nullptr, nullptr}};

// Suffixes shared by both families. The interval tables (Interval1-6, Limit1-6) and the
// paths not listed use the default entry: the definition's label as the title. The
// univariate tables' labels already say "Weighted" when they are, so their weighted-header
// dynamics add nothing to the title.
constexpr std::array catalogue = {
    TemplateEntry{"Moments", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"Location", nullptr, {}, {"LocHdr", nullptr}, nullptr, {}},
    TemplateEntry{"LocCount", nullptr, {}, {"LocDef", nullptr}, nullptr, {}},
    TemplateEntry{"Quantiles", nullptr, {}, {"QuantDef", "QntlHdr"}, nullptr, {}},
    TemplateEntry{"Measures", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"Modes", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"ConfIntvls", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"ConfLimits", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"Robustscale", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"Normal", "DistTitle", {}, {}, nullptr, {}},
    TemplateEntry{"Trim", "TwmDef", {}, {}, nullptr, {}},
    TemplateEntry{"Wins", "TwmDef", {}, {}, nullptr, {}},
    TemplateEntry{"ExtObs", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"ExtVal", nullptr, {}, {}, "tie", {"LowFreq", "HighFreq"}},
    TemplateEntry{"Missings", "MisVals", {}, {}, nullptr, {}},
    TemplateEntry{"Frequency", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"FitParms", "DistTitle", {}, {}, nullptr, {}},
    TemplateEntry{"FitGood", "DistTitle", {}, {}, nullptr, {}},
    TemplateEntry{"FitSpecs", "DistTitle", {}, {}, nullptr, {}},
    TemplateEntry{"FitIndices", "DistTitle", {}, {}, nullptr, {}},
    TemplateEntry{"BinPercents", "DistTitle", {}, {}, nullptr, {}},
    TemplateEntry{"FitQuant", "DistTitle", {}, {}, nullptr, {}},
    TemplateEntry{"Bins", "BinTitle", {}, {}, nullptr, {}},
    TemplateEntry{"Specifications", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"SpecProbs", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"Indices", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"NonparIndices", nullptr, {}, {}, nullptr, {}},
    TemplateEntry{"SplIndices", nullptr, {}, {}, nullptr, {}},
};

// Each root ends in its dot, so what is left of a path after it can be compared whole with a
// catalogue suffix.
constexpr const char* family_roots[] = {"vq.capab.", "base.univariate."};

bool equal_nocase(const std::string& a, const char* b)
{
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF,
    // which a plain char above 127 can give.
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    // Both must end together: "Pro" against "Prob" stops at 3 with a 'b' left over, so it is not
    // equal.
    return i == a.size() && b[i] == '\0';
}

bool starts_nocase(const std::string& a, const char* prefix)
{
    for (std::size_t i = 0; prefix[i]; ++i)
        if (i >= a.size() || std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string dynamic_text(const TableInstance& table, const char* name)
{
    // Entries leave unused names null, so null has to give an empty text before a std::string is
    // made from it.
    if (name == nullptr) return {};
    const DynamicValue* d = table.dynamic(name);
    return d ? d->text : std::string();
}

}  // namespace

// Names match in any case and the first match wins. The pointer leads into this table's own
// dynamics, so it must not outlive them; null means there is none by that name.
const DynamicValue* TableInstance::dynamic(const std::string& wanted) const
{
    for (const auto& d : dynamics)
        if (equal_nocase(d.name, wanted.c_str())) return &d;
    return nullptr;
}

// "vq.capab.Moments" leaves "Moments" and finds that entry; "vq.capab.Interval1" matches no suffix
// and falls through to the default. Unlike column and dynamic names, paths are compared with case.
// The reference is to constant static data, so callers may keep it.
const TemplateEntry& find_template(const std::string& path)
{
    for (const char* root : family_roots) {
        const std::string r = root;
        if (path.compare(0, r.size(), r) != 0) continue;
        const std::string suffix = path.substr(r.size());
        for (const auto& entry : catalogue)
            if (suffix == entry.suffix) return entry;
    }
    return default_entry;
}

bool is_pvalue_column(const std::string& name)
{
    return equal_nocase(name, "pValue") || starts_nocase(name, "Prob") || starts_nocase(name, "_P");
}

bool is_control_column(const std::string& name) { return equal_nocase(name, "Control"); }
bool is_sign_column(const std::string& name) { return equal_nocase(name, "pSign"); }

std::string table_title(const TableInstance& table)
{
    const TemplateEntry& entry = find_template(table.template_path);
    std::string title = dynamic_text(table, entry.title_dynamic);
    // A missing dynamic and an empty one look the same here, and both fall back to the label.
    if (title.empty()) title = table.label;
    for (const char* prefix : entry.prefix_dynamics) {
        std::string p = dynamic_text(table, prefix);
        // Only the first prefix with text is used, and it is joined as it stands, with no space
        // added.
        if (!p.empty()) {
            title = p + title;
            break;
        }
    }
    return title;
}

std::vector<std::string> table_subtitles(const TableInstance& table)
{
    std::vector<std::string> lines;
    const TemplateEntry& entry = find_template(table.template_path);
    // Lines keep the entry's order, so for Quantiles the QuantDef text comes before the QntlHdr
    // text.
    for (const char* name : entry.subtitle_dynamics) {
        std::string text = dynamic_text(table, name);
        // a header that repeats the title (a weighted table's definition line) is shown once
        if (!text.empty() && text != table_title(table)) lines.push_back(text);
    }
    return lines;
}

void apply_template_columns(TableInstance& table)
{
    const TemplateEntry& entry = find_template(table.template_path);
    bool hide_by_dynamic = false;
    if (entry.hide_dynamic) {
        const DynamicValue* d = table.dynamic(entry.hide_dynamic);
        // Only a numeric dynamic equal to 0 hides columns; a missing or text one leaves them
        // shown. For ExtVal, a "tie" of 0 hides LowFreq and HighFreq.
        hide_by_dynamic = d != nullptr && d->type != qel::attr_text_handle && d->type != qel::attr_text && d->number == 0.0;
    }
    for (auto& c : table.columns) {
        // The name alone is not enough: a character column called "Prob" is not marked. All pvalue
        // marks must be set before the sign pass below, which looks ahead to later columns.
        c.pvalue = c.type == qel::column_type_double && is_pvalue_column(c.name);
        if (is_control_column(c.name)) c.hidden = true;
        if (hide_by_dynamic)
            for (const char* name : entry.hide_columns)
                if (name && equal_nocase(c.name, name)) c.hidden = true;
    }
    // A sign column is shown as the prefix of the next p-value column.
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        if (!is_sign_column(table.columns[i].name)) continue;
        // The search runs only to the right and may skip other columns. With pSign at 2 and the
        // next p-value at 4, column 4 gets sign_column 2 and column 2 is hidden. A sign column
        // with no p-value after it is not hidden here.
        for (std::size_t j = i + 1; j < table.columns.size(); ++j) {
            if (table.columns[j].pvalue) {
                table.columns[j].sign_column = static_cast<int>(i);
                table.columns[i].hidden = true;
                break;
            }
        }
    }
}

}  // namespace qelhost
