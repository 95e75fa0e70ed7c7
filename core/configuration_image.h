#pragma once

// Between a configuration and the TransferImage: what a send takes from the phonebook table, the
// twenty texts and the option check boxes, and what a receive puts back. The configuration's text
// is UTF-8; the image holds the QM's Windows-1252 bytes. The main window and qmctl both use these.

#include <string>

#include "core/configuration.h"
#include "core/table_store.h"
#include "core/transfer_image.h"

namespace qm {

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

}  // namespace qm
