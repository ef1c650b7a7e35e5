/*
 * Turns tables and factoids into fixed-width text and writes them to the session's listing. A
 * table is first reduced to a view of visible, formatted cells, the view is laid out as one or
 * more blocks of lines, and each block is then written with its margin and its page-break
 * handling. The BY line and the headings go out just before a table, factoid or plot, when they
 * differ from what OutputServices remembers as shown. OutputServices also notes whether the
 * current page has output; a page break does nothing without it, and otherwise clears the
 * remembered context so that the next output shows it again.
 */
#include "qelhost/qds/listing.h"

#include <algorithm>

#include "host/missing.h"
#include "qelhost/core/session.h"
#include "qelhost/qds/services.h"
#include "qelhost/qds/templates.h"

namespace qelhost {

namespace {

// Counted wherever widths are added up (spanners, panels, positions, factoids), so these sums have
// to go on sharing it.
constexpr int column_gap = 3;     // blanks between columns
constexpr int label_target = 12;  // a long label wraps to about this width over narrow data
constexpr int pair_gap = 4;       // blanks between the two pairs of a factoid row

std::string trim_right(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Splits at blanks alone. A run of blanks gives no empty words, and an empty text gives no words
// at all, so an empty label takes up no label line.
std::vector<std::string> words_of(const std::string& text)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Fills each line with as many words as fit. A word wider than the width is not cut but gets a
// line to itself. "Standard Error" at width 12 would need 8 + 1 + 5 = 14, so it becomes two lines.
std::vector<std::string> wrap(const std::string& text, int width)
{
    std::vector<std::string> lines;
    std::string line;
    for (const auto& w : words_of(text)) {
        if (!line.empty() && static_cast<int>(line.size() + 1 + w.size()) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Widths are byte counts. A text already at or over the width comes back whole, so columns must
// have been sized beforehand.
std::string pad(const std::string& text, int width, bool right)
{
    int n = static_cast<int>(text.size());
    if (n >= width) return text;
    std::string blanks(static_cast<std::size_t>(width - n), ' ');
    return right ? blanks + text : text + blanks;
}

// Adds blanks on the left only; an odd remainder stays on the right. A text of 5 in a width of 10
// gets 2 blanks.
std::string centre(const std::string& text, int width)
{
    int n = static_cast<int>(text.size());
    if (n >= width) return text;
    return std::string(static_cast<std::size_t>((width - n) / 2), ' ') + text;
}

// "--- text ---" over a span of the given width.
std::string dashed(const std::string& text, int width)
{
    int n = static_cast<int>(text.size());
    // A text that fills the span is cut to it; the lower bound of 0 keeps a negative width from
    // turning into a huge unsigned length.
    if (n >= width) return text.substr(0, static_cast<std::size_t>(std::max(width, 0)));
    // Here exactly one place is spare, too little for a blank on both sides, so the text is padded
    // without dashes.
    if (n + 2 > width) return pad(text, width, false);
    // The odd dash goes to the right: "Total" in 12 leaves 5 dashes, 2 before and 3 after, giving
    // "-- Total ---".
    int left = (width - n - 2) / 2;
    int right = width - n - 2 - left;
    return std::string(static_cast<std::size_t>(left), '-') + ' ' + text + ' ' + std::string(static_cast<std::size_t>(right), '-');
}

// Overwrites the line from column at onwards. The line is first lengthened with blanks, because
// replace throws when its position lies past the end.
void put(std::string& line, int at, const std::string& text)
{
    if (static_cast<int>(line.size()) < at + static_cast<int>(text.size())) line.resize(static_cast<std::size_t>(at) + text.size(), ' ');
    line.replace(static_cast<std::size_t>(at), text.size(), text);
}

// Centring is on unless the option is present with the text "0"; a missing option counts as on.
bool centred(Session& session)
{
    const std::string* c = session.option_text("CENTER");
    return c == nullptr || *c != "0";
}

void write_block(Session& session, const ListingBlock& block)
{
    // A block wider than the line gets no margin. A block of 50 on a line of 80 is moved in by 15.
    int indent = centred(session) ? std::max(0, (session.line_size() - block.width) / 2) : 0;
    std::string margin(static_cast<std::size_t>(indent), ' ');
    // Empty lines go out without the margin, so they carry no trailing blanks.
    auto write = [&](const std::string& line) { session.listing_line(line.empty() ? line : margin + line); };
    // Index of the first row, just past the spanner and label lines.
    const std::size_t body = block.heading_first + block.heading_count;
    // A table's title and headings stay on the page of its first row.
    const int opening = static_cast<int>(std::min(block.rows_end, body + 1));
    const int left = session.listing().lines_left(session.page_size());
    // The page is left early only when some lines remain, they are too few for the opening, and
    // the opening takes less than half a page. With a title, a blank, two label lines and one row
    // the opening is 5: at 3 lines left on a page of 60 the table moves to a new page. Blocks
    // without headings, such as factoids, are not moved.
    if (block.heading_count > 0 && left > 0 && left < opening && opening < session.page_size() / 2) session.listing().new_page();
    for (std::size_t i = 0; i < block.lines.size(); ++i) {
        const std::string& line = block.lines[i];
        // A blank separator due at the page end is skipped without being written, so the test is
        // made again for the row after it and the headings come then. Footnote lines lie past
        // rows_end and bring no headings with them.
        if (block.heading_count > 0 && i >= body && i < block.rows_end && session.listing().page_ends(session.page_size())) {
            // the rows go on over a page break: their headings come again under the page heading
            if (line.empty()) continue;
            for (std::size_t h = block.heading_first; h < body; ++h) write(block.lines[h]);
        }
        write(line);
    }
}

// Called by listing_page_break while the old page is still open, so the lines close that page.
void write_footnotes(Session& session)
{
    if (session.footnotes().empty()) return;
    session.listing_line("");
    for (const auto& entry : session.footnotes())
        session.listing_line(centred(session) ? centre(entry.second, session.line_size()) : entry.second);
}

// The BY line and the heading lines in force for the next output, when they changed.
void show_context(Session& session, OutputServices& out, const std::vector<std::string>& headings, const std::string& by_line)
{
    const int line_size = session.line_size();
    if (!by_line.empty() && by_line != out.shown_by_line) {
        // The extra 20 places hold two blanks and nine dashes on each side, cut down when the line
        // is shorter. The BY line is centred whatever the CENTER option says.
        session.listing_line(centre(dashed(by_line, std::min(line_size, static_cast<int>(by_line.size()) + 20)), line_size));
        session.listing_line("");
    }
    // Stored even when empty, so a BY line that returns after output without one is printed again.
    out.shown_by_line = by_line;
    // Empty heading lines at the end are dropped before comparing, while those in the middle stay
    // and print as blank lines.
    std::vector<std::string> lines = headings;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // headings_shown tells a fresh page, where nothing has been printed yet, from a page whose
    // remembered headings happen to be equal.
    if (!out.headings_shown || lines != out.shown_headings) {
        for (const auto& line : lines) session.listing_line(centred(session) ? centre(line, line_size) : line);
        if (!lines.empty()) session.listing_line("");
        out.shown_headings = lines;
        out.headings_shown = true;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// the view
// ---------------------------------------------------------------------------------------

TableView make_table_view(const TableInstance& table)
{
    // Columns are chosen first, then numbers are formatted a whole column at a time, and only then
    // are the rows put together from those texts. Spanners come last because they need the new
    // column indexes.
    TableView view;
    view.title = table_title(table);
    view.subtitles = table_subtitles(table);
    view.footnote = table.footnote;
    std::vector<int> visible;
    // Maps a column of the table to its place in the view, with -1 for a hidden one; the spanners
    // are translated through it.
    std::vector<int> visible_index(table.columns.size(), -1);
    int control = -1;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        const TableColumn& c = table.columns[i];
        // Looked for before hidden columns are skipped, so a hidden control column still groups
        // the rows. With several, the last one counts.
        if (is_control_column(c.name)) control = static_cast<int>(i);
        if (c.hidden) continue;
        visible_index[i] = static_cast<int>(visible.size());
        visible.push_back(static_cast<int>(i));
        // The flag right-justifies the column and its label, and marks where the leading text
        // columns end when a wide table is split into panels.
        view.columns.push_back({c.label, c.type == qel::column_type_double || c.type == qel::column_type_byte});
    }
    // numbers are formatted a column at a time, so each keeps what tells it from the others
    std::vector<std::vector<std::string>> numbers(table.columns.size());
    for (int i : visible) {
        const TableColumn& c = table.columns[static_cast<std::size_t>(i)];
        // P-values and bytes are formatted cell by cell further down, so their entry in numbers
        // stays empty.
        if (c.type != qel::column_type_double || c.pvalue) continue;
        std::vector<NumberCell> column;
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            // The format is copied for each cell, so a row's spread can replace the column's in
            // that one cell.
            NumberCell cell{table.rows.number(r, static_cast<std::size_t>(i)), c.format};
            // a row's spread for a column without one of its own
            if (r < table.row_spreads.size() && table.row_spreads[r] > 0.0 && !(cell.format.spread > 0.0) && !cell.format.unit_free)
                cell.format.spread = table.row_spreads[r];
            column.push_back(cell);
        }
        numbers[static_cast<std::size_t>(i)] = format_number_column(column);
    }
    // The Missing Values table ends, when a variable has more than one kind of missing
    // value, with a row of all of them together: its value 0 reads as that total. The row of
    // "._" is named "_", as ".A" reads "A": elsewhere that value is the empty cell.
    const std::string& path = table.template_path;
    // The size test must come first: on a shorter path the subtraction would wrap round and
    // compare would throw.
    const bool missing_table = path.size() >= 9 && path.compare(path.size() - 9, 9, ".Missings") == 0;
    // Kept as a bit pattern because == is false for NaNs, and because the bits tell one missing
    // code from another.
    const auto underscore_bits = std::bit_cast<std::uint64_t>(qel::missing_of_code(1));
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const TableCells& row_cells = table.rows;
        std::vector<std::string> cells;
        for (int i : visible) {
            const TableColumn& c = table.columns[static_cast<std::size_t>(i)];
            const std::size_t at = static_cast<std::size_t>(i);
            switch (c.type) {
            case qel::column_type_double:
                if (c.pvalue) {
                    // The prefix stays blank without a sign column or with an empty sign. It is
                    // read from the table's own cells, so the sign column may be hidden.
                    char sign = ' ';
                    if (c.sign_column >= 0) {
                        const std::string& s = row_cells.text(r, static_cast<std::size_t>(c.sign_column));
                        if (!s.empty()) sign = s[0];
                    }
                    cells.push_back(format_pvalue(row_cells.number(r, at), sign));
                } else if (missing_table && c.name == "MissValue" && row_cells.number(r, at) == 0.0) {
                    cells.push_back("Total");
                } else if (missing_table && c.name == "MissValue" &&
                           std::bit_cast<std::uint64_t>(row_cells.number(r, at)) == underscore_bits) {
                    cells.push_back("_");
                } else {
                    // The formatted column has a text for each row, in row order, so r picks this
                    // row's.
                    cells.push_back(numbers[static_cast<std::size_t>(i)][r]);
                }
                break;
            case qel::column_type_byte: cells.push_back(std::to_string(static_cast<int>(row_cells.number(r, at)))); break;
            default: cells.push_back(trim_right(row_cells.text(r, at))); break;
            }
        }
        view.rows.push_back(std::move(cells));
        // A Control value of 1 (a number, or the text "1") starts a group of rows.
        bool starts = false;
        // The first row does not start a group, which keeps a blank line from appearing directly
        // under the headings.
        if (control >= 0 && r > 0) {
            const std::size_t at = static_cast<std::size_t>(control);
            starts = row_cells.number(r, at) == 1.0 || trim_right(row_cells.text(r, at)) == "1";
        }
        // Pushed for each row, whether it starts a group or not, because the layout reads this
        // vector by row number.
        view.group_start.push_back(starts);
    }
    // A spanner shrinks to the visible columns in its range. If column 3 of five is the hidden
    // one, a spanner over 2 to 4 becomes 2 to 3; one whose columns are all hidden is dropped.
    for (const auto& s : table.spanners) {
        int first = -1, last = -1;
        for (int i = s.first; i <= s.last; ++i) {
            int v = visible_index[static_cast<std::size_t>(i)];
            if (v < 0) continue;
            if (first < 0) first = v;
            last = v;
        }
        if (first < 0) continue;
        view.spanners.push_back({s.text, first, last, s.level});
        view.levels = std::max(view.levels, s.level);
    }
    return view;
}

std::vector<std::vector<std::string>> factoid_rows(const Factoid& factoid)
{
    std::vector<std::vector<std::string>> rows;
    // the left-hand and the right-hand values are a column each
    std::vector<NumberCell> sides[2];
    for (const auto& pair : factoid.pairs) sides[pair.right ? 1 : 0].push_back({pair.value, pair.format});
    // Formatting changes neither count nor order, so the loop below takes the texts back by a
    // counter for each side.
    const std::vector<std::string> texts[2] = {format_number_column(sides[0]), format_number_column(sides[1])};
    std::size_t next[2] = {0, 0};
    for (const auto& pair : factoid.pairs) {
        const int side = pair.right ? 1 : 0;
        std::string value = texts[side][next[side]++];
        // A right-hand pair joins the last row while that row's right label is empty. Left A, left
        // B, right C puts C beside B, and A's right half stays empty.
        if (pair.right && !rows.empty() && rows.back()[2].empty()) {
            rows.back()[2] = pair.label;
            rows.back()[3] = value;
        } else if (pair.right) {
            rows.push_back({"", "", pair.label, value});
        } else {
            rows.push_back({pair.label, value, "", ""});
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------------------
// listing blocks
// ---------------------------------------------------------------------------------------

std::vector<ListingBlock> table_listing_blocks(const TableView& view, int line_size)
{
    // Widths are settled first for the whole table, then the columns are shared out among panels,
    // and each panel becomes a block. A column therefore has the same width wherever it is
    // repeated.
    const int n = static_cast<int>(view.columns.size());
    std::vector<int> width(static_cast<std::size_t>(n), 0);
    for (int c = 0; c < n; ++c) {
        int data = 0;
        for (const auto& row : view.rows) data = std::max(data, static_cast<int>(row[static_cast<std::size_t>(c)].size()));
        int longest_word = 0;
        for (const auto& w : words_of(view.columns[static_cast<std::size_t>(c)].label))
            longest_word = std::max(longest_word, static_cast<int>(w.size()));
        int label = static_cast<int>(view.columns[static_cast<std::size_t>(c)].label.size());
        // For "Standard Error" (14) over data 6 wide, the longest word is 8 and min(14, max(6,
        // 12)) is 12, so the column is 12 wide and the label wraps. Over data 20 wide it stays on
        // one line.
        width[static_cast<std::size_t>(c)] = std::max({data, longest_word, std::min(label, std::max(data, label_target))});
    }
    // A spanner's text must fit over its columns.
    for (const auto& s : view.spanners) {
        int span = (s.last - s.first) * column_gap;
        for (int c = s.first; c <= s.last; ++c) span += width[static_cast<std::size_t>(c)];
        // Two more than the text, for the blank that dashed sets on either side.
        int need = static_cast<int>(s.text.size()) + 2;
        // The last column takes the whole shortfall. Spanners looked at later see the widened
        // column and add less, or nothing.
        if (need > span) width[static_cast<std::size_t>(s.last)] += need - span;
    }

    // Panels: when the table is wider than the line, the leading text columns repeat.
    int id_columns = 0;
    while (id_columns < n && !view.columns[static_cast<std::size_t>(id_columns)].numeric) ++id_columns;
    // With text columns only there would be nothing left to divide among panels, so none of them
    // repeats.
    if (id_columns == n) id_columns = 0;
    std::vector<std::vector<int>> panels;
    {
        int id_width = 0;
        for (int c = 0; c < id_columns; ++c) id_width += width[static_cast<std::size_t>(c)] + column_gap;
        std::vector<int> panel;
        for (int c = 0; c < id_columns; ++c) panel.push_back(c);
        int used = id_width;
        bool has_data = false;
        for (int c = id_columns; c < n; ++c) {
            int w = width[static_cast<std::size_t>(c)];
            // has_data lets a panel take at least one data column, even one wider than the line.
            // With an identifying column of 10, data columns of 20 and a line of 60, two fit (13 +
            // 20, then 36 + 20), and the third (59 + 20) starts a new panel.
            if (has_data && used + w > line_size) {
                panels.push_back(panel);
                // Cuts the finished panel back to its repeated leading columns, ready for the next
                // one.
                panel.resize(static_cast<std::size_t>(id_columns));
                used = id_width;
                has_data = false;
            }
            panel.push_back(c);
            used += w + column_gap;
            has_data = true;
        }
        // Pushed even without columns, so a table that has none still gives a block with its
        // title.
        panels.push_back(panel);
    }

    std::vector<ListingBlock> blocks;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        const auto& cols = panels[p];
        std::vector<int> pos;
        int table_width = 0;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            if (k > 0) table_width += column_gap;
            pos.push_back(table_width);
            table_width += width[static_cast<std::size_t>(cols[k])];
        }
        auto slot_of = [&](int column) {
            for (std::size_t k = 0; k < cols.size(); ++k)
                if (cols[k] == column) return static_cast<int>(k);
            return -1;
        };
        std::vector<std::string> body;
        // Higher levels print first, so level 1 ends up right above the labels. A level without a
        // spanner in this panel still takes its line, as an empty one.
        for (int level = view.levels; level >= 1; --level) {
            std::string line;
            for (const auto& s : view.spanners) {
                if (s.level != level) continue;
                int a = -1, b = -1;
                // A spanner cut by the panel split is drawn over those of its columns that are in
                // this panel, and again in the next panel over the rest.
                for (int c = s.first; c <= s.last; ++c) {
                    int k = slot_of(c);
                    if (k < 0) continue;
                    if (a < 0) a = k;
                    b = k;
                }
                if (a < 0) continue;
                int start = pos[static_cast<std::size_t>(a)];
                int end = pos[static_cast<std::size_t>(b)] + width[static_cast<std::size_t>(cols[static_cast<std::size_t>(b)])];
                put(line, start, dashed(s.text, end - start));
            }
            body.push_back(trim_right(line));
        }
        std::vector<std::vector<std::string>> labels;
        std::size_t label_lines = 0;
        for (int c : cols) {
            labels.push_back(wrap(view.columns[static_cast<std::size_t>(c)].label, width[static_cast<std::size_t>(c)]));
            label_lines = std::max(label_lines, labels.back().size());
        }
        for (std::size_t l = 0; l < label_lines; ++l) {
            std::string line;
            for (std::size_t k = 0; k < cols.size(); ++k) {
                const auto& wrapped = labels[k];
                // When the tallest label has 2 lines, a one-line label skips 1 and prints on the
                // second.
                std::size_t skip = label_lines - wrapped.size();  // labels sit on the bottom line
                if (l < skip) continue;
                const auto c = static_cast<std::size_t>(cols[k]);
                put(line, pos[k], pad(wrapped[l - skip], width[c], view.columns[c].numeric));
            }
            body.push_back(trim_right(line));
        }
        // Taken before the rows are added: this is the number of lines repeated after a page
        // break.
        const std::size_t heading_lines = body.size();
        for (std::size_t r = 0; r < view.rows.size(); ++r) {
            if (view.group_start[r]) body.emplace_back();
            std::string line;
            for (std::size_t k = 0; k < cols.size(); ++k) {
                const auto c = static_cast<std::size_t>(cols[k]);
                put(line, pos[k], pad(view.rows[r][c], width[c], view.columns[c].numeric));
            }
            body.push_back(trim_right(line));
        }

        ListingBlock block;
        int title_width = static_cast<int>(view.title.size());
        for (const auto& s : view.subtitles) title_width = std::max(title_width, static_cast<int>(s.size()));
        block.width = std::max(table_width, title_width);
        // Centres the table under a wider title: with a title of 40 and a table of 30 the lines
        // move in by 5.
        std::string inset(static_cast<std::size_t>((block.width - table_width) / 2), ' ');
        if (!view.title.empty()) block.lines.push_back(trim_right(centre(view.title, block.width)));
        for (const auto& s : view.subtitles) block.lines.push_back(trim_right(centre(s, block.width)));
        if (!block.lines.empty()) block.lines.emplace_back();
        // These marks depend on the order of pushing: heading_first is read after the title lines,
        // and rows_end after the rows but before the footnote.
        block.heading_first = block.lines.size();
        block.heading_count = heading_lines;
        for (auto& line : body) block.lines.push_back(line.empty() ? line : inset + line);
        block.rows_end = block.lines.size();
        // Only the last panel carries the footnote. It wraps at no less than 20 places, so a very
        // narrow table does not break it into single words.
        if (!view.footnote.empty() && p + 1 == panels.size()) {
            block.lines.emplace_back();
            for (const auto& line : wrap(view.footnote, std::max(block.width, 20))) block.lines.push_back(inset + line);
        }
        blocks.push_back(std::move(block));
    }
    return blocks;
}

ListingBlock factoid_listing_block(const Factoid& factoid)
{
    auto rows = factoid_rows(factoid);
    int w[4] = {0, 0, 0, 0};
    for (const auto& row : rows)
        for (int i = 0; i < 4; ++i) w[i] = std::max(w[i], static_cast<int>(row[static_cast<std::size_t>(i)].size()));
    // When the right-hand columns have no width, the gap and both columns are left out of every
    // row.
    const bool right_pairs = w[2] + w[3] > 0;
    const int table_width = w[0] + column_gap + w[1] + (right_pairs ? pair_gap + w[2] + column_gap + w[3] : 0);
    // heading_count stays 0, which tells write_block neither to move this block to a new page nor
    // to repeat lines.
    ListingBlock block;
    block.width = std::max(table_width, static_cast<int>(factoid.label.size()));
    std::string inset(static_cast<std::size_t>((block.width - table_width) / 2), ' ');
    if (!factoid.label.empty()) {
        block.lines.push_back(trim_right(centre(factoid.label, block.width)));
        block.lines.emplace_back();
    }
    for (const auto& row : rows) {
        std::string line = pad(row[0], w[0], false) + std::string(column_gap, ' ') + pad(row[1], w[1], true);
        if (right_pairs)
            line += std::string(pair_gap, ' ') + pad(row[2], w[2], false) + std::string(column_gap, ' ') + pad(row[3], w[3], true);
        block.lines.push_back(trim_right(inset + line));
    }
    return block;
}

// ---------------------------------------------------------------------------------------
// writing to the listing
// ---------------------------------------------------------------------------------------

void listing_show_table(Session& session, OutputServices& out, const TableInstance& table)
{
    show_context(session, out, table.headings, table.by_line);
    // Panels are written one after another, with a blank line after each, and the context above
    // them is shown once.
    for (const auto& block : table_listing_blocks(make_table_view(table), session.line_size())) {
        write_block(session, block);
        session.listing_line("");
    }
    out.block_has_output = true;
}

void listing_show_factoid(Session& session, OutputServices& out, const Factoid& factoid)
{
    show_context(session, out, factoid.headings, factoid.by_line);
    write_block(session, factoid_listing_block(factoid));
    session.listing_line("");
    out.block_has_output = true;
}

void listing_page_break(Session& session, OutputServices& out)
{
    if (!out.block_has_output) return;  // no empty pages
    // The footnotes belong to the page being left, so they go out before the new one begins.
    write_footnotes(session);
    session.listing().new_page();
    out.block_has_output = false;
    // The next output has to show its headings and BY line again, because the fresh page has
    // neither.
    out.headings_shown = false;
    out.shown_by_line.clear();
}

void listing_plot_page(Session& session, OutputServices& out)
{
    if (session.listing().lines_left(session.page_size()) > 0) {
        listing_page_break(session, out);
        // listing_page_break does nothing when there was no output since the last break, so the
        // lines left are tested again and the page is begun here if needed.
        if (session.listing().lines_left(session.page_size()) > 0) session.listing().new_page();
    }
    // A plot has no copy of the headings and the BY line as a table has, so the ones in force now
    // are used.
    show_context(session, out, out.headings, out.by_line);
    out.block_has_output = true;
}

// A step ends as a page does, with its footnotes; a step that showed nothing leaves no page
// behind.
void listing_step_ended(Session& session, OutputServices& out) { listing_page_break(session, out); }

}  // namespace qelhost
