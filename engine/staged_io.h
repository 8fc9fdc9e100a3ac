// The writer and reader of the data, key and memo files (data_journal.cpp): while a journalled
// change runs, writes are staged in memory and reads see them over the file's bytes; otherwise
// they are dos_write_at and dos_read_at.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/dos_file.h"

namespace tolveca {

[[nodiscard]] platform::DosError staged_write_at(platform::DosHandle handle, int64_t offset, const void* data,
                                                 size_t size, size_t* moved);
// The file's size with the staged writes that grow it.
[[nodiscard]] platform::DosError staged_file_size(platform::DosHandle handle, int64_t* size);
[[nodiscard]] platform::DosError staged_read_at(platform::DosHandle handle, int64_t offset, void* data,
                                                size_t size, size_t* moved);
// The file's size with the staged writes that grow it.
[[nodiscard]] platform::DosError staged_file_size(platform::DosHandle handle, int64_t* size);

}  // namespace tolveca
