#pragma once

// Between a configuration and the TransferImage: what a send takes from the phonebook table, the
// twenty texts and the option check boxes, and what a receive puts back. The configuration's text
// is UTF-8; the image holds the QM's Windows-1252 bytes. The main window and qmctl both use these.

#include <filesystem>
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

// Stores what a read brought back into the open configuration, all or nothing: for ReadAll and
// ReadPhonebook the entries as the QM holds them (trailing blanks included) and the options, for
// ReadAll and ReadTexts the twenty lines without their outer blanks; the phonebook and the texts
// change in one transaction, the options file after it. More than 200 entries are refused with
// MsgMaxEntries before anything changes. skipValidation is set while the entries go in, as the
// main window's validators expect, and cleared again also when the store throws. Throws
// UserError; then the configuration is as it was.
void StoreReceivedImage(Configuration& configuration, TransferMode mode, const TransferImage& image,
                        bool& skipValidation);
// StoreReceivedImage into a configuration that does not exist yet: it is made and filled in the
// folder's "Private" work folder and then moved in, its options file last, so that it appears
// whole or not at all; a part not read stays empty (options off). Throws UserError; then no
// configuration of that name has been made.
void CreateFromReceivedImage(const std::filesystem::path& folder, const std::string& name,
                             TransferMode mode, const TransferImage& image);
// The image's lines with leading and trailing blanks removed.
TextLines TextLinesOf(const TransferImage& image);

}  // namespace qm
