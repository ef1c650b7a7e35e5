// Text, number and small-arithmetic routines shared by every subsystem and built into
// all three modules. They hold no state.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/numbers.h"

namespace qel {

struct ProcedureContext;

// ---- text routines: (pointer, length) pairs of blank-padded text ----
int wzstlen(const char* text);
int wzstrip(const char* text, int length);
int vzatl(unsigned char byte, const void* buffer, int length);
void vzfdl(double value, double* array, int count);
void vzmp(const char* source, int source_length, char* field, int field_length);
int wzstmov(const char* source, int source_length, char* field, int field_length);
struct TextPiece {
    const char* text;
    int length;
};
int wzstcat(char* field, int field_length, int separator, int piece_count, const TextPiece* pieces);
int wzstdel(char* text, int length, const char* set, int set_length);
void wzstrns(char* text, int length, const char* to_table, const char* from_table, int table_length);
int wzstpos(const char* text, int length, char character);
int wzstndx(const char* text, int length, const char* pattern, int pattern_length);
int wzsteqn(const char* a, int length_a, const char* b, int length_b);
int wzstcom(const char* a, int length_a, const char* b, int length_b);
void wzstjls(char* field, int field_length, int mode, int* trimmed_length, int* start);
int wzstjus(char* field, int field_length, int mode);
int wztxxlt(int table, const char* source, char* destination, int length);
int wzbcoff(const void* record_a, const void* record_b, int key_length, std::ptrdiff_t offset);
int wzcichr(int value, char* buffer);
int zgetnmr(const void* first_block, int n, const char** text, int* length);

// One block of a parsed name list, as the parser chains them. The block's names follow
// the header directly (at sizeof(NameListBlock)), each a length byte and that many
// characters. The first block's names are numbered from 0; each further block continues
// at the previous block's last_index + 1, so a block holds last_index - (previous
// last_index) names.
struct NameListBlock {
    const NameListBlock* next;  // null after the last block
    std::int32_t last_index;    // 0-based index, in the whole list, of this block's last name
};

inline const unsigned char* name_list_names(const NameListBlock* block)
{
    return reinterpret_cast<const unsigned char*>(block) + sizeof(NameListBlock);
}

double unifrac(ProcedureContext* context, int* lower_index, int* upper_index, double n, double p);
// `text` must have room for 256 characters: the substituted result may be longer than
// the given length (it is cut at 256).
int unisubs(ProcedureContext* context, char* text, int* length);

}  // namespace qel
