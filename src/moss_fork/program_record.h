// The digest of an installed program, kept in a record beside the install so that asking whether
// the install is intact need not read the whole program every time.
//
// The record holds the digest and the file as it stood when it was read (device, inode, size,
// modification and change times), and answers only while the file still stands so: a write, a
// replacement, a removal or a setting of its times moves one of them (the change time moves with
// every write and every time set), so a changed program is read again and a removed one has no
// digest. A record made less than a second after the file last changed is not trusted: a write
// within the same tick of the file system's clock could leave the times as they were, so that
// file is read again at the next ask.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quillmere::moss_fork {

// Reads and hashes `program` and writes the record at `record` when the file stood still while it
// was read. None when the program is no readable regular file (a record there is then removed).
std::optional<std::string> hash_and_record(const std::filesystem::path& program, const std::filesystem::path& record);

// The digest the record holds when it answers for the file as it stands now, else
// hash_and_record's.
std::optional<std::string> recorded_digest(const std::filesystem::path& program, const std::filesystem::path& record);

}  // namespace quillmere::moss_fork
