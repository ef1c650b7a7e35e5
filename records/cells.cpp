// The CLASS grouping's current level.
#include "records/cells.h"

#include "common/textnum.h"

namespace qel {

// Each destination is filled independently from the cell; `cell` must be non-null and `level` must
// index every per-level array.
void make_level_current(ClassDescriptor* d, ClassCell* cell, int level)
{
    // A field with null text is skipped, leaving its length as it was.
    TextField& formatted = d->level_formatted[level];
    if (formatted.text) formatted.length = wzstmov(cell->text, cell->text_length, formatted.text, formatted.capacity);
    TextField& value = d->level_value_text[level];
    if (value.text) {
        // Only variable_character levels take the raw text; other types get the formatted text
        // here too.
        if (d->types[level] == variable_character) value.length = wzstmov(cell->raw_text, cell->raw_length, value.text, value.capacity);
        else value.length = wzstmov(cell->text, cell->text_length, value.text, value.capacity);
    }
    d->current_values[level] = cell->value;
}

}  // namespace qel
