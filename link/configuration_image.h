#pragma once

// Between a configuration and the TransferImage: what a send takes from the phonebook table, the
// twenty texts and the option check boxes, and what a receive puts back. The configuration's text
// is UTF-8; the image holds the QM's Windows-1252 bytes. The main window and qmctl both use these.

#include <array>
#include <string>

#include "configuration_store.h"
#include "table_store.h"
#include "transfer_image.h"

namespace qm {

using TextLines = std::array<std::string, kTextRows>;  // line k (1..20) at index k - 1, UTF-8

// The records of the open phonebook table in its current order (by name), each name blank-padded
// and cut to 18 bytes, each number to 20; past 255 records the image has no room. The options and
// the language switch come along. Throws UserError (MsgInvalidCharacter) for text the QM cannot
// carry, and what the table throws.
void BuildPhonebookImage(Table& phonebook, const OptionsRecord& options, bool writeLanguage,
                         TransferImage& image);
// Each line blank-padded and cut to 20 bytes. Throws UserError as above.
void BuildTextImage(const TextLines& lines, TransferImage& image);

// Appends the image's entries to the phonebook table as the QM holds them, trailing blanks
// included, with skipValidation set meanwhile so that the table's validators let entries through
// that break the editing rules. skipValidation is cleared again also when the table throws.
// Returns the image's options, for the check boxes or the options file.
OptionsRecord StorePhonebookImage(const TransferImage& image, Table& phonebook,
                                  bool& skipValidation);
// The image's lines with leading and trailing blanks removed.
TextLines TextLinesOf(const TransferImage& image);

// The rows of an open texts table in ID order; a row the table lacks reads as empty.
TextLines ReadTextRows(Table& texts);
// Appends empty rows to an open texts table until it has 20: the program never makes a shorter
// one, but one made elsewhere must still have a row for every line.
void EnsureTextRows(Table& texts);
// Row k (1..20) of an open texts table; missing rows up to k are appended first.
void StoreTextRow(Table& texts, int row, const std::string& text);

}  // namespace qm
