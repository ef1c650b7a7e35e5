// Rendering of the output tree: the table view both renderers share, and the listing
// renderer (fixed-width text through the session's listing).
#pragma once
#include <string>
#include <vector>

#include "qelhost/qds/model.h"

namespace qelhost {

class Session;
struct OutputServices;

// A published table as it is shown: visible columns, formatted cells, spanners over the
// visible columns, group starts.
struct ViewColumn {
    std::string label;
    bool numeric = false;
};

struct ViewSpanner {
    std::string text;
    int first = 0;  // visible column indexes
    int last = 0;
    int level = 1;
};

struct TableView {
    std::string title;
    std::vector<std::string> subtitles;
    std::vector<ViewColumn> columns;
    std::vector<ViewSpanner> spanners;
    int levels = 0;
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> group_start;  // a blank line (a rule in HTML) before the row
    std::string footnote;
};

TableView make_table_view(const TableInstance& table);

// Factoid rows: left label, left value, right label, right value (each may be empty).
std::vector<std::vector<std::string>> factoid_rows(const Factoid& factoid);

// The listing lines of a table or factoid, not centred on the page, with their width.
struct ListingBlock {
    std::vector<std::string> lines;
    int width = 0;
    // lines[heading_first .. heading_first + heading_count - 1] are a table's spanners and
    // column labels, repeated when its rows (up to rows_end) go on over a page break
    std::size_t heading_first = 0;
    std::size_t heading_count = 0;
    std::size_t rows_end = 0;
};
std::vector<ListingBlock> table_listing_blocks(const TableView& view, int line_size);
ListingBlock factoid_listing_block(const Factoid& factoid);

// Writing to the session's listing, with BY lines, heading lines and footnotes.
void listing_show_table(Session& session, OutputServices& output, const TableInstance& table);
void listing_show_factoid(Session& session, OutputServices& output, const Factoid& factoid);
void listing_page_break(Session& session, OutputServices& output);
// A character plot starts on a page of its own: the page is broken when it has output,
// and the BY line and headings in force are shown at the top of the fresh one.
void listing_plot_page(Session& session, OutputServices& output);
void listing_step_ended(Session& session, OutputServices& output);

}  // namespace qelhost
