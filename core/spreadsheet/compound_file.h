#pragma once

// The container of .xls files (and other Office 97-2003 files): a small FAT file system in one
// file, whose streams are chains of sectors. Every offset, chain and size in it comes from the
// file, so each is checked before it is followed.

#include <initializer_list>
#include <string>
#include <string_view>

namespace qm::sheets {

// The bytes of the first stream named as one of names (compared without regard to ASCII case),
// tried in the order given. Throws UnreadableSheet when file is no compound file, is damaged, or
// holds none of the streams.
// Throws UnreadableSheet for an .xls file damaged as what says.
[[noreturn]] void DamagedXls(const std::string& what);

std::string ReadCompoundStream(std::string_view file,
                               std::initializer_list<std::u16string_view> names);

}  // namespace qm::sheets
